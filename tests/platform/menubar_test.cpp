// The menu bar in a window's frame: where its items are (and the rows they
// wrap to), hit testing, what it paints into the window's image, and the
// menu loop a click on it starts, driven by injected mouse and keys.
#include "test_env.h"
#include "window_test_support.h"

#include "win/driver.h"
#include "win/gdi.h"
#include "win/kernel.h"
#include "win/menu.h"

#include <cairo.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace wintest;

namespace {

// The window's image (whole window) as COLORREFs.
class Shot {
  public:
    explicit Shot(HWND hwnd) : s(drv::Snapshot(hwnd, false)) {}
    ~Shot() {
        if (s) {
            cairo_surface_destroy(s);
        }
    }
    Shot(const Shot&) = delete;
    Shot& operator=(const Shot&) = delete;
    COLORREF at(int x, int y) const {
        const auto* row = (const uint32_t*)(cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s));
        uint32_t argb = row[x];
        return RGB((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF);
    }
    // Pixels of a rectangle (window coordinates) that have `color`.
    int Count(const RECT& r, COLORREF color) const {
        int n = 0;
        for (int y = r.top; y < r.bottom; y++) {
            for (int x = r.left; x < r.right; x++) {
                n += at(x, y) == color;
            }
        }
        return n;
    }
    // The darkest pixel's brightness (sum of R, G and B) in a rectangle.
    int Darkest(const RECT& r) const {
        int best = 3 * 255;
        for (int y = r.top; y < r.bottom; y++) {
            for (int x = r.left; x < r.right; x++) {
                COLORREF c = at(x, y);
                best = std::min(best, GetRValue(c) + GetGValue(c) + GetBValue(c));
            }
        }
        return best;
    }

  private:
    cairo_surface_t* s;
};

int Brightness(COLORREF c) {
    return GetRValue(c) + GetGValue(c) + GetBValue(c);
}

class MenuBarTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        owner = TopLevel();
        SetWindowTextW(owner, L"BarOwner");
        file = CreatePopupMenu();
        AppendMenuW(file, MF_STRING, 100, L"&Open\tCtrl+O");
        AppendMenuW(file, MF_STRING, 101, L"E&xit");
        special = CreatePopupMenu();
        AppendMenuW(special, MF_STRING, 112, L"&Text");
        edit = CreatePopupMenu();
        AppendMenuW(edit, MF_STRING | MF_GRAYED, 110, L"&Undo");
        AppendMenuW(edit, MF_STRING, 111, L"&Copy");
        AppendMenuW(edit, MF_POPUP, (UINT_PTR)special, L"Paste &special");
        view = CreatePopupMenu();
        AppendMenuW(view, MF_STRING, 120, L"&Zoom");
        bar = CreateMenu();
        AppendMenuW(bar, MF_POPUP, (UINT_PTR)file, L"&File");
        AppendMenuW(bar, MF_POPUP, (UINT_PTR)edit, L"&Edit");
        AppendMenuW(bar, MF_POPUP, (UINT_PTR)view, L"&View");
        AppendMenuW(bar, MF_STRING | MF_GRAYED, 130, L"&Tools");
    }
    void TearDown() override {
        if (IsWindow(owner)) {
            SetMenu(owner, nullptr);
        }
        DestroyMenu(bar);
        WindowTest::TearDown();
    }

    RECT Item(int i) {
        RECT r{};
        EXPECT_TRUE(GetMenuItemRect(owner, bar, (UINT)i, &r)) << i;
        return r;
    }
    // A screen rectangle in the window's own coordinates.
    RECT InWindow(RECT r) {
        RECT wr;
        GetWindowRect(owner, &wr);
        OffsetRect(&r, -wr.left, -wr.top);
        return r;
    }
    RECT ClientOnScreen() {
        RECT cr;
        GetClientRect(owner, &cr);
        MapWindowPoints(owner, nullptr, (POINT*)&cr, 2);
        return cr;
    }

    HWND owner = nullptr;
    HMENU bar = nullptr, file = nullptr, edit = nullptr, view = nullptr, special = nullptr;
};

TEST_F(MenuBarTest, ItemsHitTestAndPaintedStrip) {
    RECT before;
    GetClientRect(owner, &before);
    ASSERT_TRUE(SetMenu(owner, bar));
    Pump();
    const int row = GetSystemMetrics(SM_CYMENU);
    RECT client = ClientOnScreen();
    EXPECT_EQ(client.bottom - client.top, before.bottom - row);

    // Four items left to right on one row just above the client area.
    std::vector<RECT> items;
    for (int i = 0; i < 4; i++) {
        items.push_back(Item(i));
        EXPECT_EQ(items[i].bottom, client.top);
        EXPECT_EQ(items[i].bottom - items[i].top, row);
        EXPECT_GT(items[i].right - items[i].left, 16);
        if (i > 0) {
            EXPECT_EQ(items[i].left, items[i - 1].right);
        }
    }
    EXPECT_EQ(items[0].left, client.left);
    RECT r;
    EXPECT_FALSE(GetMenuItemRect(owner, bar, 4, &r));

    MENUBARINFO info{};
    info.cbSize = sizeof(info);
    ASSERT_TRUE(GetMenuBarInfo(owner, OBJID_MENU, 0, &info));
    EXPECT_EQ(info.hMenu, bar);
    EXPECT_EQ(info.rcBar.left, client.left);
    EXPECT_EQ(info.rcBar.right, client.right);
    EXPECT_EQ(info.rcBar.bottom, client.top);
    EXPECT_EQ(info.fBarFocused, 0u);
    ASSERT_TRUE(GetMenuBarInfo(owner, OBJID_MENU, 2, &info));
    EXPECT_TRUE(EqualRect(&info.rcBar, &items[1]));
    EXPECT_FALSE(GetMenuBarInfo(owner, OBJID_MENU, 5, &info));

    // The whole strip is the bar, also right of the last item.
    struct Hit {
        POINT pt;
        LRESULT want;
    } hits[] = {
        {{(items[1].left + items[1].right) / 2, (items[1].top + items[1].bottom) / 2}, HTMENU},
        {{client.right - 3, items[0].top + 1}, HTMENU},
        {{client.left + 5, items[0].top - 5}, HTCAPTION},
        {{client.left + 5, client.top + 5}, HTCLIENT},
    };
    for (const Hit& h : hits) {
        EXPECT_EQ(SendMessageW(owner, WM_NCHITTEST, 0, MAKELPARAM(h.pt.x, h.pt.y)), h.want)
            << h.pt.x << "," << h.pt.y;
    }

    // Painted: the strip in the menu colour, text in the items, the greyed
    // one never as dark as normal text.
    {
        Shot shot(owner);
        RECT file = InWindow(items[0]), tools = InWindow(items[3]);
        RECT rest = InWindow(RECT{items[3].right + 4, items[3].top, client.right, items[3].bottom});
        EXPECT_EQ(shot.Count(rest, GetSysColor(COLOR_MENU)), (rest.right - rest.left) * (rest.bottom - rest.top));
        EXPECT_LE(shot.Darkest(file), Brightness(GetSysColor(COLOR_MENUTEXT)) + 60);
        EXPECT_GT(shot.Count(tools, GetSysColor(COLOR_MENU)), 0);
        EXPECT_LT(shot.Darkest(tools), Brightness(GetSysColor(COLOR_MENU)) - 60);
        EXPECT_GE(shot.Darkest(tools), Brightness(GetSysColor(COLOR_GRAYTEXT)) - 3);
    }

    // The driver's dump lists the bar.
    std::string dump = drv::Dump(owner);
    EXPECT_NE(dump.find("menubar=\"File>|Edit>|View>|Tools(grey)\" menubar-hot=-1"), std::string::npos) << dump;

    // Without the bar the client area gets its height back.
    ASSERT_TRUE(SetMenu(owner, nullptr));
    RECT after;
    GetClientRect(owner, &after);
    EXPECT_EQ(after.bottom, before.bottom);
    EXPECT_EQ(drv::Dump(owner).find("menubar="), std::string::npos);
    EXPECT_FALSE(GetMenuItemRect(owner, bar, 0, &r));
}

TEST_F(MenuBarTest, RowsFollowTheWidthAndTheItems) {
    ASSERT_TRUE(SetMenu(owner, bar));
    const int row = GetSystemMetrics(SM_CYMENU);
    RECT wr;
    GetWindowRect(owner, &wr);
    // rows: how many the bar takes; the client area starts below the last.
    auto rows = [&] {
        RECT first = Item(0), last = Item(GetMenuItemCount(bar) - 1);
        RECT client = ClientOnScreen();
        EXPECT_EQ(last.bottom, client.top);
        return (int)(last.bottom - first.top) / row;
    };
    EXPECT_EQ(rows(), 1);

    // A narrow window wraps the items; each row starts at the left.
    SetWindowPos(owner, nullptr, 0, 0, 130, 300, SWP_NOMOVE | SWP_NOZORDER);
    int narrow = rows();
    EXPECT_GE(narrow, 2);
    EXPECT_EQ(Item(GetMenuItemCount(bar) - 1).left, Item(0).left);

    // Wide again: one row.
    SetWindowPos(owner, nullptr, 0, 0, wr.right - wr.left, wr.bottom - wr.top, SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_EQ(rows(), 1);

    // Items changed through the menu calls: the bar is laid out again once
    // the window's thread looks at its queue.
    AppendMenuW(bar, MF_STRING, 140, L"A very long item that cannot fit on the first row of this bar at all, not even in a window this wide");
    Pump();
    EXPECT_EQ(rows(), 2);
    DeleteMenu(bar, 140, MF_BYCOMMAND);
    Pump();
    EXPECT_EQ(rows(), 1);

    // A right-justified item and those after it end at the right edge.
    ModifyMenuW(bar, 3, MF_BYPOSITION | MF_STRING | MF_RIGHTJUSTIFY, 130, L"&Help");
    Pump();
    RECT client = ClientOnScreen();
    EXPECT_EQ(Item(3).right, client.right);
    EXPECT_EQ(Item(2).left, Item(1).right);
}

TEST_F(MenuBarTest, ClicksAndKeysDriveTheBar) {
    ASSERT_TRUE(SetMenu(owner, bar));
    SetFocus(owner);
    Pump();
    const UINT_PTR kSafetyTimer = 77;
    // While View's pop-up opens, the bar shows View highlighted.
    int viewLit = -1;
    OnMessages(owner, [&](HWND, UINT msg, WPARAM wParam, LPARAM, LRESULT*) {
        if (msg == WM_TIMER && wParam == kSafetyTimer) {
            EndMenu();  // a case that does not end its loop fails, not hangs
        }
        if (msg == WM_INITMENUPOPUP && (HMENU)wParam == view) {
            Shot shot(owner);
            viewLit = shot.Count(InWindow(Item(2)), GetSysColor(COLOR_HIGHLIGHT));
            MENUBARINFO info{};
            info.cbSize = sizeof(info);
            GetMenuBarInfo(owner, OBJID_MENU, 3, &info);
            EXPECT_TRUE(info.fBarFocused && info.fFocused);
        }
        return false;
    });

    enum Kind { Click, Move, Key };
    struct Step {
        Kind kind;
        int arg;  // a bar item (Click, Move) or a virtual key
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<HMENU> popups;  // WM_INITMENUPOPUP in order
        UINT command;               // 0: none
    } cases[] = {
        {"click Edit, Right to View, Enter", {{Click, 1}, {Key, VK_RIGHT}, {Key, VK_RETURN}}, {edit, view}, 120},
        {"Left wraps from File over the greyed command to View",
         {{Click, 1}, {Key, VK_LEFT}, {Key, VK_LEFT}, {Key, VK_LEFT}, {Key, VK_RETURN}},
         {edit, file, view},
         120},
        {"greyed item stays, submenu opens with Right",
         {{Click, 1}, {Key, VK_DOWN}, {Key, VK_RETURN}, {Key, VK_DOWN}, {Key, VK_DOWN}, {Key, VK_RIGHT},
          {Key, VK_RETURN}},
         {edit, special},
         112},
        {"Esc twice leaves", {{Click, 0}, {Key, VK_ESCAPE}, {Key, VK_ESCAPE}}, {file}, 0},
        {"the open item clicked again closes", {{Click, 0}, {Click, 0}}, {file}, 0},
        {"the mouse moved along the bar switches pop-ups",
         {{Click, 0}, {Move, 2}, {Key, VK_DOWN}, {Key, VK_RETURN}},
         {file, view},
         120},
        {"a greyed command on the bar does nothing", {{Click, 3}}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        viewLit = -1;
        wm::ResetInput();  // no double clicks across cases
        SetFocus(owner);
        ClearLog();
        for (const Step& s : c.steps) {
            if (s.kind == Key) {
                wm::InjectKey((UINT)s.arg, true);
                wm::InjectKey((UINT)s.arg, false);
                continue;
            }
            RECT r = Item(s.arg);
            int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
            wm::InjectMouseMove(x, y);
            if (s.kind == Click) {
                wm::InjectMouseButton(VK_LBUTTON, true, x, y);
                wm::InjectMouseButton(VK_LBUTTON, false, x, y);
            }
        }
        SetTimer(owner, kSafetyTimer, 5000, nullptr);
        Pump();
        Pump();
        KillTimer(owner, kSafetyTimer);
        std::vector<HMENU> popups;
        for (const Recorded& m : Messages(WM_INITMENUPOPUP, owner)) {
            popups.push_back((HMENU)m.wParam);
        }
        EXPECT_EQ(popups, c.popups);
        auto got = Messages(WM_COMMAND, owner);
        if (c.command) {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(LOWORD(got[0].wParam), c.command);
        } else {
            EXPECT_TRUE(got.empty());
        }
        auto inits = Messages(WM_INITMENU, owner);
        ASSERT_EQ(inits.size(), 1u);
        EXPECT_EQ((HMENU)inits[0].wParam, bar);
        EXPECT_EQ(Messages(WM_EXITMENULOOP, owner).size(), 1u);
        EXPECT_EQ(FindWindowW(L"#32768", nullptr), nullptr);
        if (std::find(c.popups.begin(), c.popups.end(), view) != c.popups.end()) {
            EXPECT_GT(viewLit, 20);
        }
    }
    // Once the loop ended nothing is highlighted.
    Shot shot(owner);
    EXPECT_EQ(shot.Count(InWindow(Item(2)), GetSysColor(COLOR_HIGHLIGHT)), 0);

    // A click on the bar beside its items starts no loop.
    RECT last = Item(3);
    wm::ResetInput();
    ClearLog();
    wm::InjectMouseButton(VK_LBUTTON, true, last.right + 20, last.top + 5);
    wm::InjectMouseButton(VK_LBUTTON, false, last.right + 20, last.top + 5);
    Pump();
    EXPECT_EQ(Messages(WM_NCLBUTTONDOWN, owner).size(), 1u);
    EXPECT_TRUE(Messages(WM_ENTERMENULOOP, owner).empty());
}

TEST_F(MenuBarTest, ScriptChoosesFromTheBar) {
    ASSERT_TRUE(SetMenu(owner, bar));
    std::string dumpFile = ::testing::TempDir() + "menubar_dump.txt";
    std::string error;
    ASSERT_TRUE(drv::StartScript("focus title=BarOwner\n"
                                 "menu title=BarOwner Edit\n"
                                 "wait-window class=#32768\n"
                                 "dump " +
                                     dumpFile +
                                     "\n"
                                     "key right down return\n"
                                     "wait-gone class=#32768\n"
                                     "quit 0\n",
                                 "menubar", &error))
        << error;
    ClearLog();
    EXPECT_EQ(RunUntilQuit(), 0u);
    auto got = Messages(WM_COMMAND, owner);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(LOWORD(got[0].wParam), 120u);
    std::string dump = ReadFile(dumpFile);
    EXPECT_NE(dump.find("menubar=\"File>|Edit>|View>|Tools(grey)\" menubar-hot=1"), std::string::npos) << dump;
    EXPECT_NE(dump.find("items=\"Undo(grey)|Copy|Paste special>\""), std::string::npos) << dump;

    ASSERT_FALSE(drv::StartScript("menu title=BarOwner\n", "menubar", &error));
}

}  // namespace
