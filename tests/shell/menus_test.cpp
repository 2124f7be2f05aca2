// Menus: the tables filtered by restriction rights, the history entries,
// the check marks of the view and zoom pop-ups, the context menus, and the
// menu bar's loop moving between pop-ups.
#include "window_fixture.h"

#include "base/TextOps.h"
#include "shell/Notifications.h"

#include "shell/FileHistory.h"
#include "shell/Menus.h"
#include "shell/Restrictions.h"
#include "shell/Toolbar.h"

#include "win/commctrl.h"
#include "win/menu.h"

#include <fstream>
#include <sstream>

#include "win/commctrl.h"

using namespace shelltest;

namespace {
// The common controls as the program's start-up registers them, and the
// driver answering the prompts these tests queue.
struct DriverAndControls {
    // The settings are loaded only when the global prefs pointer is null, so settings left by an
    // earlier fixture are reused. The driver is switched on last, after the common controls are
    // registered, so the windows these tests open find their control classes in place before any
    // prompt is answered.
    DriverAndControls() {
        // Other fixtures of this executable may have dropped the settings.
        SetUpShellProcess();
        if (!gGlobalPrefs) {
            prefs::Load();
        }
        INITCOMMONCONTROLSEX icc{};
        icc.dwSize = sizeof(icc);
        icc.dwICC = 0x7FF;
        InitCommonControlsEx(&icc);
        drv::SetActive(true);
    }
    // The message after << is built only when the expectation fails, so front() is reached only
    // when Failures() has entries. Reset runs after the check, so the failures are read before
    // they are cleared for the next test.
    ~DriverAndControls() {
        // Every prompt was answered as the test expected.
        EXPECT_TRUE(drv::Failures().empty()) << drv::Failures().front();
        drv::Reset();
    }
};
}  // namespace

namespace {

// The items as "text|-|text(grey)|text(x)|text(o)|text>".
std::string Items(HMENU menu) {
    std::string out;
    // Each item is read with its type, state, text and submenu in one call. The text buffer holds
    // at most 256 wide characters including the terminator.
    int n = GetMenuItemCount(menu);
    for (int i = 0; i < n; i++) {
        if (i) {
            out += "|";
        }
        wchar_t buf[256] = L"";
        MENUITEMINFOW mii{};
        mii.cbSize = sizeof(mii);
        mii.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_STRING | MIIM_SUBMENU;
        mii.dwTypeData = buf;
        mii.cch = 256;
        GetMenuItemInfoW(menu, (UINT)i, TRUE, &mii);
        // A separator is written as a bare "-" and skips the text and marks, so a separator never
        // carries "(grey)" or a check mark.
        if (mii.fType & MFT_SEPARATOR) {
            out += "-";
            continue;
        }
        char* u = text::WideToUtf8(buf);
        out += u;
        free(u);
        // Marks follow the text in a fixed order: ">" for a submenu, then "(grey)", then the check
        // mark. For example, a greyed radio item reads "text(grey)(o)", and a checked radio item
        // with an accelerator reads "&Facing\tCtrl+7(o)".
        if (mii.hSubMenu) {
            out += ">";
        }
        if (mii.fState & MFS_GRAYED) {
            out += "(grey)";
        }
        if (mii.fState & MFS_CHECKED) {
            out += (mii.fType & MFT_RADIOCHECK) ? "(o)" : "(x)";
        }
    }
    return out;
}

// The table and its item count are looked up by id and built into a new pop-up. Check marks are
// then set for win, which may be null, as in the history tests. The caller owns the menu and
// destroys it with DestroyMenu.
HMENU BuildPopup(WindowInfo* win, int menuId) {
    int count = 0;
    const MenuDef* table = MenuTableFor(menuId, &count);
    HMENU menu = BuildMenuFromTable(table, count, CreatePopupMenu(), 0);
    UpdateMenuChecks(win, menu, menuId);
    return menu;
}

// Replaces the global restriction bits for the scope's lifetime and puts the saved bits back on
// exit. Scopes nested inside one another, as in the history test, therefore unwind in reverse
// order.
struct RightsScope {
    explicit RightsScope(uint32_t bits) : saved(gRestrictionBits) { gRestrictionBits = bits; }
    ~RightsScope() { gRestrictionBits = saved; }
    uint32_t saved;
};

// Starts the scope with an empty history. The destructor frees every state in the list at that
// point, which are only those added through Add. It then puts the saved entries back, so the
// entries that were there before are never freed.
struct HistoryScope {
    HistoryScope() : saved(*gGlobalPrefs->fileStates) { gGlobalPrefs->fileStates->Reset(); }
    ~HistoryScope() {
        for (void* p : *gGlobalPrefs->fileStates) {
            FreeFileState((FileState*)p);
        }
        gGlobalPrefs->fileStates->Reset();
        for (void* p : saved) {
            gGlobalPrefs->fileStates->Append(p);
        }
    }
    // A missing entry ends the history listing in the menu, so entries added after it are not
    // shown either.
    void Add(const wchar_t* path, bool missing = false) {
        FileState* fs = NewFileState(path);
        fs->isMissing = missing;
        gGlobalPrefs->fileStates->Append(fs);
    }
    GrowArray<void*> saved;
};

// The env member is constructed after the WindowTest base and destroyed before it. Driver failures
// are therefore checked before the base tears down the windows.
class MenusTest : public WindowTest {
  protected:
    DriverAndControls env;
};

}  // namespace

TEST_F(MenusTest, FileMenuByRights) {
    // The history is emptied before Open(), so the opened document is the only entry and shows as
    // "&1) report.pdf".
    HistoryScope history;
    WindowInfo* win = Open();
    ASSERT_TRUE(win && win->dm);
    {
        RightsScope all(Perm_All);
        HMENU menu = BuildPopup(win, 390);
        EXPECT_EQ(Items(menu),
                  "&Open...\tCtrl+O|&Close\tCtrl+W|&Save As...\tCtrl+S|Re&name...\tF2|&Print...\tCtrl+P|-|"
                  "Send by &E-mail...|-|P&roperties\tCtrl+D|-|&1) report.pdf|-|E&xit\tCtrl+Q");
        DestroyMenu(menu);
    }
    {
        // A restrictions file with an empty "Policies" block grants nothing.
        RightsScope none(Perm_RestrictedUse);
        HMENU menu = BuildPopup(win, 390);
        // Only Properties and Exit survive when no right is granted.
        EXPECT_EQ(Items(menu), "P&roperties\tCtrl+D|-|E&xit\tCtrl+Q");
        DestroyMenu(menu);
        // Nothing that needs a right the file does not grant.
        HMENU view = BuildPopup(win, 391);
        EXPECT_EQ(Items(view).find("Presentation"), std::string::npos);
        EXPECT_EQ(Items(view).find("Select"), std::string::npos);
        DestroyMenu(view);
    }
}

TEST_F(MenusTest, HistoryEntriesEscapeAmpersandsAndStopAtMissingOnes) {
    RightsScope all(Perm_All);
    {
        HistoryScope history;
        history.Add(L"/docs/A&B.pdf");
        history.Add(L"/docs/two.pdf");
        history.Add(L"/docs/gone.pdf", true);
        history.Add(L"/docs/four.pdf");
        // With a null window there is no document, so Properties is greyed.
        HMENU menu = BuildPopup(nullptr, 390);
        std::string items = Items(menu);
        // The ampersand in "A&B.pdf" is doubled to "A&&B.pdf" so that it shows literally and is
        // not taken as an access key. The listing stops at the missing "gone.pdf", so "four.pdf"
        // after it is left out too.
        EXPECT_NE(items.find("P&roperties\tCtrl+D(grey)|-|&1) A&&B.pdf|&2) two.pdf|-|E&xit\tCtrl+Q"), std::string::npos)
            << items;
        EXPECT_EQ(items.find("gone"), std::string::npos);
        EXPECT_EQ(items.find("four"), std::string::npos);
        // The item at index 10 must carry command id 510.
        EXPECT_EQ(GetMenuItemID(menu, 10), 510u);
        DestroyMenu(menu);
    }
    {
        HistoryScope history;
        // Eleven entries, f0 to f10: f0 gets "&1)" and so on up to f8 with "&9)". The tenth entry,
        // f9, gets "&0)", and the eleventh, f10, is not listed at all.
        for (int i = 0; i < 11; i++) {
            std::wstring p = L"/docs/f" + std::to_wstring(i) + L".pdf";
            history.Add(p.c_str());
        }
        HMENU menu = BuildPopup(nullptr, 390);
        std::string items = Items(menu);
        EXPECT_NE(items.find("&0) f9.pdf"), std::string::npos) << items;
        EXPECT_EQ(items.find("f10.pdf"), std::string::npos) << items;
        DestroyMenu(menu);
    }
    {
        // Without DiskAccess no history is listed.
        HistoryScope history;
        history.Add(L"/docs/one.pdf");
        // Only the DiskAccess bit is removed. This inner scope is restored before the outer one
        // granting everything.
        RightsScope none(Perm_All & ~Perm_DiskAccess);
        HMENU menu = BuildPopup(nullptr, 390);
        EXPECT_EQ(Items(menu).find("one.pdf"), std::string::npos);
        DestroyMenu(menu);
    }
}

TEST_F(MenusTest, ZoomAndViewMarks) {
    RightsScope all(Perm_All);
    WindowInfo* win = Open();
    ASSERT_TRUE(win && win->dm);
    // Actual size marks two radio items at once: the named "Actual Size" command and the "100%"
    // entry of the percentage list.
    Command(win, IDM_ZOOM_ACTUAL_SIZE);
    HMENU zoom = BuildPopup(win, 393);
    std::string items = Items(zoom);
    EXPECT_NE(items.find("&Actual Size\tCtrl+1(o)"), std::string::npos) << items;
    EXPECT_NE(items.find("|100%(o)|"), std::string::npos) << items;
    EXPECT_EQ(items.find("Fit &Page\tCtrl+0(o)"), std::string::npos) << items;
    DestroyMenu(zoom);

    // A zoom of 90 matches no listed entry, so "Custom Zoom" takes the radio mark and "100%" loses
    // it.
    win->dm->SetZoom(90, nullptr);
    zoom = BuildPopup(win, 393);
    items = Items(zoom);
    EXPECT_NE(items.find("Custom &Zoom...\tCtrl+Y(o)"), std::string::npos) << items;
    EXPECT_EQ(items.find("100%(o)"), std::string::npos) << items;
    DestroyMenu(zoom);

    // The window starts continuous: Facing keeps that.
    Command(win, IDM_VIEW_FACING);
    HMENU view = BuildPopup(win, 391);
    items = Items(view);
    EXPECT_NE(items.find("&Facing\tCtrl+7(o)"), std::string::npos) << items << " mode " << win->dm->GetDisplayMode();
    EXPECT_NE(items.find("Show &pages continuously(x)"), std::string::npos) << items;
    DestroyMenu(view);

    // Known zooms map to their own entries. The special value -2 maps to Fit Width, and an
    // unlisted value such as 33 maps to Custom.
    EXPECT_EQ(ZoomMenuIdForZoom(100), 451);
    EXPECT_EQ(ZoomMenuIdForZoom(-2), IDM_ZOOM_FIT_WIDTH);
    EXPECT_EQ(ZoomMenuIdForZoom(33), IDM_ZOOM_CUSTOM);
}

// Even with all rights granted, every command in the Go To table is greyed when there is no
// window.
TEST_F(MenusTest, WithoutDocumentTheDocumentCommandsAreGrey) {
    RightsScope all(Perm_All);
    HistoryScope history;
    HMENU go = BuildPopup(nullptr, 392);
    EXPECT_EQ(Items(go),
              "&Next Page\tRight Arrow(grey)|&Previous Page\tLeft Arrow(grey)|&First Page\tHome(grey)|"
              "&Last Page\tEnd(grey)|Pa&ge...\tCtrl+G(grey)|-|&Back\tAlt+Left Arrow(grey)|"
              "F&orward\tAlt+Right Arrow(grey)|-|Fin&d...\tCtrl+F(grey)");
    DestroyMenu(go);
}

TEST_F(MenusTest, CanvasContextMenuByElementKind) {
    RightsScope all(Perm_All);
    struct Case {
        int kind;
        bool text;
        const char* items;
    } cases[] = {
        {-1, false, "&Copy Selection(grey)|-|Select &All"},
        {0, true, "&Copy Selection(grey)|Copy &Link Address|-|Select &All"},
        {0, false, "&Copy Selection(grey)|-|Select &All"},
        {1, false, "&Copy Selection(grey)|Copy &Image|-|Select &All"},
        {2, true, "&Copy Selection(grey)|Copy Co&mment|-|Select &All"},
        {3, false, "Remove Signature(grey)"},
    };
    for (const Case& c : cases) {
        // A null window and a null element are passed. Copy Selection is greyed in every case
        // shown, and the text flag adds the copy entry only for kinds 0 and 2.
        HMENU menu = BuildCanvasContextMenu(nullptr, c.kind, c.text, nullptr);
        EXPECT_EQ(Items(menu), c.items) << "kind " << c.kind;
        DestroyMenu(menu);
    }
    {
        // Restrictions in force: never "Remove Signature".
        RightsScope restricted(Perm_RestrictedUse | Perm_CopySelection | Perm_DiskAccess);
        // Under restrictions the kind 3 menu has no items at all, so Items returns an empty
        // string.
        HMENU menu = BuildCanvasContextMenu(nullptr, 3, false, nullptr);
        EXPECT_EQ(Items(menu), "");
        DestroyMenu(menu);
    }
}

namespace {
// A seal preview that can be confirmed and deleted but not moved.
class StuckSeal : public PageElementOfKind {
  public:
    // The element is a seal preview whose only distinguishing trait is that CanMove returns false.
    PageElementKind GetElementKind() override { return PageElementKind::SealPreview; }
    int GetPageNumber() override { return 1; }
    DoubleRect GetBounds() override { return DoubleRect(0, 0, 10, 10); }
    wchar_t* GetValueText() override { return nullptr; }
    bool CanMove() override { return false; }
};
}  // namespace

TEST_F(MenusTest, SealPreviewThatCannotMoveGreysBothRotations) {
    RightsScope all(Perm_All);
    StuckSeal seal;
    // Because the seal cannot move, both rotations are greyed, while Confirm and the Delete
    // submenu stay enabled.
    HMENU menu = BuildCanvasContextMenu(nullptr, 4, false, &seal);
    EXPECT_EQ(Items(menu), "Confirm Signing|-|Rotate Left(grey)|Rotate Right(grey)|Delete>");
    DestroyMenu(menu);
}

TEST_F(MenusTest, StartPageMenuShowsThePinMark) {
    RightsScope all(Perm_All);
    HMENU menu = BuildStartPageContextMenu(true);
    EXPECT_EQ(Items(menu), "&Open Document|&Pin Document(x)|-|&Remove Document");
    DestroyMenu(menu);
}

TEST_F(MenusTest, RightArrowInTheHelpPopupOpensTheFilePopup) {
    RightsScope all(Perm_All);
    WindowInfo* win = Open();
    ASSERT_TRUE(win);
    if (!win->toolbarWnd) {
        CreateToolbar(win);
    }
    if (!win->menuBarWnd) {
        CreateMenuBar(win);
    }
    ASSERT_TRUE(win->menuBarWnd);
    // The script waits for a pop-up of the standard menu class #32768, dumps it to the file,
    // presses Right, waits for the pop-up to close, and then quits.
    std::string dumpFile = TestDir() + "/help_popup.txt";
    std::string error;
    ASSERT_TRUE(
        drv::StartScript("wait-window class=#32768\n"
                         "dump " +
                             dumpFile +
                             "\n"
                             "key right\n"
                             "wait-gone class=#32768\n"
                             "quit 0\n",
                         "menus", &error))
        << error;
    ShowMenuBarPopup(win, win->frameWnd, IDM_MENU_HELP);
    MSG msg;
    // The loop runs until GetMessageW returns 0 on WM_QUIT or -1 on an error. The pop-up and the
    // script are served by this loop meanwhile.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    drv::WaitIdle();
    std::ifstream in(dumpFile);
    std::stringstream dump;
    dump << in.rdbuf();
    // The dump shows that the pop-up first shown held only the About item.
    EXPECT_NE(dump.str().find("items=\"About\""), std::string::npos) << dump.str();
    // The File pop-up was asked for and its button shows pressed.
    ASSERT_FALSE(LaterCommands().empty());
    EXPECT_EQ(LaterCommands().back(), IDM_MENU_FILE);
    LRESULT state = SendMessageW(win->menuBarWnd, TB_GETSTATE, IDM_MENU_FILE, 0);
    EXPECT_TRUE(state & TBSTATE_PRESSED);
    EXPECT_FALSE(SendMessageW(win->menuBarWnd, TB_GETSTATE, IDM_MENU_HELP, 0) & TBSTATE_PRESSED);
}

// A pop-up opened from the keyboard (Alt+S) has its first item highlighted,
// so that Enter chooses it; one opened by a click has none. (The keys that
// open it are the window test options_default_reader_x11's.)
TEST_F(MenusTest, KeyboardOpensPopupWithFirstItemHighlighted) {
    RightsScope all(Perm_All);
    WindowInfo* win = Open();
    ASSERT_TRUE(win);
    if (!win->toolbarWnd) {
        CreateToolbar(win);
    }
    if (!win->menuBarWnd) {
        CreateMenuBar(win);
    }
    ASSERT_TRUE(win->menuBarWnd);
    // The keyboard run and the click run write separate dump files, so the click run can never
    // read what the keyboard run left behind.
    for (bool keyboard : {true, false}) {
        std::string dumpFile = TestDir() + (keyboard ? "/keys_popup.txt" : "/click_popup.txt");
        std::string error;
        ASSERT_TRUE(drv::StartScript("wait-window class=#32768\n"
                                     "wait-idle\n"
                                     "dump " +
                                         dumpFile +
                                         "\n"
                                         "key escape\n"
                                         "wait-gone class=#32768\n"
                                         "quit 0\n",
                                     "menus", &error))
            << error;
        ShowMenuBarPopup(win, win->frameWnd, IDM_MENU_FILE + 4, keyboard);
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        drv::WaitIdle();
        std::ifstream in(dumpFile);
        std::stringstream dump;
        dump << in.rdbuf();
        // " hot=0 " means the first item is highlighted, and " hot=-1 " means no item is.
        EXPECT_NE(dump.str().find(keyboard ? " hot=0 " : " hot=-1 "), std::string::npos)
            << (keyboard ? "keyboard: " : "click: ") << dump.str();
    }
}

TEST_F(MenusTest, EbookMenusLeaveOutDocumentOnlyEntries) {
    RightsScope all(Perm_All);
    HistoryScope history;
    HMENU bar = BuildEbookMenuBar(nullptr);
    // The bar holds four pop-ups, with the document-only entries left out of each of them.
    ASSERT_EQ(GetMenuItemCount(bar), 4);
    EXPECT_EQ(Items(bar), "&File>|&View>|&Go To>|&Settings>");
    EXPECT_EQ(Items(GetSubMenu(bar, 0)), "&Open...\tCtrl+O|&Close\tCtrl+W|-|P&roperties\tCtrl+D|-|E&xit\tCtrl+Q");
    EXPECT_EQ(Items(GetSubMenu(bar, 1)), "&Single Page\tCtrl+6|&Facing\tCtrl+7|-|F&ullscreen\tCtrl+L");
    EXPECT_EQ(Items(GetSubMenu(bar, 2)),
              "&Next Page\tRight Arrow|&Previous Page\tLeft Arrow|&First Page\tHome|&Last Page\tEnd|Pa&ge...\tCtrl+G");
    // Passing true sets the radio mark on Facing, and Single Page stays unmarked.
    OnEbookMenuInitPopup(GetSubMenu(bar, 1), nullptr, true);
    EXPECT_EQ(Items(GetSubMenu(bar, 1)), "&Single Page\tCtrl+6|&Facing\tCtrl+7(o)|-|F&ullscreen\tCtrl+L");
    DestroyMenu(bar);
}
