// The dialog manager: templates to windows, dialog units, the dialog
// procedure's default handling, modal loops, keyboard navigation, and the
// dialog item helpers.
#include "ctl_common.h"
#include "dialog_internal.h"
#include "driver_internal.h"

#include "win/driver.h"
#include "win/kernel.h"
#include "win/utf16.h"

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace ctl::detail;

// One control as read from a template: cls holds the class name when the template gives text,
// clsAtom the ordinal otherwise, and titleIsOrdinal tells which of title and titleOrdinal is
// meaningful.
struct ItemTemplate {
    DWORD style = 0, exStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    DWORD id = 0;
    std::wstring cls;
    WORD clsAtom = 0;
    std::wstring title;
    WORD titleOrdinal = 0;
    bool titleIsOrdinal = false;
};

// The parsed dialog header plus its items. extended is set for the version-1/0xFFFF form, which
// carries font weight, italic and charset and 32-bit item ids; in the other form weight and
// charset keep their defaults here.
struct DialogTemplate {
    bool extended = false;
    DWORD style = 0, exStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    std::wstring cls;
    WORD clsAtom = 0;
    std::wstring caption;
    bool hasMenu = false;
    WORD pointSize = 0, weight = FW_NORMAL;
    BYTE italic = 0, charset = DEFAULT_CHARSET;
    std::wstring face;
    std::vector<ItemTemplate> items;
};

// Reads a template's little-endian fields and UTF-16 texts; `end` bounds
// the bytes when the size is known.
class Reader {
public:
    // A null `end` leaves the reader unbounded, as for indirect templates whose size is not passed
    // in; reads then have no limit to check against.
    Reader(const BYTE* p, const BYTE* end) : start_(p), p_(p), end_(end) {}
    bool ok() const { return ok_; }
    WORD U16() {
        WORD v = 0;
        if (Need(2)) {
            std::memcpy(&v, p_, 2);
            p_ += 2;
        }
        return v;
    }
    DWORD U32() {
        DWORD v = 0;
        if (Need(4)) {
            std::memcpy(&v, p_, 4);
            p_ += 4;
        }
        return v;
    }
    BYTE U8() {
        BYTE v = 0;
        if (Need(1)) {
            v = *p_++;
        }
        return v;
    }
    // Reads units up to the terminating zero, which is consumed but not stored, so an empty text
    // costs exactly two bytes. On a failed read it stops with what it has.
    std::wstring Text() {
        std::u16string units;
        for (;;) {
            WORD c = U16();
            if (!ok_ || c == 0) {
                break;
            }
            units.push_back((char16_t)c);
        }
        return Widen(units);
    }
    // A text or 0xFFFF followed by an ordinal.
    void TextOrOrdinal(std::wstring* text, WORD* ordinal, bool* isOrdinal) {
        // Peek16 does not advance, so in the text branch the first unit is read again as part of
        // the string.
        WORD first = Peek16();
        if (first == 0xFFFF) {
            // Skips the 0xFFFF marker; the ordinal is the word after it.
            U16();
            *ordinal = U16();
            *isOrdinal = true;
        } else {
            *text = Text();
            *isOrdinal = false;
        }
    }
    WORD Peek16() {
        WORD v = 0;
        if (Need(2)) {
            std::memcpy(&v, p_, 2);
        }
        return v;
    }
    void Skip(size_t n) {
        if (Need(n)) {
            p_ += n;
        }
    }
    // Alignment is measured from the template start, not from the absolute address: at offset 6 it
    // skips (4 - 2) % 4 = 2 bytes, at offset 8 it skips (4 - 0) % 4 = 0.
    void Align4() {
        size_t off = (size_t)(p_ - start_);
        Skip((4 - off % 4) % 4);
    }

private:
    // Joins a high surrogate followed by a low surrogate into one code point, e.g. D83D DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; a lone surrogate is passed through as its own
    // value.
    static std::wstring Widen(const std::u16string& units) {
        std::wstring out;
        for (size_t i = 0; i < units.size(); i++) {
            char32_t c = units[i];
            if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
            }
            out.push_back((wchar_t)c);
        }
        return out;
    }
    // Failure is sticky: once a read would pass `end`, ok_ stays false and every later read
    // returns 0 without moving, so callers can read a whole header and check ok() once.
    bool Need(size_t n) {
        if (!ok_ || (end_ && (size_t)(end_ - p_) < n)) {
            ok_ = false;
            return false;
        }
        return true;
    }
    const BYTE* start_;
    const BYTE* p_;
    const BYTE* end_;
    bool ok_ = true;
};

// Returns false if any read ran past the end; the creator then gives up on the whole template.
bool Parse(const void* data, size_t size, DialogTemplate* t) {
    const BYTE* p = static_cast<const BYTE*>(data);
    Reader r(p, size ? p + size : nullptr);
    WORD version = r.U16();
    WORD signature = r.U16();
    // Both words must match; any other pair means the classic layout, in which these four bytes
    // are the style DWORD instead.
    t->extended = version == 1 && signature == 0xFFFF;
    if (t->extended) {
        r.U32();  // help id
        t->exStyle = r.U32();
        t->style = r.U32();
    } else {
        // The classic header starts with the style, so the reader is rebuilt at the start to read
        // those four bytes again as one DWORD.
        Reader again(p, size ? p + size : nullptr);
        r = again;
        t->style = r.U32();
        t->exStyle = r.U32();
    }
    WORD count = r.U16();
    t->x = (short)r.U16();
    t->y = (short)r.U16();
    t->cx = (short)r.U16();
    t->cy = (short)r.U16();
    std::wstring menu;
    WORD menuOrdinal = 0;
    bool menuIsOrdinal = false;
    // The menu itself is not loaded; only whether one is named matters, because it changes the
    // window size AdjustWindowRectEx computes.
    r.TextOrOrdinal(&menu, &menuOrdinal, &menuIsOrdinal);
    t->hasMenu = menuIsOrdinal || !menu.empty();
    bool clsIsOrdinal = false;
    r.TextOrOrdinal(&t->cls, &t->clsAtom, &clsIsOrdinal);
    t->caption = r.Text();
    // The font block is present only when DS_SETFONT is set; the extended form adds weight, italic
    // and charset between point size and face name.
    if (t->style & DS_SETFONT) {
        t->pointSize = r.U16();
        if (t->extended) {
            t->weight = r.U16();
            t->italic = r.U8();
            t->charset = r.U8();
        }
        t->face = r.Text();
    }
    // Stops early once the reader fails, so a truncated item list ends the loop and Parse reports
    // failure.
    for (WORD i = 0; i < count && r.ok(); i++) {
        // Every item starts on a 4-byte boundary counted from the template start.
        r.Align4();
        ItemTemplate item;
        if (t->extended) {
            r.U32();  // help id
            item.exStyle = r.U32();
            item.style = r.U32();
        } else {
            item.style = r.U32();
            item.exStyle = r.U32();
        }
        item.x = (short)r.U16();
        item.y = (short)r.U16();
        item.cx = (short)r.U16();
        item.cy = (short)r.U16();
        // Extended items carry a 32-bit id, classic ones a 16-bit id.
        item.id = t->extended ? r.U32() : r.U16();
        bool atom = false;
        r.TextOrOrdinal(&item.cls, &item.clsAtom, &atom);
        r.TextOrOrdinal(&item.title, &item.titleOrdinal, &item.titleIsOrdinal);
        // The creation-data length is read and its bytes skipped; the data is not passed to the
        // control.
        WORD extra = r.U16();
        r.Skip(extra);
        t->items.push_back(std::move(item));
    }
    return r.ok();
}

// Maps the predefined class ordinals a template can use in place of a name; any other ordinal
// yields null, which makes the dialog fall back to the dialog class and an item be skipped.
LPCWSTR ClassOfAtom(WORD atom) {
    switch (atom) {
        case 0x80:
            return WC_BUTTONW;
        case 0x81:
            return WC_EDITW;
        case 0x82:
            return WC_STATICW;
        case 0x83:
            return WC_LISTBOXW;
        case 0x84:
            return L"ScrollBar";
        case 0x85:
            return WC_COMBOBOXW;
        default:
            return nullptr;
    }
}

// Per-dialog bookkeeping kept beside the window. ownFont marks a font created from the template,
// deleted at WM_NCDESTROY; baseX and baseY are the base units saved for MapDialogRect; ended and
// result are set by EndDialog and read by the modal loop; lastFocus is restored when the dialog is
// activated or focused again.
struct DialogState {
    HFONT font = nullptr;
    bool ownFont = false;
    int baseX = 0, baseY = 0;
    int defId = 0;
    bool modal = false;
    bool ended = false;
    INT_PTR result = 0;
    HWND lastFocus = nullptr;
    int templateId = 0;
    HWND disabledOwner = nullptr;  // the owner a modal dialog disabled, until it ends
};

std::mutex gLock;
// Created on first use and never freed. Lookups, insertions and erasures take gLock.
std::map<HWND, DialogState>& States() {
    static auto* m = new std::map<HWND, DialogState>();
    return *m;
}

// The lock covers only the lookup; the pointer stays valid while other dialogs are added or
// removed, since std::map nodes do not move, but not after this dialog's own entry is erased at
// WM_NCDESTROY.
DialogState* StateOfDialog(HWND hwnd) {
    std::lock_guard<std::mutex> g(gLock);
    auto it = States().find(hwnd);
    return it == States().end() ? nullptr : &it->second;
}

// Base units of a font: the average width of the Latin letters (rounded as
// Windows rounds it) and the line height.
void BaseUnits(HFONT font, int* x, int* y) {
    // A memory DC compatible with the screen is enough to measure text; a null font measures the
    // default font.
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font ? font : DefaultFont());
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    static const wchar_t kLetters[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    SIZE sz{};
    // The extent of all 52 letters divided by 26 is twice the average width, so (w + 1) / 2 rounds
    // half up: an extent of 338 gives 338 / 26 = 13 and (13 + 1) / 2 = 7. Both units are at least
    // 1 so later MulDiv scaling never collapses to zero.
    GetTextExtentPoint32W(dc, kLetters, 52, &sz);
    SelectObject(dc, old);
    DeleteDC(dc);
    *x = std::max(1, (int)((sz.cx / 26 + 1) / 2));
    *y = std::max(1, (int)tm.tmHeight);
}

// A class name longer than 31 characters is cut to fit the buffer before the comparison; a failed
// lookup gives false.
bool IsClass(HWND hwnd, LPCWSTR name) {
    WCHAR cls[32];
    return GetClassNameW(hwnd, cls, 32) && SameText(cls, name);
}

// Moves the focus to a control as the dialog does: an edit gets its whole
// text selected.
void FocusControl(HWND dialog, HWND control) {
    if (!control) {
        return;
    }
    // The control itself says whether it takes a selection, so the rule follows its WM_GETDLGCODE
    // answer rather than its class name.
    if (SendMessageW(control, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) {
        SendMessageW(control, EM_SETSEL, 0, -1);
    }
    SetFocus(control);
    // Remembering the control lets WM_ACTIVATE and WM_SETFOCUS put the focus back here later.
    if (DialogState* s = StateOfDialog(dialog)) {
        s->lastFocus = control;
    }
}

// Shown and enabled by its own style (the dialog itself may still be
// hidden).
bool Usable(HWND c) {
    // Only the control's own bits count, so a child of a hidden or disabled container can still
    // pass.
    DWORD style = (DWORD)GetWindowLongW(c, GWL_STYLE);
    return (style & WS_VISIBLE) && !(style & WS_DISABLED);
}

// The direct child of the dialog that holds `control` (a combo box's edit
// belongs to the combo box).
HWND ChildOf(HWND dialog, HWND control) {
    // Walks up the parent chain; if the chain ends without reaching the dialog the result is null,
    // which callers treat as no focused control.
    while (control && GetParent(control) != dialog) {
        control = GetParent(control);
    }
    return control;
}

// The mnemonic of a control's text ('&x'; "&&" is an ampersand), lower
// case, or 0.
wchar_t MnemonicOf(const std::wstring& text) {
    // A lone '&' at the very end has no letter after it and yields 0. Example: "&&Save &As" skips
    // the doubled pair and returns 'a'.
    for (size_t i = 0; i + 1 < text.size(); i++) {
        if (text[i] == L'&') {
            if (text[i + 1] != L'&') {
                return (wchar_t)std::towlower((wint_t)text[i + 1]);
            }
            i++;
        }
    }
    return 0;
}

// Buttons, group boxes and text statics show their mnemonic; a static
// drawn with SS_NOPREFIX shows its '&' as it is, and image or owner-drawn
// statics show no text at all.
bool ShowsMnemonic(HWND c, LRESULT code) {
    if (!(code & (DLGC_BUTTON | DLGC_STATIC))) {
        return false;
    }
    if (!IsClass(c, WC_STATICW)) {
        return true;
    }
    DWORD style = (DWORD)GetWindowLongW(c, GWL_STYLE);
    switch (style & SS_TYPEMASK) {
        case SS_LEFT:
        case SS_CENTER:
        case SS_RIGHT:
        case SS_SIMPLE:
        case SS_LEFTNOWORDWRAP:
            return !(style & SS_NOPREFIX);
        default:
            return false;
    }
}

// A mnemonic typed in the dialog. The controls are searched from the one
// after the focus on, so that several controls with one mnemonic take turns:
// then each press only moves the focus to the next of them, as a press
// cannot know which one was meant. A single match acts: a push button is
// clicked (the focus stays where it is), a check box or radio button takes
// the focus and is clicked, a label or group box gives the focus to the next
// control that takes it (an edit with its text selected).
bool DialogMnemonic(HWND dialog, wchar_t ch) {
    // Lower-cased once here because MnemonicOf also lower-cases, so Alt+A and Alt+a match the same
    // control.
    wchar_t want = (wchar_t)std::towlower((wint_t)ch);
    if (!want) {
        return false;
    }
    std::vector<HWND> all;
    for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        all.push_back(c);
    }
    // If the focus is outside the dialog's children, the search keeps the plain child order.
    auto at = std::find(all.begin(), all.end(), ChildOf(dialog, GetFocus()));
    if (at != all.end()) {
        // Example: children A, B, C with the focus in B are searched as C, A, B.
        std::rotate(all.begin(), at + 1, all.end());  // the focus itself comes last
    }
    std::vector<std::pair<HWND, LRESULT>> matches;
    for (HWND c : all) {
        if (!Usable(c)) {
            continue;
        }
        LRESULT code = SendMessageW(c, WM_GETDLGCODE, 0, 0);
        if (!ShowsMnemonic(c, code)) {
            continue;
        }
        int len = GetWindowTextLengthW(c);
        // The buffer has room for the terminator, then shrinks to the count actually copied, which
        // can be less than the reported length.
        std::wstring text((size_t)len + 1, L'\0');
        text.resize((size_t)GetWindowTextW(c, text.data(), len + 1));
        if (MnemonicOf(text) == want) {
            matches.emplace_back(c, code);
        }
    }
    if (matches.empty()) {
        return false;
    }
    auto [c, code] = matches.front();
    // Only the first match counts here, even when several share the letter; the label hands the
    // focus to the next tab stop after it.
    if (code & DLGC_STATIC) {
        HWND next = GetNextDlgTabItem(dialog, c, FALSE);
        if (next && next != c) {
            FocusControl(dialog, next);
        }
        return true;
    }
    if (matches.size() > 1) {
        FocusControl(dialog, c);
        return true;
    }
    // Push buttons are clicked where they stand, leaving the focus on the current control.
    if (!(code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON))) {
        FocusControl(dialog, c);
    }
    SendMessageW(c, BM_CLICK, 0, 0);
    return true;
}

// Restyles the previous default button to a plain push button and the new one to the default
// style, asking each button's WM_GETDLGCODE which look it has now, so a non-button id only changes
// defId. Id 0 clears the default.
void SetDefault(HWND dialog, DialogState* s, int id) {
    if (s->defId == id) {
        return;
    }
    HWND old = s->defId ? GetDlgItem(dialog, s->defId) : nullptr;
    if (old && IsClass(old, WC_BUTTONW) && (SendMessageW(old, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON)) {
        SendMessageW(old, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    }
    s->defId = id;
    HWND now = id ? GetDlgItem(dialog, id) : nullptr;
    if (now && IsClass(now, WC_BUTTONW) && (SendMessageW(now, WM_GETDLGCODE, 0, 0) & DLGC_UNDEFPUSHBUTTON)) {
        SendMessageW(now, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
    }
}

// What Enter or Esc do: WM_COMMAND with the button's id and BN_CLICKED, if
// that button is not disabled.
void PressId(HWND dialog, int id) {
    // A missing control still gets the command sent, with a null lParam, so IDOK or IDCANCEL reach
    // the dialog procedure even when the template has no such button.
    HWND button = GetDlgItem(dialog, id);
    if (button && !IsWindowEnabled(button)) {
        return;
    }
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)button);
}

void CenterOn(HWND hwnd, HWND owner) {
    RECT r, area;
    GetWindowRect(hwnd, &r);
    // Uses the owner's monitor when there is an owner, else the dialog's own.
    HMONITOR mon = MonitorFromWindow(owner ? owner : hwnd, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO mi{};
    mi.cbSize = sizeof(mi);
    GetMonitorInfoW(mon, &mi);
    // A hidden or minimised owner gives no useful rectangle, so the work area is centred on
    // instead.
    if (owner && IsWindowVisible(owner) && !IsIconic(owner)) {
        GetWindowRect(owner, &area);
    } else {
        area = mi.rcWork;
    }
    int w = r.right - r.left, h = r.bottom - r.top;
    // Both coordinates are then clamped to the work area; when the dialog is wider than it, the
    // left edge wins because max is applied last.
    int x = (area.left + area.right - w) / 2, y = (area.top + area.bottom - h) / 2;
    x = std::max((int)mi.rcWork.left, std::min(x, (int)mi.rcWork.right - w));
    y = std::max((int)mi.rcWork.top, std::min(y, (int)mi.rcWork.bottom - h));
    SetWindowPos(hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Steps: parse the template, make its font and base units, create the hidden dialog window,
// register its state, install the dialog procedure, place it, create the items, record the default
// button, send WM_INITDIALOG and finally show it if the template asks. modal and templateId are
// only stored for later use.
HWND CreateFromTemplate(HINSTANCE instance, const void* data, size_t size, HWND owner, DLGPROC proc, LPARAM param,
                        bool modal, int templateId) {
    DialogTemplate t;
    if (!Parse(data, size, &t)) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    HFONT font = nullptr;
    bool ownFont = false;
    if (t.style & DS_SETFONT) {
        HDC screen = GetDC(nullptr);
        int dpi = GetDeviceCaps(screen, LOGPIXELSY);
        ReleaseDC(nullptr, screen);
        // The point size becomes a negative character height in pixels for the screen's vertical
        // DPI: 8 points at 96 DPI gives -MulDiv(8, 96, 72) = -11.
        font = CreateFontW(-MulDiv(t.pointSize, dpi, 72), 0, 0, 0, t.weight, t.italic, FALSE, FALSE, t.charset, 0, 0, 0, 0,
                           t.face.c_str());
        ownFont = font != nullptr;
    }
    if (!font) {
        font = DefaultFont();
    }
    int bx, by;
    BaseUnits(font, &bx, &by);
    // Dialog units are quarters of the base width and eighths of the base height; with bx 7 and by
    // 16, x 8 maps to 14 px and y 16 to 32 px. Right and bottom are mapped from x + cx and y + cy,
    // so rounding applies to edges, not sizes.
    auto map = [&](int x, int y, int cx, int cy) {
        return RECT{MulDiv(x, bx, 4), MulDiv(y, by, 8), MulDiv(x + cx, bx, 4), MulDiv(y + cy, by, 8)};
    };

    // The window is created hidden so that items and WM_INITDIALOG run before anything is drawn;
    // WS_VISIBLE is honoured at the end.
    DWORD style = t.style & ~WS_VISIBLE;
    DWORD exStyle = t.exStyle;
    if (t.style & DS_MODALFRAME) {
        exStyle |= WS_EX_DLGMODALFRAME;
    }
    // DS_CONTROL turns the dialog into a child panel: caption, system menu and popup bits are
    // dropped.
    if (t.style & DS_CONTROL) {
        style = (style & ~(WS_CAPTION | WS_SYSMENU | WS_POPUP)) | WS_CHILD;
        exStyle |= WS_EX_CONTROLPARENT;
    }
    RECT client = map(0, 0, t.cx, t.cy);
    RECT frame = client;
    // The template size is the client area; the frame adds border, caption and menu bar.
    AdjustWindowRectEx(&frame, style, t.hasMenu, exStyle);
    RECT at = map(t.x, t.y, 0, 0);
    int x = at.left, y = at.top;
    // Top-level dialogs with an owner are positioned relative to the owner's client origin unless
    // DS_ABSALIGN asks for screen coordinates.
    if (!(style & WS_CHILD) && owner && !(t.style & DS_ABSALIGN)) {
        POINT origin{0, 0};
        ClientToScreen(owner, &origin);
        x += origin.x;
        y += origin.y;
    }
    // A named class wins, then a known ordinal, else WC_DIALOG; an unknown ordinal also ends up as
    // WC_DIALOG.
    LPCWSTR cls = !t.cls.empty() ? t.cls.c_str() : t.clsAtom ? ClassOfAtom(t.clsAtom) : WC_DIALOG;
    if (!cls) {
        cls = WC_DIALOG;
    }
    HWND dialog = CreateWindowExW(exStyle, cls, t.caption.c_str(), style, x, y, frame.right - frame.left,
                                  frame.bottom - frame.top, owner, nullptr, instance, (LPVOID)param);
    // If creation fails only a font made here is deleted; the shared default font is left alone.
    if (!dialog) {
        if (ownFont) {
            DeleteObject(font);
        }
        return nullptr;
    }
    {
        // State is registered before any further message is sent, so WM_SETFONT, WM_GETFONT and
        // DM_GETDEFID below already find it.
        std::lock_guard<std::mutex> g(gLock);
        DialogState& s = States()[dialog];
        s.font = font;
        s.ownFont = ownFont;
        s.baseX = bx;
        s.baseY = by;
        s.modal = modal;
        s.templateId = templateId;
    }
    // The procedure is installed only after CreateWindowExW returns, so messages sent during
    // creation reach DefDlgProcW with no procedure and get default handling.
    SetWindowLongPtrW(dialog, DWLP_DLGPROC, (LONG_PTR)proc);
    if (!(style & WS_CHILD) && (t.style & (DS_CENTER | DS_CENTERMOUSE))) {
        CenterOn(dialog, owner);
    } else if (!(style & WS_CHILD)) {
        // Keep it on the screen.
        RECT r;
        GetWindowRect(dialog, &r);
        MONITORINFO mi{};
        mi.cbSize = sizeof(mi);
        GetMonitorInfoW(MonitorFromWindow(dialog, MONITOR_DEFAULTTONEAREST), &mi);
        int nx = std::max((int)mi.rcWork.left, std::min((int)r.left, (int)mi.rcWork.right - (int)(r.right - r.left)));
        int ny = std::max((int)mi.rcWork.top, std::min((int)r.top, (int)mi.rcWork.bottom - (int)(r.bottom - r.top)));
        if (nx != r.left || ny != r.top) {
            SetWindowPos(dialog, nullptr, nx, ny, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }
    // Only a template font is announced to the dialog window itself; every item below gets the
    // font either way.
    if (t.style & DS_SETFONT) {
        SendMessageW(dialog, WM_SETFONT, (WPARAM)font, FALSE);
    }

    int defId = 0;
    for (const ItemTemplate& item : t.items) {
        // Unlike the dialog class, an item whose class is an unknown ordinal is not created at
        // all.
        LPCWSTR itemCls = !item.cls.empty() ? item.cls.c_str() : ClassOfAtom(item.clsAtom);
        if (!itemCls) {
            continue;
        }
        RECT r = map(item.x, item.y, item.cx, item.cy);
        bool icon = SameText(itemCls, WC_STATICW) && ((item.style & SS_TYPEMASK) == SS_ICON);
        bool bitmap = SameText(itemCls, WC_STATICW) && ((item.style & SS_TYPEMASK) == SS_BITMAP);
        // An icon static with a zero width or height takes the system icon size instead of a
        // degenerate rectangle.
        if (icon && (item.cx == 0 || item.cy == 0)) {
            r.right = r.left + GetSystemMetrics(SM_CXICON);
            r.bottom = r.top + GetSystemMetrics(SM_CYICON);
        }
        // An ordinal title names an image resource, not text, so the control is created with empty
        // text.
        std::wstring title = item.titleIsOrdinal ? std::wstring() : item.title;
        HWND c = CreateWindowExW(item.exStyle | WS_EX_NOPARENTNOTIFY, itemCls, title.c_str(), item.style, r.left, r.top,
                                 r.right - r.left, r.bottom - r.top, dialog, (HMENU)(INT_PTR)(int)item.id, instance, nullptr);
        // Without DS_NOFAILCREATE one failed item destroys the whole dialog and creation fails;
        // with it the item is just left out.
        if (!c) {
            if (!(t.style & DS_NOFAILCREATE)) {
                DestroyWindow(dialog);
                return nullptr;
            }
            continue;
        }
        SendMessageW(c, WM_SETFONT, (WPARAM)font, FALSE);
        if ((icon || bitmap) && (item.titleIsOrdinal || !item.title.empty())) {
            LPCWSTR name = item.titleIsOrdinal ? MAKEINTRESOURCEW(item.titleOrdinal) : item.title.c_str();
            // The icon is loaded at its rectangle's size; bitmaps load at their own size.
            // LR_SHARED images are owned by the system, so nothing here frees them.
            HANDLE image = LoadImageW(instance, name, icon ? IMAGE_ICON : IMAGE_BITMAP, icon ? r.right - r.left : 0,
                                      icon ? r.bottom - r.top : 0, LR_SHARED);
            if (image) {
                SendMessageW(c, STM_SETIMAGE, icon ? IMAGE_ICON : IMAGE_BITMAP, (LPARAM)image);
            }
        }
        // Only the first BS_DEFPUSHBUTTON item becomes the default id; later ones keep their style
        // but are not recorded.
        if (!defId && SameText(itemCls, WC_BUTTONW) && (item.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
            defId = (int)item.id;
        }
    }
    // Set directly rather than through SetDefault, since the buttons already carry their template
    // styles.
    if (DialogState* s = StateOfDialog(dialog)) {
        s->defId = defId;
    }
    HWND first = GetNextDlgTabItem(dialog, nullptr, FALSE);
    // A nonzero return from WM_INITDIALOG asks for the default focus; the first tab stop is
    // fetched again because the procedure may have changed the controls. The procedure can destroy
    // the dialog here, which is checked before and after.
    if (SendMessageW(dialog, WM_INITDIALOG, (WPARAM)first, param) && IsWindow(dialog)) {
        FocusControl(dialog, GetNextDlgTabItem(dialog, nullptr, FALSE));
    }
    if (!IsWindow(dialog)) {
        return nullptr;
    }
    // A dialog ended inside WM_INITDIALOG is never shown.
    if ((t.style & WS_VISIBLE) && !(StateOfDialog(dialog) && StateOfDialog(dialog)->ended)) {
        ShowWindow(dialog, SW_SHOWNORMAL);
    }
    return dialog;
}

HRSRC FindTemplate(HINSTANCE instance, LPCWSTR name) {
    return FindResourceW(instance, name, RT_DIALOG);
}

}  // namespace

// A string name gives template id 0; an integer resource name becomes the dialog's template id.
HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR templateName, HWND owner, DLGPROC proc, LPARAM param) {
    HRSRC res = FindTemplate(instance, templateName);
    if (!res) {
        return nullptr;
    }
    return CreateFromTemplate(instance, LockResource(LoadResource(instance, res)), SizeofResource(instance, res), owner,
                              proc, param, false, IS_INTRESOURCE(templateName) ? (int)(UINT_PTR)templateName : 0);
}

HWND CreateDialogIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialogTemplate, HWND owner, DLGPROC proc,
                                LPARAM param) {
    if (!dialogTemplate) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Size 0 leaves the reader unbounded, since an in-memory template does not state its length.
    return CreateFromTemplate(instance, dialogTemplate, 0, owner, proc, param, false, 0);
}

namespace {

// Creates the dialog, disables its owner, optionally settles it from a scripted answer, runs the
// nested loop until EndDialog or destruction, then hands back the result. Returns -1 when the
// window cannot be made, and IDCANCEL when the dialog goes away without EndDialog.
INT_PTR Modal(HINSTANCE instance, const void* data, size_t size, HWND owner, DLGPROC proc, LPARAM param,
              int templateId, bool answered = true) {
    // The owner of a modal dialog is a top-level window.
    if (owner) {
        owner = GetAncestor(owner, GA_ROOT);
    }
    // Recorded before creation so that an owner already disabled elsewhere is neither disabled nor
    // re-enabled here.
    bool ownerWasEnabled = owner && IsWindowEnabled(owner);
    HWND dialog = CreateFromTemplate(instance, data, size, owner, proc, param, true, templateId);
    if (!dialog) {
        return -1;
    }
    // The owner is disabled only after WM_INITDIALOG has run inside CreateFromTemplate.
    if (ownerWasEnabled) {
        EnableWindow(owner, FALSE);
    }
    DialogState* s = StateOfDialog(dialog);
    if (s && ownerWasEnabled) {
        // EndDialog re-enables this owner and clears the field; CloseModal re-enables it again
        // from ownerWasEnabled in case the dialog went away without EndDialog.
        s->disabledOwner = owner;
    }
    if (s && !s->ended) {
        ShowWindow(dialog, SW_SHOWNORMAL);
        // Activation is forced only when the focus is not already inside the dialog, so a focus
        // set in WM_INITDIALOG survives.
        if (!GetFocus() || !IsChild(dialog, GetFocus())) {
            SetActiveWindow(dialog);
        }
    }
    // answered is false only for ModalForScript, which skips this step.
    if (answered && drv::Active() && s && !s->ended) {
        // The answer is looked up by template id; a dialog from an indirect template has id 0.
        std::optional<drv::Answer> answer = drv::TakeAnswerFor(drv::Prompt::Dialog, templateId);
        bool applied = false;
        if (answer && !answer->cancel) {
            applied = dlg::detail::ApplyAnswer(dialog, templateId, *answer);
        }
        // Re-read after applying, since the answer may have ended or destroyed the dialog.
        s = StateOfDialog(dialog);
        // The dialog is cancelled when there is no answer, the answer is a cancel, it could not be
        // applied, or no script is running to finish it; a failure is recorded only in the last
        // case after a successful apply.
        if (s && !s->ended && (!answer || answer->cancel || !applied || !drv::ScriptRunning())) {
            // Nobody is there to end it: cancel, as its Cancel button would.
            if (applied && !drv::ScriptRunning()) {
                drv::detail::RecordFailure("dialog " + std::to_string(templateId) +
                                          " is still open after its scripted answer: cancelled");
            }
            // PressId goes through the dialog procedure like a real Cancel click; EndDialog
            // follows only if the procedure did not end the dialog itself.
            PressId(dialog, IDCANCEL);
            s = StateOfDialog(dialog);
            if (s && !s->ended) {
                EndDialog(dialog, IDCANCEL);
            }
        }
    }
    int quitCode = 0;
    // The loop stops as soon as the state is gone or marked ended; a WM_QUIT seen meanwhile is
    // reported back so it can be posted again after cleanup.
    bool quit = dlg::detail::RunModalLoop(
        dialog,
        [&] {
            DialogState* st = StateOfDialog(dialog);
            return !st || st->ended;
        },
        &quitCode);
    // If the state entry has been erased the dialog was destroyed without a result, which counts
    // as IDCANCEL.
    INT_PTR result = IDCANCEL;
    if ((s = StateOfDialog(dialog))) {
        result = s->ended ? s->result : IDCANCEL;
    }
    dlg::detail::CloseModal(dialog, owner, ownerWasEnabled, quit, quitCode);
    return result;
}

}  // namespace

INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR templateName, HWND owner, DLGPROC proc, LPARAM param) {
    HRSRC res = FindTemplate(instance, templateName);
    if (!res) {
        return -1;
    }
    return Modal(instance, LockResource(LoadResource(instance, res)), SizeofResource(instance, res), owner, proc, param,
                 IS_INTRESOURCE(templateName) ? (int)(UINT_PTR)templateName : 0);
}

INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialogTemplate, HWND owner, DLGPROC proc,
                                LPARAM param) {
    if (!dialogTemplate) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    return Modal(instance, dialogTemplate, 0, owner, proc, param, 0);
}

INT_PTR dlg::detail::ModalForScript(LPCDLGTEMPLATEW dialogTemplate, HWND owner, DLGPROC proc, LPARAM param) {
    return Modal(nullptr, dialogTemplate, 0, owner, proc, param, 0, false);
}

// Only marks the result; a modeless dialog is not hidden or destroyed here, and a modal one is
// destroyed later by CloseModal once its loop sees the mark. Returns FALSE for a window without
// dialog state.
BOOL EndDialog(HWND dialog, INT_PTR result) {
    DialogState* s = StateOfDialog(dialog);
    if (!s) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    s->ended = true;
    s->result = result;
    if (s->modal) {
        // The owner takes input again before the dialog goes, so that it is
        // the window activated in the dialog's place.
        if (HWND owner = s->disabledOwner) {
            s->disabledOwner = nullptr;
            EnableWindow(owner, TRUE);
        }
        ShowWindow(dialog, SW_HIDE);
        // The loop may be blocked in GetMessageW; this posted message makes it return so done() is
        // checked again.
        PostMessageW(dialog, WM_NULL, 0, 0);  // wakes the loop
    }
    return TRUE;
}

// Calls the dialog procedure first; a nonzero return means handled, and the value then comes from
// DWLP_MSGRESULT, which is cleared beforehand so a procedure that does not set it returns 0.
LRESULT DefDlgProcW(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto proc = (DLGPROC)GetWindowLongPtrW(dialog, DWLP_DLGPROC);
    SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 0);
    INT_PTR handled = proc ? proc(dialog, msg, wParam, lParam) : 0;
    if (handled) {
        // These messages return the procedure's own value directly rather than DWLP_MSGRESULT,
        // e.g. a brush handle for the colour messages.
        switch (msg) {
            case WM_CTLCOLORMSGBOX:
            case WM_CTLCOLOREDIT:
            case WM_CTLCOLORLISTBOX:
            case WM_CTLCOLORBTN:
            case WM_CTLCOLORDLG:
            case WM_CTLCOLORSCROLLBAR:
            case WM_CTLCOLORSTATIC:
            case WM_INITDIALOG:
            case 0x0039:  // WM_COMPAREITEM
            case 0x002E:  // WM_VKEYTOITEM
            case 0x002F:  // WM_CHARTOITEM
            case 0x0037:  // WM_QUERYDRAGICON
                return handled;
            default:
                return IsWindow(dialog) ? GetWindowLongPtrW(dialog, DWLP_MSGRESULT) : 0;
        }
    }
    // The procedure may have destroyed the dialog while handling the message.
    if (!IsWindow(dialog)) {
        return 0;
    }
    DialogState* s = StateOfDialog(dialog);
    switch (msg) {
        case WM_ERASEBKGND: {
            // Asking the dialog itself lets its procedure supply a background brush; without one
            // the 3D face colour is used. Returning 1 tells the caller the background is erased.
            HBRUSH brush = (HBRUSH)SendMessageW(dialog, WM_CTLCOLORDLG, wParam, (LPARAM)dialog);
            RECT rc;
            GetClientRect(dialog, &rc);
            FillRect((HDC)wParam, &rc, brush ? brush : GetSysColorBrush(COLOR_3DFACE));
            return 1;
        }
        case WM_CTLCOLORDLG:
            return (LRESULT)GetSysColorBrush(COLOR_3DFACE);
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC:
            return 0;  // the control's own colours
        // Closing acts as a Cancel press, so it ends the dialog only if the procedure handles
        // IDCANCEL.
        case WM_CLOSE:
            PressId(dialog, IDCANCEL);
            return 0;
        case WM_NEXTDLGCTL: {
            HWND to;
            // A nonzero low word of lParam means wParam is the control to focus; otherwise wParam
            // nonzero means the previous tab stop, zero the next.
            if (LOWORD(lParam)) {
                to = (HWND)wParam;
            } else {
                HWND focus = ChildOf(dialog, GetFocus());
                to = GetNextDlgTabItem(dialog, focus, wParam != 0);
            }
            FocusControl(dialog, to);
            return 0;
        }
        case DM_GETDEFID:
            // The high word DC_HASDEFID is what IsDialogMessageW checks before using the low word
            // as the id.
            return s && s->defId ? MAKELRESULT(s->defId, DC_HASDEFID) : 0;
        case DM_SETDEFID:
            if (s) {
                SetDefault(dialog, s, (int)wParam);
            }
            return TRUE;
        case DM_REPOSITION:
            return 0;
        case WM_GETFONT:
            return s ? (LRESULT)s->font : 0;
        case WM_SETFOCUS: {
            HWND to = s && s->lastFocus && IsChild(dialog, s->lastFocus) ? s->lastFocus
                                                                       : GetNextDlgTabItem(dialog, nullptr, FALSE);
            if (to) {
                SetFocus(to);
            }
            return 0;
        }
        case WM_ACTIVATE:
            // On deactivation the focused child is remembered; on activation it is restored,
            // falling back to the first tab stop if it is gone.
            if (LOWORD(wParam) == 0) {
                HWND focus = GetFocus();
                if (s && focus && IsChild(dialog, focus)) {
                    s->lastFocus = focus;
                }
            } else if (s) {
                HWND to = s->lastFocus && IsChild(dialog, s->lastFocus) ? s->lastFocus
                                                                        : GetNextDlgTabItem(dialog, nullptr, FALSE);
                if (to) {
                    SetFocus(to);
                }
            }
            return 0;
        case WM_NCDESTROY: {
            // Default handling runs first; the state and any font the template made are released
            // last, after which StateOfDialog returns null for this handle.
            LRESULT r = DefWindowProcW(dialog, msg, wParam, lParam);
            std::lock_guard<std::mutex> g(gLock);
            auto it = States().find(dialog);
            if (it != States().end()) {
                if (it->second.ownFont) {
                    DeleteObject(it->second.font);
                }
                States().erase(it);
            }
            return r;
        }
        default:
            return DefWindowProcW(dialog, msg, wParam, lParam);
    }
}

// Returns the next or previous child with WS_TABSTOP that is visible and enabled, wrapping around.
// With no tab stops at all, `control` comes back unchanged; a control not inside the dialog gives
// the first or last stop.
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
    std::vector<HWND> stops;
    for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        if ((GetWindowLongW(c, GWL_STYLE) & WS_TABSTOP) && Usable(c)) {
            stops.push_back(c);
        }
    }
    if (stops.empty()) {
        return control;
    }
    control = ChildOf(dialog, control);
    std::vector<HWND> all;
    for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        all.push_back(c);
    }
    auto at = std::find(all.begin(), all.end(), control);
    if (!control || at == all.end()) {
        return previous ? stops.back() : stops.front();
    }
    // Walks n steps from the control so the last step lands on the control itself: with 4 children
    // and i 0, previous visits 3, 2, 1 and then 0, and a sole tab stop returns itself.
    size_t n = all.size(), i = (size_t)(at - all.begin());
    for (size_t k = 1; k <= n; k++) {
        HWND c = all[previous ? (i + n - k) % n : (i + k) % n];
        if ((GetWindowLongW(c, GWL_STYLE) & WS_TABSTOP) && Usable(c)) {
            return c;
        }
    }
    return control;
}

// Moves within the control's WS_GROUP group, wrapping at its ends; unlike tab order, WS_TABSTOP is
// not required, only visible and enabled.
HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous) {
    control = ChildOf(dialog, control);
    if (!control) {
        return GetNextDlgTabItem(dialog, nullptr, previous);
    }
    // The group: from the WS_GROUP control at or before `control` to the
    // one before the next WS_GROUP control.
    std::vector<HWND> all;
    for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        all.push_back(c);
    }
    auto at = std::find(all.begin(), all.end(), control);
    if (at == all.end()) {
        return nullptr;
    }
    size_t i = (size_t)(at - all.begin());
    size_t start = i;
    // The first child counts as a group start even without WS_GROUP.
    while (start > 0 && !(GetWindowLongW(all[start], GWL_STYLE) & WS_GROUP)) {
        start--;
    }
    size_t end = i + 1;
    while (end < all.size() && !(GetWindowLongW(all[end], GWL_STYLE) & WS_GROUP)) {
        end++;
    }
    // end is exclusive. Example: start 2, end 5, i 4 moving forward gives (4 - 2 + 1) % 3 = 0, so
    // j wraps to 2.
    size_t n = end - start;
    for (size_t k = 1; k <= n; k++) {
        size_t j = start + (previous ? (i - start + n - k) % n : (i - start + k) % n);
        if (Usable(all[j])) {
            return all[j];
        }
    }
    return control;
}

// Handles keyboard navigation for any message aimed at the dialog or one of its descendants and
// dispatches every such message itself, so it returns TRUE for all of them and FALSE only for
// messages elsewhere.
BOOL IsDialogMessageW(HWND dialog, LPMSG msg) {
    if (!msg || !dialog || (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd))) {
        return FALSE;
    }
    if (msg->message == WM_KEYDOWN) {
        // The control sees the key message itself, so it can claim Tab, arrows, or every key via
        // DLGC_WANTALLKEYS.
        LRESULT code = SendMessageW(msg->hwnd, WM_GETDLGCODE, msg->wParam, (LPARAM)msg);
        bool all = (code & DLGC_WANTALLKEYS) != 0;
        switch (msg->wParam) {
            case VK_TAB:
                if (!(code & DLGC_WANTTAB) && !all) {
                    // Shift held means backwards; GetKeyState's high bit makes the value negative.
                    HWND to = GetNextDlgTabItem(dialog, GetFocus(), GetKeyState(VK_SHIFT) < 0);
                    FocusControl(dialog, to);
                    return TRUE;
                }
                break;
            case VK_LEFT:
            case VK_UP:
            case VK_RIGHT:
            case VK_DOWN:
                if (!(code & DLGC_WANTARROWS) && !all) {
                    bool back = msg->wParam == VK_LEFT || msg->wParam == VK_UP;
                    HWND to = GetNextDlgGroupItem(dialog, GetFocus(), back);
                    // Staying on the same control does nothing; a radio button reached by arrows
                    // is also checked through a click.
                    if (to && to != ChildOf(dialog, GetFocus())) {
                        FocusControl(dialog, to);
                        if (SendMessageW(to, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON) {
                            SendMessageW(to, BM_CLICK, 0, 0);
                        }
                    }
                    return TRUE;
                }
                break;
            case VK_RETURN:
                if (!all) {
                    // A focused, enabled push button answers Enter with its own id; otherwise the
                    // dialog's default id, or IDOK if none is set.
                    HWND focus = ChildOf(dialog, GetFocus());
                    LRESULT fcode = focus ? SendMessageW(focus, WM_GETDLGCODE, 0, 0) : 0;
                    if (focus && (fcode & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) && IsWindowEnabled(focus)) {
                        PressId(dialog, GetDlgCtrlID(focus));
                    } else {
                        LRESULT def = SendMessageW(dialog, DM_GETDEFID, 0, 0);
                        PressId(dialog, HIWORD(def) == DC_HASDEFID ? LOWORD(def) : IDOK);
                    }
                    return TRUE;
                }
                break;
            case VK_ESCAPE:
                if (!all) {
                    PressId(dialog, IDCANCEL);
                    return TRUE;
                }
                break;
            default:
                break;
        }
    } else if (msg->message == WM_CHAR) {
        LRESULT code = SendMessageW(msg->hwnd, WM_GETDLGCODE, msg->wParam, (LPARAM)msg);
        bool all = (code & DLGC_WANTALLKEYS) != 0;
        // Escape is 0x1B; the WM_CHAR that follows Tab, Enter or Escape is dropped because the
        // key-down already acted.
        if ((msg->wParam == L'\t' && !(code & DLGC_WANTTAB) && !all) ||
            ((msg->wParam == L'\r' || msg->wParam == 0x1B) && !all)) {
            return TRUE;  // its key did the work
        }
        // A control that takes no characters (a button, a list without
        // typing) lets a plain letter work as a mnemonic. Space belongs to
        // the focused button's own press.
        if (!(code & DLGC_WANTCHARS) && !all && msg->wParam > L' ' && msg->wParam != 0x7F &&
            DialogMnemonic(dialog, (wchar_t)msg->wParam)) {
            return TRUE;
        }
    } else if (msg->message == WM_SYSCHAR) {
        // Alt and a letter; without a matching control it goes on to the
        // default procedure (the menu key).
        if (msg->wParam > L' ' && DialogMnemonic(dialog, (wchar_t)msg->wParam)) {
            return TRUE;
        }
    }
    // Anything not consumed above goes to its target window as usual.
    TranslateMessage(msg);
    DispatchMessageW(msg);
    return TRUE;
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
    HWND c = GetDlgItem(dialog, id);
    return c ? SetWindowTextW(c, text) : FALSE;
}

// When the id is missing, a usable buffer is still set to the empty string so callers do not read
// stale text.
UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR text, int size) {
    HWND c = GetDlgItem(dialog, id);
    if (!c) {
        if (text && size > 0) {
            text[0] = 0;
        }
        return 0;
    }
    return (UINT)GetWindowTextW(c, text, size);
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
    // With isSigned the bits are read as an int: 0xFFFFFFFF prints as "-1", without it as
    // "4294967295".
    std::wstring s = isSigned ? std::to_wstring((int)value) : std::to_wstring(value);
    return SetDlgItemTextW(dialog, id, s.c_str());
}

// Accepts optional spaces or tabs around an optional sign (only when isSigned) and at least one
// decimal digit; anything else, or a value out of range, returns 0 with *ok FALSE.
UINT GetDlgItemInt(HWND dialog, int id, BOOL* ok, BOOL isSigned) {
    if (ok) {
        *ok = FALSE;
    }
    HWND c = GetDlgItem(dialog, id);
    if (!c) {
        return 0;
    }
    std::wstring s = WindowText(c);
    size_t i = 0;
    while (i < s.size() && (s[i] == L' ' || s[i] == L'\t')) {
        i++;
    }
    bool negative = false;
    if (i < s.size() && (s[i] == L'-' || s[i] == L'+') && isSigned) {
        negative = s[i] == L'-';
        i++;
    }
    size_t digits = i;
    unsigned long long v = 0;
    while (i < s.size() && s[i] >= L'0' && s[i] <= L'9') {
        v = v * 10 + (unsigned)(s[i] - L'0');
        // Checked per digit so v never grows past what one more digit beyond 32 bits can produce.
        if (v > 0xFFFFFFFFull) {
            return 0;
        }
        i++;
    }
    if (i == digits) {
        return 0;
    }
    while (i < s.size() && (s[i] == L' ' || s[i] == L'\t')) {
        i++;
    }
    if (i != s.size()) {
        return 0;
    }
    if (isSigned) {
        // Example: "-5" gives v 5 and sv -5, returned as 0xFFFFFFFB; "-2147483648" is still in
        // range.
        long long sv = negative ? -(long long)v : (long long)v;
        if (sv < INT32_MIN || sv > INT32_MAX) {
            return 0;
        }
        if (ok) {
            *ok = TRUE;
        }
        return (UINT)(int)sv;
    }
    if (ok) {
        *ok = TRUE;
    }
    return (UINT)v;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
    HWND c = GetDlgItem(dialog, id);
    if (!c) {
        return FALSE;
    }
    SendMessageW(c, BM_SETCHECK, check, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
    HWND c = GetDlgItem(dialog, id);
    return c ? (UINT)SendMessageW(c, BM_GETCHECK, 0, 0) : 0;
}

// Every existing id from firstId to lastId is set, checked only for checkId; returns TRUE if any
// existed, so an empty or reversed range returns FALSE.
BOOL CheckRadioButton(HWND dialog, int firstId, int lastId, int checkId) {
    bool any = false;
    for (int id = firstId; id <= lastId; id++) {
        if (HWND c = GetDlgItem(dialog, id)) {
            SendMessageW(c, BM_SETCHECK, id == checkId ? BST_CHECKED : BST_UNCHECKED, 0);
            any = true;
        }
    }
    return any;
}

LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT msg, WPARAM wParam, LPARAM lParam) {
    HWND c = GetDlgItem(dialog, id);
    return c ? SendMessageW(c, msg, wParam, lParam) : 0;
}

// Uses the base units saved at creation, the same scale the template items were laid out with.
BOOL MapDialogRect(HWND dialog, RECT* rect) {
    DialogState* s = StateOfDialog(dialog);
    if (!s || !rect) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    rect->left = MulDiv(rect->left, s->baseX, 4);
    rect->right = MulDiv(rect->right, s->baseX, 4);
    rect->top = MulDiv(rect->top, s->baseY, 8);
    rect->bottom = MulDiv(rect->bottom, s->baseY, 8);
    return TRUE;
}

namespace dlg::detail {

int TemplateIdOf(HWND dialog) {
    DialogState* s = StateOfDialog(dialog);
    return s ? s->templateId : 0;
}

// Does nothing for a window without dialog state.
void SetTemplateId(HWND dialog, int templateId) {
    if (DialogState* s = StateOfDialog(dialog)) {
        s->templateId = templateId;
    }
}

// Template writer

TemplateWriter::TemplateWriter(DWORD style, DWORD exStyle, int x, int y, int cx, int cy, std::wstring_view caption,
                               int pointSize, std::wstring_view face) {
    // Writes the extended header in the order Parse reads it: version 1, signature 0xFFFF, help
    // id, exStyle, then style with DS_SETFONT forced so the font block below is expected.
    U16(1);
    U16(0xFFFF);
    U32(0);
    U32(exStyle);
    U32(style | DS_SETFONT);
    // At byte offset 2 + 2 + 4 + 4 + 4 = 16, where Get patches in the item count.
    U16(0);  // count, filled in by Get
    U16((WORD)x);
    U16((WORD)y);
    U16((WORD)cx);
    U16((WORD)cy);
    // A zero word in place of a menu or class is an empty text, meaning no menu and the default
    // dialog class.
    U16(0);  // no menu
    U16(0);  // the dialog class
    Text(caption);
    U16((WORD)pointSize);
    U16(FW_NORMAL);
    // Italic 0 and the charset, one byte each, then the face name.
    bytes_.push_back(0);
    bytes_.push_back(DEFAULT_CHARSET);
    Text(face);
}

void TemplateWriter::Add(std::wstring_view cls, std::wstring_view text, int id, DWORD style, int x, int y, int cx,
                         int cy, DWORD exStyle) {
    // Items are aligned from the start of bytes_, which is where Parse measures its alignment
    // from.
    Align4();
    U32(0);
    U32(exStyle);
    // Every item is created as a visible child whatever style is passed in.
    U32(style | WS_CHILD | WS_VISIBLE);
    U16((WORD)x);
    U16((WORD)y);
    U16((WORD)cx);
    U16((WORD)cy);
    U32((DWORD)id);
    // The class is always written as text, never as an ordinal; an empty cls becomes an empty
    // text, which leaves the parsed item without a class so it is not created.
    Text(cls);
    Text(text);
    // Zero bytes of creation data.
    U16(0);
    count_++;
}

// Can be called again after further Add calls; each call patches the count and copies the bytes
// into aligned_, which the returned pointer refers to until the next call.
LPCDLGTEMPLATEW TemplateWriter::Get() {
    WORD n = count_;
    std::memcpy(&bytes_[16], &n, 2);
    // The element count rounds up to whole 4-byte units: 37 bytes give 10 elements.
    aligned_.assign((bytes_.size() + 3) / 4, 0);
    std::memcpy(aligned_.data(), bytes_.data(), bytes_.size());
    return reinterpret_cast<LPCDLGTEMPLATEW>(aligned_.data());
}

// Low byte first, the order Parse reads back.
void TemplateWriter::U16(WORD v) {
    bytes_.push_back((BYTE)(v & 0xFF));
    bytes_.push_back((BYTE)(v >> 8));
}

void TemplateWriter::U32(DWORD v) {
    U16((WORD)(v & 0xFFFF));
    U16((WORD)(v >> 16));
}

// Code points above 0xFFFF become surrogate pairs, the reverse of Reader::Widen: 0x1F600 becomes
// D83D DE00. A terminating zero always follows.
void TemplateWriter::Text(std::wstring_view s) {
    for (wchar_t c : s) {
        uint32_t cp = (uint32_t)c;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            U16((WORD)(0xD800 + (cp >> 10)));
            U16((WORD)(0xDC00 + (cp & 0x3FF)));
        } else {
            U16((WORD)cp);
        }
    }
    U16(0);
}

void TemplateWriter::Align4() {
    while (bytes_.size() % 4) {
        bytes_.push_back(0);
    }
}

}  // namespace dlg::detail

// Pumps messages until done() reports the dialog ended or the window is gone. Returns true after
// WM_QUIT, with its exit code in *quitCode, and false otherwise, including when GetMessageW fails.
bool dlg::detail::RunModalLoop(HWND dialog, const std::function<bool()>& done, int* quitCode) {
    MSG msg;
    while (!done() && IsWindow(dialog)) {
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            *quitCode = (int)msg.wParam;
            return true;
        }
        if (got < 0) {
            break;
        }
        // IsDialogMessageW dispatches everything aimed at the dialog; only messages for other
        // windows fall through to the normal translate and dispatch here.
        if (!IsDialogMessageW(dialog, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    return false;
}

// Re-enables the owner, hands activation back to it, destroys the dialog and, if the loop saw
// WM_QUIT, posts it again so the enclosing loop stops too.
void dlg::detail::CloseModal(HWND dialog, HWND owner, bool ownerWasEnabled, bool quit, int quitCode) {
    if (ownerWasEnabled) {
        EnableWindow(owner, TRUE);
    }
    if (IsWindow(dialog)) {
        HWND active = GetActiveWindow();
        // Activation moves to the owner only if the dialog, the owner or nothing is active, so it
        // is not taken from some other window.
        if (owner && IsWindow(owner) && (active == dialog || active == owner || !active)) {
            SetActiveWindow(owner);
            // On a display the owner takes the keyboard focus back too.
            if (wm::Presenter* p = wm::PresenterOf(owner)) {
                p->Raise();
            }
        }
        DestroyWindow(dialog);
    }
    if (quit) {
        PostQuitMessage(quitCode);
    }
}
