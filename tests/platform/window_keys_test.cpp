// Keyboard input: key messages and their flags, TranslateMessage's
// characters, the key state as seen while handling a message, and the menu
// key (Alt or F10 tapped alone) becoming WM_SYSCOMMAND SC_KEYMENU.
#include "window_test_support.h"

using namespace wintest;

namespace {

class WindowKeys : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        frame = TopLevel();
        SetFocus(frame);
        ClearLog();
    }

    // Presses the keys in order, releases them in reverse order, then pumps.
    void Chord(std::initializer_list<UINT> keys) {
        for (UINT k : keys) {
            wm::InjectKey(k, true);
        }
        for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) {
            wm::InjectKey(*it, false);
        }
        Pump();
    }

    // The characters that arrived, as (message, character) pairs.
    std::vector<std::pair<UINT, WPARAM>> Characters() {
        std::vector<std::pair<UINT, WPARAM>> out;
        for (const Recorded& r : Rec().log) {
            if (r.hwnd == frame && (r.msg == WM_CHAR || r.msg == WM_SYSCHAR)) {
                out.emplace_back(r.msg, r.wParam);
            }
        }
        return out;
    }

    int KeyMenuCommands(LPARAM lParam = 0) {
        int n = 0;
        for (const Recorded& r : Messages(WM_SYSCOMMAND, frame)) {
            n += (r.wParam & 0xFFF0) == SC_KEYMENU && r.lParam == lParam;
        }
        return n;
    }

    HWND frame = nullptr;
};

using Chars = std::vector<std::pair<UINT, WPARAM>>;

TEST_F(WindowKeys, TranslationTable) {
    const struct {
        std::initializer_list<UINT> keys;
        Chars expected;
    } cases[] = {
        {{'A'}, {{WM_CHAR, L'a'}}},
        {{VK_SHIFT, 'A'}, {{WM_CHAR, L'A'}}},
        {{VK_CONTROL, 'A'}, {{WM_CHAR, 0x01}}},
        {{VK_CONTROL, VK_SHIFT, 'Z'}, {{WM_CHAR, 0x1A}}},
        {{VK_BACK}, {{WM_CHAR, 0x08}}},
        {{VK_CONTROL, VK_BACK}, {{WM_CHAR, 0x7F}}},
        {{VK_CONTROL, VK_OEM_4}, {{WM_CHAR, 0x1B}}},
        {{VK_CONTROL, VK_OEM_6}, {{WM_CHAR, 0x1D}}},
        {{VK_CONTROL, VK_SHIFT, '6'}, {{WM_CHAR, 0x1E}}},
        {{VK_CONTROL, VK_NUMPAD0}, {}},
        {{VK_CONTROL, VK_SHIFT, VK_OEM_PLUS}, {}},
        {{VK_CONTROL, VK_OEM_PLUS}, {}},
        {{VK_CONTROL, '1'}, {}},
        {{VK_OEM_PLUS}, {{WM_CHAR, L'='}}},
        {{VK_SHIFT, VK_OEM_PLUS}, {{WM_CHAR, L'+'}}},
        {{VK_SHIFT, '2'}, {{WM_CHAR, L'@'}}},
        {{VK_NUMPAD7}, {{WM_CHAR, L'7'}}},
        {{VK_DIVIDE}, {{WM_CHAR, L'/'}}},
        {{VK_MULTIPLY}, {{WM_CHAR, L'*'}}},
        {{VK_RETURN}, {{WM_CHAR, L'\r'}}},
        {{VK_CONTROL, VK_RETURN}, {{WM_CHAR, L'\n'}}},
        {{VK_ESCAPE}, {{WM_CHAR, 0x1B}}},
        {{VK_TAB}, {{WM_CHAR, L'\t'}}},
        {{VK_SPACE}, {{WM_CHAR, L' '}}},
        {{VK_F5}, {}},
        {{VK_LEFT}, {}},
        {{VK_MENU, 'F'}, {{WM_SYSCHAR, L'f'}}},
        {{VK_MENU, VK_SHIFT, 'F'}, {{WM_SYSCHAR, L'F'}}},
        {{VK_CONTROL, VK_MENU, 'A'}, {}},
    };
    for (const auto& c : cases) {
        ClearLog();
        Chord(c.keys);
        EXPECT_EQ(Characters(), c.expected) << "first key " << *c.keys.begin() << ", " << c.keys.size() << " keys";
    }
}

TEST_F(WindowKeys, CapsLockTogglesLetterCase) {
    Chord({VK_CAPITAL});
    Chord({'Q'});
    Chord({VK_SHIFT, 'Q'});
    Chord({VK_CAPITAL});
    Chord({'Q'});
    EXPECT_EQ(Characters(), (Chars{{WM_CHAR, L'Q'}, {WM_CHAR, L'q'}, {WM_CHAR, L'q'}}));
}

TEST_F(WindowKeys, KeyMessagesAndFlags) {
    wm::InjectKey('K', true);
    wm::InjectKey('K', true);  // auto-repeat
    wm::InjectKey('K', false);
    wm::InjectKey(VK_MENU, true);
    wm::InjectKey('K', true);
    wm::InjectKey('K', false);
    wm::InjectKey(VK_MENU, false);
    wm::InjectKey(VK_F10, true);
    wm::InjectKey(VK_F10, false);
    Pump();
    std::vector<std::tuple<UINT, WPARAM, LPARAM>> keys;
    for (const Recorded& r : Rec().log) {
        if (r.hwnd == frame &&
            (r.msg == WM_KEYDOWN || r.msg == WM_KEYUP || r.msg == WM_SYSKEYDOWN || r.msg == WM_SYSKEYUP)) {
            keys.emplace_back(r.msg, r.wParam, r.lParam);
        }
    }
    const LPARAM up = (LPARAM)0xC0000001, alt = 1 << 29, repeat = 1 << 30;
    std::vector<std::tuple<UINT, WPARAM, LPARAM>> expected = {
        {WM_KEYDOWN, 'K', 1},          {WM_KEYDOWN, 'K', 1 | repeat},
        {WM_KEYUP, 'K', up},           {WM_SYSKEYDOWN, VK_MENU, 1 | alt},
        {WM_SYSKEYDOWN, 'K', 1 | alt}, {WM_SYSKEYUP, 'K', up | alt},
        {WM_SYSKEYUP, VK_MENU, up},    {WM_SYSKEYDOWN, VK_F10, 1},
        {WM_SYSKEYUP, VK_F10, up},
    };
    EXPECT_EQ(keys, expected);
}

TEST_F(WindowKeys, KeyStateFollowsTheMessagesTaken) {
    std::vector<bool> ctrlSeen;
    OnMessages(frame, [&](HWND, UINT msg, WPARAM wParam, LPARAM, LRESULT*) {
        if (msg == WM_KEYDOWN && wParam == 'C') {
            ctrlSeen.push_back(GetKeyState(VK_CONTROL) < 0);
        }
        return false;
    });
    // All of it is injected before anything is handled: while 'C' is
    // handled Ctrl is still down for GetKeyState.
    wm::InjectKey(VK_CONTROL, true);
    wm::InjectKey('C', true);
    wm::InjectKey('C', false);
    wm::InjectKey(VK_CONTROL, false);
    Pump();
    EXPECT_EQ(ctrlSeen, (std::vector<bool>{true}));
    EXPECT_EQ(Characters(), (Chars{{WM_CHAR, 0x03}}));
    EXPECT_GE(GetKeyState(VK_CONTROL), 0);
}

TEST_F(WindowKeys, MenuKeyTable) {
    HWND child = Child(frame, 1, 0, 0, 10, 10);
    const struct {
        const char* what;
        std::function<void()> input;
        int keyMenu;
    } cases[] = {
        {"Alt tapped", [] { wm::InjectKey(VK_MENU, true), wm::InjectKey(VK_MENU, false); }, 1},
        {"right Alt tapped", [] { wm::InjectKey(VK_RMENU, true), wm::InjectKey(VK_RMENU, false); }, 1},
        {"Alt held with repeats",
         [] { wm::InjectKey(VK_MENU, true), wm::InjectKey(VK_MENU, true), wm::InjectKey(VK_MENU, false); }, 1},
        {"F10 tapped", [] { wm::InjectKey(VK_F10, true), wm::InjectKey(VK_F10, false); }, 1},
        {"Alt+X",
         [] {
             wm::InjectKey(VK_MENU, true), wm::InjectKey('X', true), wm::InjectKey('X', false);
             wm::InjectKey(VK_MENU, false);
         },
         0},
        {"Ctrl+Alt",
         [] {
             wm::InjectKey(VK_CONTROL, true), wm::InjectKey(VK_MENU, true), wm::InjectKey(VK_MENU, false);
             wm::InjectKey(VK_CONTROL, false);
         },
         0},
        {"Alt+click",
         [] {
             wm::InjectKey(VK_MENU, true);
             wm::InjectMouseButton(VK_LBUTTON, true, 300, 300);
             wm::InjectMouseButton(VK_LBUTTON, false, 300, 300);
             wm::InjectKey(VK_MENU, false);
         },
         0},
        {"Shift+F10",
         [] {
             wm::InjectKey(VK_SHIFT, true), wm::InjectKey(VK_F10, true), wm::InjectKey(VK_F10, false);
             wm::InjectKey(VK_SHIFT, false);
         },
         0},
    };
    for (HWND focus : {frame, child}) {
        SetFocus(focus);
        for (const auto& c : cases) {
            ClearLog();
            c.input();
            Pump();
            // The command goes to the top-level window even from a child.
            EXPECT_EQ(KeyMenuCommands(), c.keyMenu) << c.what;
        }
    }
    // Alt+X still asks for the menu, with the character (mnemonic).
    SetFocus(frame);
    ClearLog();
    Chord({VK_MENU, 'X'});
    EXPECT_EQ(KeyMenuCommands(L'x'), 1);
    // Shift+F10 asks for the context menu from the keyboard.
    ClearLog();
    Chord({VK_SHIFT, VK_F10});
    auto menus = Messages(WM_CONTEXTMENU, frame);
    ASSERT_EQ(menus.size(), 1u);
    EXPECT_EQ(menus[0].lParam, -1);
}

TEST_F(WindowKeys, HandledAltReleaseOpensNoMenu) {
    // A window that eats the Alt release (as after Alt+wheel) gets no SC_KEYMENU.
    OnMessages(frame, [](HWND, UINT msg, WPARAM wParam, LPARAM, LRESULT* r) {
        *r = 0;
        return msg == WM_SYSKEYUP && wParam == VK_MENU;
    });
    Chord({VK_MENU});
    EXPECT_EQ(KeyMenuCommands(), 0);
    // The next tap, passed on, does.
    OnMessages(frame, nullptr);
    Chord({VK_MENU});
    EXPECT_EQ(KeyMenuCommands(), 1);
}

TEST_F(WindowKeys, KeysWithoutFocusGoToTheActiveWindowAsSystemKeys) {
    SetFocus(nullptr);
    EXPECT_EQ(GetActiveWindow(), frame);
    Chord({'M'});
    EXPECT_EQ(Messages(WM_SYSKEYDOWN, frame).size(), 1u);
    EXPECT_EQ(Characters(), (Chars{{WM_SYSCHAR, L'm'}}));
}

// Keys typed while the program is busy are read later, all at once: each
// goes to the window that has the focus when it is read. A key that moves
// the focus (as Ctrl+F moves it to a find box) takes the keys after it
// along; while a modal dialog comes up (its owner disabled, nothing
// focused yet) they wait for the dialog rather than reach the owner.
TEST_F(WindowKeys, KeysGoWhereTheFocusIsWhenTheyAreRead) {
    HWND box = Child(frame, 1, 0, 0, 10, 10);
    OnMessages(frame, [box](HWND, UINT msg, WPARAM wParam, LPARAM, LRESULT* r) {
        *r = 0;
        return msg == WM_KEYDOWN && wParam == VK_F3 && SetFocus(box);
    });
    auto charsOf = [](HWND hwnd) {
        std::wstring text;
        for (const Recorded& r : Rec().log) {
            if (r.hwnd == hwnd && r.msg == WM_CHAR) {
                text += (wchar_t)r.wParam;
            }
        }
        return text;
    };
    auto type = [](std::initializer_list<UINT> keys) {
        for (UINT k : keys) {
            wm::InjectKey(k, true);
            wm::InjectKey(k, false);
        }
    };
    type({VK_F3, 'A', 'B'});
    wm::InjectChar(L'\u00e9');
    Pump();
    EXPECT_EQ(charsOf(box), L"ab\u00e9");
    EXPECT_EQ(charsOf(frame), L"");
    EXPECT_TRUE(Messages(WM_KEYUP, frame).empty());

    ClearLog();
    type({'C', 'D'});
    EnableWindow(frame, FALSE);
    Pump();
    EXPECT_EQ(GetFocus(), nullptr);
    EXPECT_TRUE(Messages(WM_SYSKEYDOWN).empty());
    EXPECT_TRUE(Messages(WM_KEYDOWN).empty());
    HWND dialog = Create(L"WinTestPlain", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, frame);
    SetFocus(dialog);
    Pump();
    EXPECT_EQ(charsOf(dialog), L"cd");
    EXPECT_EQ(charsOf(box) + charsOf(frame), L"");
    DestroyWindow(dialog);
    EnableWindow(frame, TRUE);
}

TEST_F(WindowKeys, AltF4ClosesTheWindow) {
    Chord({VK_MENU, VK_F4});
    EXPECT_FALSE(IsWindow(frame));
}

TEST_F(WindowKeys, InjectedCharactersPassThrough) {
    wm::InjectChar(0xE4);
    wm::InjectKey(VK_MENU, true);
    wm::InjectChar(L'z');
    wm::InjectKey(VK_MENU, false);
    Pump();
    EXPECT_EQ(Characters(), (Chars{{WM_CHAR, 0xE4}, {WM_SYSCHAR, L'z'}}));
}

TEST_F(WindowKeys, BrowserKeysBecomeAppCommands) {
    HWND child = Child(frame, 1, 0, 0, 10, 10);
    SetFocus(child);
    Chord({VK_BROWSER_BACK});
    // Sent to the focus window and passed up to the frame by the default procedure.
    auto commands = Messages(WM_APPCOMMAND, frame);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(GET_APPCOMMAND_LPARAM(commands[0].lParam), APPCOMMAND_BROWSER_BACKWARD);
    EXPECT_EQ(Messages(WM_APPCOMMAND, child).size(), 1u);
}

}  // namespace
