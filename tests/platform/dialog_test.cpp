// Dialogs from the resource script and the basic controls, headless: the
// dump of a template with every control kind, dialog units, keyboard
// navigation, the edits' digits-only and password forms, owner-drawn list
// rows, scripted answers.
#include "win/clipboard.h"
#include "win/commdlg.h"
#include "win/dialog.h"
#include "win/driver.h"
#include "win/heap.h"

#include "fixtures/rc/test_ids.h"
#include "window_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

namespace {

struct Seen {
    std::vector<std::pair<int, int>> commands;  // (id, code)
    std::vector<MEASUREITEMSTRUCT> measured;
    std::vector<DRAWITEMSTRUCT> drawn;
    INT_PTR initResult = TRUE;
    std::wstring readName, readZoom, readPages;
    int readKind = -1, readList = -1;
    UINT readRemember = 0, readCareful = 0;
    bool endOnOk = true;
};
Seen* gSeen = nullptr;

INT_PTR CALLBACK_Proc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_INITDIALOG: {
            HWND kind = GetDlgItem(dlg, IDC_KIND);
            for (const wchar_t* s : {L"Seal", L"Signature", L"Stamp"}) {
                SendMessageW(kind, CB_ADDSTRING, 0, (LPARAM)s);
            }
            SendMessageW(kind, CB_SETCURSEL, 0, 0);
            for (const wchar_t* s : {L"50%", L"100%", L"200%"}) {
                SendDlgItemMessageW(dlg, IDC_ZOOM, CB_ADDSTRING, 0, (LPARAM)s);
            }
            for (const wchar_t* s : {L"alpha", L"beta", L"gamma"}) {
                SendDlgItemMessageW(dlg, IDC_LIST, LB_ADDSTRING, 0, (LPARAM)s);
            }
            SendDlgItemMessageW(dlg, IDC_PIN, EM_LIMITTEXT, 32, 0);
            SetDlgItemTextW(dlg, IDC_NAME, L"Ann");
            CheckRadioButton(dlg, IDC_FAST, IDC_CAREFUL, IDC_FAST);
            return gSeen ? gSeen->initResult : TRUE;
        }
        case WM_COMMAND:
            if (gSeen) {
                gSeen->commands.emplace_back(LOWORD(wParam), HIWORD(wParam));
            }
            if (LOWORD(wParam) == IDOK && gSeen && gSeen->endOnOk) {
                wchar_t buf[64];
                GetDlgItemTextW(dlg, IDC_NAME, buf, 64);
                gSeen->readName = buf;
                GetDlgItemTextW(dlg, IDC_PAGES, buf, 64);
                gSeen->readPages = buf;
                GetDlgItemTextW(dlg, IDC_ZOOM, buf, 64);
                gSeen->readZoom = buf;
                gSeen->readKind = (int)SendDlgItemMessageW(dlg, IDC_KIND, CB_GETCURSEL, 0, 0);
                gSeen->readList = (int)SendDlgItemMessageW(dlg, IDC_LIST, LB_GETCURSEL, 0, 0);
                gSeen->readRemember = IsDlgButtonChecked(dlg, IDC_REMEMBER);
                gSeen->readCareful = IsDlgButtonChecked(dlg, IDC_CAREFUL);
                EndDialog(dlg, IDOK);
            } else if (LOWORD(wParam) == IDCANCEL) {
                EndDialog(dlg, IDCANCEL);
            }
            return TRUE;
        case WM_MEASUREITEM: {
            auto* mis = (MEASUREITEMSTRUCT*)lParam;
            if (gSeen) {
                gSeen->measured.push_back(*mis);
            }
            mis->itemHeight = 20 + 10 * mis->itemID;  // rows 20, 30, 40 ...
            SetWindowLongPtrW(dlg, DWLP_MSGRESULT, TRUE);
            return TRUE;
        }
        case WM_DRAWITEM:
            if (gSeen) {
                gSeen->drawn.push_back(*(DRAWITEMSTRUCT*)lParam);
            }
            return TRUE;
        default:
            return FALSE;
    }
}

class DialogTest : public wintest::WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        drv::Reset();
        gSeen = &seen;
    }
    void TearDown() override {
        if (dialog && IsWindow(dialog)) {
            DestroyWindow(dialog);
        }
        gSeen = nullptr;
        drv::Reset();
        WindowTest::TearDown();
    }
    HWND Open(int id) {
        dialog = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(id), nullptr, CALLBACK_Proc, 0);
        return dialog;
    }
    // Keys through the input queue and the dialog's own key handling.
    void Keys(const char* chords) {
        ASSERT_TRUE(drv::Keys(chords));
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (!IsDialogMessageW(dialog, &msg)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
    }
    int FocusId() { return GetDlgCtrlID(GetFocus()); }
    std::vector<std::pair<int, int>> Commands(int code) {
        std::vector<std::pair<int, int>> out;
        for (auto& c : seen.commands) {
            if (c.second == code) {
                out.push_back(c);
            }
        }
        return out;
    }

    Seen seen;
    HWND dialog = nullptr;
};

std::wstring ctl_text(HWND hwnd) {
    wchar_t buf[256];
    GetWindowTextW(hwnd, buf, 256);
    return buf;
}

// The dump line of a control, found by its id.
std::string LineOf(const std::string& dump, int id) {
    std::string key = " id=" + std::to_string(id) + " ";
    size_t at = dump.find(key);
    if (at == std::string::npos) {
        return {};
    }
    size_t start = dump.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    return dump.substr(start, dump.find('\n', at) - start);
}

std::string Field(const std::string& line, const std::string& key) {
    std::smatch m;
    std::regex re(" " + key + "=(\\S+)");
    return std::regex_search(line, m, re) ? m[1].str() : std::string();
}

// Every control of the template appears with its id, class, text, state and
// its rectangle: the template's dialog units through the dialog font's base
// units, as MapDialogRect gives them.
TEST_F(DialogTest, TemplateDumpShowsEveryControlInPixelsFromDialogUnits) {
    ASSERT_TRUE(Open(IDD_CONTROLS));
    RECT probe{4, 8, 0, 0};
    ASSERT_TRUE(MapDialogRect(dialog, &probe));
    EXPECT_GT(probe.left, 4);  // an 8-point face is wider than 4 px per 4 units
    EXPECT_GT(probe.top, 8);
    std::string dump = drv::Dump(dialog);

    struct Case {
        int id;
        const char* cls;
        const char* title;
        int x, y, cx, cy;  // dialog units
        const char* state;  // a piece of the state the line must hold
    } cases[] = {
        {IDC_LABEL, "Static", "\"Name:\"", 7, 9, 40, 8, "image=0"},
        {IDC_NAME, "Edit", "\"Ann\"", 50, 7, 120, 12, "limit=2147483646 modified=0"},
        {IDC_PIN, "Edit", "<hidden>", 50, 23, 60, 12, "limit=32 modified=0 password=1"},
        {IDC_PAGES, "Edit", "\"\"", 120, 23, 50, 12, "number=1"},
        {IDC_REMEMBER, "Button", "\"Remember me\"", 7, 40, 80, 10, "check=0 pushed=0 default=0"},
        {IDC_GROUP, "Button", "\"Mode\"", 7, 54, 110, 46, "check=0"},
        {IDC_FAST, "Button", "\"Fast\"", 14, 66, 60, 10, "check=1"},
        {IDC_CAREFUL, "Button", "\"Careful\"", 14, 80, 60, 10, "check=0"},
        {IDC_LIST, "ListBox", "\"\"", 7, 106, 110, 40, "count=3 sel=-1 items=[\"alpha\",\"beta\",\"gamma\"]"},
        {IDC_LINE, "Static", "\"\"", 7, 152, 226, 1, "image=0"},
        {IDC_BOX, "Static", "\"\"", 125, 106, 40, 20, "image=0"},
        {IDC_OWNER, "Button", "\"Owner\"", 170, 106, 60, 20, "check=0"},
        {IDOK, "Button", "\"OK\"", 125, 158, 50, 14, "default=1"},
        {IDCANCEL, "Button", "\"Cancel\"", 183, 158, 50, 14, "default=0"},
        {IDC_APPLY, "Button", "\"Apply\"", 7, 158, 50, 14, "default=0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        std::string line = LineOf(dump, c.id);
        ASSERT_FALSE(line.empty()) << dump;
        EXPECT_EQ(Field(line, "class"), std::string("\"") + c.cls + "\"");
        EXPECT_NE(line.find(std::string("title=") + c.title + " "), std::string::npos) << line;
        RECT r{c.x, c.y, c.x + c.cx, c.y + c.cy};
        MapDialogRect(dialog, &r);
        char rect[64];
        std::snprintf(rect, sizeof rect, "%d,%d,%d,%d", (int)r.left, (int)r.top, (int)r.right, (int)r.bottom);
        EXPECT_EQ(Field(line, "rect"), rect);
        EXPECT_NE(line.find(c.state), std::string::npos) << line;
    }
    // The combo boxes: the field is one line high whatever the template's
    // dropped height; a drop-down has its edit inside.
    std::string kind = LineOf(dump, IDC_KIND);
    EXPECT_NE(kind.find("title=\"Seal\""), std::string::npos);
    EXPECT_NE(kind.find("count=3 sel=0 dropped=0 items=[\"Seal\",\"Signature\",\"Stamp\"]"), std::string::npos);
    RECT kr;
    GetWindowRect(GetDlgItem(dialog, IDC_KIND), &kr);
    EXPECT_LT(kr.bottom - kr.top, 40);
    EXPECT_TRUE(FindWindowExW(GetDlgItem(dialog, IDC_ZOOM), nullptr, L"Edit", nullptr));
    EXPECT_EQ(GetDlgItem(GetDlgItem(dialog, IDC_KIND), 1001), nullptr);
    // The dialog's own line: its template and default button; the client
    // area is the template's size.
    std::string self = dump.substr(0, dump.find('\n'));
    EXPECT_NE(self.find("template=120 defid=1"), std::string::npos) << self;
    RECT client;
    GetClientRect(dialog, &client);
    RECT want{0, 0, 240, 180};
    MapDialogRect(dialog, &want);
    EXPECT_EQ(client.right, want.right);
    EXPECT_EQ(client.bottom, want.bottom);
}

// Tab and Shift+Tab go round the WS_TABSTOP controls in template order,
// the arrows move inside a group (and click radio buttons), Enter presses
// the focused push button or else the default one, Esc presses Cancel.
TEST_F(DialogTest, TabOrderArrowsEnterAndEscapeBehaveAsOnWindows) {
    seen.endOnOk = false;
    ASSERT_TRUE(Open(IDD_CONTROLS));
    ShowWindow(dialog, SW_SHOW);
    SetActiveWindow(dialog);
    wintest::Pump();
    EXPECT_EQ(FocusId(), IDC_NAME);
    // The focus edit's text is all selected.
    DWORD s = 9, e = 9;
    SendDlgItemMessageW(dialog, IDC_NAME, EM_GETSEL, (WPARAM)&s, (LPARAM)&e);
    EXPECT_EQ(s, 0u);
    EXPECT_EQ(e, 3u);

    const int order[] = {IDC_PIN, IDC_PAGES, IDC_REMEMBER, IDC_FAST, IDC_KIND, 1001 /* zoom's edit */, IDC_LIST,
                         IDC_OWNER, IDOK, IDCANCEL, IDC_APPLY, IDC_NAME};
    for (int id : order) {
        Keys("tab");
        EXPECT_EQ(FocusId(), id);
    }
    Keys("shift+tab");
    EXPECT_EQ(FocusId(), IDC_APPLY);
    Keys("shift+tab shift+tab");
    EXPECT_EQ(FocusId(), IDOK);

    // Arrows in the radio group check the next radio button; the checked
    // one becomes the group's tab stop.
    SetFocus(GetDlgItem(dialog, IDC_FAST));
    Keys("down");
    EXPECT_EQ(FocusId(), IDC_CAREFUL);
    EXPECT_EQ(IsDlgButtonChecked(dialog, IDC_CAREFUL), 1u);
    EXPECT_EQ(IsDlgButtonChecked(dialog, IDC_FAST), 0u);
    SetFocus(GetDlgItem(dialog, IDC_REMEMBER));
    Keys("tab");
    EXPECT_EQ(FocusId(), IDC_CAREFUL);

    struct Case {
        int focus;
        const char* keys;
        int pressed;
    } cases[] = {
        {IDC_NAME, "enter", IDOK},       // an edit: the default button
        {IDC_APPLY, "enter", IDC_APPLY}, // a push button: itself
        {IDC_LIST, "enter", IDOK},
        {IDC_NAME, "escape", IDCANCEL},
        {IDC_REMEMBER, "space", IDC_REMEMBER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        seen.commands.clear();
        SetFocus(GetDlgItem(dialog, c.focus));
        Keys(c.keys);
        auto clicks = Commands(BN_CLICKED);
        ASSERT_EQ(clicks.size(), 1u);
        EXPECT_EQ(clicks[0].first, c.pressed);
    }
    EXPECT_EQ(IsDlgButtonChecked(dialog, IDC_REMEMBER), 1u);

    // DM_SETDEFID moves the default: Enter in the edit now presses Apply.
    SendMessageW(dialog, DM_SETDEFID, IDC_APPLY, 0);
    EXPECT_EQ(SendMessageW(dialog, DM_GETDEFID, 0, 0), MAKELRESULT(IDC_APPLY, DC_HASDEFID));
    EXPECT_EQ(GetWindowLongW(GetDlgItem(dialog, IDOK), GWL_STYLE) & BS_TYPEMASK, BS_PUSHBUTTON);
    EXPECT_EQ(GetWindowLongW(GetDlgItem(dialog, IDC_APPLY), GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
    seen.commands.clear();
    SetFocus(GetDlgItem(dialog, IDC_NAME));
    Keys("enter");
    ASSERT_EQ(Commands(BN_CLICKED).size(), 1u);
    EXPECT_EQ(Commands(BN_CLICKED)[0].first, IDC_APPLY);
    // A disabled default button is not pressed.
    EnableWindow(GetDlgItem(dialog, IDC_APPLY), FALSE);
    seen.commands.clear();
    Keys("enter");
    EXPECT_TRUE(Commands(BN_CLICKED).empty());
    // WM_NEXTDLGCTL moves as Tab does, or to a given control.
    SendMessageW(dialog, WM_NEXTDLGCTL, (WPARAM)GetDlgItem(dialog, IDC_PAGES), TRUE);
    EXPECT_EQ(FocusId(), IDC_PAGES);
    SendMessageW(dialog, WM_NEXTDLGCTL, 0, FALSE);
    EXPECT_EQ(FocusId(), IDC_REMEMBER);
}

// Typing into the edits: ES_NUMBER refuses anything but digits (typed or
// pasted), the limit holds, every change is announced with EN_UPDATE then
// EN_CHANGE, and the selection and clipboard messages work.
TEST_F(DialogTest, EditsRefuseLettersWhenNumericAndReportChanges) {
    ASSERT_TRUE(Open(IDD_CONTROLS));
    HWND pages = GetDlgItem(dialog, IDC_PAGES);
    SendMessageW(pages, EM_LIMITTEXT, 4, 0);
    SetFocus(pages);
    seen.commands.clear();
    drv::Type("12a3-45");
    wintest::Pump();
    EXPECT_EQ(ctl_text(pages), L"1234");  // letters and the sign refused, then the limit
    std::vector<int> codes;
    for (auto& c : seen.commands) {
        if (c.first == IDC_PAGES) {
            codes.push_back(c.second);
        }
    }
    std::vector<int> want;
    for (int i = 0; i < 4; i++) {
        want.push_back(EN_UPDATE);
        want.push_back(EN_CHANGE);
    }
    want.push_back(EN_MAXTEXT);  // '5' found no room
    EXPECT_EQ(codes, want);
    EXPECT_EQ(SendMessageW(pages, EM_GETMODIFY, 0, 0), TRUE);

    // Pasting letters into it is refused as a whole; digits go in.
    SendMessageW(pages, EM_SETSEL, 0, -1);
    auto clip = [](const wchar_t* text) {
        ASSERT_TRUE(OpenClipboard(nullptr));
        EmptyClipboard();
        size_t n = std::wcslen(text) + 1;
        HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, n * sizeof(wchar_t));
        std::memcpy(GlobalLock(mem), text, n * sizeof(wchar_t));
        GlobalUnlock(mem);
        SetClipboardData(CF_UNICODETEXT, mem);
        CloseClipboard();
    };
    clip(L"7b");
    SendMessageW(pages, WM_PASTE, 0, 0);
    EXPECT_EQ(ctl_text(pages), L"1234");
    clip(L"98");
    SendMessageW(pages, WM_PASTE, 0, 0);
    EXPECT_EQ(ctl_text(pages), L"98");
    SendMessageW(pages, WM_UNDO, 0, 0);
    EXPECT_EQ(ctl_text(pages), L"1234");
    // The style can change at run time: without ES_NUMBER letters go in.
    SetWindowLongW(pages, GWL_STYLE, GetWindowLongW(pages, GWL_STYLE) & ~ES_NUMBER);
    SendMessageW(pages, EM_LIMITTEXT, 0, 0);
    SendMessageW(pages, EM_SETSEL, 4, 4);
    drv::Type("x");
    wintest::Pump();
    EXPECT_EQ(ctl_text(pages), L"1234x");

    // Selection, copy and cut on a plain edit; the keyboard extends.
    HWND name = GetDlgItem(dialog, IDC_NAME);
    SetFocus(name);
    SendMessageW(name, EM_SETSEL, 1, 3);
    SendMessageW(name, WM_COPY, 0, 0);
    SendMessageW(name, EM_SETSEL, 3, 3);
    SendMessageW(name, WM_PASTE, 0, 0);
    EXPECT_EQ(ctl_text(name), L"Annnn");
    Keys("home shift+right shift+right");
    DWORD s = 0, e = 0;
    SendMessageW(name, EM_GETSEL, (WPARAM)&s, (LPARAM)&e);
    EXPECT_EQ(s, 0u);
    EXPECT_EQ(e, 2u);
    SendMessageW(name, WM_CUT, 0, 0);
    EXPECT_EQ(ctl_text(name), L"nnn");
    SendMessageW(name, EM_REPLACESEL, FALSE, (LPARAM)L"Jo\r\nhn");
    EXPECT_EQ(ctl_text(name), L"Jonnn");  // one line: the break ends it
    // Text set by the program is taken as it is, and is not a change of
    // the user's.
    SetDlgItemTextW(dialog, IDC_PAGES, L"abc");
    EXPECT_EQ(ctl_text(pages), L"abc");
    EXPECT_EQ(SendMessageW(pages, EM_GETMODIFY, 0, 0), FALSE);
    BOOL ok = TRUE;
    EXPECT_EQ(GetDlgItemInt(dialog, IDC_PAGES, &ok, FALSE), 0u);
    EXPECT_FALSE(ok);
    SetDlgItemInt(dialog, IDC_PAGES, 42, FALSE);
    EXPECT_EQ(GetDlgItemInt(dialog, IDC_PAGES, &ok, FALSE), 42u);
    EXPECT_TRUE(ok);
}

std::vector<std::vector<unsigned char>>* gReleased = nullptr;
void OnReleased(const void* data, size_t bytes) {
    if (gReleased) {
        auto* p = static_cast<const unsigned char*>(data);
        gReleased->emplace_back(p, p + bytes);
    }
}

// A password edit never shows or gives away its text, and every buffer
// that held it is zeroed before it is freed: when the text grows, is
// replaced, is undone, and when the control is destroyed.
TEST_F(DialogTest, PasswordEditWipesItsBuffersAndNeverGivesTheTextAway) {
    std::vector<std::vector<unsigned char>> released;
    gReleased = &released;
    ctl::SetReleasedBufferObserver(OnReleased);
    ASSERT_TRUE(Open(IDD_CONTROLS));
    HWND pin = GetDlgItem(dialog, IDC_PIN);
    SetFocus(pin);
    drv::Type("s3cret-PIN-that-grows-past-the-first-buffer");
    wintest::Pump();
    EXPECT_EQ(ctl_text(pin).size(), 32u);  // EM_LIMITTEXT 32
    EXPECT_EQ(SendMessageW(pin, EM_GETPASSWORDCHAR, 0, 0), 0x25CF);
    EXPECT_NE(drv::Dump(dialog).find("title=<hidden> id=1102"), std::string::npos);
    // Copy and cut give nothing to the clipboard.
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    CloseClipboard();
    SendMessageW(pin, EM_SETSEL, 0, -1);
    SendMessageW(pin, WM_COPY, 0, 0);
    SendMessageW(pin, WM_CUT, 0, 0);
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    EXPECT_EQ(ctl_text(pin).size(), 32u);
    SetWindowTextW(pin, L"another secret");
    DestroyWindow(dialog);
    dialog = nullptr;
    ctl::SetReleasedBufferObserver(nullptr);
    gReleased = nullptr;

    // Growth, the undo copy, the replaced text and the final buffers.
    EXPECT_GE(released.size(), 3u);
    size_t bytes = 0;
    for (const auto& b : released) {
        bytes += b.size();
        EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](unsigned char c) { return c == 0; }));
    }
    EXPECT_GE(bytes, 32 * sizeof(wchar_t));
}

// An owner-drawn variable list asks its parent for each row's height as
// the row is added (LB_ADDSTRING), lays the rows out with those heights and
// asks the parent to draw them.
TEST_F(DialogTest, OwnerDrawnVariableListMeasuresOnAddAndDrawsThroughTheParent) {
    ASSERT_TRUE(Open(IDD_OWNERLIST));
    HWND list = GetDlgItem(dialog, IDC_LIST);
    SendMessageW(list, LB_RESETCONTENT, 0, 0);
    int rows[3] = {11, 22, 33};  // item data
    for (int& r : rows) {
        size_t before = seen.measured.size();
        int index = (int)SendMessageW(list, LB_ADDSTRING, 0, (LPARAM)&r);
        ASSERT_EQ(seen.measured.size(), before + 1);
        const MEASUREITEMSTRUCT& m = seen.measured.back();
        EXPECT_EQ(m.CtlType, (UINT)ODT_LISTBOX);
        EXPECT_EQ(m.CtlID, (UINT)IDC_LIST);
        EXPECT_EQ(m.itemID, (UINT)index);
        EXPECT_EQ(m.itemData, (ULONG_PTR)&r);
    }
    // No strings: the item data is what the list keeps.
    EXPECT_EQ(SendMessageW(list, LB_GETITEMDATA, 1, 0), (LRESULT)&rows[1]);
    struct {
        int index, top, bottom;
    } rects[] = {{0, 0, 20}, {1, 20, 50}, {2, 50, 90}};
    for (auto& c : rects) {
        RECT r{};
        ASSERT_EQ(SendMessageW(list, LB_GETITEMRECT, (WPARAM)c.index, (LPARAM)&r), 1);
        EXPECT_EQ(r.top, c.top);
        EXPECT_EQ(r.bottom, c.bottom);
        EXPECT_EQ(SendMessageW(list, LB_GETITEMHEIGHT, (WPARAM)c.index, 0), c.bottom - c.top);
    }
    SendMessageW(list, LB_SETCURSEL, 1, 0);
    ShowWindow(dialog, SW_SHOW);
    seen.drawn.clear();
    UpdateWindow(dialog);
    wintest::Pump();
    ASSERT_GE(seen.drawn.size(), 3u);
    for (const DRAWITEMSTRUCT& d : seen.drawn) {
        EXPECT_EQ(d.CtlType, (UINT)ODT_LISTBOX);
        EXPECT_EQ(d.hwndItem, list);
        EXPECT_EQ(d.itemData, (ULONG_PTR)&rows[d.itemID]);
        EXPECT_EQ((d.itemState & ODS_SELECTED) != 0, d.itemID == 1u);
        EXPECT_EQ(d.rcItem.bottom - d.rcItem.top, (LONG)(20 + 10 * d.itemID));
    }
    // A click picks the row under the pointer and tells the parent.
    seen.commands.clear();
    POINT pt{10, 60};
    drv::Click(list, pt.x, pt.y);
    wintest::Pump();
    EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 2);
    EXPECT_EQ(Commands(LBN_SELCHANGE).size(), 1u);
}

// A modal dialog under the driver takes its scripted answer once it is
// initialised; each action notifies the dialog as a user's would, and the
// dialog procedure reads the values when OK is pressed.
TEST_F(DialogTest, ModalDialogTakesItsScriptedAnswer) {
    drv::SetActive(true);
    using A = drv::DialogAction;
    drv::ExpectDialog(IDD_CONTROLS, {
                                        A{A::SetText, IDC_NAME, L"Zoë", 0},
                                        A{A::Check, IDC_REMEMBER, L"", 1},
                                        A{A::Check, IDC_CAREFUL, L"", 1},
                                        A{A::Select, IDC_KIND, L"Stamp", 0},
                                        A{A::SetText, IDC_ZOOM, L"150%", 0},
                                        A{A::Select, IDC_LIST, L"", 1},
                                        A{A::Press, IDOK, L"", 0},
                                    });
    INT_PTR r = DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_CONTROLS), nullptr, CALLBACK_Proc, 0);
    EXPECT_EQ(r, IDOK);
    EXPECT_TRUE(drv::Failures().empty());
    EXPECT_EQ(seen.readName, L"Zoë");
    EXPECT_EQ(seen.readRemember, 1u);
    EXPECT_EQ(seen.readCareful, 1u);
    EXPECT_EQ(seen.readKind, 2);
    EXPECT_EQ(seen.readZoom, L"150%");
    EXPECT_EQ(seen.readList, 1);
    auto has = [&](int id, int code) {
        return std::find(seen.commands.begin(), seen.commands.end(), std::make_pair(id, code)) != seen.commands.end();
    };
    EXPECT_TRUE(has(IDC_NAME, EN_CHANGE));
    EXPECT_TRUE(has(IDC_REMEMBER, BN_CLICKED));
    EXPECT_TRUE(has(IDC_CAREFUL, BN_CLICKED));
    EXPECT_TRUE(has(IDC_KIND, CBN_SELCHANGE));
    EXPECT_TRUE(has(IDC_ZOOM, CBN_EDITCHANGE));
    EXPECT_TRUE(has(IDC_LIST, LBN_SELCHANGE));
    EXPECT_FALSE(IsWindow(FindWindowW(L"#32770", L"Every control")));

    // Without an answer, or when the answer leaves it open, the dialog is
    // cancelled and the run fails; nothing waits.
    seen = Seen();
    EXPECT_EQ(DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_CONTROLS), nullptr, CALLBACK_Proc, 0), IDCANCEL);
    EXPECT_EQ(drv::Failures().size(), 1u);
    drv::ExpectDialog(IDD_CONTROLS, {A{A::SetText, IDC_NAME, L"x", 0}});
    EXPECT_EQ(DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_CONTROLS), nullptr, CALLBACK_Proc, 0), IDCANCEL);
    EXPECT_EQ(drv::Failures().size(), 2u);
    // An action on a disabled control fails the run instead of doing what
    // no user could.
    seen.initResult = TRUE;
    drv::ExpectDialog(IDD_CONTROLS, {A{A::Press, 4242, L"", 0}});
    EXPECT_EQ(DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_CONTROLS), nullptr, CALLBACK_Proc, 0), IDCANCEL);
    EXPECT_EQ(drv::Failures().size(), 3u);
    EXPECT_EQ(DialogBoxParamW(nullptr, MAKEINTRESOURCEW(999), nullptr, CALLBACK_Proc, 0), -1);
}

// A script goes on inside a modal dialog's loop: it types into the dialog
// and presses Enter, then answers an open dialog with a multiple selection.
TEST_F(DialogTest, ScriptDrivesAModalDialogAndAnswersAFileDialog) {
    HWND host = Create(L"WinTestPlain", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 300, 200);
    SetWindowTextW(host, L"Host");
    INT_PTR dialogResult = 0;
    std::wstring files;
    WORD offset = 0;
    OnMessages(host, [&](HWND h, UINT msg, WPARAM wParam, LPARAM, LRESULT* result) {
        if (msg != WM_COMMAND) {
            return false;
        }
        if (LOWORD(wParam) == 100) {
            dialogResult = DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_CONTROLS), h, CALLBACK_Proc, 0);
        } else if (LOWORD(wParam) == 101) {
            static wchar_t buffer[4096];
            OPENFILENAMEW ofn{};
            ofn.lStructSize = sizeof(ofn);
            ofn.hwndOwner = h;
            ofn.lpstrFile = buffer;
            ofn.nMaxFile = 4096;
            ofn.Flags = OFN_EXPLORER | OFN_ALLOWMULTISELECT;
            if (GetOpenFileNameW(&ofn)) {
                size_t n = 0;
                while (buffer[n] || buffer[n + 1]) {
                    n++;
                }
                files.assign(buffer, n + 2);
                offset = ofn.nFileOffset;
            }
        }
        *result = 0;
        return true;
    });
    std::string error;
    ASSERT_TRUE(drv::StartScript("expect-dialog 120 text 1103 \"7\"\n"
                                 "expect-file open \"/srv/docs/a.pdf\" \"/srv/docs/b b.pdf\"\n"
                                 "command title=Host 100\n"
                                 "wait-window \"class=#32770,title=Every control\"\n"
                                 "focus \"class=#32770/id=1101\"\n"
                                 "type \"Zed\"\n"
                                 "key tab tab\n"
                                 "type \"12ab3\"\n"
                                 "key enter\n"
                                 "wait-gone class=#32770\n"
                                 "command title=Host 101\n"
                                 "wait-idle\n"
                                 "quit 0\n",
                                 "test", &error))
        << error;
    EXPECT_EQ(wintest::RunUntilQuit(), 0u);
    EXPECT_TRUE(drv::Failures().empty());
    EXPECT_EQ(dialogResult, IDOK);
    EXPECT_EQ(seen.readName, L"Zed");  // its text was still all selected
    EXPECT_EQ(seen.readPages, L"123");
    EXPECT_EQ(files, std::wstring(L"/srv/docs\0a.pdf\0b b.pdf\0\0", 25));
    EXPECT_EQ(offset, 10);
    EXPECT_TRUE(IsWindowEnabled(host));
}

// Combo boxes: selection by prefix, the edit of a drop-down, the dropped
// list chosen from with the keyboard.
TEST_F(DialogTest, ComboBoxesSelectAndDropDown) {
    ASSERT_TRUE(Open(IDD_CONTROLS));
    ShowWindow(dialog, SW_SHOW);
    HWND kind = GetDlgItem(dialog, IDC_KIND);
    EXPECT_EQ(SendMessageW(kind, CB_SELECTSTRING, (WPARAM)-1, (LPARAM)L"si"), 1);
    EXPECT_EQ(ctl_text(kind), L"Signature");
    EXPECT_EQ(SendMessageW(kind, CB_FINDSTRINGEXACT, (WPARAM)-1, (LPARAM)L"stamp"), 2);
    EXPECT_EQ(SendMessageW(kind, CB_FINDSTRINGEXACT, (WPARAM)-1, (LPARAM)L"sta"), CB_ERR);
    SetFocus(kind);
    seen.commands.clear();
    Keys("f4");
    EXPECT_EQ(SendMessageW(kind, CB_GETDROPPEDSTATE, 0, 0), TRUE);
    EXPECT_NE(LineOf(drv::Dump(dialog), IDC_KIND).find("dropped=1"), std::string::npos);
    Keys("down enter");
    EXPECT_EQ(SendMessageW(kind, CB_GETDROPPEDSTATE, 0, 0), FALSE);
    EXPECT_EQ(SendMessageW(kind, CB_GETCURSEL, 0, 0), 2);
    std::vector<int> codes;
    for (auto& c : seen.commands) {
        if (c.first == IDC_KIND) {
            codes.push_back(c.second);
        }
    }
    EXPECT_EQ(codes, (std::vector<int>{CBN_DROPDOWN, CBN_CLOSEUP, CBN_SELCHANGE, CBN_SELENDOK}));
    // Up in a closed list selects the one before.
    seen.commands.clear();
    Keys("up");
    EXPECT_EQ(SendMessageW(kind, CB_GETCURSEL, 0, 0), 1);
    EXPECT_EQ(Commands(CBN_SELCHANGE).size(), 1u);

    HWND zoom = GetDlgItem(dialog, IDC_ZOOM);
    SendMessageW(zoom, CB_SETCURSEL, 1, 0);
    EXPECT_EQ(ctl_text(zoom), L"100%");
    SetDlgItemTextW(dialog, IDC_ZOOM, L"75%");
    EXPECT_EQ(ctl_text(zoom), L"75%");
    EXPECT_EQ(SendMessageW(zoom, CB_GETCURSEL, 0, 0), 1);
}

// Mnemonics: Alt and the letter after '&' (or the plain letter while the
// focused control takes no characters) act on the control that shows it,
// searched from the focus on.
TEST_F(DialogTest, MnemonicsClickButtonsAndFocusWhatALabelNames) {
    seen.endOnOk = false;
    ASSERT_TRUE(Open(IDD_CONTROLS));
    ShowWindow(dialog, SW_SHOW);
    SetActiveWindow(dialog);
    wintest::Pump();
    SetDlgItemTextW(dialog, IDC_LABEL, L"&Name:");
    SetDlgItemTextW(dialog, IDOK, L"&Open");
    SetDlgItemTextW(dialog, IDC_REMEMBER, L"&Remember me");
    SetDlgItemTextW(dialog, IDC_GROUP, L"&Mode");
    SetDlgItemTextW(dialog, IDC_CAREFUL, L"&&Fast && &Careful");  // "&&" is an ampersand: 'c'
    SetDlgItemTextW(dialog, IDC_APPLY, L"&&Apply");                // no mnemonic at all
    // A label drawn without prefixes shows "&Remember" as it is: Alt+R is
    // the check box's alone.
    HWND pinLabel = GetDlgItem(dialog, IDC_PINLABEL);
    SetWindowTextW(pinLabel, L"&Remember");
    SetWindowLongW(pinLabel, GWL_STYLE, GetWindowLongW(pinLabel, GWL_STYLE) | SS_NOPREFIX);

    struct Case {
        const char* what;
        int focus;
        const char* keys;
        int focusAfter;
        int clicked;  // 0: no BN_CLICKED
    } cases[] = {
        {"Alt+O clicks the button, the focus stays", IDC_NAME, "alt+o", IDC_NAME, IDOK},
        {"upper case alike", IDC_PAGES, "alt+shift+o", IDC_PAGES, IDOK},
        {"a label gives the focus to the edit after it", IDC_LIST, "alt+n", IDC_NAME, 0},
        {"a group box to the first control in it", IDC_NAME, "alt+m", IDC_FAST, 0},
        {"a check box is focused and clicked", IDC_NAME, "alt+r", IDC_REMEMBER, IDC_REMEMBER},
        {"a radio button after a literal ampersand", IDC_NAME, "alt+c", IDC_CAREFUL, IDC_CAREFUL},
        {"a plain letter on a focused button", IDC_REMEMBER, "o", IDC_REMEMBER, IDOK},
        {"a plain letter in an edit is typed", IDC_PAGES, "1 o", IDC_PAGES, 0},
        {"'&&' makes no mnemonic", IDC_NAME, "alt+a", IDC_NAME, 0},
        {"no control has it", IDC_NAME, "alt+q", IDC_NAME, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetFocus(GetDlgItem(dialog, c.focus));
        seen.commands.clear();
        Keys(c.keys);
        EXPECT_EQ(FocusId(), c.focusAfter);
        auto clicks = Commands(BN_CLICKED);
        if (c.clicked) {
            ASSERT_EQ(clicks.size(), 1u);
            EXPECT_EQ(clicks[0].first, c.clicked);
        } else {
            EXPECT_TRUE(clicks.empty());
        }
    }
    EXPECT_EQ(IsDlgButtonChecked(dialog, IDC_REMEMBER), 1u);
    EXPECT_EQ(IsDlgButtonChecked(dialog, IDC_CAREFUL), 1u);
    EXPECT_EQ(ctl_text(GetDlgItem(dialog, IDC_PAGES)), L"1");
    // The label's edit has all its text selected, as Tab would leave it.
    SetFocus(GetDlgItem(dialog, IDC_LIST));
    Keys("alt+n");
    DWORD s = 9, e = 9;
    SendDlgItemMessageW(dialog, IDC_NAME, EM_GETSEL, (WPARAM)&s, (LPARAM)&e);
    EXPECT_EQ(s, 0u);
    EXPECT_EQ(e, 3u);

    // Two controls with one mnemonic take turns; nothing is clicked.
    SetDlgItemTextW(dialog, IDCANCEL, L"&Cancel");
    SetFocus(GetDlgItem(dialog, IDC_NAME));
    seen.commands.clear();
    const int turns[] = {IDC_CAREFUL, IDCANCEL, IDC_CAREFUL};
    for (int id : turns) {
        Keys("alt+c");
        EXPECT_EQ(FocusId(), id);
    }
    EXPECT_TRUE(Commands(BN_CLICKED).empty());
    // Hidden and disabled controls have no mnemonic: Cancel alone is left.
    EnableWindow(GetDlgItem(dialog, IDC_CAREFUL), FALSE);
    SetFocus(GetDlgItem(dialog, IDC_NAME));
    Keys("alt+c");
    ASSERT_EQ(Commands(BN_CLICKED).size(), 1u);
    EXPECT_EQ(Commands(BN_CLICKED)[0].first, IDCANCEL);
}
}  // namespace
