// The stress test's window walk: each participating document window walks
// through its files and their pages on a 10 ms timer, moving on as soon as
// a page has been rendered (or after 3 seconds), with random text
// selections, window resizes and a whole-document search on the way.
#pragma once

#include "features/StressTest.h"
#include "base/PerfTimer.h"
#include "win/types.h"

#include <ctime>
#include <vector>

struct StartupOptions;
struct WindowInfo;
class DisplayModel;
class RenderCache;

struct StressTestState {
    StressTestState(WindowInfo* win, RenderCache* renderCache, bool exitWhenDone);
    ~StressTestState();

    void Start(TestFileProvider* provider, int cycles);
    void StartFromPath(const wchar_t* path, const wchar_t* filter, const wchar_t* ranges, int cycles);
    void Tick();
    // False when the test has ended (the state is gone then).
    bool GoToNextPage();
    // False when no file is left.
    bool GoToNextFile();
    bool OpenFile(const wchar_t* path);
    // Ends the window's test and deletes the state.
    void Finish(bool success);

    WindowInfo* win;
    RenderCache* renderCache;
    PerfTimer pageTimer;
    int currPage = 0;
    int pageForSearchStart = 0;
    int filesCount = 0;
    UINT_PTR timerId;
    bool exitWhenDone;
    time_t startTime = 0;
    int cycles = 1;
    std::vector<PageSpan> pageRanges;
    std::vector<PageSpan> fileRanges;
    int fileIndex = 0;
    TestFileProvider* fileProvider = nullptr;
    // The file being opened or tested, kept here for the crash report while
    // the window is between two documents; its last element stays 0.
    wchar_t filePath[1024] = {};
};

// Starts the stress test of the command line on the window (and, with -n
// or -rand, on more windows).
void BeginStressTest(StartupOptions& options, WindowInfo* win);
// A random text selection on the page (one attempt).
void PickRandomFileSelection(int pageNo, DisplayModel* dm);
// Whole seconds since start.
long long ElapsedSecondsSince(time_t start);

// Routes the windows' stress-test timers and deletes a window's state with
// the window.
void InstallStressTestUI();
