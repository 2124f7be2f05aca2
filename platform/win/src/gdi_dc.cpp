// Device contexts: window DCs over the backing images of the top-level
// windows, the per-DC state, and the paint hooks through which the window
// manager hands out these DCs.
//
// Each top-level window draws into one ARGB32 image of its window size. The
// image is brought to the window's size whenever a DC or a copy is asked for,
// keeping what it showed; a child window's DC draws into its top-level
// window's image at the child's place. Images of destroyed windows are
// dropped the next time an image is made.
#include "gdi_dc.h"
#include "pixel_memory.h"

#include "window_internal.h"

#include "win/metrics.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <vector>

using namespace wm::detail;

namespace gdi::detail {

namespace {

// Large enough for a window over several monitors, small enough that a
// window sized by a program's mistake cannot take gigabytes.
constexpr int kMaxSide = 16384;
constexpr long long kMaxPixels = 1LL << 26;

struct Backings {
    std::mutex lock;
    std::unordered_map<HWND, cairo_surface_t*> images;
};

// Never destroyed: DCs may still be released while the process ends.
Backings& B() {
    static Backings* b = new Backings();
    return *b;
}

SIZE Clamp(SIZE s) {
    s.cx = std::clamp<LONG>(s.cx, 0, kMaxSide);
    s.cy = std::clamp<LONG>(s.cy, 0, kMaxSide);
    if ((long long)s.cx * s.cy > kMaxPixels) {
        s.cy = (LONG)(kMaxPixels / std::max<LONG>(s.cx, 1));
    }
    return s;
}

cairo_surface_t* NewImage(SIZE size) {
    // A window that never erased its background shows white, not
    // transparency: every byte 0xFF is opaque white.
    int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, size.cx);
    size_t bytes = stride > 0 && size.cy > 0 ? (size_t)stride * size.cy : 0;
    uint8_t* mem = bytes ? AllocPixels(bytes, false, 0xFF) : nullptr;
    if (!mem) {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size.cx, size.cy);
        cairo_t* cr = cairo_create(s);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_destroy(cr);
        return s;
    }
    cairo_surface_t* s = cairo_image_surface_create_for_data(mem, CAIRO_FORMAT_ARGB32, size.cx, size.cy, stride);
    struct Pixels {
        uint8_t* mem;
        size_t bytes;
    };
    static const cairo_user_data_key_t kPixelsKey{};
    auto* owned = new Pixels{mem, bytes};
    if (cairo_surface_set_user_data(s, &kPixelsKey, owned, [](void* p) {
            auto* px = static_cast<Pixels*>(p);
            FreePixels(px->mem, px->bytes);
            delete px;
        }) != CAIRO_STATUS_SUCCESS) {
        // The surface is in an error state and draws nothing; its memory
        // goes with it.
        FreePixels(mem, bytes);
        delete owned;
    }
    return s;
}

RECT Rect(LONG l, LONG t, LONG r, LONG b) {
    return RECT{l, t, r, b};
}

// The size of a live top-level window (lock held); false for anything else.
bool TopLevelSize(HWND hwnd, SIZE* size) {
    Window* w = FindLive(hwnd);
    if (!w || !IsTopLevel(w)) {
        return false;
    }
    *size = SIZE{w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
    return true;
}

// Where a window DC draws: its top-level window, the origin of the DC and
// the area it may paint, both in the top-level window's coordinates.
struct Placement {
    HWND root = nullptr;
    POINT origin{};
    std::vector<RECT> area;
};

void Subtract(std::vector<RECT>& area, const RECT& cut) {
    std::vector<RECT> rest;
    for (const RECT& r : area) {
        CutOut(r, cut, &rest);
    }
    area.swap(rest);
}

bool Place(HWND hwnd, bool whole, const RECT* clip, Placement* out) {
    Guard lock(Mutex());
    Window* w = Find(hwnd);
    if (!w || w->isDesktop) {
        return false;
    }
    Window* root = Find(Root(w));
    if (!root) {
        return false;
    }
    const RECT rootScreen = ScreenRect(root);
    RECT box;
    if (whole) {
        box = ScreenRect(w);
    } else {
        POINT o = ClientOrigin(w);
        RECT size = ClientSize(w);
        box = Rect(o.x, o.y, o.x + size.right, o.y + size.bottom);
    }
    out->root = root->hwnd;
    out->origin = POINT{box.left - rootScreen.left, box.top - rootScreen.top};
    if (clip) {
        RECT c = *clip;
        OffsetRect(&c, box.left, box.top);
        IntersectRect(&box, &box, &c);
    }
    // A child paints only inside the client areas of its ancestors.
    for (Window* p = w != root ? Find(w->parent) : nullptr; p && !p->isDesktop;
         p = p == root ? nullptr : Find(p->parent)) {
        POINT o = ClientOrigin(p);
        RECT size = ClientSize(p);
        RECT pc = Rect(o.x, o.y, o.x + size.right, o.y + size.bottom);
        IntersectRect(&box, &box, &pc);
    }
    std::vector<RECT> area;
    if (!IsRectEmpty(&box)) {
        area.push_back(box);
    }
    if (w->style & WS_CLIPCHILDREN) {
        for (HWND c : w->children) {
            Window* cw = Find(c);
            if (cw && (cw->style & WS_VISIBLE)) {
                Subtract(area, ScreenRect(cw));
            }
        }
    }
    if (w != root && (w->style & WS_CLIPSIBLINGS)) {
        if (Window* p = Find(w->parent)) {
            // Siblings before this window in z-order lie above it.
            for (HWND s : p->children) {
                if (s == hwnd) {
                    break;
                }
                Window* sw = Find(s);
                if (sw && (sw->style & WS_VISIBLE)) {
                    Subtract(area, ScreenRect(sw));
                }
            }
        }
    }
    for (RECT& r : area) {
        OffsetRect(&r, -rootScreen.left, -rootScreen.top);
    }
    out->area = std::move(area);
    return true;
}

HDC GetDCHook(HWND hwnd, bool whole, const RECT* clip) {
    Placement place;
    if (Place(hwnd, whole, clip, &place)) {
        if (cairo_surface_t* image = BackingOf(place.root)) {
            std::vector<cairo_rectangle_int_t> rects;
            for (const RECT& r : place.area) {
                rects.push_back(cairo_rectangle_int_t{r.left, r.top, r.right - r.left, r.bottom - r.top});
            }
            cairo_region_t* region = cairo_region_create_rectangles(rects.data(), (int)rects.size());
            HDC dc = new WindowDC(hwnd, image, place.origin, region);
            cairo_region_destroy(region);
            cairo_surface_destroy(image);
            return dc;
        }
    }
    cairo_surface_t* nowhere = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    HDC dc = new WindowDC(hwnd, nowhere, POINT{0, 0}, nullptr);
    cairo_surface_destroy(nowhere);
    return dc;
}

void ReleaseDCHook(HWND hwnd, HDC dc) {
    delete dynamic_cast<WindowDC*>(dc);
}

void FillRectHook(HDC dc, const RECT& rect, HBRUSH brush) {
    FillRect(dc, &rect, brush);
}

HBRUSH SolidBrushHook(DWORD color) {
    return new Brush(0 /* BS_SOLID */, color, 0, true);
}

}  // namespace

// The window manager hands out our DCs from the start.
wm::PaintHooks PaintHooksOfThisLayer() {
    wm::PaintHooks hooks{};
    hooks.getDC = GetDCHook;
    hooks.releaseDC = ReleaseDCHook;
    hooks.fillRect = FillRectHook;
    hooks.solidBrush = SolidBrushHook;
    return hooks;
}

DeviceContext::DeviceContext(cairo_surface_t* surface, POINT origin, const cairo_region_t* clip)
    : cr(cairo_create(surface)), origin(origin) {
    if (clip) {
        system = cairo_region_copy(clip);
    }
    pen = GetStockObject(BLACK_PEN);
    brush = GetStockObject(WHITE_BRUSH);
    font = GetStockObject(SYSTEM_FONT);
    Hold(pen);
    Hold(brush);
    Hold(font);
    Apply();
}

DeviceContext::~DeviceContext() {
    LetGo(pen);
    LetGo(brush);
    LetGo(font);
    if (clip) {
        cairo_region_destroy(clip);
    }
    if (system) {
        cairo_region_destroy(system);
    }
    cairo_destroy(cr);
}

void DeviceContext::Retarget(cairo_surface_t* surface) {
    cairo_destroy(cr);
    cr = cairo_create(surface);
    Apply();
}

void DeviceContext::Apply() {
    cairo_reset_clip(cr);
    cairo_identity_matrix(cr);
    cairo_scale(cr, deviceScale, deviceScale);
    auto clipTo = [&](const cairo_region_t* r, int dx, int dy) {
        int n = cairo_region_num_rectangles(r);
        for (int i = 0; i < n; i++) {
            cairo_rectangle_int_t b;
            cairo_region_get_rectangle(r, i, &b);
            // Kept inside the range of cairo's fixed-point coordinates.
            constexpr double kFar = 1 << 22;
            double x0 = std::clamp<double>((double)b.x + dx, -kFar, kFar);
            double y0 = std::clamp<double>((double)b.y + dy, -kFar, kFar);
            double x1 = std::clamp<double>((double)b.x + b.width + dx, -kFar, kFar);
            double y1 = std::clamp<double>((double)b.y + b.height + dy, -kFar, kFar);
            cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
        }
        cairo_clip(cr);  // an empty path clips everything away
    };
    if (system) {
        clipTo(system, 0, 0);
    }
    if (clip) {
        clipTo(clip, origin.x, origin.y);
    }
    cairo_translate(cr, origin.x, origin.y);
    cairo_matrix_t m;
    cairo_matrix_init(&m, xform[0], xform[1], xform[2], xform[3], xform[4], xform[5]);
    cairo_transform(cr, &m);
}

cairo_region_t* DeviceContext::EffectiveClip() const {
    cairo_region_t* r = nullptr;
    if (system) {
        r = cairo_region_copy(system);
        cairo_region_translate(r, -origin.x, -origin.y);
    }
    if (clip) {
        if (r) {
            cairo_region_intersect(r, clip);
        } else {
            r = cairo_region_copy(clip);
        }
    }
    return r;
}

cairo_t* DeviceContext::BeginDraw() {
    if (bitmap) {
        bitmap->Pull();
    }
    return cr;
}

void DeviceContext::EndDraw() {
    cairo_surface_flush(cairo_get_target(cr));
    if (bitmap) {
        bitmap->Push();
    }
}

int DeviceContext::Dpi() const {
    return (int)GetDpiForSystem();
}

SIZE DeviceContext::DeviceSize() const {
    return SIZE{GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

SIZE WindowDC::DeviceSize() const {
    // A window DC is a screen DC: its device is the screen.
    return DeviceContext::DeviceSize();
}

DeviceContext* AsDC(HDC dc) {
    return dc && dc->IsDC() ? dynamic_cast<DeviceContext*>(dc) : nullptr;
}

void Hold(GdiObject* obj) {
    if (obj) {
        obj->selections++;
    }
}

void LetGo(GdiObject* obj) {
    if (obj && obj->selections.fetch_sub(1) <= 1 && obj->deletePending) {
        delete obj;
    }
}

Brush* AsBrush(HBRUSH brush) {
    // (HBRUSH)(COLOR_xxx + 1) is a small number, never an object.
    if ((uintptr_t)brush <= COLOR_MENUBAR + 1) {
        if (!brush) {
            return nullptr;
        }
        brush = GetSysColorBrush((int)(uintptr_t)brush - 1);
    }
    return dynamic_cast<Brush*>(brush);
}

cairo_surface_t* BackingOf(HWND topLevel) {
    SIZE size;
    {
        Guard lock(Mutex());
        if (!TopLevelSize(topLevel, &size)) {
            return nullptr;
        }
    }
    size = Clamp(size);
    Backings& b = B();
    std::lock_guard<std::mutex> guard(b.lock);
    auto it = b.images.find(topLevel);
    if (it != b.images.end() && cairo_image_surface_get_width(it->second) == size.cx &&
        cairo_image_surface_get_height(it->second) == size.cy) {
        return cairo_surface_reference(it->second);
    }
    cairo_surface_t* image = NewImage(size);
    if (it != b.images.end()) {
        // A resized window keeps what it showed where it still fits.
        cairo_t* cr = cairo_create(image);
        cairo_set_source_surface(cr, it->second, 0, 0);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_rectangle(cr, 0, 0, std::min(size.cx, cairo_image_surface_get_width(it->second)),
                        std::min(size.cy, cairo_image_surface_get_height(it->second)));
        cairo_fill(cr);
        cairo_destroy(cr);
        cairo_surface_destroy(it->second);
        it->second = image;
    } else {
        for (auto old = b.images.begin(); old != b.images.end();) {
            if (!IsWindow(old->first)) {
                cairo_surface_destroy(old->second);
                old = b.images.erase(old);
            } else {
                ++old;
            }
        }
        b.images.emplace(topLevel, image);
    }
    return cairo_surface_reference(image);
}

cairo_surface_t* CopyOfWindow(HWND hwnd, bool clientOnly) {
    HWND root;
    RECT box;
    {
        Guard lock(Mutex());
        Window* w = Find(hwnd);
        Window* r = w && !w->isDesktop ? Find(Root(w)) : nullptr;
        if (!r) {
            return nullptr;
        }
        root = r->hwnd;
        RECT rootScreen = ScreenRect(r);
        if (clientOnly) {
            POINT o = ClientOrigin(w);
            RECT size = ClientSize(w);
            box = Rect(o.x, o.y, o.x + size.right, o.y + size.bottom);
        } else {
            box = ScreenRect(w);
        }
        OffsetRect(&box, -rootScreen.left, -rootScreen.top);
    }
    SIZE size = Clamp(SIZE{std::max<LONG>(box.right - box.left, 0), std::max<LONG>(box.bottom - box.top, 0)});
    cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size.cx, size.cy);
    if (cairo_surface_t* image = BackingOf(root)) {
        cairo_t* cr = cairo_create(copy);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(cr, image, -box.left, -box.top);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_destroy(image);
    }
    cairo_surface_flush(copy);
    return copy;
}

}  // namespace gdi::detail

wm::PaintHooks wm::detail::DefaultPaintHooks() {
    return gdi::detail::PaintHooksOfThisLayer();
}

using namespace gdi::detail;
