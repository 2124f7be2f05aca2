// Property page handles and page windows made from their templates.
#include "propsheet_internal.h"

#include "dialog_internal.h"

#include "win/errors.h"
#include "win/kernel.h"
#include "win/resource.h"

#include <cstring>
#include <mutex>
#include <set>
#include <vector>

// The description is kept in uint64_t words so the PROPSHEETPAGEW copy is suitably aligned. A
// dwSize of 100 occupies 13 words, 104 bytes.
struct _PSP {
    // The description as given, dwSize bytes (at least the whole
    // structure, zero-filled past what the caller gave).
    std::vector<uint64_t> storage;
    PROPSHEETPAGEW* Desc() { return reinterpret_cast<PROPSHEETPAGEW*>(storage.data()); }
};

namespace {

// Guards only the live set; page callbacks always run outside it.
std::mutex gLock;

// Handles made and not yet destroyed. IsLive and DestroyPropertySheetPage look a pointer up here
// before using it.
std::set<HPROPSHEETPAGE>& Live() {
    static std::set<HPROPSHEETPAGE> live;
    return live;
}

// Walks a dialog template (either layout) to its end, so that a copy can be
// made; 0 when it does not fit in `limit` bytes.
class TemplateWalker {
  public:
    TemplateWalker(const BYTE* p, size_t limit) : p_(p), limit_(limit) {}

    // The extended layout begins with version 1 and the 0xFFFF signature. Its header is 26 bytes
    // (style at 12, item count at 16); the classic header is 18 bytes (style at 0, count at 8).
    // The font adds a point size in both layouts, plus weight, italic and charset in the extended
    // one. Each item starts on a 4-byte boundary, so an offset of 37 becomes 40. Each item has a
    // fixed part (24 or 18 bytes), a class, a title and a counted block of extra bytes.
    size_t Size() {
        bool extended = Word(0) == 1 && Word(2) == 0xFFFF;
        if (!ok_) {
            return 0;
        }
        DWORD style;
        WORD count;
        if (extended) {
            style = DWord(12);
            count = Word(16);
            at_ = 26;
        } else {
            style = DWord(0);
            count = Word(8);
            at_ = 18;
        }
        SzOrOrd();  // menu
        SzOrOrd();  // class
        Sz();       // caption
        if (style & DS_SETFONT) {
            at_ += extended ? 6 : 2;
            Sz();
        }
        for (WORD i = 0; i < count && ok_; i++) {
            at_ = (at_ + 3) & ~(size_t)3;
            at_ += extended ? 24 : 18;
            SzOrOrd();  // class
            SzOrOrd();  // title
            WORD extra = Word(at_);
            at_ += 2 + extra;
        }
        return ok_ && at_ <= limit_ ? at_ : 0;
    }

  private:
    // Any read past the limit clears ok_ and yields 0. The failure sticks, so Size returns 0.
    // memcpy avoids an unaligned load.
    WORD Word(size_t at) {
        if (at + 2 > limit_) {
            ok_ = false;
            return 0;
        }
        WORD v;
        std::memcpy(&v, p_ + at, 2);
        return v;
    }
    DWORD DWord(size_t at) { return (DWORD)Word(at) | ((DWORD)Word(at + 2) << 16); }
    void Sz() {
        while (ok_ && Word(at_) != 0) {
            at_ += 2;
        }
        at_ += 2;
    }
    // An ordinal is 0xFFFF followed by its word, 4 bytes in all; anything else is a NUL-terminated
    // string.
    void SzOrOrd() {
        WORD first = Word(at_);
        if (first == 0xFFFF) {
            at_ += 4;
        } else {
            Sz();
        }
    }
    const BYTE* p_;
    size_t limit_;
    size_t at_ = 0;
    bool ok_ = true;
};

// A page is a control of its host: no frame, no caption, not visible until
// its tab is chosen.
void MakeChildStyle(std::vector<BYTE>* bytes) {
    // Uses the same signature test as the walker. The walk already proved the bytes cover the
    // style field of either layout.
    bool extended =
        bytes->size() >= 4 && (*bytes)[0] == 1 && (*bytes)[1] == 0 && (*bytes)[2] == 0xFF && (*bytes)[3] == 0xFF;
    size_t at = extended ? 12 : 0;
    DWORD style;
    std::memcpy(&style, bytes->data() + at, 4);
    style &= ~(DWORD)(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_VISIBLE | WS_DISABLED | DS_MODALFRAME |
                      DS_CENTER | DS_CENTERMOUSE | DS_SYSMODAL | DS_ABSALIGN);
    style |= WS_CHILD | DS_CONTROL;
    std::memcpy(bytes->data() + at, &style, 4);
}

}  // namespace

// Requires at least the version-1 size, a dialog procedure, and a template or resource to match
// PSP_DLGINDIRECT. A description larger than the structure is copied whole.
HPROPSHEETPAGE CreatePropertySheetPageW(LPCPROPSHEETPAGEW page) {
    if (!page || page->dwSize < PROPSHEETPAGEW_V1_SIZE || !page->pfnDlgProc ||
        (page->dwFlags & PSP_DLGINDIRECT ? !page->pResource : !page->pszTemplate)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* h = new _PSP;
    size_t bytes = page->dwSize > sizeof(PROPSHEETPAGEW) ? page->dwSize : sizeof(PROPSHEETPAGEW);
    h->storage.assign((bytes + 7) / 8, 0);
    std::memcpy(h->storage.data(), page, page->dwSize);
    PROPSHEETPAGEW* d = h->Desc();
    // Without PSP_USECALLBACK the callback is cleared, so later code only needs to test the
    // pointer.
    if (!(d->dwFlags & PSP_USECALLBACK)) {
        d->pfnCallback = nullptr;
    }
    if (d->dwFlags & PSP_USEREFPARENT && d->pcRefParent) {
        ++*d->pcRefParent;
    }
    {
        std::lock_guard<std::mutex> g(gLock);
        Live().insert(h);
    }
    if (d->pfnCallback) {
        // PSPCB_ADDREF is sent only after the handle is live, and outside the lock.
        d->pfnCallback(nullptr, PSPCB_ADDREF, d);
    }
    return h;
}

// The handle leaves the set first, so a second destroy of the same handle fails before anything is
// released. The parent count is never taken below zero.
BOOL DestroyPropertySheetPage(HPROPSHEETPAGE page) {
    {
        std::lock_guard<std::mutex> g(gLock);
        if (!page || !Live().erase(page)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
    }
    PROPSHEETPAGEW* d = page->Desc();
    if (d->pfnCallback) {
        d->pfnCallback(nullptr, PSPCB_RELEASE, d);
    }
    if (d->dwFlags & PSP_USEREFPARENT && d->pcRefParent && *d->pcRefParent > 0) {
        --*d->pcRefParent;
    }
    delete page;
    return TRUE;
}

namespace psp::detail {

bool IsLive(HPROPSHEETPAGE page) {
    std::lock_guard<std::mutex> g(gLock);
    return page && Live().count(page) > 0;
}

HWND CreatePageWindow(HPROPSHEETPAGE page, HWND host) {
    if (!IsLive(page)) {
        return nullptr;
    }
    PROPSHEETPAGEW* d = page->Desc();
    // A callback that returns zero for PSPCB_CREATE refuses the page.
    if (d->pfnCallback && !d->pfnCallback(nullptr, PSPCB_CREATE, d)) {
        return nullptr;
    }
    const BYTE* source;
    size_t limit;
    if (d->dwFlags & PSP_DLGINDIRECT) {
        source = reinterpret_cast<const BYTE*>(d->pResource);
        limit = 0x10000;  // a template is far smaller; the walk stops at its end
    } else {
        HRSRC res = FindResourceW(d->hInstance, d->pszTemplate, RT_DIALOG);
        if (!res) {
            return nullptr;
        }
        source = static_cast<const BYTE*>(LockResource(LoadResource(d->hInstance, res)));
        limit = SizeofResource(d->hInstance, res);
    }
    size_t size = source ? TemplateWalker(source, limit).Size() : 0;
    if (size == 0) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    // The style is changed in a copy, never in the caller's template or the resource.
    std::vector<BYTE> copy(source, source + size);
    MakeChildStyle(&copy);
    // Templates are read in place: keep the copy 4-byte aligned.
    std::vector<uint32_t> aligned((size + 3) / 4, 0);
    std::memcpy(aligned.data(), copy.data(), size);
    HWND wnd = CreateDialogIndirectParamW(d->hInstance, reinterpret_cast<LPCDLGTEMPLATEW>(aligned.data()), host,
                                          d->pfnDlgProc, (LPARAM)d);
    // Only templates named by an integer id have an id to record.
    if (wnd && !(d->dwFlags & PSP_DLGINDIRECT) && IS_INTRESOURCE(d->pszTemplate)) {
        dlg::detail::SetTemplateId(wnd, (int)(UINT_PTR)d->pszTemplate);
    }
    return wnd;
}

std::wstring Title(HPROPSHEETPAGE page, HWND pageWindow) {
    if (IsLive(page)) {
        PROPSHEETPAGEW* d = page->Desc();
        if ((d->dwFlags & PSP_USETITLE) && d->pszTitle) {
            if (!IS_INTRESOURCE(d->pszTitle)) {
                return d->pszTitle;
            }
            WCHAR buf[256];
            // A title loaded from a resource id is cut to 255 characters.
            int n = LoadStringW(d->hInstance, (UINT)(UINT_PTR)d->pszTitle, buf, 256);
            if (n > 0) {
                return std::wstring(buf, (size_t)n);
            }
        }
    }
    // A dead handle, no title, or an empty loaded string falls back to the page window's own text.
    WCHAR buf[256];
    int n = pageWindow ? GetWindowTextW(pageWindow, buf, 256) : 0;
    return std::wstring(buf, (size_t)(n > 0 ? n : 0));
}

LRESULT Notify(HWND pageWindow, HWND host, UINT code, LPARAM lParam) {
    // The page sees the host as the sender, with id 0.
    PSHNOTIFY n{};
    n.hdr.hwndFrom = host;
    n.hdr.idFrom = 0;
    n.hdr.code = code;
    n.lParam = lParam;
    return SendMessageW(pageWindow, WM_NOTIFY, 0, (LPARAM)&n);
}

}  // namespace psp::detail
