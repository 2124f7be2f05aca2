// Command dispatch: the accelerator table, display modes, the fit buttons,
// zoom and rotation commands, the file history range and the routing of
// commands that belong to other features.
#include "window_fixture.h"

#include "../../resources/resource.h"

#include "win/input.h"
#include "win/menu.h"

using namespace shelltest;

// Loads the accelerator table from the running module and checks its size and a set of
// key-to-command pairs. Several keys may share one command: Ctrl+L, F5 and F11 all give 414.
TEST(AcceleratorTable, HasTheFiftyOneEntriesOfTheViewer) {
    HACCEL table = LoadAcceleratorsW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_ACCELERATORS));
    ASSERT_TRUE(table);
    // A 64-slot buffer is larger than the expected 51, so an extra entry would show up as a larger
    // n instead of being cut off.
    ACCEL entries[64];
    int n = CopyAcceleratorTableW(table, entries, 64);
    EXPECT_EQ(51, n);
    // Returns the command of the first entry whose key and Ctrl, Shift and Alt bits all match, or
    // -1 when none does. Each entry found must also be flagged as a virtual key.
    auto find = [&](int vk, BYTE mods) {
        for (int i = 0; i < n; i++) {
            // Masking with the three modifier flags ignores the other fVirt bits. For example,
            // {VK_F5, 0} matches only an entry without Ctrl, Shift or Alt.
            if (entries[i].key == vk && (entries[i].fVirt & (FCONTROL | FSHIFT | FALT)) == mods) {
                EXPECT_TRUE(entries[i].fVirt & FVIRTKEY);
                return (int)entries[i].cmd;
            }
        }
        return -1;
    };
    struct Case {
        int vk;
        BYTE mods;
        int cmd;
    } cases[] = {
        {'A', FCONTROL, 418},
        {VK_INSERT, FCONTROL, 416},
        {'L', FCONTROL, 414},
        {VK_F5, 0, 414},
        {VK_F11, 0, 414},
        {VK_F11, FSHIFT, 417},
        {'L', FCONTROL | FSHIFT, 417},
        {VK_NUMPAD0, FCONTROL, 440},
        {'7', FCONTROL, 407},
        {VK_ADD, FCONTROL, 3012},
        {VK_OEM_PLUS, FCONTROL, 3012},
        {VK_OEM_PLUS, FCONTROL | FSHIFT, 412},
        {VK_SUBTRACT, FCONTROL, 3013},
        {VK_OEM_MINUS, FCONTROL | FSHIFT, 411},
        {VK_F3, FCONTROL | FSHIFT, 582},
        {VK_F9, 0, 419},
        {VK_LEFT, FALT, 558},
        {VK_RIGHT, FALT, 559},
        {'S', FCONTROL | FSHIFT, 403},
        {'W', FCONTROL, 398},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.cmd, find(c.vk, c.mods)) << "vk " << c.vk << " mods " << (int)c.mods;
    }
}

TEST(ZoomMenu, TableValues) {
    // An unknown id, 999, gets 100, the same as id 441.
    EXPECT_EQ(6400, ZoomForMenuId(443));
    EXPECT_EQ(12.5f, ZoomForMenuId(454));
    EXPECT_EQ(ZOOM_FIT_PAGE, ZoomForMenuId(440));
    EXPECT_EQ(ZOOM_FIT_CONTENT, ZoomForMenuId(456));
    EXPECT_EQ(100, ZoomForMenuId(441));
    EXPECT_EQ(100, ZoomForMenuId(999));
}

class CommandsTest : public WindowTest {
  protected:
    // A window in "single page" at fit page, whatever the defaults are.
    WindowInfo* OpenSinglePage() {
        WindowInfo* win = Open();
        if (win && win->dm) {
            // If the window is still continuous after IDM_VIEW_SINGLE_PAGE, IDM_VIEW_CONTINUOUS
            // switches continuity off. The window then ends in plain single page whatever the
            // defaults were.
            Command(win, IDM_VIEW_SINGLE_PAGE);
            if (IsContinuous(win->dm->GetDisplayMode())) {
                Command(win, IDM_VIEW_CONTINUOUS);
            }
            Command(win, IDM_ZOOM_FIT_PAGE);
        }
        return win;
    }
};

TEST_F(CommandsTest, DisplayModesKeepContinuity) {
    WindowInfo* win = OpenSinglePage();
    ASSERT_TRUE(win && win->dm);
    struct Step {
        int cmd;
        int mode;
    } steps[] = {
        {IDM_VIEW_FACING, DM_FACING},          {IDM_VIEW_CONTINUOUS, DM_CONTINUOUS_FACING},
        {IDM_VIEW_SINGLE_PAGE, DM_CONTINUOUS}, {IDM_VIEW_BOOK, DM_CONTINUOUS_BOOK_VIEW},
        {IDM_VIEW_CONTINUOUS, DM_BOOK_VIEW},   {IDM_VIEW_SINGLE_PAGE, DM_SINGLE_PAGE},
    };
    for (const Step& s : steps) {
        Command(win, s.cmd);
        EXPECT_EQ(s.mode, win->dm->GetDisplayMode()) << "after command " << s.cmd;
    }
}

TEST_F(CommandsTest, FitButtonsToggleBackToTheViewBefore) {
    WindowInfo* win = OpenSinglePage();
    ASSERT_TRUE(win && win->dm);
    // Already in the button's view: nothing remembered, nothing changes.
    Command(win, IDM_VIEW_CONTINUOUS);
    Command(win, IDM_ZOOM_FIT_WIDTH);
    ASSERT_EQ(DM_CONTINUOUS, win->dm->GetDisplayMode());
    // Pressing twice while already in continuous fit width leaves the view as it was, since there
    // is nothing to go back to.
    Command(win, IDT_VIEW_FIT_WIDTH);
    Command(win, IDT_VIEW_FIT_WIDTH);
    EXPECT_EQ(DM_CONTINUOUS, win->dm->GetDisplayMode());
    EXPECT_EQ(ZOOM_FIT_WIDTH, win->dm->GetZoomVirtual());

    // From facing at 50 %: the first press switches, the second comes back.
    Command(win, IDM_VIEW_FACING);
    Command(win, IDM_VIEW_CONTINUOUS);
    ASSERT_EQ(DM_FACING, win->dm->GetDisplayMode());
    // The ASSERT below confirms that this menu id gives a 50 % zoom before the fit button is
    // pressed.
    Command(win, 452);
    ASSERT_EQ(50, win->dm->GetZoomVirtual());
    Command(win, IDT_VIEW_FIT_PAGE);
    EXPECT_EQ(DM_SINGLE_PAGE, win->dm->GetDisplayMode());
    EXPECT_EQ(ZOOM_FIT_PAGE, win->dm->GetZoomVirtual());
    Command(win, IDT_VIEW_FIT_PAGE);
    EXPECT_EQ(DM_FACING, win->dm->GetDisplayMode());
    EXPECT_EQ(50, win->dm->GetZoomVirtual());
}

TEST_F(CommandsTest, ZoomRotationAndPages) {
    WindowInfo* win = OpenSinglePage();
    ASSERT_TRUE(win && win->dm);
    DisplayModel* dm = win->dm;
    Command(win, IDM_ZOOM_ACTUAL_SIZE);
    EXPECT_EQ(100, dm->GetZoomVirtual());
    float in = dm->SteppedZoom(6400);  // 125, or fit width when it lies between
    Command(win, IDT_VIEW_ZOOMIN);
    EXPECT_EQ(in, dm->GetZoomVirtual());
    EXPECT_NE(100, in);
    // The step down is computed from the zoomed-in value, since zoom out starts from there.
    float expected = dm->SteppedZoom(10);
    Command(win, IDT_VIEW_ZOOMOUT);
    EXPECT_EQ(expected, dm->GetZoomVirtual());

    Command(win, IDM_VIEW_ROTATE_RIGHT);
    EXPECT_EQ(90, dm->GetRotation());
    Command(win, IDM_VIEW_ROTATE_LEFT);
    // Going 90 left twice from 90 gives -90, which reads as 270, so the rotation is kept within 0
    // to 359.
    Command(win, IDM_VIEW_ROTATE_LEFT);
    EXPECT_EQ(270, dm->GetRotation());

    Command(win, IDM_GOTO_LAST_PAGE);
    EXPECT_EQ(3, dm->CurrentPage());
    Command(win, IDM_GOTO_PREV_PAGE);
    EXPECT_EQ(2, dm->CurrentPage());
    Command(win, IDM_GOTO_FIRST_PAGE);
    EXPECT_EQ(1, dm->CurrentPage());
    // Back returns to page 2, where the view was before the jump to the first page.
    Command(win, IDM_GOTO_NAV_BACK);
    EXPECT_EQ(2, dm->CurrentPage());
}

TEST_F(CommandsTest, HistoryEntryBeyondTheListDoesNothing) {
    WindowInfo* win = Open();
    ASSERT_TRUE(win);
    // With fewer than six entries in the history, command 515 names no entry. The window must stay
    // the only one and keep its document.
    ASSERT_LT(gGlobalPrefs->fileStates->Len(), 6u);
    Command(win, 515);
    EXPECT_EQ(1u, gDocumentWindows.Len());
    EXPECT_EQ(win, gDocumentWindows.At(0));
    EXPECT_TRUE(win->dm != nullptr);
}

TEST_F(CommandsTest, OtherFeaturesGetTheirCommandsInOnePlace) {
    WindowInfo* win = Open();
    ASSERT_TRUE(win);
    for (int cmd : {IDM_PRINT, IDM_FIND_FIRST, IDM_PROPERTIES, IDM_ABOUT, IDM_SAVEAS, IDM_ZOOM_CUSTOM}) {
        Command(win, cmd);
    }
    // Commands that belong to other features are queued in the order they were sent instead of
    // being run here.
    EXPECT_EQ((std::vector<int>{IDM_PRINT, IDM_FIND_FIRST, IDM_PROPERTIES, IDM_ABOUT, IDM_SAVEAS, IDM_ZOOM_CUSTOM}),
              LaterCommands());
    // The custom zoom never zooms by itself.
    EXPECT_NE(0, win->dm->GetZoomVirtual());

    // Without a restriction's right the command stops before its feature.
    uint32_t bits = gRestrictionBits;
    // The saved bits are restored at the end. The checks in between are EXPECTs, so a failing one
    // does not skip the restore.
    gRestrictionBits &= ~(uint32_t)Perm_PrinterAccess;
    LaterCommands().clear();
    Command(win, IDM_PRINT);
    EXPECT_TRUE(LaterCommands().empty());
    gRestrictionBits = bits;
}

TEST_F(CommandsTest, SealPreviewCommandsNeedTheirElement) {
    WindowInfo* win = Open();
    ASSERT_TRUE(win);
    // Without an element in lParam the seal commands leave everything alone.
    for (int cmd : {IDM_SEAL_ROTATE_LEFT, IDM_SEAL_CONFIRM_DELETE, IDM_CONFIRM_REMOVAL, IDM_CONFIRM_SIGNING}) {
        Command(win, cmd);
    }
    EXPECT_TRUE(win->dm != nullptr);
    // None of the four commands may queue anything or close the document.
    EXPECT_TRUE(LaterCommands().empty());
}
