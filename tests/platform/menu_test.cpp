// Menus: building and querying them, the pop-up menu loop driven by posted
// keys (submenus, radio marks, greyed items, mnemonics, cancelling), the
// message-filter hook inside the loop, accelerator tables.
#include "test_env.h"
#include "window_test_support.h"

#include "win/driver.h"
#include "win/kernel.h"
#include "win/thread.h"
#include "win/menu.h"
#include "win/resource.h"

#include "fixtures/rc/test_ids.h"

#include <string>
#include <vector>

using namespace wintest;

namespace {

// One record per FilterHook call: the hook code and the message and key it was handed, checked
// after the menu loop has returned.
struct HookSeen {
    int code;
    UINT message;
    WPARAM wParam;
};
// Cleared in SetUp, so each test sees only its own hook calls.
std::vector<HookSeen> gHookSeen;
bool gHookEatsRight = false;
HHOOK gHook = nullptr;

// lParam points to the MSG being filtered. Returning 1 for a Right-arrow key down while
// gHookEatsRight is set keeps that key from the menu loop; everything else goes on down the chain
// through gHook.
LRESULT FilterHook(int code, WPARAM wParam, LPARAM lParam) {
    const MSG* msg = (const MSG*)lParam;
    gHookSeen.push_back(HookSeen{code, msg->message, msg->wParam});
    if (gHookEatsRight && msg->message == WM_KEYDOWN && msg->wParam == VK_RIGHT) {
        return 1;
    }
    return CallNextHookEx(gHook, code, wParam, lParam);
}

class MenuTest : public WindowTest {
  protected:
    // Builds sub before menu because the View item of menu takes sub's handle; the radio check
    // marks Medium (202) in the 201..203 group. Positions in menu are Open 0, separator 1, Grey 2,
    // View 3, Other 4.
    void SetUp() override {
        WindowTest::SetUp();
        gHookSeen.clear();
        gHookEatsRight = false;
        owner = TopLevel();
        // File-like pop-up: a command with an accelerator column, a
        // separator, a greyed command and a submenu with radio marks.
        sub = CreatePopupMenu();
        AppendMenuW(sub, MF_STRING, 201, L"&Small");
        AppendMenuW(sub, MF_STRING, 202, L"&Medium");
        AppendMenuW(sub, MF_STRING, 203, L"&Large");
        ASSERT_TRUE(CheckMenuRadioItem(sub, 201, 203, 202, MF_BYCOMMAND));
        menu = CreatePopupMenu();
        AppendMenuW(menu, MF_STRING, 100, L"&Open\tCtrl+O");
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(menu, MF_STRING | MF_GRAYED, 101, L"&Grey");
        AppendMenuW(menu, MF_POPUP, (UINT_PTR)sub, L"&View");
        AppendMenuW(menu, MF_STRING, 102, L"&Other");
    }
    void TearDown() override {
        if (gHook) {
            UnhookWindowsHookEx(gHook);
            gHook = nullptr;
        }
        DestroyMenu(menu);
        WindowTest::TearDown();
    }

    // The keys wait in the owner's queue until the loop started by a later TrackPopupMenuEx reads
    // them, so they have to be posted before that call.
    void PostKeys(const std::vector<UINT>& keys) {
        for (UINT vk : keys) {
            PostMessageW(owner, WM_KEYDOWN, vk, 0);
            PostMessageW(owner, WM_KEYUP, vk, 0);
        }
    }

    HWND owner = nullptr;
    HMENU menu = nullptr;
    HMENU sub = nullptr;
};

TEST_F(MenuTest, ReturnCmdChoosesFromSubmenuPastGreyAndSeparator) {
    // A hook for this thread only, so it sees what the pop-up loop filters, with MSGF_MENU as its
    // code.
    gHook = SetWindowsHookExW(WH_MSGFILTER, FilterHook, nullptr, GetCurrentThreadId());
    ASSERT_NE(gHook, nullptr);
    // Down: Open; Down: the separator is skipped, Grey; Enter on Grey does
    // nothing; Down: View; Right opens it on Small; Down Down: Large.
    PostKeys({VK_DOWN, VK_DOWN, VK_RETURN, VK_DOWN, VK_RIGHT, VK_DOWN, VK_DOWN, VK_RETURN});
    // Cleared just before tracking so the log holds only this loop's messages.
    ClearLog();
    // TPM_RETURNCMD makes the chosen id (203, Large) the return value instead of posting
    // WM_COMMAND.
    BOOL r = TrackPopupMenuEx(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, 300, 300, owner, nullptr);
    EXPECT_EQ(r, 203);

    bool sawRight = false;
    // Every Right-arrow key down the hook saw must carry MSGF_MENU, and at least one must have
    // been seen.
    for (const HookSeen& s : gHookSeen) {
        if (s.message == WM_KEYDOWN && s.wParam == VK_RIGHT) {
            EXPECT_EQ(s.code, MSGF_MENU);
            sawRight = true;
        }
    }
    EXPECT_TRUE(sawRight);

    // The owner's view of the loop, in order; no WM_COMMAND under
    // TPM_RETURNCMD.
    std::vector<UINT> order;
    std::vector<HMENU> popups;
    {
        // The log is read under the recorder's lock.
        std::lock_guard<std::mutex> guard(Rec().lock);
        for (const Recorded& m : Rec().log) {
            if (m.hwnd != owner) {
                continue;
            }
            // Only the owner's loop-framing messages are kept; two WM_INITMENUPOPUP are expected,
            // the second when Right opens sub.
            if (m.msg == WM_ENTERMENULOOP || m.msg == WM_INITMENU || m.msg == WM_INITMENUPOPUP ||
                m.msg == WM_EXITMENULOOP) {
                order.push_back(m.msg);
            }
            if (m.msg == WM_INITMENUPOPUP) {
                popups.push_back((HMENU)m.wParam);
            }
        }
    }
    EXPECT_EQ(order, (std::vector<UINT>{WM_ENTERMENULOOP, WM_INITMENU, WM_INITMENUPOPUP, WM_INITMENUPOPUP,
                                        WM_EXITMENULOOP}));
    EXPECT_EQ(popups, (std::vector<HMENU>{menu, sub}));
    // Pump lets any posted WM_COMMAND arrive before checking that none came.
    Pump();
    EXPECT_TRUE(Messages(WM_COMMAND, owner).empty());
    // The pop-up windows are gone.
    EXPECT_EQ(FindWindowW(L"#32768", nullptr), nullptr);
}

TEST_F(MenuTest, KeysCancelAndChoose) {
    // Posted between keys (a 0 in keys); its handler sends WM_CANCELMODE to the owner, which the
    // "cancel mode" case expects to end the loop with 0.
    const UINT kCancelNow = WM_USER + 7;
    OnMessages(owner, [&](HWND hwnd, UINT msg, WPARAM, LPARAM, LRESULT* result) {
        if (msg == kCancelNow) {
            SendMessageW(hwnd, WM_CANCELMODE, 0, 0);
            *result = 0;
            return true;
        }
        return false;
    });
    // Worked traces: "shared mnemonic" moves to Open on the first 'o', to Other on the second, and
    // Return gives 102; "left closes the submenu" goes Up to Other (from no selection), Up to
    // View, Right opens sub, Left closes it, Up to Grey, Up past the separator to Open, Return
    // gives 100; with the hook eating Right, End, Up, Down lands on Other, so 102.
    struct Case {
        const char* name;
        std::vector<UINT> keys;  // WM_KEYDOWN; 0 posts kCancelNow
        std::vector<wchar_t> chars;
        bool hookEatsRight;
        UINT expected;
    } cases[] = {
        {"escape", {VK_ESCAPE}, {}, false, 0},
        {"cancel mode to the owner", {VK_DOWN, 0}, {}, false, 0},
        {"mnemonic in the submenu", {}, {L'v', L'm'}, false, 202},
        {"shared mnemonic letters only move", {VK_RETURN}, {L'o', L'o'}, false, 102},
        {"mnemonic opens the submenu", {}, {L'v', L'l'}, false, 203},
        {"greyed mnemonic stays", {VK_ESCAPE}, {L'g'}, false, 0},
        {"left closes the submenu", {VK_UP, VK_UP, VK_RIGHT, VK_LEFT, VK_UP, VK_UP, VK_RETURN}, {}, false, 100},
        {"escape closes one level", {VK_END, VK_UP, VK_RIGHT, VK_ESCAPE, VK_DOWN, VK_RETURN}, {}, false, 102},
        {"hook takes the right arrow", {VK_END, VK_UP, VK_RIGHT, VK_DOWN, VK_RETURN}, {}, true, 102},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gHookEatsRight = c.hookEatsRight;
        if (c.hookEatsRight) {
            // A hook for all threads (0), installed per case and removed right after tracking so
            // later cases run without it.
            gHook = SetWindowsHookExW(WH_MSGFILTER, FilterHook, nullptr, 0);
        }
        // Characters are posted before keys, so in each case every WM_CHAR reaches the loop first.
        for (wchar_t ch : c.chars) {
            PostMessageW(owner, WM_CHAR, ch, 0);
        }
        for (UINT vk : c.keys) {
            if (vk == 0) {
                PostMessageW(owner, kCancelNow, 0, 0);
            } else {
                PostKeys({vk});
            }
        }
        // The BOOL return carries the command id under TPM_RETURNCMD, hence the cast.
        EXPECT_EQ((UINT)TrackPopupMenuEx(menu, TPM_RETURNCMD, 10, 10, owner, nullptr), c.expected);
        if (gHook) {
            UnhookWindowsHookEx(gHook);
            gHook = nullptr;
        }
        // Drains whatever the case left in the queue so it cannot reach the next case's loop.
        Pump();
    }
}

TEST_F(MenuTest, WithoutReturnCmdTheCommandIsPosted) {
    PostKeys({VK_DOWN, VK_RETURN});
    // Without TPM_RETURNCMD the call returns TRUE and Down then Return on Open posts WM_COMMAND
    // with id 100 in the low word and 0 in the high word.
    EXPECT_EQ(TrackPopupMenu(menu, 0, 50, 50, 0, owner, nullptr), TRUE);
    Pump();
    auto commands = Messages(WM_COMMAND, owner);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(LOWORD(commands[0].wParam), 100);
    EXPECT_EQ(HIWORD(commands[0].wParam), 0);
}

TEST_F(MenuTest, MouseClickChoosesAndOutsideCancels) {
    // A click on the second row of the submenu-free pop-up.
    HMENU simple = CreatePopupMenu();
    AppendMenuW(simple, MF_STRING, 11, L"One");
    AppendMenuW(simple, MF_STRING, 12, L"Two");
    UINT chosen = 0;
    bool outside = false;
    // Posting WM_USER+1 defers the click until the loop dispatches it, by which time FindWindowW
    // finds the pop-up window.
    OnMessages(owner, [&](HWND, UINT msg, WPARAM wParam, LPARAM, LRESULT*) {
        if (msg == WM_INITMENUPOPUP && (HMENU)wParam == simple) {
            PostMessageW(owner, WM_USER + 1, 0, 0);
        }
        if (msg == WM_USER + 1) {
            HWND popup = FindWindowW(L"#32768", nullptr);
            EXPECT_NE(popup, nullptr);
            RECT rc;
            GetWindowRect(popup, &rc);
            RECT client;
            GetClientRect(popup, &client);
            // Rows are of equal height: the second is below the middle.
            POINT pt{(rc.left + rc.right) / 2, rc.top + (rc.bottom - rc.top) * 3 / 4};
            if (outside) {
                pt = POINT{150, 200};  // on the owner
            }
            wm::InjectMouseButton(VK_LBUTTON, true, pt.x, pt.y);
            wm::InjectMouseButton(VK_LBUTTON, false, pt.x, pt.y);
        }
        return false;
    });
    chosen = (UINT)TrackPopupMenuEx(simple, TPM_RETURNCMD, 400, 400, owner, nullptr);
    EXPECT_EQ(chosen, 12u);
    // The second run clicks on the owner, away from the pop-up at 400,400, and expects 0.
    outside = true;
    ClearLog();
    EXPECT_EQ(TrackPopupMenuEx(simple, TPM_RETURNCMD, 400, 400, owner, nullptr), 0);
    // The click that cancelled goes nowhere.
    Pump();
    // The click that ended the loop is not delivered to the owner as WM_LBUTTONDOWN.
    EXPECT_TRUE(Messages(WM_LBUTTONDOWN, owner).empty());
    DestroyMenu(simple);
}

TEST_F(MenuTest, BuildingAndQuerying) {
    HMENU m = CreateMenu();
    HMENU view = CreatePopupMenu();
    for (UINT id = 406; id <= 410; id++) {
        AppendMenuW(view, MF_STRING, id, L"zoom");
    }
    AppendMenuW(view, MF_SEPARATOR, 0, nullptr);
    for (UINT id = 440; id <= 442; id++) {
        AppendMenuW(view, MF_STRING, id, L"mode");
    }
    AppendMenuW(m, MF_POPUP, (UINT_PTR)view, L"&View");
    AppendMenuW(m, MF_STRING, 405, L"Open in");

    // Two radio groups in one menu keep a mark each; by command through the
    // menu bar reaches the submenu.
    EXPECT_TRUE(CheckMenuRadioItem(m, 406, 410, 408, MF_BYCOMMAND));
    EXPECT_TRUE(CheckMenuRadioItem(m, 440, 442, 441, MF_BYCOMMAND));
    // Re-marking the first group moves its mark from 408 to 407, while 441 in the second group
    // keeps its mark.
    EXPECT_TRUE(CheckMenuRadioItem(m, 406, 410, 407, MF_BYCOMMAND));
    EXPECT_EQ(GetMenuState(m, 407, MF_BYCOMMAND) & MF_CHECKED, (UINT)MF_CHECKED);
    EXPECT_EQ(GetMenuState(m, 408, MF_BYCOMMAND) & MF_CHECKED, 0u);
    EXPECT_EQ(GetMenuState(m, 441, MF_BYCOMMAND) & MF_CHECKED, (UINT)MF_CHECKED);
    // 999 is outside the 406..410 range, so nothing is marked and the call fails.
    EXPECT_FALSE(CheckMenuRadioItem(m, 406, 410, 999, MF_BYCOMMAND));

    // Previous states come back; greying and checking by command.
    EXPECT_EQ(EnableMenuItem(m, 405, MF_BYCOMMAND | MF_GRAYED), MF_ENABLED);
    EXPECT_EQ(EnableMenuItem(m, 405, MF_BYCOMMAND | MF_ENABLED), MF_GRAYED);
    EXPECT_EQ(CheckMenuItem(m, 405, MF_BYCOMMAND | MF_CHECKED), (DWORD)MF_UNCHECKED);
    // An unknown command id gives -1.
    EXPECT_EQ(CheckMenuItem(m, 4050, MF_BYCOMMAND | MF_CHECKED), (DWORD)-1);
    // Position 0 is the View pop-up: MF_POPUP plus its item count in the high byte, 5 zoom items,
    // 1 separator and 3 mode items making 9 << 8.
    EXPECT_EQ(GetMenuState(m, 0, MF_BYPOSITION), (UINT)(MF_POPUP | (9 << 8)));

    // Insert before a command (recent files before 405), positions, ids.
    EXPECT_TRUE(InsertMenuW(m, 405, MF_BYCOMMAND | MF_STRING, 3001, L"1 a.pdf"));
    EXPECT_EQ(GetMenuItemCount(m), 3);
    EXPECT_EQ(GetMenuItemID(m, 1), 3001u);
    EXPECT_EQ(GetMenuItemID(m, 0), (UINT)-1);
    EXPECT_EQ(GetSubMenu(m, 0), view);

    // Item info: the text's length always, the text cut to the buffer.
    MENUITEMINFOW mii{};
    mii.cbSize = sizeof(mii);
    mii.fMask = MIIM_STRING | MIIM_ID | MIIM_STATE;
    // With dwTypeData null, cch comes back as the text's length, 7 for "1 a.pdf".
    EXPECT_TRUE(GetMenuItemInfoW(m, 3001, FALSE, &mii));
    EXPECT_EQ(mii.cch, 7u);
    wchar_t small[4];
    mii.dwTypeData = small;
    // A 4-character buffer gets 3 characters and the terminator, "1 a"; TRUE looks the same item
    // up by position 1.
    mii.cch = 4;
    EXPECT_TRUE(GetMenuItemInfoW(m, 1, TRUE, &mii));
    EXPECT_STREQ(small, L"1 a");
    EXPECT_EQ(mii.wID, 3001u);
    mii.fMask = MIIM_STRING | MIIM_STATE;
    mii.dwTypeData = (LPWSTR)L"2 b.pdf";
    mii.fState = MFS_GRAYED;
    EXPECT_TRUE(SetMenuItemInfoW(m, 3001, FALSE, &mii));
    wchar_t text[32];
    // The return value is the count of characters copied, 7.
    EXPECT_EQ(GetMenuStringW(m, 3001, text, 32, MF_BYCOMMAND), 7);
    EXPECT_STREQ(text, L"2 b.pdf");
    EXPECT_EQ(GetMenuState(m, 3001, MF_BYCOMMAND) & MF_GRAYED, (UINT)MF_GRAYED);

    // RemoveMenu leaves the submenu to its owner, DeleteMenu destroys it.
    EXPECT_TRUE(RemoveMenu(m, 0, MF_BYPOSITION));
    // After RemoveMenu view is still a live menu with its 9 items; after DeleteMenu it is gone and
    // the count is -1.
    EXPECT_EQ(GetMenuItemCount(view), 9);
    EXPECT_TRUE(InsertMenuW(m, 0, MF_BYPOSITION | MF_POPUP, (UINT_PTR)view, L"&View"));
    EXPECT_TRUE(DeleteMenu(m, 0, MF_BYPOSITION));
    EXPECT_EQ(GetMenuItemCount(view), -1);

    EXPECT_TRUE(DestroyMenu(m));
    // Cleared first so the code checked comes from GetMenuItemCount on the destroyed handle.
    SetLastError(0);
    EXPECT_EQ(GetMenuItemCount(m), -1);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_MENU_HANDLE);
    EXPECT_FALSE(AppendMenuW(m, MF_STRING, 1, L"x"));
    EXPECT_EQ(TrackPopupMenuEx(m, TPM_RETURNCMD, 0, 0, owner, nullptr), FALSE);
}

TEST_F(MenuTest, Accelerators) {
    // The test resources' table: "^C" 100, "a" 101, Ctrl+B 102, Shift+F5
    // 103, Alt+Left 104.
    HACCEL table = LoadAcceleratorsW(nullptr, MAKEINTRESOURCEW(IDR_ACCEL));
    ASSERT_NE(table, nullptr);
    // A null buffer returns the table's entry count, 5.
    EXPECT_EQ(CopyAcceleratorTableW(table, nullptr, 0), 5);
    // A greyed command in the window's menu bar takes the key but sends
    // nothing.
    HMENU bar = CreateMenu();
    AppendMenuW(bar, MF_STRING | MF_GRAYED, 100, L"&Copy");
    SetMenu(owner, bar);

    // Held keys are injected down before the MSG is built so TranslateAcceleratorW sees the
    // modifiers; translated is its return value and command 0 means no WM_COMMAND. Ctrl+Shift+B
    // matches nothing, because the extra Shift makes another chord; WM_CHAR 3 matches the "^C"
    // entry, whose command 100 is greyed in the bar, so the key is taken (1) but nothing is sent.
    struct Case {
        const char* name;
        std::vector<UINT> held;
        UINT message;
        WPARAM key;
        int translated;
        int command;
    } cases[] = {
        {"ctrl+b", {VK_CONTROL}, WM_KEYDOWN, 'B', 1, 102},
        {"b alone", {}, WM_KEYDOWN, 'B', 0, 0},
        {"ctrl+shift+b is another chord", {VK_CONTROL, VK_SHIFT}, WM_KEYDOWN, 'B', 0, 0},
        {"shift+f5", {VK_SHIFT}, WM_KEYDOWN, VK_F5, 1, 103},
        {"f5 alone", {}, WM_KEYDOWN, VK_F5, 0, 0},
        {"alt+left", {}, WM_SYSKEYDOWN, VK_LEFT, 1, 104},
        {"left without alt", {}, WM_KEYDOWN, VK_LEFT, 0, 0},
        {"character", {}, WM_CHAR, L'a', 1, 101},
        {"key up", {VK_CONTROL}, WM_KEYUP, 'B', 0, 0},
        {"greyed command", {}, WM_CHAR, 3, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (UINT vk : c.held) {
            wm::InjectKey(vk, true);
        }
        // Lets the injected key states take effect, then clears the log so only the translation's
        // WM_COMMAND is counted.
        Pump();
        ClearLog();
        MSG msg{owner, c.message, c.key, 0, 0, {}};
        EXPECT_EQ(TranslateAcceleratorW(owner, table, &msg), c.translated);
        auto commands = Messages(WM_COMMAND, owner);
        if (c.command) {
            ASSERT_EQ(commands.size(), 1u);
            // The high word 1 marks the command as coming from an accelerator.
            EXPECT_EQ(commands[0].wParam, MAKEWPARAM(c.command, 1));
        } else {
            EXPECT_TRUE(commands.empty());
        }
        // Released after each case so modifiers do not carry into the next.
        for (UINT vk : c.held) {
            wm::InjectKey(vk, false);
        }
        Pump();
    }
    SetMenu(owner, nullptr);
    DestroyMenu(bar);
}

TEST_F(MenuTest, HooksChainAndOnlyMessageFilterExists) {
    // Any type but WH_MSGFILTER is refused with ERROR_INVALID_HOOK_FILTER.
    EXPECT_EQ(SetWindowsHookExW(2 /* a keyboard hook */, FilterHook, nullptr, 0), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HOOK_FILTER);
    // Static because captureless lambdas, converted to hook procedures, can reach only static
    // storage.
    static int calls[2];
    calls[0] = calls[1] = 0;
    static HHOOK older, newer;
    older = SetWindowsHookExW(
        WH_MSGFILTER, [](int, WPARAM, LPARAM) -> LRESULT { return ++calls[0], 0; }, nullptr, 0);
    // The newer hook is called first and chains through CallNextHookEx to the older one, which
    // returns 0, so CallMsgFilterW reports FALSE and each counter reaches 1.
    newer = SetWindowsHookExW(
        WH_MSGFILTER,
        [](int code, WPARAM w, LPARAM l) -> LRESULT { return ++calls[1], CallNextHookEx(newer, code, w, l); }, nullptr,
        0);
    MSG msg{owner, WM_KEYDOWN, VK_RIGHT, 0, 0, {}};
    EXPECT_FALSE(CallMsgFilterW(&msg, MSGF_DIALOGBOX));
    EXPECT_EQ(calls[0], 1);
    EXPECT_EQ(calls[1], 1);
    EXPECT_TRUE(UnhookWindowsHookEx(newer));
    // A second unhook of the same handle fails.
    EXPECT_FALSE(UnhookWindowsHookEx(newer));
    EXPECT_TRUE(UnhookWindowsHookEx(older));
}


TEST_F(MenuTest, MenuBarLoopByKeysAndMouse) {
    HMENU bar = CreateMenu();
    HMENU file = CreatePopupMenu();
    AppendMenuW(file, MF_STRING, 100, L"&Open");
    AppendMenuW(file, MF_STRING, 101, L"E&xit");
    HMENU view = CreatePopupMenu();
    AppendMenuW(view, MF_STRING, 201, L"&Zoom");
    AppendMenuW(bar, MF_POPUP, (UINT_PTR)file, L"&File");
    AppendMenuW(bar, MF_POPUP, (UINT_PTR)view, L"&View");
    AppendMenuW(bar, MF_STRING, 102, L"&Help");
    ASSERT_TRUE(SetMenu(owner, bar));
    // A hook for all threads, removed in TearDown; it must see the menu bar loop's Down with
    // MSGF_MENU.
    gHook = SetWindowsHookExW(WH_MSGFILTER, FilterHook, nullptr, 0);

    // Real keys: F10 starts the loop on the bar, Down opens File, Enter
    // chooses Open; the command is posted.
    SetFocus(owner);
    for (UINT vk : {VK_F10, VK_DOWN, VK_RETURN}) {
        wm::InjectKey(vk, true);
        wm::InjectKey(vk, false);
    }
    ClearLog();
    Pump();
    Pump();
    auto commands = Messages(WM_COMMAND, owner);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].wParam, (WPARAM)100);
    auto exits = Messages(WM_EXITMENULOOP, owner);
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits[0].wParam, (WPARAM)FALSE);  // not a pop-up menu's loop
    bool sawDown = false;
    for (const HookSeen& h : gHookSeen) {
        sawDown = sawDown || (h.code == MSGF_MENU && h.message == WM_KEYDOWN && h.wParam == VK_DOWN);
    }
    EXPECT_TRUE(sawDown);

    POINT origin{0, 0};
    ClientToScreen(owner, &origin);
    // A point 5 pixels right of the client origin and half a bar row above it, on File, since the
    // bar sits just above the client area.
    LPARAM onFile = MAKELPARAM(origin.x + 5, origin.y - GetSystemMetrics(SM_CYMENU) / 2);
    struct Case {
        const char* name;
        UINT msg;
        WPARAM wParam;
        LPARAM lParam;
        std::vector<UINT> keys;
        // The keys are posted first; SendMessageW starts the bar loop inside the send, and the
        // loop reads them. Traces: 'f' opens File, Right moves to View's pop-up, Return gives Zoom
        // 201; Left from File wraps to Help, a plain command, 102; the click opens File and two
        // Downs end on Exit, 101.
        UINT command;  // 0: none
    } cases[] = {
        {"F10, right to View, down, enter", WM_SYSCOMMAND, SC_KEYMENU, 0, {VK_RIGHT, VK_DOWN, VK_RETURN}, 201},
        {"Alt+F, right moves to the next pop-up", WM_SYSCOMMAND, SC_KEYMENU, 'f', {VK_RIGHT, VK_RETURN}, 201},
        {"F10, left wraps to a command on the bar", WM_SYSCOMMAND, SC_KEYMENU, 0, {VK_LEFT, VK_RETURN}, 102},
        {"Alt+F, escape twice", WM_SYSCOMMAND, SC_KEYMENU, 'f', {VK_ESCAPE, VK_ESCAPE}, 0},
        {"Alt and a letter of no item", WM_SYSCOMMAND, SC_KEYMENU, 'q', {}, 0},
        {"a click on the bar opens File", WM_NCLBUTTONDOWN, HTMENU, onFile, {VK_DOWN, VK_DOWN, VK_RETURN}, 101},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PostKeys(c.keys);
        ClearLog();
        SendMessageW(owner, c.msg, c.wParam, c.lParam);
        Pump();
        auto got = Messages(WM_COMMAND, owner);
        if (c.command) {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(LOWORD(got[0].wParam), c.command);
        } else {
            EXPECT_TRUE(got.empty());
        }
        // Every case has to close its pop-ups before returning.
        EXPECT_EQ(FindWindowW(L"#32768", nullptr), nullptr);
    }
    SetMenu(owner, nullptr);
    DestroyMenu(bar);
}


TEST_F(MenuTest, ScriptDrivesThePopupAndDumpsIt) {
    SetWindowTextW(owner, L"MenuOwner");
    UINT chosen = 0;
    // WM_USER+9 runs the pop-up loop inside the owner's handler, started by the script's post, and
    // keeps the chosen id.
    OnMessages(owner, [&](HWND hwnd, UINT msg, WPARAM, LPARAM, LRESULT* result) {
        if (msg == WM_USER + 9) {
            chosen = (UINT)TrackPopupMenuEx(menu, TPM_RETURNCMD, 200, 200, hwnd, nullptr);
            *result = 0;
            return true;
        }
        return false;
    });
    std::string dumpFile = ::testing::TempDir() + "menu_dump.txt";
    std::string error;
    // End goes to Other, Up to View, Right opens sub on Small, Down to Medium; the dump is taken
    // there and Return chooses 202. In the dump hot=3 is View and hot=1 Medium, '-' is the
    // separator, '>' a submenu, (grey) a greyed item and (o) the radio mark.
    ASSERT_TRUE(drv::StartScript("focus title=MenuOwner\n"
                                 "post title=MenuOwner WM_USER+9\n"
                                 "wait-window class=#32768\n"
                                 "key end up right down\n"
                                 "dump " +
                                     dumpFile +
                                     "\n"
                                     "key return\n"
                                     "wait-gone class=#32768\n"
                                     "quit 0\n",
                                 "menu", &error))
        << error;
    // The script's "quit 0" ends the run, so 0 is the expected code.
    EXPECT_EQ(RunUntilQuit(), 0u);
    EXPECT_EQ(chosen, 202u);
    std::string dump = ReadFile(dumpFile);
    ASSERT_FALSE(dump.empty()) << dumpFile;
    EXPECT_NE(dump.find("class=\"#32768\""), std::string::npos) << dump;
    EXPECT_NE(dump.find("hot=3 items=\"Open\\tCtrl+O|-|Grey(grey)|View>|Other\""), std::string::npos) << dump;
    EXPECT_NE(dump.find("hot=1 items=\"Small|Medium(o)|Large\""), std::string::npos) << dump;
}

}  // namespace
