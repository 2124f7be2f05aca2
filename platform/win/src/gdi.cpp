// GDI objects: the live set, deletion, selection into DCs, stock objects,
// brushes and FillRect.
#include "gdi_dc.h"

#include "win/kernel.h"
#include "win/metrics.h"

#include <cmath>
#include <mutex>
#include <unordered_set>

using namespace gdi::detail;

namespace {

// Registry of every GdiObject now alive. Handles are raw pointers, so a pointer counts as a valid
// handle only while it is in this set; the mutex guards the set because objects are created and
// destroyed on any thread.
struct LiveSet {
    std::mutex lock;
    std::unordered_set<const GdiObject*> objects;
};

// Never destroyed: objects may still go while the process ends.
LiveSet& Live() {
    static LiveSet* l = new LiveSet();
    return *l;
}

bool IsLive(const GdiObject* obj) {
    if (!obj) {
        return false;
    }
    // (HBRUSH)(COLOR_xxx + 1) values are small numbers, not objects.
    if ((uintptr_t)obj <= COLOR_MENUBAR + 1) {
        return false;
    }
    // The lookup runs under the same lock that the constructor and destructor take when they
    // insert and erase.
    LiveSet& l = Live();
    std::lock_guard<std::mutex> guard(l.lock);
    return l.objects.count(obj) != 0;
}

}  // namespace

// Each object registers itself on construction, so a pointer is a valid handle as soon as new
// returns. The destructor removes it, and after that every API that checks IsLive rejects the
// handle.
GdiObject::GdiObject() {
    LiveSet& l = Live();
    std::lock_guard<std::mutex> guard(l.lock);
    l.objects.insert(this);
}

GdiObject::~GdiObject() {
    LiveSet& l = Live();
    std::lock_guard<std::mutex> guard(l.lock);
    l.objects.erase(this);
}

namespace gdi::detail {

// Gives code outside this file's anonymous namespace the same liveness check.
bool IsLiveObject(const GdiObject* obj) {
    return IsLive(obj);
}

// The brush owns its pattern surface, which CreatePatternBrush creates, so the brush releases it
// here.
Brush::~Brush() {
    if (pattern) {
        cairo_surface_destroy(pattern);
    }
}

// Liveness is checked before dynamic_cast because the cast reads the object, which a freed pointer
// no longer has. A live object of another kind gives nullptr.
Bitmap* AsBitmap(HGDIOBJ obj) {
    return IsLive(obj) ? dynamic_cast<Bitmap*>(obj) : nullptr;
}

namespace {

// The source becomes tile repeated, aligned to the brush origin in device
// space.
void SetTileSource(DeviceContext* d, cairo_surface_t* tile) {
    // The pattern matrix maps user space to pattern space. Applying the current user-to-device
    // matrix and then a shift by minus the brush origin puts tile pixel (0,0) at device point
    // brushOrg under any DC transform: with identity and brushOrg (3,2), device (3,2) samples tile
    // (0,0). cairo_set_source takes its own reference, so the local pattern is released at once.
    cairo_t* cr = d->Cairo();
    cairo_pattern_t* p = cairo_pattern_create_for_surface(tile);
    cairo_pattern_set_extend(p, CAIRO_EXTEND_REPEAT);
    cairo_pattern_set_filter(p, CAIRO_FILTER_NEAREST);
    cairo_matrix_t toDevice, m;
    cairo_get_matrix(cr, &toDevice);
    cairo_matrix_init_translate(&m, -d->brushOrg.x, -d->brushOrg.y);
    cairo_matrix_multiply(&m, &toDevice, &m);
    cairo_pattern_set_matrix(p, &m);
    cairo_set_source(cr, p);
    cairo_pattern_destroy(p);
}

}  // namespace

// Returns false only for a missing or BS_NULL brush, and callers then skip the fill. A BS_PATTERN
// brush without a surface falls through to the solid colour.
bool SetBrushSource(DeviceContext* d, Brush* b) {
    cairo_t* cr = d->Cairo();
    if (!b || b->style == BS_NULL) {
        return false;
    }
    if (b->style == BS_PATTERN && b->pattern) {
        SetTileSource(d, b->pattern);
        return true;
    }
    if (b->style == BS_HATCHED) {
        // A fresh 8x8 tile is built on each call. In OPAQUE mode the background is painted in the
        // DC's background colour; otherwise those pixels stay transparent and the destination
        // shows through.
        cairo_surface_t* tile = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
        cairo_t* t = cairo_create(tile);
        if (d->bkMode == 2 /* OPAQUE */) {
            SetColor(t, d->bkColor);
            cairo_paint(t);
        }
        SetColor(t, b->color);
        // Horizontal sets row 7, vertical column 7, forward diagonal (i,i) and backward (7-i,i).
        // The cross styles set two flags, so HS_CROSS fills row 7 and column 7, which share pixel
        // (7,7).
        for (int i = 0; i < 8; i++) {
            bool h = b->hatch == HS_HORIZONTAL || b->hatch == HS_CROSS;
            bool v = b->hatch == HS_VERTICAL || b->hatch == HS_CROSS;
            bool f = b->hatch == HS_FDIAGONAL || b->hatch == HS_DIAGCROSS;
            bool bd = b->hatch == HS_BDIAGONAL || b->hatch == HS_DIAGCROSS;
            if (h) cairo_rectangle(t, i, 7, 1, 1);
            if (v) cairo_rectangle(t, 7, i, 1, 1);
            if (f) cairo_rectangle(t, i, i, 1, 1);
            if (bd) cairo_rectangle(t, 7 - i, i, 1, 1);
        }
        // One fill paints all the 1x1 rectangles gathered by the loop.
        cairo_fill(t);
        cairo_destroy(t);
        SetTileSource(d, tile);
        // The pattern made by SetTileSource holds its own reference to the tile, so dropping ours
        // leaves the tile alive while it is the source.
        cairo_surface_destroy(tile);
        return true;
    }
    // Solid brushes, and any style not handled above, set a plain colour.
    SetColor(cr, b->color);
    return true;
}

}  // namespace gdi::detail

// The product is formed in 64 bits so a*b cannot overflow. A zero divisor or a result outside int
// gives -1. MulDiv(7,1,2): q=3, r=1, 2*1>=2, so 4. MulDiv(-7,1,2): q=-3, r=-1, the signs differ,
// so -4.
int MulDiv(int a, int b, int c) {
    if (c == 0) {
        return -1;
    }
    long long n = (long long)a * b;
    long long q = n / c;
    long long r = n % c;
    // Round half away from zero.
    if (2 * std::llabs(r) >= std::llabs((long long)c)) {
        q += ((n < 0) != (c < 0)) ? -1 : 1;
    }
    if (q > INT32_MAX || q < INT32_MIN) {
        return -1;
    }
    return (int)q;
}

// Stale or unknown handles set ERROR_INVALID_HANDLE and give 0. gdi_bitmap.cpp's DC helper uses
// that 0 as its validity test.
DWORD GetObjectType(HGDIOBJ obj) {
    if (!IsLive(obj)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return obj->Kind();
}

BOOL DeleteObject(HGDIOBJ obj) {
    // Only pens, brushes, fonts, bitmaps and regions: icons go with
    // DestroyIcon, DCs with DeleteDC/ReleaseDC.
    if (!IsLive(obj) || obj->IsDC() || obj->Kind() == 0) {
        return FALSE;
    }
    // An object that refuses deletion still reports success.
    if (!obj->Deletable()) {
        return TRUE;
    }
    // The object is still selected into a DC, so it is only flagged. SelectObject refuses flagged
    // objects from then on.
    if (obj->selections > 0) {
        obj->deletePending = true;
        return TRUE;
    }
    delete obj;
    return TRUE;
}

// DCs are deleted only here; DeleteObject rejects them.
BOOL DeleteDC(HDC dc) {
    if (!IsLive(dc) || !dc->IsDC() || !dc->Deletable()) {
        return FALSE;
    }
    delete dc;
    return TRUE;
}

namespace {

// Replaces the object in one DC slot and returns the previous one as the old handle. When the
// object is already in the slot, it returns early and Hold and LetGo are not called. Otherwise the
// new object is held before the old one is let go.
GdiObject* Swap(GdiObject*& slot, GdiObject* obj) {
    GdiObject* old = slot;
    if (old == obj) {
        return old;
    }
    Hold(obj);
    slot = obj;
    LetGo(old);
    return old;
}

}  // namespace

// Dead handles and objects awaiting deletion are rejected. Pens, brushes and fonts swap a slot.
// Bitmaps go only into memory DCs that MemoryDC::Select accepts. Regions return SelectClipRgn's
// region type cast to a pointer, not an object.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ obj) {
    DeviceContext* d = IsLive(dc) ? AsDC(dc) : nullptr;
    if (!d || !IsLive(obj) || obj->deletePending) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    switch (obj->Kind()) {
        case OBJ_PEN:
        case OBJ_EXTPEN:
            return Swap(d->pen, obj);
        case OBJ_BRUSH:
            return Swap(d->brush, obj);
        case OBJ_FONT:
            return Swap(d->font, obj);
        case OBJ_BITMAP: {
            // Selecting a bitmap into a DC that is not a memory DC gives null without setting an
            // error.
            auto* m = dynamic_cast<MemoryDC*>(d);
            if (!m) {
                return nullptr;
            }
            Bitmap* old = m->bitmap;
            if (!m->Select(static_cast<Bitmap*>(obj))) {
                return nullptr;
            }
            return old;
        }
        case OBJ_REGION:
            return (HGDIOBJ)(intptr_t)SelectClipRgn(dc, obj);
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
    }
}

// call_once builds the stock objects a single time, even under concurrent first calls. They are
// indexed by their stock constant, and slots with no object stay null.
HGDIOBJ GetStockObject(int index) {
    static GdiObject* stock[DEFAULT_GUI_FONT + 1] = {};
    static std::once_flag once;
    std::call_once(once, [] {
        stock[WHITE_BRUSH] = new Brush(BS_SOLID, RGB(255, 255, 255), 0, true);
        stock[LTGRAY_BRUSH] = new Brush(BS_SOLID, RGB(192, 192, 192), 0, true);
        stock[GRAY_BRUSH] = new Brush(BS_SOLID, RGB(128, 128, 128), 0, true);
        stock[DKGRAY_BRUSH] = new Brush(BS_SOLID, RGB(64, 64, 64), 0, true);
        stock[BLACK_BRUSH] = new Brush(BS_SOLID, RGB(0, 0, 0), 0, true);
        stock[NULL_BRUSH] = new Brush(BS_NULL, 0, 0, true);
        stock[WHITE_PEN] = new Pen(0 /* PS_SOLID */, 0, RGB(255, 255, 255), true);
        stock[BLACK_PEN] = new Pen(0, 0, RGB(0, 0, 0), true);
        stock[NULL_PEN] = new Pen(5 /* PS_NULL */, 0, 0, true);
        // The fonts dialogs and controls use by default: the UI face at the
        // size Windows gives these stock fonts.
        LOGFONTW lf{};
        // A negative lfHeight asks for a character height of 11 rather than a cell height. The
        // system font reuses the same face with a positive (cell) height of 16 and bold weight.
        lf.lfHeight = -11;
        lf.lfWeight = 400;
        lf.lfCharSet = 1;
        const wchar_t* face = L"MS Shell Dlg";
        // Copies the face name and leaves the zero-initialised terminator in place.
        for (int i = 0; face[i] && i < LF_FACESIZE - 1; i++) {
            lf.lfFaceName[i] = face[i];
        }
        stock[DEFAULT_GUI_FONT] = new Font(lf, true);
        lf.lfHeight = 16;
        lf.lfWeight = 700;
        stock[SYSTEM_FONT] = new Font(lf, true);
    });
    // An out-of-range index gives null without setting an error.
    if (index < 0 || index > DEFAULT_GUI_FONT) {
        return nullptr;
    }
    return stock[index];
}

HBRUSH CreateSolidBrush(COLORREF color) {
    return new Brush(BS_SOLID, color, 0, false);
}

HBRUSH CreateHatchBrush(int hatch, COLORREF color) {
    if (hatch < HS_HORIZONTAL || hatch > HS_DIAGCROSS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return new Brush(BS_HATCHED, color, (ULONG_PTR)hatch, false);
}

// Pull refreshes the bitmap's surface from its stored bits. Those pixels are then copied with
// SOURCE into an RGB24 surface owned by the brush, so later changes to the bitmap, or its
// deletion, leave the brush as it was.
HBRUSH CreatePatternBrush(HBITMAP bitmap) {
    Bitmap* b = AsBitmap(bitmap);
    if (!b) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* brush = new Brush(BS_PATTERN, 0, 0, false);
    cairo_surface_t* src = b->Pull();
    brush->pattern = cairo_image_surface_create(CAIRO_FORMAT_RGB24, b->width, b->height);
    cairo_t* cr = cairo_create(brush->pattern);
    cairo_set_source_surface(cr, src, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    return brush;
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
    DeviceContext* d = IsLive(dc) ? AsDC(dc) : nullptr;
    // Values up to COLOR_MENUBAR + 1 are system colour indices (COLOR_xxx + 1). IsLive would
    // reject them, so they go to AsBrush without the liveness check.
    Brush* b = ((uintptr_t)brush <= COLOR_MENUBAR + 1 || IsLive(brush)) ? AsBrush(brush) : nullptr;
    if (!d || !rect || !b) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Empty or inverted rectangles and null brushes succeed without drawing; right and bottom are
    // exclusive, so left == right covers no pixels.
    if (rect->right <= rect->left || rect->bottom <= rect->top || b->style == BS_NULL) {
        return 1;
    }
    cairo_t* cr = d->BeginDraw();
    cairo_save(cr);
    SetBrushSource(d, b);
    double l = Near(rect->left), t = Near(rect->top);
    // Width and height come from the converted edges rather than the converted difference, so two
    // rectangles that share an edge meet at the same coordinate.
    cairo_rectangle(cr, l, t, Near(rect->right) - l, Near(rect->bottom) - t);
    cairo_fill(cr);
    cairo_restore(cr);
    d->EndDraw();
    return 1;
}
