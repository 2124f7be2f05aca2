// vpdftool commands over the viewer's text selection, text search and TeX
// synchronisation: seltext, closest, word, find, fwdsearch, invsearch,
// invsearch-run.

#include "commands.h"

#include "base/Owners.h"
#include "base/TextOps.h"
#include "engines/PdfEngine.h"
#include "features/InverseSearch.h"
#include "features/PdfSync.h"
#include "features/TextSearch.h"
#include "features/TextSelection.h"

#include "win/kernel.h"
#include "win/process.h"
#include "win/sync.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Declared ahead so that the VPDF_COMMAND registrations can come before the definitions below.
int CmdSelText(int argc, char** argv);
int CmdClosest(int argc, char** argv);
int CmdWord(int argc, char** argv);
int CmdFind(int argc, char** argv);
int CmdFwdSearch(int argc, char** argv);
int CmdInvSearch(int argc, char** argv);
int CmdInvSearchRun(int argc, char** argv);

}  // namespace

VPDF_COMMAND(seltext,
             "seltext",
             "seltext FILE [PAGE]",
             "the text of a selection of the whole document (or of one page) as Copy puts it on the clipboard, "
             "lines separated by line feeds; then \"runs: N\" on stderr; nothing and exit 1 when the memory limit cut a "
             "page's text short",
             CmdSelText);
VPDF_COMMAND(closest,
             "closest",
             "closest FILE PAGE X Y",
             "the caret position nearest to a page point (\"glyph: N\", \"length: N\") and whether the point is on "
             "a glyph (\"hits: 0|1\")",
             CmdClosest);
VPDF_COMMAND(word, "word", "word FILE PAGE X Y", "the word a double click at the page point selects", CmdWord);
VPDF_COMMAND(find,
             "find",
             "find FILE TEXT [--case] [--back] [--all] [--from PAGE] [--threads N]",
             "searches the document from a page (default: the first, or the last with --back); prints one record "
             "per match (page, glyph, length, text, rect); --all continues to the end of the document; exit 1 "
             "when nothing is found, 2 (with a message) when the memory limit cut a page's text short; --threads N fills the page text cache with N threads (N - 1 helpers beside the search)",
             CmdFind);
VPDF_COMMAND(fwdsearch,
             "fwdsearch",
             "fwdsearch PDF SOURCE LINE [COLUMN]",
             "forward search through the .pdfsync or SyncTeX file beside the PDF: \"result: N\", then \"page: N\" "
             "and one \"rect: x y dx dy\" per rectangle; the exit code is the result code",
             CmdFwdSearch);
VPDF_COMMAND(invsearch,
             "invsearch",
             "invsearch PDF PAGE X Y",
             "inverse search from a page point (PDF points from the top-left corner): \"result: N\", then \"file\", "
             "\"line\" and \"column\"; the exit code is the result code",
             CmdInvSearch);
VPDF_COMMAND(invsearchrun,
             "invsearch-run",
             "invsearch-run TEMPLATE FILE LINE [COLUMN]",
             "runs the inverse-search command template for a source position as the viewer does, prints each "
             "\"arg: ...\" of the argument vector and waits for the program: \"exit: N\"",
             CmdInvSearchRun);

namespace {

// Returns null if the path cannot be converted or the engine fails to load it; ScopedFree releases
// the converted path on both paths out.
std::unique_ptr<PdfEngineImpl> OpenPdf(const char* file) {
    ScopedFree<wchar_t> path(text::Utf8ToWide(file));
    auto engine = std::make_unique<PdfEngineImpl>();
    if (!path || !engine->Load(path)) {
        return nullptr;
    }
    return engine;
}

// A failed conversion still prints the key, with an empty value.
void PrintWide(const char* key, const wchar_t* s) {
    ScopedFree<char> utf8(text::WideToUtf8(s));
    printf("%s: %s\n", key, utf8 ? utf8.Get() : "");
}

int CmdSelText(int argc, char** argv) {
    // Takes the file and an optional page; a page that is not a number becomes 0 through atoi and
    // is rejected by the range check.
    if (argc < 1 || argc > 2) {
        return Usage(*FindCommand("seltext"));
    }
    auto engine = OpenPdf(argv[0]);
    if (!engine) {
        return Fail("cannot open %s", argv[0]);
    }
    int count = engine->GetPageCount();
    int first = 1, last = count;
    if (argc == 2) {
        first = last = atoi(argv[1]);
        if (first < 1 || first > count) {
            return Fail("no page %s in %s", argv[1], argv[0]);
        }
    }
    PageTextStore store(engine.get());
    GlyphSelection sel(engine.get(), &store);
    // The tool reads every page whole, however long that takes: the
    // window's short wait for a page not read yet is not what it shows.
    sel.SetTextWait(-1);
    // Starts at glyph 0 of the first page and ends at the last page; the same two calls serve one
    // page (first equals last) or the whole document.
    sel.StartAt(first, 0);
    sel.SelectUpTo(last, -1);
    ScopedFree<wchar_t> text(sel.ExtractText(L"\n"));
    // As Copy: text the memory limit cut short is not given as whole.
    for (int page = first; page <= last; page++) {
        if (store.PageTextCut(page)) {
            fprintf(stderr, "seltext: nothing copied: the memory limit was reached while reading the text of page %d\n",
                    page);
            return 1;
        }
    }
    ScopedFree<char> utf8(text::WideToUtf8(text));
    printf("%s\n", utf8 ? utf8.Get() : "");
    // The run count goes to stderr so that stdout holds only the copied text.
    fprintf(stderr, "runs: %d\n", sel.result.len);
    return 0;
}

// Expects argv[1..3] to be page, x and y; atoi and atof give 0 for non-numbers, so a bad page
// fails the range check, while a bad coordinate silently becomes 0.
bool ParsePagePoint(char** argv, PdfEngineImpl* engine, int* page, double* x, double* y) {
    *page = atoi(argv[1]);
    *x = atof(argv[2]);
    *y = atof(argv[3]);
    return *page >= 1 && *page <= engine->GetPageCount();
}

int CmdClosest(int argc, char** argv) {
    if (argc != 4) {
        return Usage(*FindCommand("closest"));
    }
    auto engine = OpenPdf(argv[0]);
    if (!engine) {
        return Fail("cannot open %s", argv[0]);
    }
    int page;
    double x, y;
    if (!ParsePagePoint(argv, engine.get(), &page, &x, &y)) {
        return Fail("no page %s in %s", argv[1], argv[0]);
    }
    PageTextStore store(engine.get());
    GlyphSelection sel(engine.get(), &store);
    // The tool reads every page whole, however long that takes: the
    // window's short wait for a page not read yet is not what it shows.
    sel.SetTextWait(-1);
    int len = 0;
    // Reads the page's text and gives its glyph count as the "length" line.
    store.GetPageText(page, &len);
    printf("glyph: %d\nlength: %d\nhits: %d\n", sel.FindClosestGlyph(page, x, y), len, sel.HitsGlyph(page, x, y));
    return 0;
}

int CmdWord(int argc, char** argv) {
    if (argc != 4) {
        return Usage(*FindCommand("word"));
    }
    auto engine = OpenPdf(argv[0]);
    if (!engine) {
        return Fail("cannot open %s", argv[0]);
    }
    int page;
    double x, y;
    if (!ParsePagePoint(argv, engine.get(), &page, &x, &y)) {
        return Fail("no page %s in %s", argv[1], argv[0]);
    }
    PageTextStore store(engine.get());
    GlyphSelection sel(engine.get(), &store);
    // The tool reads every page whole, however long that takes: the
    // window's short wait for a page not read yet is not what it shows.
    sel.SetTextWait(-1);
    // Selects the word under the point as a double click does; if the word spans more than one
    // piece, ExtractText joins them with a space.
    sel.SelectWordAtPoint(page, x, y);
    ScopedFree<wchar_t> text(sel.ExtractText(L" "));
    PrintWide("word", text);
    return 0;
}

void PrintMatch(TextFinder* finder) {
    int fromPage, fromGlyph, toPage, toGlyph;
    finder->GetGlyphRange(&fromPage, &fromGlyph, &toPage, &toGlyph);
    // The length is the difference between the start and end glyphs the finder reports, printed as
    // is.
    printf("page: %d\nglyph: %d\nlength: %d\n", fromPage, fromGlyph, toGlyph - fromGlyph);
    ScopedFree<wchar_t> text(finder->ExtractText(L" "));
    PrintWide("text", text);
    // Prints one rect line per rectangle of the match; the blank line after it ends the record, so
    // --all output splits on empty lines.
    for (int i = 0; i < finder->result.len; i++) {
        const IntRect& r = finder->result.rects[i];
        printf("rect: %d %d %d %d\n", r.x, r.y, r.dx, r.dy);
    }
    printf("\n");
}

int CmdFind(int argc, char** argv) {
    const char* file = nullptr;
    const char* what = nullptr;
    bool caseSensitive = false, backward = false, all = false;
    int from = 0, threads = 0;
    // Options may appear anywhere; the first plain argument is the file and the second the text to
    // find; --from and --threads go through atoi, so a non-number gives 0.
    for (int i = 0; i < argc; i++) {
        if (strcmp(argv[i], "--case") == 0) {
            caseSensitive = true;
        } else if (strcmp(argv[i], "--back") == 0) {
            backward = true;
        } else if (strcmp(argv[i], "--all") == 0) {
            all = true;
        } else if (strcmp(argv[i], "--from") == 0 && i + 1 < argc) {
            from = atoi(argv[++i]);
        } else if (strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
            threads = atoi(argv[++i]);
        } else if (!file) {
            file = argv[i];
        } else if (!what) {
            what = argv[i];
        } else {
            return Usage(*FindCommand("find"));
        }
    }
    if (!file || !what) {
        return Usage(*FindCommand("find"));
    }
    auto engine = OpenPdf(file);
    if (!engine) {
        return Fail("cannot open %s", file);
    }
    ScopedFree<wchar_t> pattern(text::Utf8ToWide(what));
    PageTextStore store(engine.get());
    // A start page of 0, given or by default, means the first page, or the last with --back: in a
    // 10-page file, --back starts at 10.
    if (from == 0) {
        from = backward ? engine->GetPageCount() : 1;
    }
    // As the viewer's find does: helper threads fill the page text cache
    // while the finder walks the pages.
    if (threads > 1) {
        store.StartBackgroundFill(threads - 1, from, !backward);
    }
    TextFinder finder(engine.get(), &store);
    finder.SetTextWait(-1);
    finder.SetSensitive(caseSensitive);
    finder.SetDirection(!backward);
    finder.SetText(pattern);
    // Searches past the first match only with --all; each match found is printed before the next
    // is sought.
    bool found = finder.FindStartingAtPage(from, nullptr);
    if (found) {
        PrintMatch(&finder);
        while (all && finder.FindNext(nullptr)) {
            PrintMatch(&finder);
        }
    }
    // Checked whether or not a match was found, so exit 2 wins even after printed matches.
    if (finder.LimitReached()) {
        // Not "not found": pages were searched only in part. A match shown
        // is one, but an earlier one may have been missed.
        fprintf(stderr, "find: the memory limit was reached before the search ended\n");
        return 2;
    }
    return found ? 0 : 1;
}

int CmdFwdSearch(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        return Usage(*FindCommand("fwdsearch"));
    }
    auto engine = OpenPdf(argv[0]);
    if (!engine) {
        return Fail("cannot open %s", argv[0]);
    }
    ScopedFree<wchar_t> pdfPath(text::Utf8ToWide(argv[0]));
    Synchronizer* raw = nullptr;
    // The exit code is the result code itself, so a script reads kSyncOk's value as success;
    // unique_ptr takes the synchronizer whatever rc is.
    int rc = OpenSynchronizerFor(pdfPath, engine.get(), &raw);
    std::unique_ptr<Synchronizer> sync(raw);
    unsigned page = 0;
    GrowArray<IntRect> rects;
    if (rc == kSyncOk) {
        ScopedFree<wchar_t> src(text::Utf8ToWide(argv[1]));
        // strtoul without an end check turns a non-number into 0; a missing column is passed as 0.
        unsigned line = (unsigned)strtoul(argv[2], nullptr, 10);
        unsigned col = argc > 3 ? (unsigned)strtoul(argv[3], nullptr, 10) : 0;
        rc = sync->SourceToRects(src, line, col, &page, rects);
    }
    printf("result: %d\n", rc);
    // The page and rectangles are printed only on success; on any other result, only the "result"
    // line appears.
    if (rc == kSyncOk) {
        printf("page: %u\n", page);
        for (const IntRect& r : rects) {
            printf("rect: %d %d %d %d\n", r.x, r.y, r.dx, r.dy);
        }
    }
    return rc;
}

int CmdInvSearch(int argc, char** argv) {
    if (argc != 4) {
        return Usage(*FindCommand("invsearch"));
    }
    auto engine = OpenPdf(argv[0]);
    if (!engine) {
        return Fail("cannot open %s", argv[0]);
    }
    ScopedFree<wchar_t> pdfPath(text::Utf8ToWide(argv[0]));
    Synchronizer* raw = nullptr;
    int rc = OpenSynchronizerFor(pdfPath, engine.get(), &raw);
    std::unique_ptr<Synchronizer> sync(raw);
    wchar_t* file = nullptr;
    unsigned line = 0, col = 0;
    if (rc == kSyncOk) {
        // Rounds to the nearest whole point with floor(v + 0.5): 72.5 becomes 73, 72.4 becomes 72,
        // and -0.5 becomes 0.
        IntPoint pt((int)floor(atof(argv[2]) + 0.5), (int)floor(atof(argv[3]) + 0.5));
        // The page is read with atoi and passed on without a range check of its own.
        rc = sync->PointToSource(atoi(argv[1]), pt, &file, &line, &col);
    }
    printf("result: %d\n", rc);
    if (rc == kSyncOk) {
        PrintWide("file", file);
        printf("line: %u\ncolumn: %u\n", line, col);
    }
    // Freed on every path; when no source was found it is still null, and free(nullptr) does
    // nothing.
    free(file);
    return rc;
}

int CmdInvSearchRun(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        return Usage(*FindCommand("invsearch-run"));
    }
    ScopedFree<wchar_t> cmd(text::Utf8ToWide(argv[0]));
    ScopedFree<wchar_t> file(text::Utf8ToWide(argv[1]));
    unsigned line = (unsigned)strtoul(argv[2], nullptr, 10);
    unsigned col = argc > 3 ? (unsigned)strtoul(argv[3], nullptr, 10) : 0;
    // Prints the argument vector before the run, built from the same four inputs that
    // RunInverseSearchCommand gets.
    for (const std::wstring& a : ExpandInverseSearchCommand(cmd, file, line, col)) {
        PrintWide("arg", a.c_str());
    }
    HANDLE process = nullptr;
    if (!RunInverseSearchCommand(cmd, file, line, col, nullptr, &process)) {
        return Fail("cannot start the inverse-search command");
    }
    // Waits with no time limit, so a program that never exits keeps the tool waiting.
    WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    printf("exit: %u\n", (unsigned)code);
    // Any nonzero exit code of the program becomes 1; the exact code appears only in the "exit"
    // line.
    return code == 0 ? 0 : 1;
}

}  // namespace
