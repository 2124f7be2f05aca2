// The dump lines of the basic controls and of dialogs.
#include "ctl_common.h"
#include "dialog_internal.h"
#include "driver_internal.h"

#include <mutex>

namespace drv::detail {

namespace {

// Asks the control for its item count, then for each index the text length and the text; the
// buffer holds one extra character for the terminator the control writes, and is cut back to the
// length afterwards. A negative length counts as 0, so the item shows as an empty string. When the
// items hold no strings, each is shown as <data>, so the count still shows, e.g. three items give
// [<data>,<data>,<data>].
std::string Items(HWND hwnd, UINT countMsg, UINT lenMsg, UINT textMsg, bool strings) {
    int n = (int)SendMessageW(hwnd, countMsg, 0, 0);
    std::string out = "[";
    for (int i = 0; i < n; i++) {
        if (i) {
            out += ",";
        }
        if (!strings) {
            out += "<data>";
            continue;
        }
        int len = (int)SendMessageW(hwnd, lenMsg, (WPARAM)i, 0);
        std::wstring text((size_t)std::max(len, 0) + 1, L'\0');
        SendMessageW(hwnd, textMsg, (WPARAM)i, (LPARAM)text.data());
        text.resize((size_t)std::max(len, 0));
        out += QuoteText(text);
    }
    return out + "]";
}

// The low two bits of BM_GETSTATE are the check state (0 unchecked, 1 checked, 2 indeterminate). A
// button is shown as default only when its style type is exactly BS_DEFPUSHBUTTON.
std::string Button(HWND hwnd) {
    DWORD style = (DWORD)GetWindowLongW(hwnd, GWL_STYLE);
    LRESULT state = SendMessageW(hwnd, BM_GETSTATE, 0, 0);
    return "check=" + std::to_string(state & 3) + " pushed=" + ((state & BST_PUSHED) ? "1" : "0") +
           " default=" + ((style & BS_TYPEMASK) == BS_DEFPUSHBUTTON ? "1" : "0");
}

std::string Edit(HWND hwnd) {
    DWORD style = (DWORD)GetWindowLongW(hwnd, GWL_STYLE);
    DWORD s = 0, e = 0;
    // EM_GETSEL writes the start and end of the selection through the two pointers; with no
    // selection both equal the caret position.
    SendMessageW(hwnd, EM_GETSEL, (WPARAM)&s, (LPARAM)&e);
    std::string out = "sel=" + std::to_string(s) + "," + std::to_string(e) +
                      " limit=" + std::to_string((size_t)SendMessageW(hwnd, EM_GETLIMITTEXT, 0, 0)) +
                      " modified=" + (SendMessageW(hwnd, EM_GETMODIFY, 0, 0) ? "1" : "0");
    if (style & ES_NUMBER) {
        out += " number=1";
    }
    if (style & ES_READONLY) {
        out += " readonly=1";
    }
    if (style & ES_PASSWORD) {
        out += " password=1";
    }
    return out;
}

std::string ListBox(HWND hwnd) {
    DWORD style = (DWORD)GetWindowLongW(hwnd, GWL_STYLE);
    // Plain list boxes always hold strings; owner-drawn ones only with LBS_HASSTRINGS. Otherwise
    // their item data is not text and must not be read as such.
    bool strings = !(style & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) || (style & LBS_HASSTRINGS);
    std::string out = "count=" + std::to_string((int)SendMessageW(hwnd, LB_GETCOUNT, 0, 0));
    if (style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) {
        int n = (int)SendMessageW(hwnd, LB_GETCOUNT, 0, 0);
        std::string sel;
        for (int i = 0; i < n; i++) {
            // LB_GETSEL is negative on error, so only a positive result counts as selected, giving
            // e.g. sel=[0,2].
            if (SendMessageW(hwnd, LB_GETSEL, (WPARAM)i, 0) > 0) {
                sel += (sel.empty() ? "" : ",") + std::to_string(i);
            }
        }
        out += " sel=[" + sel + "]";
    } else {
        // LB_GETCURSEL gives -1 when nothing is selected.
        out += " sel=" + std::to_string((int)SendMessageW(hwnd, LB_GETCURSEL, 0, 0));
    }
    return out + " items=" + Items(hwnd, LB_GETCOUNT, LB_GETTEXTLEN, LB_GETTEXT, strings);
}

std::string ComboBox(HWND hwnd) {
    DWORD style = (DWORD)GetWindowLongW(hwnd, GWL_STYLE);
    bool strings = !(style & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) || (style & CBS_HASSTRINGS);
    return "count=" + std::to_string((int)SendMessageW(hwnd, CB_GETCOUNT, 0, 0)) +
           " sel=" + std::to_string((int)SendMessageW(hwnd, CB_GETCURSEL, 0, 0)) +
           " dropped=" + (SendMessageW(hwnd, CB_GETDROPPEDSTATE, 0, 0) ? "1" : "0") +
           " items=" + Items(hwnd, CB_GETCOUNT, CB_GETLBTEXTLEN, CB_GETLBTEXT, strings);
}

std::string Static(HWND hwnd) {
    return std::string("image=") + (SendMessageW(hwnd, STM_GETIMAGE, IMAGE_ICON, 0) ? "1" : "0");
}

std::string Dialog(HWND hwnd) {
    // The low word is the default button's ID only when the high word is DC_HASDEFID; otherwise 0
    // is shown.
    LRESULT def = SendMessageW(hwnd, DM_GETDEFID, 0, 0);
    return "template=" + std::to_string(dlg::detail::TemplateIdOf(hwnd)) +
           " defid=" + std::to_string(HIWORD(def) == DC_HASDEFID ? LOWORD(def) : 0);
}

}  // namespace

void RegisterBasicControlDumpers() {
    static std::once_flag once;
    // Providers are keyed by window class. call_once lets every dump call this while registering
    // only once, even from several threads.
    std::call_once(once, [] {
        RegisterStateProvider(WC_BUTTONW, Button);
        RegisterStateProvider(WC_EDITW, Edit);
        RegisterStateProvider(WC_LISTBOXW, ListBox);
        RegisterStateProvider(WC_COMBOBOXW, ComboBox);
        RegisterStateProvider(WC_STATICW, Static);
        RegisterStateProvider(WC_DIALOG, Dialog);
    });
}

}  // namespace drv::detail
