// Device contexts over cairo, solid brushes, and the backing images of the
// headless top-level windows: the GDI layer's own view, for the layer's
// sources (the window manager's paint hooks, the automation driver).
#pragma once

#include "win/gdi.h"
#include "win/window.h"

#include <cairo.h>

namespace gdi::detail {

// A device context: a cairo context on some surface, with its origin and its
// clip set. Logical coordinates are device pixels from the origin (no
// mapping modes yet). The per-DC state GDI keeps (selected objects, colours,
// modes) belongs here as it is added; memory and printer DCs derive from this
// with their own surfaces.
class DeviceContext : public GdiObject {
  public:
    ~DeviceContext() override;
    bool IsDC() const override { return true; }
    cairo_t* Cairo() const { return cr; }

  protected:
    // Takes its own reference on the surface. `origin` is where logical (0, 0)
    // lies on the surface; `clip` (surface coordinates, null: no clip) limits
    // every drawing call.
    DeviceContext(cairo_surface_t* surface, POINT origin, const cairo_region_t* clip);

  private:
    cairo_t* cr;
};

// A DC of a window (GetDC, GetWindowDC, BeginPaint): drawn into the backing
// image of the window's top-level window; goes back with ReleaseDC/EndPaint.
class WindowDC final : public DeviceContext {
  public:
    WindowDC(HWND hwnd, cairo_surface_t* surface, POINT origin, const cairo_region_t* clip)
        : DeviceContext(surface, origin, clip), hwnd(hwnd) {}
    bool Deletable() const override { return false; }
    HWND Window() const { return hwnd; }

  private:
    HWND hwnd;
};

class SolidBrush final : public GdiObject {
  public:
    SolidBrush(COLORREF color, bool permanent) : color(color & 0xFFFFFF), permanent(permanent) {}
    bool Deletable() const override { return !permanent; }
    COLORREF Color() const { return color; }

  private:
    COLORREF color;
    bool permanent;
};

// The colour of a solid brush, also of (HBRUSH)(COLOR_xxx + 1); false for
// anything else.
bool BrushColor(HBRUSH brush, COLORREF* color);

// The backing image of a top-level window at the window's current size
// (made, or remade keeping what it showed, as needed), with a new reference
// the caller releases; null for anything but a live top-level window.
cairo_surface_t* BackingOf(HWND topLevel);

// A new ARGB32 image holding what the window shows (its client area, or the
// whole window), cut from its top-level window's backing image; null for a
// window that does not exist.
cairo_surface_t* CopyOfWindow(HWND hwnd, bool clientOnly);

}  // namespace gdi::detail
