#include "base/JsonParser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Records every leaf as "path=value(type)" and stops after `stopAfter`
// leaves when that is not negative.
class Recorder : public json::ValueVisitor {
  public:
    explicit Recorder(int stopAfter = -1) : stopAfter(stopAfter) {}
    bool Visit(const char* path, const char* value, json::Type type) override {
        leaves.push_back(std::string(path) + "=" + value + "(" + std::to_string((int)type) + ")");
        return stopAfter < 0 || (int)leaves.size() < stopAfter;
    }
    std::string Joined() const {
        std::string res;
        for (const std::string& l : leaves) {
            res += res.empty() ? "" : " ";
            res += l;
        }
        return res;
    }
    int stopAfter;
    std::vector<std::string> leaves;
};

// Parses a copy of input placed right at the end of its own buffer, so that
// a read past the terminator shows under a memory checker.
bool Parse(const std::string& input, Recorder* rec) {
    std::vector<char> buf(input.size() + 1);
    memcpy(buf.data(), input.c_str(), input.size() + 1);
    return ParseJson(buf.data(), rec);
}

struct Case {
    const char* input;
    const char* leaves;
};

TEST(Json, ValidTextsReportTheirLeaves) {
    const Case cases[] = {
        {"{}", ""},
        {"[]", ""},
        {" { } ", ""},
        {"[ [ ], { } ]", ""},
        {"\"x\"", "=x(0)"},
        {"0", "=0(1)"},
        {"-0.5e+3", "=-0.5e+3(1)"},
        {"1E-07", "=1E-07(1)"},
        {"12345678901234567890123", "=12345678901234567890123(1)"},
        {"-0", "=-0(1)"},
        {"true", "=true(2)"},
        {"false", "=false(2)"},
        {"null", "=null(3)"},
        {"\xEF\xBB\xBF{\"a\":1}\r\n\t \x0B\x0C", "/a=1(1)"},
        {"{\"a\":[1,{\"b\":true}]}", "/a[0]=1(1) /a[1]/b=true(2)"},
        {"[[1,2],[3]]", "[0][0]=1(1) [0][1]=2(1) [1][0]=3(1)"},
        {"{\"a\":{\"b\":null},\"c\":\"d\"}", "/a/b=null(3) /c=d(0)"},
        {"{\"\":0}", "/=0(1)"},
        // Member names are decoded; a "/" in a name goes into the path as is.
        {"{\"a\\/b\":1, \"c\\u0064\":2, \"x/y\":3}", "/a/b=1(1) /cd=2(1) /x/y=3(1)"},
        {"[0,[],{},1]", "[0]=0(1) [3]=1(1)"},
        // White space is the space and 0x09..0x0D everywhere.
        {"\x0B[\x0C"
         "1\r,\n2\t]\x0D",
         "[0]=1(1) [1]=2(1)"},
    };
    for (const Case& c : cases) {
        Recorder rec;
        EXPECT_TRUE(Parse(c.input, &rec)) << c.input;
        EXPECT_EQ(rec.Joined(), c.leaves) << c.input;
    }
}

TEST(Json, StringEscapesAndBytes) {
    const Case cases[] = {
        {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "=\"\\/\b\f\n\r\t(0)"},
        {"\"\\u00e9\"", "=\xC3\xA9(0)"},
        {"\"\\u00E9\"", "=\xC3\xA9(0)"},
        {"\"\\u0041\\u20AC\\uFFFF\"", "=A\xE2\x82\xAC\xEF\xBF\xBF(0)"},
        // A surrogate pair is one character beyond the BMP (U+1F600, also
        // in a member name); a half without its partner becomes U+FFFD: a
        // low half alone, a high half at the end, before a plain
        // character, before another high half or before a BMP escape.
        {"\"\\uD83D\\uDE00\"", "=\xF0\x9F\x98\x80(0)"},
        {"{\"\\ud83d\\ude00\":1}", "/\xF0\x9F\x98\x80=1(1)"},
        {"\"\\uDBFF\\uDFFFz\"", "=\xF4\x8F\xBF\xBFz(0)"},
        {"\"a\\uDC00b\"",
         "=a\xEF\xBF\xBD"
         "b(0)"},
        {"\"\\uDE00\\uD83D\"", "=\xEF\xBF\xBD\xEF\xBF\xBD(0)"},
        {"\"\\uD83Dx\"", "=\xEF\xBF\xBDx(0)"},
        {"\"\\uD83D\\uD83D\\uDE00\"", "=\xEF\xBF\xBD\xF0\x9F\x98\x80(0)"},
        {"\"\\uD83D\\u0041\"", "=\xEF\xBF\xBD" "A(0)"},
        {"\"\\uD83D\\n\"", "=\xEF\xBF\xBD\n(0)"},
        // Control characters and non-ASCII bytes are copied as they are.
        {"\"\x01\t\xE4\xB8\xAD\xFF\"", "=\x01\t\xE4\xB8\xAD\xFF(0)"},
        {"\"\"", "=(0)"},
    };
    for (const Case& c : cases) {
        Recorder rec;
        EXPECT_TRUE(Parse(c.input, &rec)) << c.input;
        EXPECT_EQ(rec.Joined(), c.leaves) << c.input;
    }
}

TEST(Json, SyntaxErrorsFail) {
    const char* cases[] = {
        "",
        " ",
        "\xEF\xBB",
        "x",
        "+1",
        ".5",
        "-",
        "007",
        "-01",
        "1.",
        "1.e5",
        "1e",
        "1e+",
        "1E-",
        "0x10",
        "1 2",
        "{} []",
        "tru",
        "True",
        "nul",
        "nulll",
        "truex",
        "[truex]",
        "[",
        "]",
        "[1",
        "[1,",
        "[1,]",
        "[,1]",
        "[1 2]",
        "{",
        "{\"a\"",
        "{\"a\":",
        "{\"a\":1",
        "{\"a\":1,}",
        "{a:1}",
        "{\"a\" 1}",
        "{\"a\":1 \"b\":2}",
        "{,}",
        "{\"a\":1]",
        "[1}",
        "\"abc",
        "\"\\",
        "\"\\x\"",
        "\"\\u\"",
        "\"\\u12\"",
        "\"\\u123\"",
        "\"\\uD83D\\u12\"",
        "\"\\uD83D\\u0000\"",
        "\"\\u12G4\"",
        "\"\\u 123\"",
        "\"\\u+123\"",
        "\"\\u-001\"",
        "\"\\u0x12\"",
        "\"\\u0000\"",
        "\"\\U0041\"",
        "{\"\\u0000\":1}",
        "'a'",
    };
    for (const char* c : cases) {
        Recorder rec;
        EXPECT_FALSE(Parse(c, &rec)) << c;
    }
}

TEST(Json, LeavesBeforeAnErrorStayReported) {
    Recorder rec;
    EXPECT_FALSE(Parse("{\"a\":1,\"b\":[true,\"x\",007]}", &rec));
    EXPECT_EQ(rec.Joined(), "/a=1(1) /b[0]=true(2) /b[1]=x(0)");
}

TEST(Json, VisitorStopsTheParse) {
    struct StopCase {
        const char* input;
        int stopAfter;
        const char* leaves;
    };
    // Whatever follows the stopping leaf is not looked at, broken or not.
    const StopCase cases[] = {
        {"[1,2,3]", 1, "[0]=1(1)"},
        {"{\"a\":{\"b\":1,\"c\":2},\"d\":3}", 1, "/a/b=1(1)"},
        {"{\"a\":[true,false],\"b\":", 2, "/a[0]=true(2) /a[1]=false(2)"},
        {"[null,}}}}", 1, "[0]=null(3)"},
        {"\"x\" trailing", 1, "=x(0)"},
    };
    for (const StopCase& c : cases) {
        Recorder rec(c.stopAfter);
        EXPECT_TRUE(Parse(c.input, &rec)) << c.input;
        EXPECT_EQ(rec.Joined(), c.leaves) << c.input;
    }
}

TEST(Json, NestingIsLimited) {
    auto nested = [](int depth, const char* open, const char* close, const char* leaf) {
        std::string s;
        for (int i = 0; i < depth; i++) {
            s += open;
        }
        s += leaf;
        for (int i = 0; i < depth; i++) {
            s += close;
        }
        return s;
    };
    Recorder ok;
    EXPECT_TRUE(Parse(nested(json::kMaxNesting, "[", "]", "7"), &ok));
    ASSERT_EQ(ok.leaves.size(), 1u);
    EXPECT_EQ(ok.leaves[0].size(), json::kMaxNesting * 3 + strlen("=7(1)"));

    Recorder okObj;
    EXPECT_TRUE(Parse(nested(json::kMaxNesting, "{\"k\":", "}", "null"), &okObj));
    EXPECT_EQ(okObj.leaves.size(), 1u);

    const std::string tooDeep[] = {
        nested(json::kMaxNesting + 1, "[", "]", "7"),
        nested(json::kMaxNesting + 1, "{\"k\":", "}", "7"),
        nested(json::kMaxNesting / 2 + 1, "[{\"k\":", "}]", "7"),
        // A hostile answer: far deeper than any stack would take unchecked.
        std::string(1000000, '['),
    };
    for (const std::string& s : tooDeep) {
        Recorder rec;
        EXPECT_FALSE(Parse(s, &rec));
        EXPECT_TRUE(rec.leaves.empty());
    }
}

TEST(Json, NullArgumentsFail) {
    Recorder rec;
    EXPECT_FALSE(ParseJson(nullptr, &rec));
    EXPECT_FALSE(ParseJson("{}", nullptr));
}

}  // namespace
