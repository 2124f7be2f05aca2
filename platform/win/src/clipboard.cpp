// The clipboard. Data lives here, in the process; a display backend claims
// the shared clipboard when the program changes it and fetches what another
// program offers when that one owns it.
#include "win/clipboard.h"

#include "win/gdi.h"
#include "win/kernel.h"
#include "win/presenter.h"
#include "win/thread.h"

#include <cairo.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

namespace {

struct ClipboardState {
    std::mutex lock;
    DWORD openThread = 0;  // 0: closed
    int openCount = 0;
    HWND openWindow = nullptr;
    HWND owner = nullptr;
    bool changed = false;  // emptied or set since opened
    bool foreign = false;  // another program owns the shared clipboard
    std::map<UINT, HANDLE> data;
    const wm::DisplayBackend* backend = nullptr;
};

ClipboardState& C() {
    static ClipboardState* s = new ClipboardState();
    return *s;
}

void FreeData(UINT format, HANDLE h) {
    if (!h) {
        return;
    }
    if (format == CF_BITMAP) {
        DeleteObject((HGDIOBJ)h);
    } else {
        GlobalFree(h);
    }
}

void FreeAll(ClipboardState& c) {
    for (auto& [format, h] : c.data) {
        FreeData(format, h);
    }
    c.data.clear();
}

bool OpenedHere(ClipboardState& c) {
    return c.openCount > 0 && c.openThread == GetCurrentThreadId();
}

HGLOBAL TextBlock(const std::wstring& text) {
    size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (void* p = block ? GlobalLock(block) : nullptr) {
        memcpy(p, text.c_str(), bytes);
        GlobalUnlock(block);
    }
    return block;
}

// A device bitmap of an image from another program.
HBITMAP BitmapFromImage(cairo_surface_t* image) {
    cairo_surface_t* rgb = cairo_image_surface_create(CAIRO_FORMAT_RGB24, cairo_image_surface_get_width(image),
                                                      cairo_image_surface_get_height(image));
    cairo_t* cr = cairo_create(rgb);
    cairo_set_source_rgb(cr, 1, 1, 1);  // transparent parts show on white
    cairo_paint(cr);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(rgb);
    int w = cairo_image_surface_get_width(rgb), h = cairo_image_surface_get_height(rgb);
    HBITMAP bitmap = nullptr;
    if (w > 0 && h > 0 && cairo_image_surface_get_stride(rgb) == w * 4) {
        BITMAPINFO bmi = TopDownBitmapInfo32(w, h);
        bitmap = CreateDIBitmap(nullptr, &bmi.bmiHeader, CBM_INIT, cairo_image_surface_get_data(rgb), &bmi,
                                DIB_RGB_COLORS);
    }
    cairo_surface_destroy(rgb);
    return bitmap;
}

}  // namespace

void wm::SetDisplayBackend(const DisplayBackend* backend) {
    ClipboardState& c = C();
    std::lock_guard<std::mutex> guard(c.lock);
    c.backend = backend;
    // A display that has just been reached may already hold another
    // program's clipboard: until this process puts something there itself,
    // what is pasted is that program's.
    c.foreign = backend != nullptr && c.data.empty();
}

const wm::DisplayBackend* wm::GetDisplayBackend() {
    ClipboardState& c = C();
    std::lock_guard<std::mutex> guard(c.lock);
    return c.backend;
}

bool wm::ClipboardTextForExport(std::wstring* text) {
    ClipboardState& c = C();
    std::lock_guard<std::mutex> guard(c.lock);
    auto it = c.data.find(CF_UNICODETEXT);
    if (c.foreign || it == c.data.end() || !it->second) {
        return false;
    }
    const wchar_t* p = (const wchar_t*)GlobalLock(it->second);
    if (!p) {
        return false;
    }
    // The block need not end in a terminator: read no further than its size.
    size_t n = GlobalSize(it->second) / sizeof(wchar_t);
    text->assign(p, std::find(p, p + n, L'\0'));
    GlobalUnlock(it->second);
    return true;
}

bool wm::ClipboardImageForExport(cairo_surface_t** image) {
    ClipboardState& c = C();
    std::lock_guard<std::mutex> guard(c.lock);
    auto it = c.data.find(CF_BITMAP);
    if (c.foreign || it == c.data.end() || !it->second) {
        return false;
    }
    HBITMAP bitmap = (HBITMAP)it->second;
    BITMAP bm{};
    if (!GetObjectW(bitmap, sizeof bm, &bm) || bm.bmWidth <= 0 || bm.bmHeight == 0) {
        return false;
    }
    int w = bm.bmWidth, h = bm.bmHeight < 0 ? -bm.bmHeight : bm.bmHeight;
    cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    if (cairo_surface_status(img) != CAIRO_STATUS_SUCCESS || cairo_image_surface_get_stride(img) != w * 4) {
        cairo_surface_destroy(img);
        return false;
    }
    cairo_surface_flush(img);
    BITMAPINFO bmi = TopDownBitmapInfo32(w, h);
    if (GetDIBits(nullptr, bitmap, 0, (UINT)h, cairo_image_surface_get_data(img), &bmi, DIB_RGB_COLORS) != h) {
        cairo_surface_destroy(img);
        return false;
    }
    cairo_surface_mark_dirty(img);
    *image = img;
    return true;
}

void wm::ClipboardOwnershipLost() {
    ClipboardState& c = C();
    std::lock_guard<std::mutex> guard(c.lock);
    // Handles the program got while the clipboard is open stay valid until
    // it closes; afterwards they are the other program's content's to replace.
    if (c.openCount == 0) {
        FreeAll(c);
    }
    c.foreign = true;
    c.owner = nullptr;
}

BOOL OpenClipboard(HWND owner) {
    ClipboardState& c = C();
    std::lock_guard<std::mutex> guard(c.lock);
    DWORD me = GetCurrentThreadId();
    if (c.openCount > 0 && c.openThread != me) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (c.openCount == 0) {
        c.openThread = me;
        c.openWindow = owner;
        c.changed = false;
        if (c.foreign) {
            // Whatever was fetched earlier may be out of date by now.
            FreeAll(c);
        }
    }
    c.openCount++;
    return TRUE;
}

BOOL CloseClipboard() {
    void (*claim)() = nullptr;
    {
        ClipboardState& c = C();
        std::lock_guard<std::mutex> guard(c.lock);
        if (!OpenedHere(c)) {
            SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
            return FALSE;
        }
        if (--c.openCount > 0) {
            return TRUE;
        }
        c.openThread = 0;
        c.openWindow = nullptr;
        if (c.changed) {
            c.foreign = false;
            claim = c.backend ? c.backend->clipboard.claim : nullptr;
        }
        c.changed = false;
    }
    if (claim) {
        claim();
    }
    return TRUE;
}

BOOL EmptyClipboard() {
    ClipboardState& c = C();
    std::lock_guard<std::mutex> guard(c.lock);
    if (!OpenedHere(c)) {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return FALSE;
    }
    FreeAll(c);
    c.owner = c.openWindow;
    c.changed = true;
    c.foreign = false;
    return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE data) {
    ClipboardState& c = C();
    std::lock_guard<std::mutex> guard(c.lock);
    if (!OpenedHere(c)) {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return nullptr;
    }
    if (!data || format == 0) {
        // Delayed rendering (a null handle) is not offered.
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (c.foreign) {
        // Adding to another program's content makes this process the owner
        // of the whole clipboard: that content is not carried over.
        FreeAll(c);
        c.foreign = false;
    }
    auto it = c.data.find(format);
    if (it != c.data.end() && it->second != data) {
        FreeData(format, it->second);
    }
    c.data[format] = data;
    c.changed = true;
    return data;
}

HANDLE GetClipboardData(UINT format) {
    bool (*foreignText)(std::wstring*) = nullptr;
    bool (*foreignImage)(cairo_surface_t**) = nullptr;
    {
        ClipboardState& c = C();
        std::lock_guard<std::mutex> guard(c.lock);
        if (!OpenedHere(c)) {
            SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
            return nullptr;
        }
        auto it = c.data.find(format);
        if (it != c.data.end()) {
            return it->second;
        }
        if (!c.foreign || !c.backend || (format != CF_UNICODETEXT && format != CF_BITMAP)) {
            return nullptr;
        }
        foreignText = c.backend->clipboard.foreignText;
        foreignImage = c.backend->clipboard.foreignImage;
    }
    // Asked without the lock: the other program may take a while to answer.
    HANDLE block = nullptr;
    if (format == CF_BITMAP) {
        cairo_surface_t* image = nullptr;
        if (!foreignImage || !foreignImage(&image)) {
            return nullptr;
        }
        block = BitmapFromImage(image);
        cairo_surface_destroy(image);
    } else {
        std::wstring text;
        if (!foreignText || !foreignText(&text)) {
            return nullptr;
        }
        block = TextBlock(text);
    }
    ClipboardState& c = C();
    std::lock_guard<std::mutex> guard(c.lock);
    if (!block || !OpenedHere(c) || !c.foreign || c.data.count(format)) {
        FreeData(format, block);
        auto it = c.data.find(format);
        return it != c.data.end() ? it->second : nullptr;
    }
    c.data[format] = block;
    return block;
}

BOOL IsClipboardFormatAvailable(UINT format) {
    bool (*foreignFormats)(std::vector<UINT>*) = nullptr;
    {
        ClipboardState& c = C();
        std::lock_guard<std::mutex> guard(c.lock);
        if (c.data.count(format)) {
            return TRUE;
        }
        if (!c.foreign || !c.backend) {
            return FALSE;
        }
        foreignFormats = c.backend->clipboard.foreignFormats;
    }
    std::vector<UINT> formats;
    return foreignFormats && foreignFormats(&formats) &&
           std::find(formats.begin(), formats.end(), format) != formats.end();
}

