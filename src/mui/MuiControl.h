// The control base of the toolkit: a tree of controls under one HwndWrapper
// (the root, which owns a window). A control has a name, the input it wants,
// its state (hovered, hidden), a paint level, an optional layout, a
// tooltip, a click name, a resolved style, a cursor, a position relative to
// its parent, its children (owned) and a desired size.
#pragma once

#include "base/Geometry.h"
#include "base/GrowArray.h"
#include "mui/MuiCss.h"
#include "mui/MuiLayout.h"
#include "win/gdiplus.h"
#include "win/window.h"

#include <cstdint>

namespace mui {

// Bits of Control::wantedInputBits.
enum : uint16_t {
    WantsMouseOverBit = 1,
    WantsMouseClickBit = 8,
    WantsMouseMoveBit = 16,
};
// Bits of Control::stateBits.
enum : uint16_t {
    MouseOverBit = 1,
    IsHiddenBit = 4,
};

class Control : public ILayout {
  public:
    Control(Control* newParent = nullptr);
    // Deletes the layout and every child.
    ~Control() override;

    Size Measure(const Size availableSize) override;
    Size GetDesiredSize() override { return desiredSize; }
    void Arrange(const IntRect finalRect) override;
    // Paints the control at (offX, offY) of the window; the base paints
    // nothing.
    virtual void Paint(Gdiplus::Graphics* gfx, int offX, int offY);
    // Show and hide the tooltip.
    virtual void OnMouseEnter();
    virtual void OnMouseLeave();
    // The point relative to the control.
    virtual void OnMouseMove(int x, int y);

    void SetParent(Control* newParent);
    // Adds a child at `index` (-1: at the end); the control owns it.
    void AddChild(Control* c, int index = -1);
    Control* GetChild(size_t idx) const { return children.At(idx); }
    size_t GetChildCount() const { return children.Len(); }
    void SetLayout(ILayout* newLayout) { layout = newLayout; }

    // Moves the control; invalidates the old and new places, and tells the
    // size-changed signal when the size changed.
    void MoveTo(const IntRect& r);
    // The same with the part's older name.
    void SetPosition(const IntRect& r) { MoveTo(r); }

    // Resolves the style into the control; repaints when it changed.
    bool ApplyStyle(Style* style);
    void SetNamedEventClick(const char* name);
    void SetCursor(HCURSOR c) { hCursor = c; }

    bool WantsMouseClick() const { return (wantedInputBits & WantsMouseClickBit) != 0; }
    bool WantsMouseMove() const { return (wantedInputBits & WantsMouseMoveBit) != 0; }
    bool WantsMouseOver() const { return (wantedInputBits & WantsMouseOverBit) != 0; }
    bool IsMouseOver() const { return (stateBits & MouseOverBit) != 0; }
    bool IsHidden() const { return (stateBits & IsHiddenBit) != 0; }
    void SetIsMouseOver(bool over);
    // Only the bit: the caller asks for the repaint or the new layout.
    void SetIsHidden(bool hidden);
    void Hide() { SetIsHidden(true); }
    void Show() { SetIsHidden(false); }

    // The control's position in its window's client area (the sum of the
    // positions up to the control that has the window).
    void MapMyToRootPos(int& x, int& y) const;
    // The rectangle of the control in the window's client area.
    IntRect WindowRect() const;

    uint16_t wantedInputBits = 0;
    uint16_t stateBits = 0;
    int16_t zOrder = 0;  // paint level, lower first
    ILayout* layout = nullptr;
    Control* parent = nullptr;
    wchar_t* toolTip = nullptr;
    char* namedEventClick = nullptr;
    ResolvedStyle* cachedStyle = nullptr;
    HWND hwndParent = nullptr;  // set on an HwndWrapper only
    HCURSOR hCursor = nullptr;
    IntRect pos;
    GrowArray<Control*> children;
    Size desiredSize;
};

// Requests a repaint of the control (r1 and r2 in its own coordinates, or
// its whole area when neither is given).
void InvalidateControl(Control* c, const IntRect* r1 = nullptr, const IntRect* r2 = nullptr);
// Requests a new layout and a full repaint of the control's window, at once.
void InvalidateControlLayout(Control* c);
// The root of the control's tree (the control itself without parent).
Control* RootOf(Control* c);

// Which controls CollectControlsAt takes.
class WndFilter {
  public:
    WndFilter() = default;
    virtual ~WndFilter() = default;
    virtual bool Matches(Control* w, int offX, int offY);
    bool skipInvisible = true;
};

// Controls that want one of `wantedBits` and whose area holds (x, y).
class WndInputWantedFilter : public WndFilter {
  public:
    WndInputWantedFilter(int x, int y, uint16_t wantedInputMask) : x(x), y(y), wantedInputMask(wantedInputMask) {}
    bool Matches(Control* w, int offX, int offY) override;

  private:
    int x, y;
    uint16_t wantedInputMask;
};

struct CtrlAndOffset {
    Control* c;
    int offX, offY;
};

// Depth first from the root, parents before children: every control the
// filter takes, with its window offset. The last one is the topmost.
size_t CollectControlsAt(Control* root, GrowArray<CtrlAndOffset>& out, WndFilter* filter);

// The one tooltip of the process, over `rect` of the window.
void ShowToolTip(HWND hwnd, const wchar_t* text, const IntRect& rect);
void HideToolTip(HWND hwnd);

// Draws the four borders of the style around the rectangle.
void DrawBorder(Gdiplus::Graphics* gfx, const Gdiplus::Rect r, ResolvedStyle* s);

}  // namespace mui
