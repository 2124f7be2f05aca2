// Device contexts over cairo, the GDI objects (bitmaps, pens, brushes,
// fonts, regions), and the backing images of the headless top-level windows:
// the GDI layer's own view, for the layer's sources (the window manager's
// paint hooks, the automation driver, GDI+, the presenter).
#pragma once

#include "win/gdi.h"
#include "win/window.h"

#include <cairo.h>

#include <cstdint>
#include <vector>

namespace gdi::detail {

class DeviceContext;

// A bitmap: pixel memory in its own format (rows as a DIB lays them out)
// and a cairo RGB24 surface for drawing. 32-bit bitmaps are drawn in place
// (the surface is a view of the memory, bottom-up rows through a negative
// stride); the others draw into a shadow surface that is filled from the
// memory before and written back after each drawing call.
class Bitmap final : public GdiObject {
  public:
    // Null when the size or format is not supported or memory runs out.
    // `colors` (ncolors entries) is the colour table of 1-, 4- and 8-bit
    // bitmaps; missing entries are black. The memory starts with every byte
    // `fill` (0: zeroed).
    static Bitmap* Create(int width, int height, int bpp, bool dib, bool topDown, const RGBQUAD* colors,
                          int ncolors, bool permanent = false, uint8_t fill = 0);
    ~Bitmap() override;
    DWORD Kind() const override { return OBJ_BITMAP; }
    bool Deletable() const override { return !permanent; }

    // The surface to draw into or read from, holding what the memory holds.
    cairo_surface_t* Pull();
    // After drawing into the surface: the memory holds what it shows.
    void Push();
    // Rows top-down as cairo pixels (0xAARRGGBB; the fourth byte is what a
    // 32-bit bitmap holds, 0 for others).
    void ReadRow(int y, uint32_t* out) const;
    void WriteRow(int y, const uint32_t* in);
    uint8_t* RowAddress(int y) const { return base + (size_t)(topDown ? y : height - 1 - y) * stride; }

    int width = 0;
    int height = 0;
    int bpp = 0;
    bool dib = false;
    bool topDown = true;
    int stride = 0;           // bytes per row, DWORD-aligned
    uint8_t* base = nullptr;  // the first row in memory
    std::vector<RGBQUAD> colors;
    cairo_surface_t* surface = nullptr;
    bool direct = false;
    bool permanent = false;
    DeviceContext* selectedInto = nullptr;

  private:
    Bitmap() = default;
};

// PS_xxx styles, width in logical units (0: one pixel whatever the
// transform).
class Pen final : public GdiObject {
  public:
    Pen(int style, int width, COLORREF color, bool permanent = false, bool extended = false)
        : style(style), width(width), color(color & 0xFFFFFF), permanent(permanent), extended(extended) {}
    DWORD Kind() const override { return extended ? OBJ_EXTPEN : OBJ_PEN; }
    bool Deletable() const override { return !permanent; }
    int style;
    int width;
    COLORREF color;
    bool permanent;
    bool extended;
};

// BS_SOLID, BS_NULL, BS_HATCHED (colour + HS_xxx) or BS_PATTERN (a copy of
// the pattern bitmap's pixels).
class Brush final : public GdiObject {
  public:
    Brush(UINT style, COLORREF color, ULONG_PTR hatch, bool permanent = false)
        : style(style), color(color & 0xFFFFFF), hatch(hatch), permanent(permanent) {}
    ~Brush() override;
    DWORD Kind() const override { return OBJ_BRUSH; }
    bool Deletable() const override { return !permanent; }
    UINT style;
    COLORREF color;
    ULONG_PTR hatch;
    bool permanent;
    cairo_surface_t* pattern = nullptr;
};

// A region: rectangles in device pixels.
class Region final : public GdiObject {
  public:
    explicit Region(cairo_region_t* region) : rgn(region) {}
    ~Region() override { cairo_region_destroy(rgn); }
    DWORD Kind() const override { return OBJ_REGION; }
    cairo_region_t* rgn;
};

class FontData;
// A logical font; what it resolves to is made on first use.
class Font final : public GdiObject {
  public:
    Font(const LOGFONTW& lf, bool permanent = false) : lf(lf), permanent(permanent) {}
    ~Font() override;
    DWORD Kind() const override { return OBJ_FONT; }
    bool Deletable() const override { return !permanent; }
    LOGFONTW lf;
    bool permanent;
    FontData* data = nullptr;
};

// A device context: a cairo context on some surface, with its origin, the
// area the system lets it paint, and the state GDI keeps per DC (selected
// objects, colours, modes, transform, clip region).
class DeviceContext : public GdiObject {
  public:
    ~DeviceContext() override;
    bool IsDC() const override { return true; }
    DWORD Kind() const override { return OBJ_DC; }
    // The context with the DC's clip and transform (logical coordinates).
    // Code that draws into it directly brackets the drawing with BeginDraw
    // and EndDraw, so the selected bitmap's memory and the surface agree.
    cairo_t* Cairo() const { return cr; }
    cairo_t* BeginDraw();
    void EndDraw();
    cairo_surface_t* Surface() const { return cairo_get_target(cr); }
    // Where device (0, 0) lies on the surface.
    POINT Origin() const { return origin; }

    virtual bool IsPrinter() const { return false; }
    virtual bool IsMemory() const { return false; }
    // Pixels per inch, and the drawing surface's size in device pixels.
    virtual int Dpi() const;
    virtual SIZE DeviceSize() const;
    // GetDeviceCaps values only printers have (0 for others).
    virtual int PrinterCaps(int index) const { return 0; }

    // Rebuilds the cairo clip and matrix from the state below; call after
    // changing the transform or the clip.
    void Apply();
    // A copy of the effective clip (device coordinates, relative to the
    // DC's origin); null when nothing limits drawing but the surface.
    cairo_region_t* EffectiveClip() const;

    Bitmap* bitmap = nullptr;
    GdiObject* pen = nullptr;
    GdiObject* brush = nullptr;
    GdiObject* font = nullptr;
    COLORREF textColor = 0;
    COLORREF bkColor = 0xFFFFFF;
    int bkMode = 2;  // OPAQUE
    int graphicsMode = 1;
    int stretchMode = BLACKONWHITE;
    int textAlign = 0;
    int polyFillMode = 1;
    POINT brushOrg{};
    POINT position{};
    // eM11 eM12 eM21 eM22 eDx eDy
    double xform[6] = {1, 0, 0, 1, 0, 0};
    cairo_region_t* clip = nullptr;  // device coordinates; null: none
    // Surface units per device pixel (a printer's PDF is in points).
    double deviceScale = 1;

  protected:
    // Takes its own reference on the surface. `origin` is where logical (0, 0)
    // lies on the surface; `system` (surface coordinates, null: no clip)
    // limits every drawing call.
    DeviceContext(cairo_surface_t* surface, POINT origin, const cairo_region_t* system);
    // Draws on another surface from now on (a memory DC's new bitmap).
    void Retarget(cairo_surface_t* surface);

  private:
    cairo_t* cr;
    POINT origin;
    cairo_region_t* system = nullptr;
};

// A DC of a window (GetDC, GetWindowDC, BeginPaint): drawn into the backing
// image of the window's top-level window; goes back with ReleaseDC/EndPaint.
class WindowDC final : public DeviceContext {
  public:
    WindowDC(HWND hwnd, cairo_surface_t* surface, POINT origin, const cairo_region_t* clip)
        : DeviceContext(surface, origin, clip), hwnd(hwnd) {}
    bool Deletable() const override { return false; }
    HWND Window() const { return hwnd; }
    SIZE DeviceSize() const override;

  private:
    HWND hwnd;
};

// A memory DC (CreateCompatibleDC).
class MemoryDC final : public DeviceContext {
  public:
    MemoryDC();
    ~MemoryDC() override;
    DWORD Kind() const override { return OBJ_MEMDC; }
    bool IsMemory() const override { return true; }
    SIZE DeviceSize() const override;
    // Selects the bitmap; false if it is selected elsewhere.
    bool Select(Bitmap* b);
};

DeviceContext* AsDC(HDC dc);
Bitmap* AsBitmap(HGDIOBJ obj);

// GetObjectW for pens and fonts.
int GetObjectOfPenOrFont(HGDIOBJ obj, int size, LPVOID buffer);

// Selection bookkeeping shared by SelectObject and DeleteDC.
void Hold(GdiObject* obj);
void LetGo(GdiObject* obj);

// A brush, resolving (HBRUSH)(COLOR_xxx + 1); null for anything else.
Brush* AsBrush(HBRUSH brush);
// Sets the brush as the cairo source (solid, hatch or pattern); false for a
// null brush or not a brush.
bool SetBrushSource(DeviceContext* d, Brush* brush);

// A logical coordinate kept inside cairo's fixed-point range (rectangles
// "as large as possible" stay so instead of wrapping around).
inline double Near(double v) {
    constexpr double kFar = 1 << 22;
    return v < -kFar ? -kFar : v > kFar ? kFar : v;
}

inline void SetColor(cairo_t* cr, COLORREF c) {
    cairo_set_source_rgb(cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
}

// The backing image of a top-level window at the window's current size
// (made, or remade keeping what it showed, as needed), with a new reference
// the caller releases; null for anything but a live top-level window.
cairo_surface_t* BackingOf(HWND topLevel);

// A new ARGB32 image holding what the window shows (its client area, or the
// whole window), cut from its top-level window's backing image; null for a
// window that does not exist.
cairo_surface_t* CopyOfWindow(HWND hwnd, bool clientOnly);

// Whether obj is a live object (of any kind: icons too).
bool IsLiveObject(const GdiObject* obj);

// An exact copy of a bitmap (same format and colour table).
Bitmap* Duplicate(const Bitmap* b);

// The image of an icon or cursor (ARGB32, premultiplied, with a new
// reference the caller releases) and its hot spot; false for anything else.
// The presenter makes X cursors from it.
bool CursorImage(HCURSOR cursor, cairo_surface_t** image, POINT* hotspot);

}  // namespace gdi::detail

// An icon or cursor: its ARGB image, hot spot, and the bitmaps it was made
// from (GetIconInfo hands out copies).
struct HICON__ final : GdiObject {
    ~HICON__() override;
    bool isIcon = true;
    bool shared = false;  // LR_SHARED: lives for the whole run
    POINT hotspot{};
    cairo_surface_t* image = nullptr;
    gdi::detail::Bitmap* mask = nullptr;
    gdi::detail::Bitmap* color = nullptr;
};
