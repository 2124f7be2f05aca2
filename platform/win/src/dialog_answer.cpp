// Scripted answers for dialogs: each action does what the user's hand would
// do, so the dialog gets the same notifications (EN_CHANGE, BN_CLICKED,
// LBN_SELCHANGE, CBN_SELCHANGE).
#include "ctl_common.h"
#include "dialog_internal.h"
#include "driver_internal.h"
#include "win/utf8.h"

namespace dlg::detail {

namespace {

using namespace ctl::detail;

// Carries out a dialog's scripted answer one action at a time, driving each control through the
// messages a user's own input would cause. ApplyAnswer checks before every action that the dialog
// still exists and is visible, then hands the action to Do. Do finds the control by id, reads its
// window class and dispatches on the action kind; list and combo selections go through Select.
// Every refusal goes through Fail, which records a driver failure naming the template and control
// ids, and the first failing action stops the rest. ClassOf returns at most 63 characters, or an
// empty string when the class cannot be read.
std::wstring ClassOf(HWND hwnd) {
    WCHAR cls[64];
    int n = GetClassNameW(hwnd, cls, 64);
    return std::wstring(cls, (size_t)(n > 0 ? n : 0));
}

// Returns false so callers can write "return Fail(...)". The recorded text reads like "dialog 101,
// control 1001: no such control".
bool Fail(int templateId, const drv::DialogAction& a, const std::string& why) {
    drv::detail::RecordFailure("dialog " + std::to_string(templateId) + ", control " + std::to_string(a.control) + ": " +
                               why);
    return false;
}

// Shown and enabled by its own style (the dialog itself may still be
// hidden).
bool Usable(HWND c) {
    // Reads the control's own style bits rather than calling IsWindowVisible, so a control on a
    // dialog that is not shown yet still counts as usable.
    DWORD style = (DWORD)GetWindowLongW(c, GWL_STYLE);
    return (style & WS_VISIBLE) && !(style & WS_DISABLED);
}

bool Select(HWND c, const std::wstring& cls, int templateId, const drv::DialogAction& a) {
    bool combo = SameText(cls, WC_COMBOBOXW);
    if (!combo && !SameText(cls, WC_LISTBOXW)) {
        return Fail(templateId, a, "only list and combo boxes can select");
    }
    // The numeric value is the item index unless text is given, in which case the text wins.
    int index = a.value;
    if (!a.text.empty()) {
        // Exact match first, searching the whole list (start -1), then a prefix match. With items
        // "Apple" and "Apricot", the text "Ap" has no exact match and the prefix search gives 0. A
        // failed search returns -1, which the range check below rejects.
        index = (int)SendMessageW(c, combo ? CB_FINDSTRINGEXACT : LB_FINDSTRINGEXACT, (WPARAM)-1, (LPARAM)a.text.c_str());
        if (index < 0) {
            index = (int)SendMessageW(c, combo ? CB_FINDSTRING : LB_FINDSTRING, (WPARAM)-1, (LPARAM)a.text.c_str());
        }
    }
    // The range check covers both a bad index value and an empty list (count 0 rejects every
    // index).
    int count = (int)SendMessageW(c, combo ? CB_GETCOUNT : LB_GETCOUNT, 0, 0);
    if (index < 0 || index >= count) {
        return Fail(templateId, a, "no such item \"" + utf8::FromWide(a.text) + "\" / " + std::to_string(a.value));
    }
    DWORD style = (DWORD)GetWindowLongW(c, GWL_STYLE);
    if (combo) {
        // CB_SETCURSEL does not notify the parent by itself, so the two notifications a user's
        // pick produces are sent after it, in that order.
        SendMessageW(c, CB_SETCURSEL, (WPARAM)index, 0);
        Notify(c, CBN_SELCHANGE);
        Notify(c, CBN_SELENDOK);
    } else {
        // In a multiple-selection list the item is added to the selection and the other selected
        // items stay selected.
        if (style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) {
            SendMessageW(c, LB_SETSEL, TRUE, index);
        } else {
            SendMessageW(c, LB_SETCURSEL, (WPARAM)index, 0);
        }
        // Only a list box with LBS_NOTIFY tells its parent about selection changes, so one without
        // it stays silent here too.
        if (style & LBS_NOTIFY) {
            Notify(c, LBN_SELCHANGE);
        }
    }
    return true;
}

// Returns true when the action was done; each refusal is recorded through Fail.
bool Do(HWND dialog, int templateId, const drv::DialogAction& a) {
    HWND c = GetDlgItem(dialog, a.control);
    if (!c) {
        return Fail(templateId, a, "no such control");
    }
    std::wstring cls = ClassOf(c);
    switch (a.kind) {
        case drv::DialogAction::SetText:
            if (!Usable(c)) {
                return Fail(templateId, a, "the control is hidden or disabled");
            }
            // The low two style bits give the combo type (simple, drop-down or drop-down list). A
            // drop-down list has no editable text, so setting text becomes a selection by that
            // text on a copy of the action.
            if (SameText(cls, WC_COMBOBOXW) && ((GetWindowLongW(c, GWL_STYLE) & 3) == CBS_DROPDOWNLIST)) {
                drv::DialogAction sel = a;
                sel.kind = drv::DialogAction::Select;
                return Select(c, cls, templateId, sel);
            }
            SetWindowTextW(c, a.text.c_str());
            return true;
        case drv::DialogAction::Check: {
            if (!SameText(cls, WC_BUTTONW)) {
                return Fail(templateId, a, "only buttons can be checked");
            }
            if (!Usable(c)) {
                return Fail(templateId, a, "the button is hidden or disabled");
            }
            // Click it as often as a user would need to (three states at
            // most); the dialog hears every click.
            for (int i = 0; i < 3 && (int)SendMessageW(c, BM_GETCHECK, 0, 0) != a.value; i++) {
                // A radio button cannot be cleared by clicking it, so a wanted state of 0 that is
                // not already reached fails before any click.
                if (a.value == 0 && (SendMessageW(c, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON)) {
                    return Fail(templateId, a, "a radio button is cleared by checking another");
                }
                SendMessageW(c, BM_CLICK, 0, 0);
                // A click may close the dialog and destroy the button; that counts as done.
                if (!IsWindow(c)) {
                    return true;
                }
            }
            // Still wrong after three clicks, for example a wanted state of 2 on a two-state check
            // box, or a push button that never reports checked.
            if ((int)SendMessageW(c, BM_GETCHECK, 0, 0) != a.value) {
                return Fail(templateId, a, "the button did not take the state " + std::to_string(a.value));
            }
            return true;
        }
        case drv::DialogAction::Select:
            if (!Usable(c)) {
                return Fail(templateId, a, "the control is hidden or disabled");
            }
            return Select(c, cls, templateId, a);
        case drv::DialogAction::Press:
            if (!SameText(cls, WC_BUTTONW)) {
                return Fail(templateId, a, "only buttons can be pressed");
            }
            if (!Usable(c)) {
                return Fail(templateId, a, "the button is hidden or disabled");
            }
            // The result of the click is not checked: a click that closes the dialog still returns
            // true.
            SendMessageW(c, BM_CLICK, 0, 0);
            return true;
    }
    return false;
}

}  // namespace

bool ApplyAnswer(HWND dialog, int templateId, const drv::Answer& answer) {
    for (const drv::DialogAction& a : answer.actions) {
        // Checked before every action, because an earlier action such as a press may have closed
        // or hidden the dialog. An answer with no actions returns true and does nothing.
        if (!IsWindow(dialog) || !IsWindowVisible(dialog)) {
            return Fail(templateId, a, "the dialog closed before this action");
        }
        if (!Do(dialog, templateId, a)) {
            return false;
        }
    }
    return true;
}

}  // namespace dlg::detail
