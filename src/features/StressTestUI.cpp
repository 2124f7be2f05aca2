// The stress test's window walk.

#include "features/StressTestUI.h"

#include "base/CrashHandler.h"
#include "base/TextOps.h"
#include "features/FindUI.h"
#include "features/TextSelection.h"
#include "shell/AppGlobals.h"
#include "shell/CommandLine.h"
#include "shell/DisplayModel.h"
#include "shell/DisplayModes.h"
#include "shell/DocumentOpening.h"
#include "shell/Notifications.h"
#include "shell/RenderCache.h"
#include "shell/ShellWindows.h"
#include "shell/WindowInfo.h"
#include "shell/GlobalPrefs.h"
#include "base/FileUtil.h"
#include "win/file.h"
#include "win/power.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <iterator>
#include <sys/stat.h>

namespace {

// A window is checked every 10 ms, and it moves past a page that has not rendered after 3 seconds.
constexpr UINT kTickMs = 10;
constexpr double kPageGiveUpMs = 3000;
// Text no document holds: the search walks every page.
constexpr const wchar_t* kSearchText = L"!z_yt";

// Each StressTestState takes the next id, so several windows running the test get different ids.
// OnStressTimer compares the id before ticking.
UINT_PTR gNextTimerId = 101;

// 0..32767, as the C library's generator the test seeds.
int Rand() {
    // Keeps the result within 0..32767, which is the range RandomizeFiles is documented to expect.
    return rand() % 32768;
}

void PrintPath(const wchar_t* path) {
    char* utf8 = text::WideToUtf8(path);
    printf("%s\n", utf8 ? utf8 : "");
    fflush(stdout);
    free(utf8);
}

// Ranges are inclusive at both ends. Start adds {1, INT_MAX} when none were parsed, so every page
// or file then matches.
bool InRanges(const std::vector<PageSpan>& ranges, int n) {
    for (const PageSpan& r : ranges) {
        if (r.start <= n && n <= r.end) {
            return true;
        }
    }
    return false;
}

// A null window drops the message.
void Notify(WindowInfo* win, const wchar_t* text, bool autoDismiss, bool highlight, int group) {
    if (win) {
        PostNotification(win, text, autoDismiss, highlight, group);
    }
}

void StartSearch(WindowInfo* win) {
    SetFindText(win, kSearchText);
    StartFindThread(win, true, false);
}

// Sends WM_SIZE with the given size without actually resizing the frame, which forces a relayout
// at that size.
void SendSize(HWND frame, int dx, int dy) {
    SendMessageW(frame, WM_SIZE, SIZE_RESTORED, MAKELPARAM(dx, dy));
}

bool IsFolder(const wchar_t* path) {
    struct stat st;
    return path && stat(WideToOsPath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Timers whose id does not match the window's state are ignored.
void OnStressTimer(WindowInfo* win, UINT_PTR timerId) {
    StressTestState* state = win->stressState;
    if (state && state->timerId == timerId) {
        state->Tick();
    }
}

void DeleteStressState(StressTestState* state) {
    delete state;
}

// The crash report's line for every window whose stress test runs: its
// loaded file, or while the window is between two documents the file the
// test is opening; on the report worker, appending only through the handler.
void AppendStressTestCrashLines(StrBuilder& sb) {
    for (WindowInfo* win : gDocumentWindows) {
        const StressTestState* st = win ? win->stressState : nullptr;
        if (!st) {
            continue;
        }
        // The loaded document's path is used when there is one. Otherwise the path copied by
        // OpenFile is used, and an empty one produces no line.
        const wchar_t* path = win->IsDocLoaded() && win->filePath ? win->filePath : st->filePath;
        if (!path[0]) {
            continue;
        }
        sb.Append("File: ");
        CrashReportAppendW(sb, path);
        CrashReportAppendF(sb, ", stress test rendered %d files in ", st->filesCount);
        AppendElapsedTime(ElapsedSecondsSince(st->startTime), sb);
        CrashReportAppendF(sb, ", currPage: %d", st->currPage);
        sb.Append("\r\n");
    }
}

}  // namespace

long long ElapsedSecondsSince(time_t start) {
    return (long long)(time(nullptr) - start);
}

// Each state takes a fresh timer id at construction. exitWhenDone decides whether closing the
// window at the end may end the program.
StressTestState::StressTestState(WindowInfo* win, RenderCache* renderCache, bool exitWhenDone)
    : win(win), renderCache(renderCache), timerId(gNextTimerId++), exitWhenDone(exitWhenDone) {}

// The state owns its file provider, which Start handed to it.
StressTestState::~StressTestState() {
    if (win && win->canvasWnd) {
        KillTimer(win->canvasWnd, timerId);
    }
    delete fileProvider;
}

// A single file uses page ranges and a folder uses file ranges. Whichever was not parsed defaults
// to everything, and the timer then starts the walk.
void StressTestState::Start(TestFileProvider* provider, int cycleCount) {
    startTime = time(nullptr);
    fileProvider = provider;
    cycles = cycleCount;
    if (pageRanges.empty()) {
        pageRanges.push_back(PageSpan{1, INT_MAX});
    }
    if (fileRanges.empty()) {
        fileRanges.push_back(PageSpan{1, INT_MAX});
    }
    SetTimer(win->canvasWnd, timerId, kTickMs, nullptr);
}

// A path that is neither a file nor a folder produces a message. The state then detaches from its
// window, closes the window and deletes itself, so the caller must not touch the state afterwards.
void StressTestState::StartFromPath(const wchar_t* path, const wchar_t* filter, const wchar_t* ranges, int cycleCount) {
    if (FileExists(path)) {
        if (ranges) {
            ParseRangeList(ranges, pageRanges);
        }
        Start(new FilesProvider(path), cycleCount);
        return;
    }
    if (IsFolder(path)) {
        if (ranges) {
            ParseRangeList(ranges, fileRanges);
        }
        Start(new DirFileProvider(path, filter), cycleCount);
        return;
    }
    wchar_t* msg = text::FormatW(L"Path '%s' doesn't exist", path);
    Notify(win, msg, false, true, NG_STRESS_TEST_SUMMARY);
    free(msg);
    WindowInfo* w = win;
    w->stressState = nullptr;
    CloseDocumentWindow(w, exitWhenDone, false);
    delete this;
}

void StressTestState::Tick() {
    // The timer is killed at the start of each tick and set again at the end. A tick is therefore
    // a one-shot step, and no tick fires during a slow one.
    KillTimer(win->canvasWnd, timerId);
    if (win->dm) {
        DisplayModel* dm = win->dm;
        // The test moves on when the page is in the render cache or is not rendered through it,
        // when the engine is the CHM kind, or when 3 seconds have passed.
        bool next = dm->GetEngineKind() == Engine_Chm ||
                    renderCache->Has(dm, currPage, dm->GetRotation(), INVALID_ZOOM) ||
                    !ShouldRenderThroughCache(win, currPage) || pageTimer.ElapsedMs() > kPageGiveUpMs;
        // A false return means Finish has already deleted this state, so no member may be used
        // after it.
        if (next && !GoToNextPage()) {
            return;  // finished: this state is gone
        }
        // Checked again because GoToNextPage may have opened another file.
        if (win->dm) {
            PickRandomFileSelection(currPage, win->dm);
        }
    } else if (!GoToNextFile()) {
        Finish(true);
        return;
    }
    SetTimer(win->canvasWnd, timerId, kTickMs, nullptr);
}

bool StressTestState::GoToNextPage() {
    wchar_t* msg = text::FormatW(L"Page %d rendered in %d milliseconds", currPage, (int)pageTimer.ElapsedMs());
    Notify(win, msg, true, false, NG_STRESS_TEST_BENCHMARK);
    free(msg);

    int pageCount = win->dm->PageCount();
    currPage++;
    // Pages outside the ranges are skipped. With ranges 2-3 and 7-9, leaving page 3 passes over 4
    // to 6 and lands on 7.
    while (!InRanges(pageRanges, currPage) && currPage <= pageCount) {
        currPage++;
    }
    if (currPage <= pageCount) {
        win->dm->JumpToPage(currPage, 0, false);
        pageTimer.Start();
        if (currPage == pageForSearchStart) {
            StartSearch(win);
        }
        // There is a one in three chance of a relayout at a slightly different size. The delta
        // lies in -23..16, and a size pushed below 300 gets three times the delta's size added
        // back; for example, 310 with -20 becomes 290 and then 350.
        if (Rand() % 3 == 1) {
            RECT rc;
            GetClientRect(win->frameWnd, &rc);
            int dx = rc.right - rc.left, dy = rc.bottom - rc.top;
            int deltaX = Rand() % 40 - 23;
            dx += deltaX;
            if (dx < 300) {
                dx += 3 * abs(deltaX);
            }
            int deltaY = Rand() % 40 - 23;
            dy += deltaY;
            if (dy < 300) {
                dy += 3 * abs(deltaY);
            }
            SendSize(win->frameWnd, dx, dy);
        }
        return true;
    }
    if (!GoToNextFile()) {
        Finish(true);
        return false;
    }
    return true;
}

// fileIndex counts every file met and is never reset, so file ranges count across cycles. A cycle
// count of 0 or 1 means a single pass, and each further cycle restarts the provider.
bool StressTestState::GoToNextFile() {
    for (;;) {
        std::wstring next = fileProvider->NextFile();
        while (!next.empty()) {
            fileIndex++;
            if (InRanges(fileRanges, fileIndex) && OpenFile(next.c_str())) {
                return true;
            }
            next = fileProvider->NextFile();
        }
        if (--cycles <= 0) {
            return false;
        }
        fileProvider->Restart();
    }
}

bool StressTestState::OpenFile(const wchar_t* path) {
    PrintPath(path);
    // The path is kept in the state for the crash report lines.
    wcsncpy(filePath, path, std::size(filePath) - 1);
    OpenDocumentParams params;
    params.fileName = path;
    params.showWindow = true;
    params.acceptFailure = false;
    // Two times in three the file replaces this window's document. Otherwise OpenDocument may open
    // a new window, and the test then moves over to it.
    if (Rand() % 3 != 1) {
        // Into this window, in place of its document.
        params.targetWindow = win;
        params.replaceDocument = true;
    }
    WindowInfo* w = OpenDocument(params);
    if (!w) {
        return false;
    }
    // A failed load in this same window just moves on to the next file. A failed load in another
    // window has that window closed.
    if (w == win && !w->dm) {
        return false;
    }
    if (!w->dm) {
        CloseDocumentWindow(w, false, false);
        return false;
    }
    // The old window gets one last resize and render. Its timer is killed and the state is moved
    // to the new window before the old window is closed, so the state is never reached through the
    // window being closed.
    if (w != win) {
        WindowInfo* old = win;
        if (old->dm) {
            RECT rc;
            GetClientRect(old->frameWnd, &rc);
            SendSize(old->frameWnd, rc.right - rc.left + 2 * (Rand() % 10), rc.bottom - rc.top + 2 * (Rand() % 10));
            old->QueuePageRender(1);
            ScheduleCanvasRepaint(old, 0);
        }
        KillTimer(old->canvasWnd, timerId);
        old->stressState = nullptr;
        w->stressState = this;
        win = w;
        CloseDocumentWindow(old, false, false);
    }
    if (!win->dm) {
        return false;
    }
    win->dm->SetDisplayMode(DM_CONTINUOUS);
    win->dm->SetZoom(ZOOM_FIT_PAGE, nullptr);
    win->dm->JumpToPage(1, 0, false);
    if (win->sidebarMode != Sidebar_Hidden && gShowSidebarHook) {
        gShowSidebarHook(win, true);
    }
    // After Start, pageRanges is never empty, so the file starts at the first range's first page.
    currPage = pageRanges.empty() ? 1 : pageRanges[0].start;
    win->dm->JumpToPage(currPage, 0, false);
    pageTimer.Start();
    filesCount++;

    int pageCount = win->dm->PageCount();
    // The search starts on a random page in 1..pageCount; for 10 pages that is 1 to 10. Page 1 is
    // already current, so its search starts here.
    pageForSearchStart = pageCount > 0 ? Rand() % pageCount + 1 : 1;
    if (pageForSearchStart == 1) {
        StartSearch(win);
    }

    wchar_t* elapsed = FormatElapsedTime(ElapsedSecondsSince(startTime));
    wchar_t* msg = text::FormatW(L"File %d: %s, time: %s", filesCount, path, elapsed);
    Notify(win, msg, false, false, NG_STRESS_TEST_SUMMARY);
    free(msg);
    free(elapsed);
    return true;
}

void StressTestState::Finish(bool success) {
    WindowInfo* w = win;
    KillTimer(w->canvasWnd, timerId);
    // The link is cleared before the window closes, and the state deletes itself last. No return
    // path may use the state after this.
    w->stressState = nullptr;
    if (success) {
        wchar_t* elapsed = FormatElapsedTime(ElapsedSecondsSince(startTime));
        wchar_t* msg = text::FormatW(L"Stress test complete, rendered %d files in %s", filesCount, elapsed);
        Notify(w, msg, false, false, NG_STRESS_TEST_SUMMARY);
        free(msg);
        free(elapsed);
    }
    CloseDocumentWindow(w, exitWhenDone, false);
    delete this;
}

// Picks a random point in a 640 x 480 area of the page. If the point hits a glyph, a selection
// starts there and extends to the glyph nearest a second random point. A page number out of range
// falls back to page 1.
void PickRandomFileSelection(int pageNo, DisplayModel* dm) {
    if (!dm || !dm->textSelection) {
        return;
    }
    int count = dm->PageCount();
    if (count < 1) {
        return;
    }
    if (pageNo < 1 || pageNo > count) {
        pageNo = 1;
    }
    double x = Rand() % 640, y = Rand() % 480;
    GlyphSelection* sel = dm->textSelection;
    if (sel->HitsGlyph(pageNo, x, y)) {
        sel->StartAtPoint(pageNo, x, y);
        int x2 = Rand() % 640, y2 = Rand() % 480;
        sel->SelectUpTo(pageNo, sel->FindClosestGlyph(pageNo, x2, y2));
    }
}

// With one window and no shuffling, the path alone drives the test. Otherwise extra windows are
// made, all files are collected up front and optionally shuffled, and the files are dealt
// round-robin. With 3 windows and 8 files, window 0 gets files 0, 3 and 6, window 1 gets 1, 4 and
// 7, and window 2 gets 2 and 5.
void BeginStressTest(StartupOptions& options, WindowInfo* win) {
    gStressTestRunning = true;
    gGlobalPrefs->ebookUI.useFixedPageUI = true;
    gGlobalPrefs->chmUI.useFixedPageUI = true;
    // A long unattended run: no screen saver or blanked display in between
    // (given back when the process ends).
    SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED);
    // Seeds the generator that Rand draws from, so each run is shuffled differently.
    srand((unsigned)time(nullptr));
    // Messages of the libraries underneath would only slow the run down.
    if (!freopen("/dev/null", "w", stderr)) {
        // Standard error stays where it was.
    }
    const wchar_t* path = options.stressTestPath;
    if (options.stressWindows <= 1 && !options.stressRandom) {
        auto* state = new StressTestState(win, gRenderCache, options.exitWhenDone);
        win->stressState = state;
        state->StartFromPath(path, options.stressTestFilter, options.stressTestRanges, options.stressTestCycles);
        return;
    }
    std::vector<WindowInfo*> windows{win};
    // The first window that fails to be created ends the loop. The files are then split among the
    // windows that actually exist.
    for (int i = 1; i < options.stressWindows; i++) {
        WindowInfo* w = NewDocumentWindow();
        if (!w) {
            break;
        }
        windows.push_back(w);
    }
    char* folder = text::WideToUtf8(path);
    printf("Scanning for files in directory %s\n", folder ? folder : "");
    fflush(stdout);
    std::vector<std::wstring> files;
    CollectStressTestFiles(path, options.stressTestFilter, files);
    if (files.empty()) {
        char* filter = text::WideToUtf8(options.stressTestFilter ? options.stressTestFilter : L"");
        printf("Didn't find any files matching filter '%s'\n", filter ? filter : "");
        fflush(stdout);
        free(filter);
        free(folder);
        // Nothing to walk: the windows made for the run go, and the first
        // one too when the run was to end the program.
        for (size_t i = windows.size(); i-- > 1;) {
            CloseDocumentWindow(windows[i], false, false);
        }
        if (options.exitWhenDone) {
            CloseDocumentWindow(win, true, false);
        }
        return;
    }
    free(folder);
    printf("Found %d files", (int)files.size());
    if (options.stressRandom) {
        RandomizeFiles(files, Rand);
        printf("\nAfter randomization: %d files", (int)files.size());
    }
    printf("\n");
    fflush(stdout);
    int count = (int)windows.size();
    for (int j = 0; j < count; j++) {
        auto* state = new StressTestState(windows[(size_t)j], gRenderCache, options.exitWhenDone);
        windows[(size_t)j]->stressState = state;
        state->Start(new FilesProvider(files, count, j), options.stressTestCycles);
    }
}

// Connects the timer handler, the state's deletion and the crash-report lines to the shell. A
// repeated call only sets the same hooks again.
void InstallStressTestUI() {
    gCanvasFeatures.stressTestTimer = OnStressTimer;
    gDeleteStressTestHook = DeleteStressState;
    SetCrashStressTestLinesHook(AppendStressTestCrashLines);
}
