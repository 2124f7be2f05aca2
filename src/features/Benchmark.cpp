// The benchmark: one log line per step, in the format scripts compare.
#include "features/Benchmark.h"

#include "base/DirWalker.h"
#include "base/Owners.h"
#include "base/PerfTimer.h"
#include "base/SimpleLog.h"
#include "base/StrArray.h"
#include "base/TextOps.h"
#include "engines/BaseEngine.h"
#include "engines/EngineFactory.h"
#include "engines/PageBitmap.h"
#include "base/Allocator.h"
#include "ebook/DocHandle.h"
#include "ebook/EbookController.h"
#include "ebook/Fb2Doc.h"
#include "ebook/HtmlFormatter.h"
#include "ebook/MobiDoc.h"
#include "mui/TextRender.h"

#include "win/file.h"

#include <algorithm>
#include <cwctype>
#include <sys/stat.h>
#include <string>

namespace {

// The logger every benchmark line goes to. RunBenchmarkList sets it for its run, and
// BenchmarkEbook sets it when it is null; each restores the previous value afterwards.
// BenchmarkFile and TimeLoadAndRender write to it directly, so it must be set when they run.
slog::Logger* gLog = nullptr;

enum class PathKind { Missing, File, Folder };

// A null path, or one that stat cannot read, counts as Missing. Anything that is not a folder
// counts as File.
PathKind KindOf(const wchar_t* path) {
    struct stat st;
    if (!path || stat(WideToOsPath(path).c_str(), &st) != 0) {
        return PathKind::Missing;
    }
    return S_ISDIR(st.st_mode) ? PathKind::Folder : PathKind::File;
}

}  // namespace

// Items are split on commas, empty ones are dropped, and the rest are sorted in natural order.
// Each item is then tried as "a-b", "a-" and "a". Example: "10-,3,1-2" sorts to "1-2", "3", "10-"
// and yields {1,2}, {3,3}, {10,INT_MAX}. A start below 1 makes the result false. Spans are
// appended to out, which is not cleared first. Spans parsed before a failing item stay in it.
bool ParseRangeList(const wchar_t* text, std::vector<PageSpan>& out) {
    if (!text) {
        return false;
    }
    std::vector<std::wstring> items;
    std::wstring s(text);
    size_t pos = 0;
    for (;;) {
        size_t comma = s.find(L',', pos);
        std::wstring item = s.substr(pos, comma == std::wstring::npos ? std::wstring::npos : comma - pos);
        if (!item.empty()) {
            items.push_back(item);
        }
        if (comma == std::wstring::npos) {
            break;
        }
        pos = comma + 1;
    }
    std::stable_sort(items.begin(), items.end(), [](const std::wstring& a, const std::wstring& b) {
        return text::CompareNaturalW(a.c_str(), b.c_str()) < 0;
    });
    for (const std::wstring& item : items) {
        PageSpan span{0, 0};
        if (text::ParseW(item.c_str(), L"%d-%d%$", &span.start, &span.end) && span.start > 0 &&
            span.start <= span.end) {
            out.push_back(span);
        } else if (text::ParseW(item.c_str(), L"%d-%$", &span.start) && span.start > 0) {
            out.push_back(PageSpan{span.start, INT_MAX});
        } else if (text::ParseW(item.c_str(), L"%d%$", &span.start) && span.start > 0) {
            out.push_back(PageSpan{span.start, span.start});
        } else {
            return false;
        }
    }
    return !out.empty();
}

// Parses into a throwaway vector, so only validity comes back.
bool CheckPageRangeSpec(const wchar_t* text) {
    std::vector<PageSpan> scratch;
    return ParseRangeList(text, scratch);
}

bool IsBenchPageSpec(const wchar_t* text) {
    return text && (wcscasecmp(text, L"loadonly") == 0 || CheckPageRangeSpec(text));
}

// Loading and rendering are timed separately, and a failed load skips the render. The page is
// rendered at zoom 1.0 with no rotation, and the bitmap is deleted at once because only the time
// matters.
void TimeLoadAndRender(BaseEngine* engine, int pageNo) {
    PerfTimer t;
    bool ok = engine->TryLoadPage(pageNo);
    t.Stop();
    if (!ok) {
        gLog->LogF(L"Error: failed to load page %d", pageNo);
        return;
    }
    gLog->LogF(L"pageload   %3d: %.2f ms", pageNo, t.ElapsedMs());
    t.Start();
    PageBitmap* bmp = engine->RenderPageBitmap(pageNo, 1.0f, 0, nullptr, RenderPurpose::View, nullptr);
    t.Stop();
    if (!bmp) {
        gLog->LogF(L"Error: failed to render page %d", pageNo);
        return;
    }
    delete bmp;
    gLog->LogF(L"pagerender %3d: %.2f ms", pageNo, t.ElapsedMs());
}

// The ".epub" test ignores case and needs at least five characters. A null path counts as length 0
// for it.
bool IsBenchEbookName(const wchar_t* path) {
    size_t n = path ? wcslen(path) : 0;
    return (n >= 5 && wcscasecmp(path + n - 5, L".epub") == 0) || IsFb2FileName(path) || IsMobiFileName(path);
}

// Lays out the whole book into 520 x 640 pages and returns how many there were. Each formatted
// page is deleted as soon as it is made. A null formatter gives 0.
int FormatAllEbookPages(const DocHandle& doc, int textRenderMethod) {
    PoolAllocator textAllocator(4096, 8);
    FormatterParams* params = NewFormatterParamsFromPrefs(doc, 520, 640, &textAllocator);
    params->textRenderMethod = textRenderMethod;
    HtmlFormatter* formatter = NewFormatterForDoc(params, doc);
    int count = 0;
    while (FormattedPage* page = formatter ? formatter->FormatNextPage(true) : nullptr) {
        DeleteFormattedPage(page);
        count++;
    }
    delete formatter;
    delete params;
    return count;
}

int TimeEbookLayout(int textRenderMethod, const DocHandle& doc, const wchar_t* label) {
    PerfTimer t;
    int count = FormatAllEbookPages(doc, textRenderMethod);
    t.Stop();
    gLog->LogF(L"%s: %.2f ms", label, t.ElapsedMs());
    return count;
}

// Uses its own stderr logger only when gLog is null. The previous logger is restored at the end,
// so inside RunBenchmarkList the lines stay with that run's logger.
void BenchmarkEbook(const wchar_t* path) {
    // Called on its own (not through RunBenchmarkList) it logs to stderr.
    slog::StderrLogger ownLogger;
    slog::Logger* previous = gLog;
    if (!gLog) {
        gLog = &ownLogger;
    }
    gLog->LogF(L"Starting: %s", path ? path : L"");
    if (KindOf(path) != PathKind::File) {
        gLog->LogF(L"Error: file doesn't exist");
    } else if (!IsBenchEbookName(path)) {
        gLog->LogF(L"Error: not an ebook file");
    } else {
        PerfTimer t;
        DocHandle doc = DocHandle::CreateFromFile(path);
        t.Stop();
        // Only types from Epub to Mobi in DocHandle's enumeration are accepted; anything else is
        // freed and reported.
        if (!doc.doc || doc.type < DocHandle::Epub || doc.type > DocHandle::Mobi) {
            gLog->LogF(L"Error: failed to load the file as doc");
            doc.Delete();
        } else {
            gLog->LogF(L"load: %.2f ms", t.ElapsedMs());
            // Each text rendering method twice: the second round runs with
            // warm font caches.
            const struct {
                int method;
                const wchar_t* label;
            } runs[] = {
                {mui::TextRenderMethodGdi, L"gdi       "},
                {mui::TextRenderMethodGdiplus, L"gdi+      "},
                {mui::TextRenderMethodGdiplusQuick, L"gdi+ quick"},
            };
            // The logged page count is the first layout's; later runs only add timings.
            int pages = -1;
            for (int round = 0; round < 2; round++) {
                for (const auto& r : runs) {
                    int n = TimeEbookLayout(r.method, doc, r.label);
                    if (pages < 0) {
                        pages = n;
                    }
                }
            }
            doc.Delete();
            gLog->LogF(L"pages: %d", pages);
        }
    }
    gLog = previous;
}

// Missing paths and folders return silently, because RunBenchmarkList reports missing paths
// itself. Books go to BenchmarkEbook. With a null pages text every page is timed. Otherwise each
// span is clipped to 1..page count: with 5 pages, "3-,1" times page 1, then 3, 4 and 5. A text
// that does not parse, "loadonly" included, times only the load.
void BenchmarkFile(const wchar_t* path, const wchar_t* pages) {
    if (KindOf(path) != PathKind::File) {
        return;
    }
    if (IsBenchEbookName(path)) {
        BenchmarkEbook(path);
        return;
    }
    PerfTimer total;
    gLog->LogF(L"Starting: %s", path);
    PerfTimer t;
    BaseEngine* engine = CreateEngineForFile(path, nullptr, nullptr);
    t.Stop();
    if (!engine) {
        gLog->LogF(L"Error: failed to load %s", path);
        return;
    }
    gLog->LogF(L"load: %.2f ms", t.ElapsedMs());
    int count = engine->GetPageCount();
    gLog->LogF(L"page count: %d", count);
    if (!pages) {
        for (int i = 1; i <= count; i++) {
            TimeLoadAndRender(engine, i);
        }
    } else {
        std::vector<PageSpan> ranges;
        if (ParseRangeList(pages, ranges)) {
            for (const PageSpan& r : ranges) {
                // Overlapping spans time their shared pages more than once.
                for (int i = std::max(r.start, 1); i <= r.end && i <= count; i++) {
                    TimeLoadAndRender(engine, i);
                }
            }
        }
    }
    delete engine;
    total.Stop();
    gLog->LogF(L"Finished (in %.2f ms): %s", total.ElapsedMs(), path);
}

void GatherBenchmarkFiles(const wchar_t* folder, WStrArray& files) {
    DirWalker walker(folder, true);
    if (walker.Start()) {
        while (const wchar_t* path = walker.Next()) {
            if (PdfEngine::IsPdfFile(path, false) || IsBenchEbookName(path)) {
                files.Append(text::DupW(path));
            }
        }
    }
}

void BenchmarkFolder(const wchar_t* folder) {
    WStrArray files;
    GatherBenchmarkFiles(folder, files);
    // Files found in a folder are timed on every page; a page-range text applies only to single
    // files.
    for (size_t i = 0; i < files.Len(); i++) {
        BenchmarkFile(files[i], nullptr);
    }
}

// Swaps in logger for the run and restores the previous one afterwards, so nested or repeated runs
// leave gLog as they found it.
void RunBenchmarkList(const std::vector<BenchmarkItem>& items, slog::Logger* logger) {
    slog::Logger* previous = gLog;
    gLog = logger;
    for (const BenchmarkItem& item : items) {
        switch (KindOf(item.path)) {
            case PathKind::File:
                BenchmarkFile(item.path, item.pages);
                break;
            case PathKind::Folder:
                BenchmarkFolder(item.path);
                break;
            case PathKind::Missing:
                gLog->LogF(L"Error: file or dir %s doesn't exist", item.path ? item.path : L"");
                break;
        }
    }
    gLog = previous;
}

void RunBenchmarkList(const std::vector<BenchmarkItem>& items) {
    slog::StderrLogger logger;
    RunBenchmarkList(items, &logger);
}

// Example: 3725 seconds gives hrs 1, mins 62 - 60 = 2 and secs 5, so "1 hrs 2 mins 5 secs"; 59
// gives mins 0 and "59 secs". The text is copied out of the stack buffer with DupW.
wchar_t* FormatElapsedTime(long long s) {
    long long hrs = s / 3600, mins = s / 60 - 60 * hrs, secs = s % 60;
    wchar_t buf[96];
    if (hrs > 0) {
        swprintf(buf, 96, L"%lld hrs %lld mins %lld secs", hrs, mins, secs);
    } else if (mins < 1) {
        swprintf(buf, 96, L"%lld secs", secs);
    } else {
        swprintf(buf, 96, L"%lld mins %lld secs", mins, secs);
    }
    return text::DupW(buf);
}
