// The benchmark's page ranges, its log lines for a real PDF, and the
// elapsed-time texts.
#include "features/Benchmark.h"

#include "base/Owners.h"
#include "base/SimpleLog.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

namespace {

// Renders the parsed spans as "start-end;", with an open end (INT_MAX) as "start-;", or "invalid"
// when parsing fails.
std::string Spans(const wchar_t* text) {
    std::vector<PageSpan> v;
    if (!ParseRangeList(text, v)) {
        return "invalid";
    }
    std::string s;
    for (auto& r : v) {
        s += std::to_string(r.start) + "-" + (r.end == INT_MAX ? std::string("") : std::to_string(r.end)) + ";";
    }
    return s;
}

// Spans come out sorted by start; empty items between commas are dropped; zero, a reversed range,
// trailing letters and empty text are each rejected.
TEST(BenchmarkRanges, Table) {
    EXPECT_EQ(Spans(L"5,1-3"), "1-3;5-5;");
    EXPECT_EQ(Spans(L"10,9"), "9-9;10-10;");
    EXPECT_EQ(Spans(L"3-1"), "invalid");
    EXPECT_EQ(Spans(L"0"), "invalid");
    EXPECT_EQ(Spans(L"a"), "invalid");
    EXPECT_EQ(Spans(L"2-2"), "2-2;");
    EXPECT_EQ(Spans(L"4-"), "4-;");
    EXPECT_EQ(Spans(L",,3"), "3-3;");
    EXPECT_EQ(Spans(L""), "invalid");
    EXPECT_EQ(Spans(L"3x"), "invalid");
    EXPECT_TRUE(IsBenchPageSpec(L"LoadOnly"));
    EXPECT_TRUE(IsBenchPageSpec(L"1-3,7"));
    EXPECT_FALSE(IsBenchPageSpec(L"-f"));
    EXPECT_FALSE(IsBenchPageSpec(nullptr));
}

// 3725 s is 3600 s (1 hour) plus 120 s (2 minutes) plus 5 s; times under 60 s show seconds only.
TEST(BenchmarkTime, Texts) {
    const struct {
        long long s;
        const wchar_t* text;
    } cases[] = {{3725, L"1 hrs 2 mins 5 secs"}, {125, L"2 mins 5 secs"}, {60, L"1 mins 0 secs"}, {59, L"59 secs"}};
    for (auto& c : cases) {
        ScopedFree<wchar_t> t(FormatElapsedTime(c.s));
        EXPECT_STREQ(t.Get(), c.text);
    }
}

// Keeps every line the benchmark logs so the tests can match them afterwards.
class Collect : public slog::Logger {
  public:
    std::vector<std::wstring> lines;
    void Log(const wchar_t* m) override { lines.push_back(m); }
};

// A five-page PDF made by mutool's page creator, in DIR.
std::string MakeFivePages(const TempDir& dir) {
    std::string path = dir.Os("five.pdf");
    // printf turns %%%% into %%, so each page text begins with a MediaBox line; five copies of it
    // make five pages.
    std::string cmd = "cd " + dir.Path() +
                      " && printf '%%%%MediaBox 0 0 200 200\\nBT /F1 12 Tf 20 100 Td (x) Tj ET\\n' > p.txt && mutool "
                      "create -o five.pdf p.txt p.txt p.txt p.txt p.txt >/dev/null 2>&1";
    return system(cmd.c_str()) == 0 ? path : "";
}

// Counts the lines that match the whole pattern, not just a part of it.
int Count(const std::vector<std::wstring>& lines, const wchar_t* re) {
    std::wregex r(re);
    int n = 0;
    for (auto& l : lines) {
        n += std::regex_match(l, r) ? 1 : 0;
    }
    return n;
}

TEST(BenchmarkRun, LinesForRangesAndErrors) {
    TempDir dir("vpdf-bench");
    std::string pdf = MakeFivePages(dir);
    ASSERT_FALSE(pdf.empty());
    std::wstring wpdf(pdf.begin(), pdf.end());
    {
        Collect log;
        RunBenchmarkList({{wpdf.c_str(), nullptr}}, &log);
        EXPECT_EQ(log.lines.front(), L"Starting: " + wpdf);
        EXPECT_EQ(Count(log.lines, L"load: [0-9]+\\.[0-9]{2} ms"), 1);
        EXPECT_EQ(Count(log.lines, L"page count: 5"), 1);
        EXPECT_EQ(Count(log.lines, L"pagerender +[1-5]: [0-9]+\\.[0-9]{2} ms"), 5);
        EXPECT_EQ(Count(log.lines, L"Finished \\(in [0-9]+\\.[0-9]{2} ms\\): .*five\\.pdf"), 1);
    }
    {
        Collect log;
        // "4-" renders pages 4 and 5, "loadonly" loads without rendering, so only two pagerender
        // lines appear; a missing path ends the log with an error.
        RunBenchmarkList({{wpdf.c_str(), L"4-"}, {wpdf.c_str(), L"loadonly"}, {L"/nonexistent", nullptr}}, &log);
        EXPECT_EQ(Count(log.lines, L"pageload     [45]: [0-9]+\\.[0-9]{2} ms"), 2);
        EXPECT_EQ(Count(log.lines, L"pagerender   [45]: [0-9]+\\.[0-9]{2} ms"), 2);
        EXPECT_EQ(Count(log.lines, L"pagerender.*"), 2);
        EXPECT_EQ(log.lines.back(), L"Error: file or dir /nonexistent doesn't exist");
    }
    {
        Collect log;
        // A range wholly beyond the five pages renders nothing.
        RunBenchmarkList({{wpdf.c_str(), L"8-20"}}, &log);
        EXPECT_EQ(Count(log.lines, L"pagerender.*"), 0);
    }
    // Removes the folder that holds the PDF, which is the temporary folder.
    std::string rm = "rm -rf " + pdf.substr(0, pdf.rfind('/'));
    EXPECT_EQ(system(rm.c_str()), 0);
}

}  // namespace
