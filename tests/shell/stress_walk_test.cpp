// The stress test's page walk in a window: the pages of the page ranges in
// order, then the next file, and the end of the test when none is left.

#include "viewer_env.h"

#include "features/StressTestUI.h"
#include "shell/RenderCache.h"

namespace {

using StressWalk = ViewerTest;

TEST_F(StressWalk, PagesOfTheRangesThenTheEnd) {
    std::wstring doc = WritePdf("walk.pdf", std::vector<TestPage>(6, TestPage{300, 300, 0}));
    WindowInfo* win = NewDocumentWindow();
    ASSERT_NE(win, nullptr);
    auto* state = new StressTestState(win, gRenderCache, false);
    win->stressState = state;
    ParseRangeList(L"4-5,2", state->pageRanges);
    state->Start(new FilesProvider(doc), 1);
    // Driven by hand rather than by the timer.
    KillTimer(state->win->canvasWnd, state->timerId);
    ASSERT_TRUE(state->GoToNextFile());
    ASSERT_NE(state->win->dm, nullptr);
    EXPECT_EQ(state->filesCount, 1);
    std::vector<int> pages{state->currPage};
    for (int i = 0; i < 2; i++) {
        ASSERT_TRUE(state->GoToNextPage());
        pages.push_back(state->currPage);
        EXPECT_EQ(state->win->dm->CurrentPage(), state->currPage);
    }
    EXPECT_EQ(pages, (std::vector<int>{2, 4, 5}));
    // Past the last page of the ranges and with no file left, the test ends
    // and the state is gone.
    EXPECT_FALSE(state->GoToNextPage());
    for (WindowInfo* w : gDocumentWindows) {
        EXPECT_EQ(w->stressState, nullptr);
    }
}

TEST_F(StressWalk, MissingPathEndsTheWindowsTest) {
    WindowInfo* win = NewDocumentWindow();
    ASSERT_NE(win, nullptr);
    auto* state = new StressTestState(win, gRenderCache, false);
    win->stressState = state;
    state->StartFromPath(Path("missing").c_str(), nullptr, nullptr, 1);
    for (WindowInfo* w : gDocumentWindows) {
        EXPECT_EQ(w->stressState, nullptr);
    }
}

}  // namespace
