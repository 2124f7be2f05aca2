// What a modal dialog does to the windows it disables, and what repaints
// when windows appear or move: input to a disabled top-level window, the
// window that takes it instead, the owner activated again when the dialog
// ends; children below a parent that clips them painted when it appears,
// a moved child painted whole with its border; a tree view's click told
// before its selection moves; a click through a group box reaching the
// edit of a combo box; Esc and Enter in a multi-line edit of a dialog.
#include "fixtures/rc/test_ids.h"
#include "window_test_support.h"

#include "win/commctrl.h"
#include "win/controls.h"
#include "win/dialog.h"
#include "win/presenter.h"

#include <cstring>
#include <string>
#include <vector>

using namespace wintest;

namespace {

class ModalRepaint : public WindowTest {
  protected:
    static POINT Screen(HWND hwnd, int x, int y) {
        POINT pt{x, y};
        ClientToScreen(hwnd, &pt);
        return pt;
    }
    void Click(POINT pt) {
        wm::InjectMouseButton(VK_LBUTTON, true, pt.x, pt.y);
        wm::InjectMouseButton(VK_LBUTTON, false, pt.x, pt.y);
        Pump();
    }
    static bool NeedsPaint(HWND hwnd) {
        RECT r;
        return GetUpdateRect(hwnd, &r, FALSE) != FALSE;
    }
};

TEST_F(ModalRepaint, DisabledTopLevelTakesNoMouseAndHandsActivationToItsDialog) {
    HWND owner = Create(L"WinTestPlain", WS_POPUP | WS_VISIBLE, 100, 100, 400, 300);
    HWND button = Create(L"WinTestPlain", WS_CHILD | WS_VISIBLE, 10, 10, 100, 30, owner, 5);
    HWND dialog = Create(L"WinTestPlain", WS_POPUP | WS_VISIBLE, 600, 100, 200, 100, owner);
    HWND nested = Create(L"WinTestPlain", WS_POPUP | WS_VISIBLE, 650, 150, 100, 50, dialog);
    EXPECT_EQ(wm::InputWindowFor(owner), owner);

    EnableWindow(owner, FALSE);
    EnableWindow(dialog, FALSE);
    // The topmost enabled window in the chain of owners takes the input.
    EXPECT_EQ(wm::InputWindowFor(owner), nested);
    EnableWindow(dialog, TRUE);
    DestroyWindow(nested);
    Pump();
    EXPECT_EQ(wm::InputWindowFor(owner), dialog);

    SetActiveWindow(dialog);
    ClearLog();
    Click(Screen(button, 5, 5));
    Click(Screen(owner, 300, 200));
    EXPECT_TRUE(Messages(WM_LBUTTONDOWN, button).empty());
    EXPECT_TRUE(Messages(WM_LBUTTONDOWN, owner).empty());
    EXPECT_TRUE(Messages(WM_NCLBUTTONDOWN, owner).empty());
    EXPECT_EQ(GetActiveWindow(), dialog);
    // The display giving the focus to the disabled owner: its dialog stays
    // the active window.
    wm::ActivateFromDisplay(owner);
    EXPECT_EQ(GetActiveWindow(), dialog);

    EnableWindow(owner, TRUE);
    Click(Screen(button, 5, 5));
    EXPECT_EQ(Messages(WM_LBUTTONDOWN, button).size(), 1u);
}

INT_PTR EndsAtOnce(HWND dialog, UINT msg, WPARAM wParam, LPARAM) {
    if (msg == WM_INITDIALOG) {
        PostMessageW(dialog, WM_COMMAND, IDOK, 0);
        return TRUE;
    }
    if (msg == WM_COMMAND && LOWORD(wParam) == IDOK) {
        EndDialog(dialog, IDOK);
        return TRUE;
    }
    return FALSE;
}

TEST_F(ModalRepaint, OwnerIsEnabledAndActiveAgainWhenTheDialogEnds) {
    HWND owner = Create(L"WinTestPlain", WS_POPUP | WS_VISIBLE, 100, 100, 400, 300);
    // Another window that could take the activation in the owner's place.
    Create(L"WinTestPlain", WS_POPUP | WS_VISIBLE, 700, 100, 100, 100);
    SetActiveWindow(owner);
    EXPECT_EQ(DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_CONTROLS), owner, EndsAtOnce, 0), IDOK);
    EXPECT_TRUE(IsWindowEnabled(owner));
    EXPECT_EQ(GetActiveWindow(), owner);
}

TEST_F(ModalRepaint, ChildrenBelowAClippingParentPaintWhenItAppears) {
    HWND frame = Create(L"WinTestPlain", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300);
    HWND host = Create(L"WinTestPlain", WS_CHILD | WS_CLIPCHILDREN, 0, 0, 200, 300, frame);
    HWND tree = Create(L"WinTestPlain", WS_CHILD | WS_VISIBLE, 10, 30, 150, 200, host);
    Pump();
    EXPECT_FALSE(NeedsPaint(tree));
    ShowWindow(host, SW_SHOW);
    EXPECT_TRUE(NeedsPaint(host));
    EXPECT_TRUE(NeedsPaint(tree));
    Pump();
    EXPECT_FALSE(NeedsPaint(tree));

    // A move (no resize) paints the moved window and what it holds again.
    SetWindowPos(host, nullptr, 0, 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_TRUE(NeedsPaint(host));
    EXPECT_TRUE(NeedsPaint(tree));
    Pump();

    // Exposure by a display redraws every window in the area.
    RedrawWindow(frame, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
    EXPECT_TRUE(NeedsPaint(tree));
}

TEST_F(ModalRepaint, MovedChildGetsItsBorderDrawnWithItsPaint) {
    HWND frame = Create(L"WinTestPlain", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300);
    HWND canvas = Create(L"WinTestPlain", WS_CHILD | WS_VISIBLE, 0, 60, 300, 200, frame, 0, WS_EX_STATICEDGE);
    Pump();
    ClearLog();
    MoveWindow(canvas, 0, 0, 300, 260, TRUE);
    Pump();
    // BeginPaint draws the frame first (WM_NCPAINT inside WM_PAINT).
    EXPECT_EQ(Messages(WM_NCPAINT, canvas).size(), 1u);
    EXPECT_EQ(Messages(WM_PAINT, canvas).size(), 1u);
    // A part of the client area painted again leaves the frame alone.
    ClearLog();
    RECT part{10, 10, 20, 20};
    InvalidateRect(canvas, &part, FALSE);
    Pump();
    EXPECT_TRUE(Messages(WM_NCPAINT, canvas).empty());
}

TEST_F(ModalRepaint, TreeClickIsToldBeforeTheSelectionMoves) {
    INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_WIN95_CLASSES};
    ASSERT_TRUE(InitCommonControlsEx(&icc));
    HWND frame = Create(L"WinTestPlain", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300);
    HWND tree = CreateWindowExW(0, WC_TREEVIEWW, L"", WS_CHILD | WS_VISIBLE, 0, 0, 300, 200, frame, (HMENU)7,
                                nullptr, nullptr);
    ASSERT_NE(tree, nullptr);
    TVINSERTSTRUCTW ins{};
    ins.hParent = TVI_ROOT;
    ins.hInsertAfter = TVI_LAST;
    ins.item.mask = TVIF_TEXT;
    ins.item.pszText = (LPWSTR)L"First";
    HTREEITEM first = (HTREEITEM)SendMessageW(tree, TVM_INSERTITEMW, 0, (LPARAM)&ins);
    ins.item.pszText = (LPWSTR)L"Second";
    HTREEITEM second = (HTREEITEM)SendMessageW(tree, TVM_INSERTITEMW, 0, (LPARAM)&ins);
    SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, (LPARAM)first);
    std::vector<std::string> order;
    HTREEITEM caretAtClick = nullptr;
    OnMessages(frame, [&](HWND, UINT msg, WPARAM, LPARAM lParam, LRESULT* result) {
        if (msg != WM_NOTIFY) {
            return false;
        }
        NMHDR* hdr = (NMHDR*)lParam;
        if (hdr->code == NM_CLICK) {
            order.push_back("click");
            caretAtClick = (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0);
        } else if (hdr->code == TVN_SELCHANGEDW) {
            order.push_back("selchanged");
        }
        *result = 0;
        return true;
    });
    RECT r{};
    static_assert(sizeof(HTREEITEM) <= sizeof(RECT));
    std::memcpy(&r, &second, sizeof second);
    ASSERT_TRUE(SendMessageW(tree, TVM_GETITEMRECT, TRUE, (LPARAM)&r));
    Click(Screen(tree, r.left + 2, (r.top + r.bottom) / 2));
    EXPECT_EQ(order, (std::vector<std::string>{"click", "selchanged"}));
    EXPECT_EQ(caretAtClick, first);
    EXPECT_EQ((HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0), second);
}

TEST_F(ModalRepaint, ClickThroughAGroupBoxReachesTheComboEdit) {
    INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_WIN95_CLASSES};
    ASSERT_TRUE(InitCommonControlsEx(&icc));
    HWND frame = Create(L"WinTestPlain", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300);
    // The group box lies above the combo in z-order, as a template makes it.
    HWND combo = CreateWindowExW(0, WC_COMBOBOXW, L"", WS_CHILD | WS_VISIBLE | CBS_DROPDOWN, 40, 40, 200, 120, frame,
                                 (HMENU)3, nullptr, nullptr);
    HWND group = CreateWindowExW(0, WC_BUTTONW, L"Group", WS_CHILD | WS_VISIBLE | BS_GROUPBOX, 10, 10, 300, 100, frame,
                                 (HMENU)4, nullptr, nullptr);
    SetWindowPos(group, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    ASSERT_NE(combo, nullptr);
    HWND edit = GetWindow(combo, GW_CHILD);
    ASSERT_NE(edit, nullptr);
    SetActiveWindow(frame);
    Click(Screen(edit, 5, 5));
    EXPECT_EQ(GetFocus(), edit);
}

TEST_F(ModalRepaint, MultiLineEditLeavesEscAndEnterToTheDialog) {
    HWND frame = Create(L"WinTestPlain", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300);
    HWND plain = CreateWindowExW(0, WC_EDITW, L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE, 0, 0, 200, 100, frame,
                                 nullptr, nullptr, nullptr);
    HWND wants = CreateWindowExW(0, WC_EDITW, L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_WANTRETURN, 0, 100, 200,
                                 100, frame, nullptr, nullptr, nullptr);
    struct Case {
        HWND edit;
        UINT vk;
        bool all;
    } cases[] = {{plain, VK_ESCAPE, false}, {plain, VK_RETURN, false}, {plain, 'A', true},
                 {wants, VK_ESCAPE, false}, {wants, VK_RETURN, true}};
    for (const Case& c : cases) {
        MSG m{c.edit, WM_KEYDOWN, c.vk, 0, 0, {}};
        LRESULT code = SendMessageW(c.edit, WM_GETDLGCODE, c.vk, (LPARAM)&m);
        EXPECT_EQ((code & DLGC_WANTALLKEYS) != 0, c.all) << "key " << c.vk;
    }
}

}  // namespace
