// Page labels: formatting a label, building one label per page from the
// ranges of the number tree, making labels unique, and the engine's label
// lookups on a real document (checked against qpdf's reading of it).

#include "base/TextOps.h"
#include "engines/PdfEngine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Wraps FormatPageLabel's allocated result in a wstring. "<null>" stands for a null return, so
// that it differs from an empty label.
std::wstring Label(int64_t n, const char* style, const wchar_t* prefix) {
    wchar_t* s = FormatPageLabel(n, style, prefix);
    std::wstring res(s ? s : L"<null>");
    free(s);
    return res;
}

// Letter styles repeat the letter once the count passes z: 28 is 26 + 2, so B twice, and 53 is 2 ×
// 26 + 1, so a three times. An empty style writes only the prefix, and an unknown style writes
// nothing.
TEST(PageLabelsTest, FormatPageLabel) {
    struct Case {
        int64_t n;
        const char* style;
        const wchar_t* prefix;
        const wchar_t* expected;
    } cases[] = {
        {7, "D", nullptr, L"7"},
        {7, "D", L"A-", L"A-7"},
        {4, "r", nullptr, L"iv"},
        {1994, "R", L"p", L"pMCMXCIV"},
        {1, "A", nullptr, L"A"},
        {26, "a", nullptr, L"z"},
        {28, "A", nullptr, L"BB"},
        {53, "a", L"x", L"xaaa"},
        {5, "", L"pre", L"pre"},
        {5, "Q", nullptr, L""},
        // Numbers that would ask for endless letters or numerals are written
        // in digits.
        {2147483647, "A", nullptr, L"2147483647"},
        {3000000000LL, "D", nullptr, L"3000000000"},
        {5000000, "R", nullptr, L"5000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " " + c.style);
        EXPECT_EQ(c.expected, Label(c.n, c.style, c.prefix));
    }
}

// One range as the test states it: the 1-based first page, the number counting starts from, the
// style letter and an optional prefix.
struct RangeSpec {
    int startPage;
    int64_t startAt;
    const char* style;
    const wchar_t* prefix;
};

// Labels for the ranges, "<none>" when there are no custom labels.
std::vector<std::wstring> Build(const std::vector<RangeSpec>& specs, int pageCount) {
    // Each prefix is duplicated into the range, and the ranges are freed before the labels are
    // read, so the labels must not point into them.
    GrowArray<PageLabelRange> ranges;
    for (const RangeSpec& s : specs) {
        PageLabelRange r = {};
        r.startPage = s.startPage;
        r.startAt = s.startAt;
        text::CopyToBuf(r.style, sizeof(r.style), s.style);
        r.prefix = text::DupW(s.prefix);
        ranges.Append(r);
    }
    WStrArray* labels = BuildPageLabels(ranges, pageCount);
    FreePageLabelRanges(ranges);
    std::vector<std::wstring> res;
    if (!labels) {
        res.push_back(L"<none>");
        return res;
    }
    for (wchar_t* l : *labels) {
        res.push_back(l ? l : L"<null>");
    }
    delete labels;
    return res;
}

// Ranges are sorted by first page. Pages before the first range get the empty label, and a range
// starting after the last page is ignored. A label met again gets ".1", then ".2", skipping any
// suffix another page already carries as its own label.
TEST(PageLabelsTest, BuildPageLabels) {
    using L = std::vector<std::wstring>;
    struct Case {
        const char* name;
        std::vector<RangeSpec> ranges;
        int pageCount;
        L expected;
    } cases[] = {
        {"roman then decimal",
         {{1, 1, "r", nullptr}, {5, 1, "D", nullptr}},
         6,
         {L"i", L"ii", L"iii", L"iv", L"1", L"2"}},
        {"unsorted ranges", {{5, 1, "D", nullptr}, {1, 1, "r", nullptr}}, 6, {L"i", L"ii", L"iii", L"iv", L"1", L"2"}},
        {"plain page numbers", {{1, 1, "D", nullptr}}, 3, {L"<none>"}},
        {"no ranges", {}, 3, {L"<none>"}},
        {"plain numbers with a prefix", {{1, 1, "D", L"p"}}, 2, {L"p1", L"p2"}},
        {"page before the first range", {{3, 1, "D", nullptr}}, 4, {L"", L".1", L"1", L"2"}},
        {"range beyond the last page", {{1, 3, "D", nullptr}, {9, 1, "r", nullptr}}, 2, {L"3", L"4"}},
        {"repeated labels", {{1, 1, "D", nullptr}, {5, 1, "D", nullptr}}, 6, {L"1", L"2", L"3", L"4", L"1.1", L"2.1"}},
        {"third occurrence",
         {{1, 1, "D", nullptr}, {2, 1, "D", nullptr}, {3, 1, "D", nullptr}},
         3,
         {L"1", L"1.1", L"1.2"}},
        // 1.2 already names page 2, so the third "1" gets 1.3.
        {"skip a taken label",
         {{1, 1, "D", nullptr}, {2, 2, "D", L"1."}, {3, 1, "D", nullptr}, {4, 1, "D", nullptr}},
         4,
         {L"1", L"1.2", L"1.1", L"1.3"}},
        {"letters past z", {{1, 27, "A", nullptr}}, 2, {L"AA", L"BB"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, Build(c.ranges, c.pageCount));
    }
}

// Many pages without a range all carry the empty label; making them unique
// must stay quick (one hash look-up per candidate, not a scan of all pages).
TEST(PageLabelsTest, ManyRepeatedLabels) {
    // The only range begins on the last of 100000 pages. The 99999 pages before it share the empty
    // label, so page 2 gets ".1" and page 99999 gets ".99998", and the last page is "1".
    std::vector<std::wstring> labels = Build({{100000, 1, "D", nullptr}}, 100000);
    ASSERT_EQ(100000u, labels.size());
    EXPECT_EQ(L"", labels[0]);
    EXPECT_EQ(L".1", labels[1]);
    EXPECT_EQ(L".99998", labels[99998]);
    EXPECT_EQ(L"1", labels[99999]);
}

// The fixture script runs once for the whole suite and must exit with 0. It writes into a
// temporary folder named with the process id, which is removed after the last test.
class PageLabelsFileTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir = fs::temp_directory_path() / ("vpdf-labels-" + std::to_string(getpid()));
        fs::create_directories(dir);
        fs::path script = fs::path(__FILE__).parent_path().parent_path() / "fixtures/pdf/make_fixtures.py";
        ASSERT_EQ(0, system(("python3 '" + script.string() + "' '" + dir.string() + "'").c_str()));
    }
    static void TearDownTestSuite() { fs::remove_all(dir); }
    static std::wstring Path(const char* name) {
        wchar_t* w = text::Utf8ToWide((dir / name).string().c_str());
        std::wstring res(w);
        free(w);
        return res;
    }
    static fs::path dir;
};
fs::path PageLabelsFileTest::dir;

// Asks LabelOfPage for each page from 1 to the page count, keeping "<null>" for a null answer.
std::vector<std::wstring> EngineLabels(PdfEngineImpl& e) {
    std::vector<std::wstring> res;
    for (int i = 1; i <= e.GetPageCount(); i++) {
        wchar_t* l = e.LabelOfPage(i);
        res.push_back(l ? l : L"<null>");
        free(l);
    }
    return res;
}

// Only as many labels as each case lists are compared. labels_huge counts on past 2147483647,
// which needs the 64-bit start value, and page 29 of labels_kids shows letters doubled past Z.
TEST_F(PageLabelsFileTest, LabelsOfDocuments) {
    struct Case {
        const char* file;
        bool custom;
        std::vector<std::wstring> first;
    } cases[] = {
        {"labels.pdf", true, {L"i", L"ii", L"iii", L"iv", L"1", L"2"}},
        {"labels_dup.pdf", true, {L"1", L"2", L"3", L"4", L"1.1", L"2.1"}},
        {"labels_plain.pdf", false, {L"1", L"2", L"3"}},
        {"labels_kids.pdf", true, {L"A-1", L"A", L"B"}},
        {"labels_huge.pdf", true, {L"2147483647", L"2147483648", L"2147483649"}},
        // The number tree lists itself among its kids: read once.
        {"labels_loop.pdf", true, {L"I", L"II"}},
        {"base.pdf", false, {L"1", L"2", L"3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        PdfEngineImpl engine;
        ASSERT_TRUE(engine.Load(Path(c.file).c_str()));
        EXPECT_EQ(c.custom, engine.HasCustomPageLabels());
        std::vector<std::wstring> labels = EngineLabels(engine);
        labels.resize(std::min(labels.size(), c.first.size()));
        EXPECT_EQ(c.first, labels);
    }

    PdfEngineImpl kids;
    ASSERT_TRUE(kids.Load(Path("labels_kids.pdf").c_str()));
    wchar_t* l29 = kids.LabelOfPage(29);
    EXPECT_STREQ(L"BB", l29);
    free(l29);
}

// A text that is no label but begins with a number falls back to that page: "3" gives 3 and "4x"
// gives 4. "II" does not match "ii", and the empty text finds nothing.
TEST_F(PageLabelsFileTest, PageForLabel) {
    PdfEngineImpl engine;
    ASSERT_TRUE(engine.Load(Path("labels.pdf").c_str()));
    struct Case {
        const wchar_t* label;
        int page;
    } cases[] = {
        {L"iii", 3}, {L"1", 5}, {L"2", 6}, {L"3", 3}, {L"4x", 4}, {L"II", 0}, {L"", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.page, engine.PageForLabel(c.label)) << c.label;
    }
    // Page 7 is labelled "7", not the "3" the decimal range from page 5 would give, so it lies
    // outside the labelled pages and gets its plain number.
    wchar_t* outside = engine.LabelOfPage(7);
    EXPECT_STREQ(L"7", outside);
    free(outside);
}

// qpdf reads the same ranges from the file.
TEST_F(PageLabelsFileTest, AgreesWithQpdf) {
    // qpdf's JSON output is read through a pipe in full, then searched for the two ranges: index 0
    // is page 1 with style /r, and index 4 is page 5 with /D.
    std::string cmd = "qpdf --json --json-key=pagelabels '" + (dir / "labels.pdf").string() + "'";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(nullptr, p);
    std::string json;
    char buf[512];
    while (fgets(buf, sizeof(buf), p)) {
        json += buf;
    }
    pclose(p);
    // Two ranges: index 0 style /r, index 4 style /D.
    EXPECT_NE(std::string::npos, json.find("\"index\": 0")) << json;
    EXPECT_NE(std::string::npos, json.find("\"/S\": \"/r\"")) << json;
    EXPECT_NE(std::string::npos, json.find("\"index\": 4")) << json;
    EXPECT_NE(std::string::npos, json.find("\"/S\": \"/D\"")) << json;
}

}  // namespace
