// The edit control: single-line (also password and digits-only) and simple
// multi-line text, selection, the clipboard messages, undo, and the
// EN_UPDATE / EN_CHANGE notifications.
//
// The text lives in buffers that are zeroed before they are given back, on
// every growth, replacement and at destruction: a password typed into an
// edit must not linger in freed memory.
#include "ctl_common.h"

#include "win/clipboard.h"
#include "win/heap.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwctype>

namespace ctl {

namespace {
std::atomic<ReleasedBufferObserver> gObserver{nullptr};
}

// Each text buffer is passed to the observer after it is zeroed and before it is freed, along with
// its full byte size including the terminator slot. Passing null stops the calls.
void SetReleasedBufferObserver(ReleasedBufferObserver observer) {
    gObserver = observer;
}

}  // namespace ctl

namespace ctl::detail {

namespace {

// The writes go through a volatile pointer so the compiler cannot drop them as dead stores just
// before the memory is freed.
void Wipe(void* p, size_t bytes) {
    volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
    for (size_t i = 0; i < bytes; i++) {
        v[i] = 0;
    }
}

// Text storage that zeroes what it lets go of.
class SecureText {
public:
    SecureText() = default;
    SecureText(const SecureText&) = delete;
    SecureText& operator=(const SecureText&) = delete;
    // Destruction goes through Release, so the last buffer is zeroed and reported like every
    // earlier one.
    ~SecureText() { Release(); }

    size_t size() const { return len_; }
    // Before the first Assign or Replace there is no buffer, and the empty literal gives callers
    // such as WM_GETTEXT and Copy a valid pointer to read.
    const wchar_t* data() const { return buf_ ? buf_ : L""; }
    // Unchecked: valid only while a buffer exists and i is below size().
    wchar_t operator[](size_t i) const { return buf_[i]; }
    std::wstring_view view() const { return {data(), len_}; }

    // Reserve may first move the text to a larger buffer. When the new text is shorter, the
    // characters between the new and old length are zeroed, so nothing of the longer text stays
    // behind the terminator.
    void Assign(std::wstring_view s) {
        Reserve(s.size());
        if (!s.empty()) {
            std::memmove(buf_, s.data(), s.size() * sizeof(wchar_t));
        }
        if (len_ > s.size()) {
            Wipe(buf_ + s.size(), (len_ - s.size()) * sizeof(wchar_t));
        }
        len_ = s.size();
        buf_[len_] = 0;
    }
    // pos and count must lie within the current text; nothing here checks them. Example: "abcdef"
    // with pos 2, count 2 and "X" gives newLen 5. The tail "ef" moves from index 4 to 3, X goes to
    // 2, and index 5 is wiped and terminated, leaving "abXef".
    void Replace(size_t pos, size_t count, std::wstring_view s) {
        size_t newLen = len_ - count + s.size();
        Reserve(newLen);
        // The tail moves before the new text is written, so a longer insertion does not overwrite
        // characters that still have to move; memmove copes with the overlap in either direction.
        std::memmove(buf_ + pos + s.size(), buf_ + pos + count, (len_ - pos - count) * sizeof(wchar_t));
        if (!s.empty()) {
            std::memmove(buf_ + pos, s.data(), s.size() * sizeof(wchar_t));
        }
        if (len_ > newLen) {
            Wipe(buf_ + newLen, (len_ - newLen) * sizeof(wchar_t));
        }
        len_ = newLen;
        buf_[len_] = 0;
    }
    // Exchanges the buffers without copying any text, which is how Undo turns the current and
    // saved text around.
    void Swap(SecureText& other) {
        std::swap(buf_, other.buf_);
        std::swap(len_, other.len_);
        std::swap(cap_, other.cap_);
    }
    // The whole capacity plus the terminator is zeroed, not just len_, since an earlier and longer
    // text may have used the spare part.
    void Release() {
        if (buf_) {
            Wipe(buf_, (cap_ + 1) * sizeof(wchar_t));
            if (ReleasedBufferObserver o = gObserver.load()) {
                o(buf_, (cap_ + 1) * sizeof(wchar_t));
            }
            std::free(buf_);
        }
        buf_ = nullptr;
        len_ = cap_ = 0;
    }

private:
    // Capacity at least doubles and is never below 15 characters plus the terminator. Example: an
    // empty object asked for 3 gets 15; one with capacity 15 asked for 20 gets max(20, 30) = 30,
    // an allocation of 31 wide characters.
    void Reserve(size_t n) {
        if (buf_ && n <= cap_) {
            return;
        }
        size_t cap = std::max<size_t>(n, cap_ * 2);
        cap = std::max<size_t>(cap, 15);
        // calloc zeroes the new block, so spare capacity starts clean. An allocation failure ends
        // the process instead of dropping text.
        auto* fresh = static_cast<wchar_t*>(std::calloc(cap + 1, sizeof(wchar_t)));
        if (!fresh) {
            std::abort();
        }
        if (buf_) {
            // Copies the text with its terminator; the old buffer is then zeroed, reported and
            // freed through Release.
            std::memcpy(fresh, buf_, (len_ + 1) * sizeof(wchar_t));
        }
        // Release resets len_ to zero, so the length is saved around the call and put back
        // afterwards.
        size_t keep = len_;
        Release();
        buf_ = fresh;
        cap_ = cap;
        len_ = keep;
    }

    wchar_t* buf_ = nullptr;
    size_t len_ = 0;
    size_t cap_ = 0;
};

// Per-window state, created on WM_NCCREATE and deleted on WM_NCDESTROY; anchor, caret and limit
// count characters of text.
struct Edit {
    SecureText text;
    // Holds the whole text as it stood before the last undoable change, in the same zeroing
    // storage as the text.
    SecureText undo;
    bool canUndo = false;
    size_t anchor = 0;  // selection: anchor and caret
    size_t caret = 0;
    // The cap used again whenever EM_LIMITTEXT is given zero. It bounds only ReplaceSelection, not
    // WM_SETTEXT.
    size_t limit = 0x7FFFFFFE;
    bool modified = false;
    bool focus = false;
    bool tracking = false;
    // Drawn once per character in a single-line password edit; a zero here makes Shown draw '*'.
    WCHAR passwordChar = 0x25CF;
    HFONT font = nullptr;
    int scroll = 0;        // pixels scrolled to the left (single line)
    // Used in place of the inset client rectangle only while formatSet is true, that is after
    // EM_SETRECT or EM_SETRECTNP with a rectangle.
    RECT format{};         // formatting rectangle
    bool formatSet = false;
};

DWORD Style(HWND hwnd) {
    return (DWORD)GetWindowLongW(hwnd, GWL_STYLE);
}

// The selection runs from the smaller to the larger of anchor and caret, so the caret may lie
// before the anchor.
size_t SelStart(const Edit* e) {
    return std::min(e->anchor, e->caret);
}
size_t SelEnd(const Edit* e) {
    return std::max(e->anchor, e->caret);
}

RECT FormatRect(HWND hwnd, Edit* e) {
    // Without a rectangle from EM_SETRECT, the client area is used, inset by 2 pixels on the left
    // and right and 1 at the top and bottom.
    if (e->formatSet) {
        return e->format;
    }
    RECT rc;
    GetClientRect(hwnd, &rc);
    InflateRect(&rc, -2, -1);
    return rc;
}

// What is drawn: the text, or the password characters.
std::wstring Shown(HWND hwnd, const Edit* e) {
    // Masking applies only to single-line edits; a multi-line edit with ES_PASSWORD shows its real
    // text.
    if ((Style(hwnd) & ES_PASSWORD) && !(Style(hwnd) & ES_MULTILINE)) {
        return std::wstring(e->text.size(), e->passwordChar ? e->passwordChar : L'*');
    }
    return std::wstring(e->text.view());
}

// Returns the pixel width of the first n characters of s; for n 0 it returns zero without calling
// GDI.
int TextWidth(HDC dc, const std::wstring& s, size_t n) {
    SIZE sz{};
    if (n) {
        GetTextExtentPoint32W(dc, s.c_str(), (int)n, &sz);
    }
    return sz.cx;
}

// Returns a window DC with the edit's font, or the default one, selected. The caller must select
// *old back and release the DC.
HDC MeasureDC(HWND hwnd, Edit* e, HGDIOBJ* old) {
    HDC dc = GetDC(hwnd);
    *old = SelectObject(dc, e->font ? e->font : DefaultFont());
    return dc;
}

// Scrolls so that the caret is inside the formatting rectangle.
void ScrollToCaret(HWND hwnd, Edit* e) {
    // Multi-line edits do not scroll sideways, because Paint wraps their text with DrawTextW.
    if (Style(hwnd) & ES_MULTILINE) {
        return;
    }
    HGDIOBJ old;
    HDC dc = MeasureDC(hwnd, e, &old);
    std::wstring shown = Shown(hwnd, e);
    // The caret's pixel offset from the start of the text, measured on the drawn string, so
    // password characters are what count.
    int x = TextWidth(dc, shown, e->caret);
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    RECT fr = FormatRect(hwnd, e);
    int width = std::max(1, (int)(fr.right - fr.left) - 1);
    // The view scrolls a quarter width past the edge so the caret does not sit on it. Example:
    // width 100, scroll 0, caret at 130 gives scroll 55, drawing the caret 75 pixels in. Moving
    // the caret back to 40 then gives scroll max(0, 15) = 15.
    if (x - e->scroll > width) {
        e->scroll = x - width + width / 4;
    } else if (x < e->scroll) {
        e->scroll = std::max(0, x - width / 4);
    }
}

// Every text change ends here: scroll to the caret, repaint, then EN_UPDATE followed by EN_CHANGE
// when notify is set.
void Changed(HWND hwnd, Edit* e, bool notify) {
    ScrollToCaret(hwnd, e);
    InvalidateRect(hwnd, nullptr, TRUE);
    if (notify) {
        Notify(hwnd, EN_UPDATE);
        Notify(hwnd, EN_CHANGE);
    }
    (void)e;
}

void SaveUndo(Edit* e) {
    // The whole text is copied, so one level of undo is kept and it is overwritten at each
    // undoable change.
    e->undo.Assign(e->text.view());
    e->canUndo = true;
}

// Replaces the selection with `s` as typing or pasting does: the limit,
// digits-only and case styles apply. False when nothing could go in.
bool ReplaceSelection(HWND hwnd, Edit* e, std::wstring_view in, bool user, bool undoable) {
    // user marks typed or pasted input, for which the digits-only check applies; undoable saves
    // the old text before the change.
    DWORD style = Style(hwnd);
    // Works on a local copy, since it may be cut at a line break, mapped to one case or truncated
    // to the limit.
    std::wstring s(in);
    if (!(style & ES_MULTILINE)) {
        // A single line ends at the first line break.
        size_t br = s.find_first_of(L"\r\n");
        if (br != std::wstring::npos) {
            s.resize(br);
        }
    }
    // Only user input is checked, and a single non-digit rejects the whole string instead of
    // filtering it out.
    if (user && (style & ES_NUMBER)) {
        for (wchar_t c : s) {
            if (c < L'0' || c > L'9') {
                return false;
            }
        }
    }
    if (style & ES_UPPERCASE) {
        for (wchar_t& c : s) {
            c = (wchar_t)std::towupper((wint_t)c);
        }
    } else if (style & ES_LOWERCASE) {
        for (wchar_t& c : s) {
            c = (wchar_t)std::towlower((wint_t)c);
        }
    }
    size_t start = SelStart(e), end = SelEnd(e);
    // room is how many characters fit once the selection is gone. Example: limit 10 and 8
    // characters with 2 selected leave 6, so room is 4. If the text already exceeds the limit, min
    // makes room 0.
    size_t room = e->limit - std::min(e->limit, e->text.size() - (end - start));
    bool cut = false;
    if (s.size() > room) {
        s.resize(room);
        cut = true;
    }
    // With nothing to insert and nothing selected to delete, nothing changes: no undo save and no
    // change notifications, only EN_MAXTEXT when truncation emptied the input.
    if (s.empty() && start == end) {
        if (cut) {
            Notify(hwnd, EN_MAXTEXT);
        }
        return false;
    }
    if (undoable) {
        SaveUndo(e);
    }
    // Undo was saved before this, so it holds the text as it was before the change.
    e->text.Replace(start, end - start, s);
    // The caret, with an empty selection, lands just after the inserted text.
    e->anchor = e->caret = start + s.size();
    e->modified = true;
    Changed(hwnd, e, true);
    // EN_MAXTEXT follows EN_CHANGE and reports the part of the input that was dropped.
    if (cut) {
        Notify(hwnd, EN_MAXTEXT);
    }
    // The copy of the inserted text goes as the selection's did.
    std::fill(s.begin(), s.end(), L'\0');
    return true;
}

void SetSel(HWND hwnd, Edit* e, long start, long end) {
    // start and end come sign-extended from EM_SETSEL. An end below zero means the end of the
    // text, and both are clamped to the length, so (0, -1) selects everything.
    size_t n = e->text.size();
    if (start < 0) {
        // (-1, x) removes the selection, leaving the caret where it is.
        e->anchor = e->caret;
    } else {
        size_t s = std::min((size_t)start, n);
        // A start greater than end leaves the caret before the anchor, and SelStart and SelEnd
        // still order the range.
        size_t t = end < 0 ? n : std::min((size_t)end, n);
        e->anchor = s;
        e->caret = t;
    }
    // Only the caret moved, so there is a repaint but no EN_CHANGE.
    ScrollToCaret(hwnd, e);
    InvalidateRect(hwnd, nullptr, TRUE);
}

bool IsPassword(HWND hwnd) {
    return (Style(hwnd) & ES_PASSWORD) != 0;
}

void Copy(HWND hwnd, Edit* e) {
    // A password edit never gives its text away.
    if (IsPassword(hwnd) || SelStart(e) == SelEnd(e) || !OpenClipboard(hwnd)) {
        return;
    }
    size_t n = SelEnd(e) - SelStart(e);
    // Room for the selection plus the terminator that CF_UNICODETEXT text needs.
    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, (n + 1) * sizeof(wchar_t));
    if (mem) {
        auto* p = static_cast<wchar_t*>(GlobalLock(mem));
        std::memcpy(p, e->text.data() + SelStart(e), n * sizeof(wchar_t));
        p[n] = 0;
        GlobalUnlock(mem);
        // The clipboard is emptied only once the data is ready; after SetClipboardData the memory
        // belongs to the clipboard.
        EmptyClipboard();
        SetClipboardData(CF_UNICODETEXT, mem);
    }
    CloseClipboard();
}

void Paste(HWND hwnd, Edit* e) {
    if ((Style(hwnd) & ES_READONLY) || !OpenClipboard(hwnd)) {
        return;
    }
    std::wstring text;
    if (HANDLE mem = GetClipboardData(CF_UNICODETEXT)) {
        if (auto* p = static_cast<const wchar_t*>(GlobalLock(mem))) {
            // The text is copied out before the clipboard closes, since the locked pointer is good
            // only until then.
            text = p;
            GlobalUnlock(mem);
        }
    }
    CloseClipboard();
    // Pasting counts as user input, so the line-break cut, digits-only check, case mapping and
    // limit all apply. A rejected paste beeps.
    if (!text.empty() && !ReplaceSelection(hwnd, e, text, true, true)) {
        MessageBeep(0);
    }
}

void Undo(HWND hwnd, Edit* e) {
    if (!e->canUndo) {
        return;
    }
    // The saved and current text change places, so a second undo brings back what the first one
    // removed.
    e->text.Swap(e->undo);
    // The restored text ends up selected whole.
    e->anchor = 0;
    e->caret = e->text.size();
    e->modified = true;
    Changed(hwnd, e, true);
}

// The character position nearest to a client x (single line).
size_t HitTest(HWND hwnd, Edit* e, int x) {
    HGDIOBJ old;
    HDC dc = MeasureDC(hwnd, e, &old);
    std::wstring shown = Shown(hwnd, e);
    RECT fr = FormatRect(hwnd, e);
    // The x within the text itself, with the formatting rectangle's left edge and the horizontal
    // scroll taken out.
    int target = x - fr.left + e->scroll;
    size_t best = 0;
    int prev = 0;
    // Stops at the first prefix whose midpoint with the previous prefix lies right of the target.
    // Example: prefixes 8 and 16 pixels wide with target 5: midpoint 4 is passed, so best is 1;
    // midpoint 12 is not, so 1 is returned.
    for (size_t i = 1; i <= shown.size(); i++) {
        int w = TextWidth(dc, shown, i);
        if (target < (prev + w) / 2) {
            break;
        }
        best = i;
        prev = w;
    }
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    return best;
}

void Paint(HWND hwnd, Edit* e) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT rc;
    GetClientRect(hwnd, &rc);
    DWORD style = Style(hwnd);
    // Read-only and disabled edits ask the parent for static colours instead of edit colours.
    bool plain = IsWindowEnabled(hwnd) && !(style & ES_READONLY);
    HBRUSH bg = ControlColor(hwnd, dc, plain ? WM_CTLCOLOREDIT : WM_CTLCOLORSTATIC);
    FillRect(dc, &rc, bg);
    HGDIOBJ oldFont = SelectObject(dc, e->font ? e->font : DefaultFont());
    SetBkMode(dc, TRANSPARENT);
    RECT fr = FormatRect(hwnd, e);
    std::wstring shown = Shown(hwnd, e);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    if (style & ES_MULTILINE) {
        // Multi-line text is drawn wrapped only; no selection highlight or caret is drawn for it
        // here.
        DrawTextW(dc, shown.c_str(), (int)shown.size(), &fr, DT_LEFT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
    } else {
        int total = TextWidth(dc, shown, shown.size());
        int width = fr.right - fr.left;
        int x0 = fr.left - e->scroll;
        // Right and centre alignment apply only while the whole text fits. Longer text is placed
        // by the scroll offset like left-aligned text.
        if ((style & ES_RIGHT) && total < width) {
            x0 = fr.right - total - 1;
        } else if ((style & ES_CENTER) && total < width) {
            x0 = fr.left + (width - total) / 2;
        }
        // The single line is centred vertically in the formatting rectangle, never above its top.
        int y = fr.top + std::max(0, (int)((fr.bottom - fr.top) - tm.tmHeight) / 2);
        // A rectangle more than 6 pixels taller than a line puts the text near the top instead of
        // centring it.
        if (!(style & ES_MULTILINE) && fr.bottom - fr.top > tm.tmHeight + 6) {
            y = fr.top + 1;
        }
        // Clipping to the formatting rectangle keeps scrolled text inside its inset.
        HRGN clip = CreateRectRgn(fr.left, fr.top, fr.right, fr.bottom);
        SelectClipRgn(dc, clip);
        TextOutW(dc, x0, y, shown.c_str(), (int)shown.size());
        size_t s = SelStart(e), t = SelEnd(e);
        // The selection shows only while the edit has focus, unless ES_NOHIDESEL keeps it visible.
        if (s != t && (e->focus || (style & ES_NOHIDESEL))) {
            int a = TextWidth(dc, shown, s), b = TextWidth(dc, shown, t);
            RECT sel{x0 + a, y, x0 + b, y + tm.tmHeight};
            FillRect(dc, &sel, GetSysColorBrush(COLOR_HIGHLIGHT));
            COLORREF oldColor = SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
            // The selected part is drawn again at the same x in highlight colours, over the
            // highlight fill.
            TextOutW(dc, x0 + a, y, shown.c_str() + s, (int)(t - s));
            SetTextColor(dc, oldColor);
        }
        if (e->focus) {
            // The caret is a one-pixel bar at the caret's text offset.
            int cx = x0 + TextWidth(dc, shown, e->caret);
            RECT caret{cx, y, cx + 1, y + tm.tmHeight};
            FillRect(dc, &caret, GetSysColorBrush(COLOR_WINDOWTEXT));
        }
        SelectClipRgn(dc, nullptr);
        DeleteObject(clip);
    }
    // The drawn copy, which may be the real text, is zeroed before the string frees it.
    std::fill(shown.begin(), shown.end(), L'\0');
    SelectObject(dc, oldFont);
    EndPaint(hwnd, &ps);
    DrawFrame(hwnd);
}

// extend keeps the anchor so the selection grows; otherwise the selection collapses onto the
// caret.
void MoveCaret(HWND hwnd, Edit* e, size_t to, bool extend) {
    e->caret = to;
    if (!extend) {
        e->anchor = to;
    }
    ScrollToCaret(hwnd, e);
    InvalidateRect(hwnd, nullptr, TRUE);
}

void KeyDown(HWND hwnd, Edit* e, WPARAM vk) {
    // GetKeyState sets the high bit, which makes the value negative, while the key is down.
    bool shift = GetKeyState(VK_SHIFT) < 0;
    bool ctrl = GetKeyState(VK_CONTROL) < 0;
    size_t n = e->text.size();
    switch (vk) {
        case VK_LEFT:
            // With a selection, plain Left collapses to its start and Right to its end without
            // moving further.
            if (!shift && SelStart(e) != SelEnd(e)) {
                MoveCaret(hwnd, e, SelStart(e), false);
            } else {
                // Stops at 0 so the unsigned caret cannot wrap around.
                MoveCaret(hwnd, e, e->caret ? e->caret - 1 : 0, shift);
            }
            break;
        case VK_RIGHT:
            if (!shift && SelStart(e) != SelEnd(e)) {
                MoveCaret(hwnd, e, SelEnd(e), false);
            } else {
                MoveCaret(hwnd, e, std::min(n, e->caret + 1), shift);
            }
            break;
        case VK_HOME:
            MoveCaret(hwnd, e, 0, shift);
            break;
        case VK_END:
            MoveCaret(hwnd, e, n, shift);
            break;
        case VK_DELETE:
            if (Style(hwnd) & ES_READONLY) {
                break;
            }
            // Shift+Delete cuts, and Ctrl+Insert and Shift+Insert copy and paste, all through
            // messages so their handlers' checks apply.
            if (shift) {
                SendMessageW(hwnd, WM_CUT, 0, 0);
            } else {
                // With no selection, the character right of the caret is selected and then
                // deleted. At the end of the text the range stays empty and ReplaceSelection
                // changes nothing.
                if (SelStart(e) == SelEnd(e) && e->caret < n) {
                    e->anchor = e->caret + 1;
                }
                ReplaceSelection(hwnd, e, L"", false, true);
            }
            break;
        case VK_INSERT:
            if (ctrl) {
                SendMessageW(hwnd, WM_COPY, 0, 0);
            } else if (shift) {
                SendMessageW(hwnd, WM_PASTE, 0, 0);
            }
            break;
        default:
            break;
    }
}

void Char(HWND hwnd, Edit* e, wchar_t c) {
    DWORD style = Style(hwnd);
    // Ctrl+letter characters are handled before the read-only test, so select-all and copy work in
    // read-only edits; the paste and cut handlers check read-only themselves.
    switch (c) {
        case 0x01:  // Ctrl+A
            SetSel(hwnd, e, 0, -1);
            return;
        case 0x03:  // Ctrl+C
            SendMessageW(hwnd, WM_COPY, 0, 0);
            return;
        case 0x16:  // Ctrl+V
            SendMessageW(hwnd, WM_PASTE, 0, 0);
            return;
        case 0x18:  // Ctrl+X
            SendMessageW(hwnd, WM_CUT, 0, 0);
            return;
        case 0x1A:  // Ctrl+Z
            SendMessageW(hwnd, WM_UNDO, 0, 0);
            return;
        default:
            break;
    }
    if (style & ES_READONLY) {
        MessageBeep(0);
        return;
    }
    if (c == L'\b') {
        // With no selection, the character before the caret is selected and deleted; at the start
        // of the text nothing happens.
        if (SelStart(e) == SelEnd(e)) {
            if (e->caret == 0) {
                return;
            }
            e->anchor = e->caret - 1;
        }
        ReplaceSelection(hwnd, e, L"", false, true);
        return;
    }
    // Enter inserts CR LF in multi-line edits and is dropped in single-line ones.
    if (c == L'\r' || c == L'\n') {
        if (style & ES_MULTILINE) {
            ReplaceSelection(hwnd, e, L"\r\n", true, true);
        }
        return;
    }
    // Other control characters are dropped, and tab goes in only in multi-line edits.
    if (c < 0x20 && c != L'\t') {
        return;
    }
    if (c == L'\t' && !(style & ES_MULTILINE)) {
        return;
    }
    wchar_t one[2] = {c, 0};
    // A refused character, such as a non-digit or one past the limit, beeps.
    if (!ReplaceSelection(hwnd, e, std::wstring_view(one, 1), true, true)) {
        MessageBeep(0);
    }
}

// Lines of a multi-line edit, as offsets of their starts.
std::vector<size_t> LineStarts(const Edit* e) {
    // Each '\n' starts a new line, so "ab\r\ncd" gives starts {0, 4}; empty text still has one
    // line starting at 0.
    std::vector<size_t> starts{0};
    for (size_t i = 0; i < e->text.size(); i++) {
        if (e->text[i] == L'\n') {
            starts.push_back(i + 1);
        }
    }
    return starts;
}

size_t LineLength(const Edit* e, size_t start) {
    // Counts up to the first '\r' or '\n', so the break is not included; "ab\r\ncd" from 0 gives
    // 2.
    size_t i = start;
    while (i < e->text.size() && e->text[i] != L'\r' && e->text[i] != L'\n') {
        i++;
    }
    return i - start;
}

}  // namespace

LRESULT EditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Edit* e = StateOf<Edit>(hwnd);
    // Messages before WM_NCCREATE or after WM_NCDESTROY find no state and go to the default
    // procedure.
    if (!e && msg != WM_NCCREATE) {
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    switch (msg) {
        case WM_NCCREATE: {
            e = new Edit();
            SetState(hwnd, e);
            auto* cs = (CREATESTRUCTW*)lParam;
            if (cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) {
                // A resource ID given in place of a name is ignored.
                e->text.Assign(cs->lpszName);
            }
            // The text is the edit's own; the window manager keeps none.
            return TRUE;
        }
        case WM_NCDESTROY:
            // State is detached before the delete, so any later message finds none.
            SetState<Edit>(hwnd, nullptr);
            delete e;
            return 0;
        case WM_GETDLGCODE: {
            LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
            if (Style(hwnd) & ES_MULTILINE) {
                code |= DLGC_WANTALLKEYS;
                // In a dialog, Esc still cancels it, and Enter presses its
                // default button unless the edit asks for Enter itself.
                if (const MSG* m = (const MSG*)lParam) {
                    UINT key = 0;
                    if (m->message == WM_KEYDOWN) {
                        key = (UINT)m->wParam;
                    } else if (m->message == WM_CHAR) {
                        key = m->wParam == L'\r' ? VK_RETURN : m->wParam == 0x1B ? VK_ESCAPE : 0;
                    }
                    if (key == VK_ESCAPE || (key == VK_RETURN && !(Style(hwnd) & ES_WANTRETURN))) {
                        // Dropping DLGC_WANTALLKEYS for these keys lets the dialog manager handle
                        // them.
                        code &= ~(LRESULT)DLGC_WANTALLKEYS;
                    }
                }
            }
            return code;
        }
        case WM_SETTEXT: {
            // The program's own text is taken whole; the limit is for typing.
            e->text.Assign(lParam ? (LPCWSTR)lParam : L"");
            // Text set by the program cannot be undone; Release zeroes the old saved copy.
            e->undo.Release();
            e->canUndo = false;
            e->anchor = e->caret = 0;
            e->scroll = 0;
            e->modified = false;
            // Only single-line edits send EN_UPDATE and EN_CHANGE for WM_SETTEXT.
            Changed(hwnd, e, !(Style(hwnd) & ES_MULTILINE));
            return TRUE;
        }
        case WM_GETTEXT: {
            // wParam is the buffer size in characters, terminator included.
            if (wParam == 0 || !lParam) {
                return 0;
            }
            // At most wParam - 1 characters are copied and then terminated, and the count is
            // returned. Example: a 4-character buffer with "hello" gets "hel" and 3.
            size_t n = std::min((size_t)wParam - 1, e->text.size());
            std::memcpy((void*)lParam, e->text.data(), n * sizeof(wchar_t));
            ((wchar_t*)lParam)[n] = 0;
            return (LRESULT)n;
        }
        case WM_GETTEXTLENGTH:
            return (LRESULT)e->text.size();
        case WM_SETFONT:
            // The font handle is only stored; a nonzero lParam also repaints.
            e->font = (HFONT)wParam;
            if (lParam) {
                InvalidateRect(hwnd, nullptr, TRUE);
            }
            return 0;
        case WM_GETFONT:
            return (LRESULT)e->font;
        case EM_GETSEL:
            // The full 32-bit start and end go to the optional DWORD pointers, while the return
            // value packs both into 16 bits each, capped at 0xFFFF.
            if (wParam) {
                *(DWORD*)wParam = (DWORD)SelStart(e);
            }
            if (lParam) {
                *(DWORD*)lParam = (DWORD)SelEnd(e);
            }
            return MAKELRESULT(std::min<size_t>(SelStart(e), 0xFFFF), std::min<size_t>(SelEnd(e), 0xFFFF));
        case EM_SETSEL:
            // The values go through int so that -1 in a WPARAM arrives as -1.
            SetSel(hwnd, e, (long)(int)wParam, (long)(int)lParam);
            return 0;
        case EM_REPLACESEL:
            // A nonzero wParam makes the replacement undoable. Program text skips the digit check,
            // but the limit and case styles apply.
            ReplaceSelection(hwnd, e, lParam ? (LPCWSTR)lParam : L"", false, wParam != 0);
            return 0;
        case EM_GETRECT:
            if (lParam) {
                *(RECT*)lParam = FormatRect(hwnd, e);
            }
            return 0;
        case EM_SETRECT:
        // EM_SETRECTNP sets the same rectangle without repainting; a null pointer returns to the
        // default rectangle.
        case EM_SETRECTNP:
            if (lParam) {
                e->format = *(const RECT*)lParam;
                e->formatSet = true;
            } else {
                e->formatSet = false;
            }
            if (msg == EM_SETRECT) {
                InvalidateRect(hwnd, nullptr, TRUE);
            }
            return 0;
        case EM_SCROLLCARET:
            ScrollToCaret(hwnd, e);
            InvalidateRect(hwnd, nullptr, TRUE);
            return TRUE;
        case EM_GETMODIFY:
            return e->modified;
        case EM_SETMODIFY:
            e->modified = wParam != 0;
            return 0;
        case EM_LIMITTEXT:
            // Zero restores the default cap. Existing text longer than a new limit is kept.
            e->limit = wParam ? (size_t)wParam : 0x7FFFFFFE;
            return 0;
        case EM_GETLIMITTEXT:
            return (LRESULT)e->limit;
        case EM_CANUNDO:
            return e->canUndo;
        case EM_UNDO:
        case WM_UNDO:
            Undo(hwnd, e);
            // Returns TRUE even when there was nothing to undo.
            return TRUE;
        case EM_EMPTYUNDOBUFFER:
            e->undo.Release();
            e->canUndo = false;
            return 0;
        case EM_SETPASSWORDCHAR: {
            // Zero clears ES_PASSWORD; any other value sets it and becomes the mask character.
            e->passwordChar = (WCHAR)wParam;
            LONG style = GetWindowLongW(hwnd, GWL_STYLE);
            SetWindowLongW(hwnd, GWL_STYLE, wParam ? (style | ES_PASSWORD) : (style & ~ES_PASSWORD));
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        }
        case EM_GETPASSWORDCHAR:
            return (Style(hwnd) & ES_PASSWORD) ? e->passwordChar : 0;
        case EM_SETREADONLY: {
            LONG style = GetWindowLongW(hwnd, GWL_STYLE);
            SetWindowLongW(hwnd, GWL_STYLE, wParam ? (style | ES_READONLY) : (style & ~ES_READONLY));
            InvalidateRect(hwnd, nullptr, TRUE);
            return TRUE;
        }
        case EM_GETFIRSTVISIBLELINE:
            // Scrolling is horizontal only, so the first visible line is always reported as 0.
            return 0;
        case EM_GETLINECOUNT:
            return (LRESULT)LineStarts(e).size();
        case EM_LINEINDEX: {
            std::vector<size_t> starts = LineStarts(e);
            size_t line = (int)wParam < 0 ? (size_t)(std::upper_bound(starts.begin(), starts.end(), e->caret) -
                                                     starts.begin() - 1)
                                          : (size_t)wParam;
            return line < starts.size() ? (LRESULT)starts[line] : -1;
        }
        case EM_LINELENGTH: {
            std::vector<size_t> starts = LineStarts(e);
            // Here wParam is a character offset, not a line. It is clamped to the text, and the
            // length of its line, without the break, is returned.
            size_t at = std::min((size_t)wParam, e->text.size());
            size_t line = (size_t)(std::upper_bound(starts.begin(), starts.end(), at) - starts.begin() - 1);
            return (LRESULT)LineLength(e, starts[line]);
        }
        case EM_GETLINE: {
            std::vector<size_t> starts = LineStarts(e);
            if ((size_t)wParam >= starts.size() || !lParam) {
                return 0;
            }
            auto* buf = (wchar_t*)lParam;
            // The buffer's first WORD holds its capacity in characters. The line is copied over it
            // up to that many characters with no terminator, and the count is returned.
            size_t room = *(WORD*)buf;
            size_t n = std::min(room, LineLength(e, starts[wParam]));
            std::memcpy(buf, e->text.data() + starts[wParam], n * sizeof(wchar_t));
            return (LRESULT)n;
        }
        case WM_COPY:
            Copy(hwnd, e);
            return 0;
        case WM_CUT:
            // Cut is refused for password and read-only edits; otherwise it copies and then
            // deletes as one undoable change.
            if (!IsPassword(hwnd) && !(Style(hwnd) & ES_READONLY)) {
                Copy(hwnd, e);
                ReplaceSelection(hwnd, e, L"", false, true);
            }
            return 0;
        case WM_CLEAR:
            if (!(Style(hwnd) & ES_READONLY)) {
                ReplaceSelection(hwnd, e, L"", false, true);
            }
            return 0;
        case WM_PASTE:
            Paste(hwnd, e);
            return 0;
        case WM_KEYDOWN:
            KeyDown(hwnd, e, wParam);
            return 0;
        case WM_CHAR:
            Char(hwnd, e, (wchar_t)wParam);
            return 0;
        case WM_SETFOCUS:
            e->focus = true;
            InvalidateRect(hwnd, nullptr, TRUE);
            Notify(hwnd, EN_SETFOCUS);
            return 0;
        case WM_KILLFOCUS:
            e->focus = false;
            InvalidateRect(hwnd, nullptr, TRUE);
            Notify(hwnd, EN_KILLFOCUS);
            return 0;
        case WM_LBUTTONDOWN: {
            // A click takes focus, places the caret (extending with Shift) and captures the mouse
            // so dragging outside keeps extending.
            SetFocus(hwnd);
            size_t at = HitTest(hwnd, e, GET_X_LPARAM(lParam));
            MoveCaret(hwnd, e, at, (wParam & MK_SHIFT) != 0);
            SetCapture(hwnd);
            e->tracking = true;
            return 0;
        }
        case WM_LBUTTONDBLCLK:
            // A double click selects the whole text.
            SetSel(hwnd, e, 0, -1);
            return 0;
        case WM_MOUSEMOVE:
            if (e->tracking) {
                MoveCaret(hwnd, e, HitTest(hwnd, e, GET_X_LPARAM(lParam)), true);
            }
            return 0;
        case WM_LBUTTONUP:
            if (e->tracking) {
                e->tracking = false;
                ReleaseCapture();
            }
            return 0;
        case WM_ENABLE:
        case WM_STYLECHANGED:
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case WM_ERASEBKGND:
            // Returning 1 skips separate erasing; Paint fills the background itself.
            return 1;
        case WM_PAINT:
            Paint(hwnd, e);
            return 0;
        default:
            return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

}  // namespace ctl::detail
