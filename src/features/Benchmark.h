// The developer modes started from the command line: the benchmark (-bench)
// that times document loading and page rendering without a window, and the
// page-range texts it shares with the stress test.
#pragma once

#include <climits>
#include <vector>

class WStrArray;

class BaseEngine;
namespace slog {
class Logger;
}

// An inclusive range of pages (or of files met); an open range ends at
// INT_MAX.
struct PageSpan {
    int start;
    int end;
};

// "a-b", "a-" and "a" items separated by ","; empty items are ignored; the
// items are sorted in natural order first. False when an item does not
// parse or nothing results.
bool ParseRangeList(const wchar_t* text, std::vector<PageSpan>& out);
bool CheckPageRangeSpec(const wchar_t* text);
// "loadonly" (any case) or a valid page-range text.
bool IsBenchPageSpec(const wchar_t* text);

struct BenchmarkItem {
    const wchar_t* path;
    const wchar_t* pages;  // null: every page
};

// Each path: an existing file is benchmarked, an existing folder walked;
// other paths get "Error: file or dir %s doesn't exist". The lines go to
// standard error.
void RunBenchmarkList(const std::vector<BenchmarkItem>& items);
// The same with another logger (tests).
void RunBenchmarkList(const std::vector<BenchmarkItem>& items, slog::Logger* logger);
void BenchmarkFile(const wchar_t* path, const wchar_t* pages);
// The PDF and ebook files under folder, its sub-folders included, in the
// order the folder walk finds them.
void GatherBenchmarkFiles(const wchar_t* folder, WStrArray& files);
void BenchmarkFolder(const wchar_t* folder);
// A book (.epub, FB2, MOBI): its load, then its layout into 520 x 640 pages
// with each text rendering method, twice, and the page count.
void BenchmarkEbook(const wchar_t* path);
bool IsBenchEbookName(const wchar_t* path);
void TimeLoadAndRender(BaseEngine* engine, int pageNo);

// "1 hrs 2 mins 5 secs", "2 mins 5 secs", "59 secs"; the caller frees it.
wchar_t* FormatElapsedTime(long long seconds);
