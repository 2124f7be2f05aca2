// The control base, invalidation, collecting controls at a point, borders.
#include "mui/MuiControl.h"

#include "base/TextOps.h"
#include "mui/MuiHwndWrapper.h"

#include <cstdlib>

using namespace Gdiplus;

namespace mui {

namespace {

HwndWrapper* WrapperOf(Control* root) {
    // Only a wrapper has a window of its own.
    return root && root->hwndParent ? static_cast<HwndWrapper*>(root) : nullptr;
}

}  // namespace

Control::Control(Control* newParent) {
    cachedStyle = ResolveStyle(GetStyleDefault());
    if (newParent) {
        newParent->AddChild(this);
    }
}

// The control leaves the event manager while it still has its parent, because RootOf needs the
// parent chain to reach the wrapper; it then leaves its parent's children, and only a control that
// has a parent does either.
Control::~Control() {
    if (parent) {
        HwndWrapper* root = WrapperOf(RootOf(this));
        if (root && root->evtMgr) {
            root->evtMgr->RemoveControl(this);
        }
        parent->children.Remove(this);
    }
    delete layout;
    // Each child's parent is cleared before it is deleted, so its destructor neither looks for the
    // event manager nor removes itself from this array while the loop walks it.
    for (Control* c : children) {
        c->parent = nullptr;
        delete c;
    }
    // Both strings are released with free, so they must come from malloc-style allocation, as
    // text::ReplaceWithCopy gives for the click name.
    free(toolTip);
    free(namedEventClick);
}

// A layout wins; without one, a single child passes its size through; with no child or two or
// more, the desired size is empty.
Size Control::Measure(const Size availableSize) {
    if (layout) {
        desiredSize = layout->Measure(availableSize);
        return desiredSize;
    }
    if (children.Len() == 1) {
        desiredSize = children[0]->Measure(availableSize);
        return desiredSize;
    }
    desiredSize = Size();
    return desiredSize;
}

void Control::Arrange(const IntRect finalRect) {
    // The control's own position is stored before the layout or child is arranged in the same
    // rectangle.
    MoveTo(finalRect);
    if (layout) {
        layout->Arrange(finalRect);
    } else if (children.Len() == 1) {
        children[0]->Arrange(finalRect);
    }
}

void Control::Paint(Graphics*, int, int) {}

void Control::OnMouseEnter() {
    Control* root = RootOf(this);
    // Only a tree whose root owns a window can show a tooltip; WindowRect places it in that
    // window's client area.
    if (root->hwndParent && toolTip) {
        ShowToolTip(root->hwndParent, toolTip, WindowRect());
    }
}

void Control::OnMouseLeave() {
    Control* root = RootOf(this);
    if (root->hwndParent && toolTip) {
        HideToolTip(root->hwndParent);
    }
}

void Control::OnMouseMove(int, int) {}

void Control::SetParent(Control* newParent) {
    parent = newParent;
}

void Control::AddChild(Control* c, int index) {
    if (!c) {
        return;
    }
    // A negative or too large index appends: with 3 children, index 5 puts the new one at position
    // 3.
    if (index < 0 || (size_t)index >= children.Len()) {
        children.Append(c);
    } else {
        *children.InsertSlotsAt((size_t)index) = c;
    }
    c->SetParent(this);
}

void Control::MoveTo(const IntRect& r) {
    // An equal rectangle neither invalidates nor signals a size change.
    if (r == pos) {
        return;
    }
    // Both places, a pixel wider on every side (borders and anti-aliasing),
    // in the window's coordinates: the position is relative to the parent.
    int px = 0, py = 0;
    // The wrapper itself has a window, so it gets no offset and no invalidation here.
    if (parent && !hwndParent) {
        parent->MapMyToRootPos(px, py);
    }
    Control* root = RootOf(this);
    HwndWrapper* wnd = WrapperOf(root);
    if (wnd && !hwndParent) {
        wnd->RequestRepaint();
        // Example: pos (10,20,30,40) under a parent at window offset (5,5) invalidates the
        // rectangle at (14,24) of size 32 by 42.
        RECT a = IntRect(pos.x + px - 1, pos.y + py - 1, pos.dx + 2, pos.dy + 2).ToRECT();
        RECT b = IntRect(r.x + px - 1, r.y + py - 1, r.dx + 2, r.dy + 2).ToRECT();
        InvalidateRect(wnd->hwndParent, &a, FALSE);
        InvalidateRect(wnd->hwndParent, &b, FALSE);
    }
    // Compared before pos is overwritten; the signal then runs with the new position already in
    // place.
    bool sizeChanged = r.dx != pos.dx || r.dy != pos.dy;
    pos = r;
    if (sizeChanged && wnd && wnd->evtMgr) {
        wnd->evtMgr->NotifySizeChanged(this, r.dx, r.dy);
    }
}

bool Control::ApplyStyle(Style* style) {
    bool changed = false;
    // ResolveStyle reports whether the record was built again; a different record pointer, as with
    // another style, counts as a change too.
    ResolvedStyle* s = ResolveStyle(style, &changed);
    if (s != cachedStyle) {
        changed = true;
    }
    cachedStyle = s;
    if (changed) {
        InvalidateControl(this);
    }
    return changed;
}

void Control::SetNamedEventClick(const char* name) {
    text::ReplaceWithCopy(&namedEventClick, name);
}

void Control::SetIsMouseOver(bool over) {
    if (over) {
        stateBits |= MouseOverBit;
    } else {
        // The cast keeps the inverted mask in 16 bits, as ~ works on the promoted int.
        stateBits &= (uint16_t)~MouseOverBit;
    }
}

void Control::SetIsHidden(bool hidden) {
    if (hidden) {
        stateBits |= IsHiddenBit;
    } else {
        stateBits &= (uint16_t)~IsHiddenBit;
    }
}

void Control::MapMyToRootPos(int& x, int& y) const {
    // Adds the positions from this control up to, but not including, the one with the window: a
    // child at (3,4) in a parent at (10,10) under the wrapper gives (13,14).
    for (const Control* c = this; c && !c->hwndParent; c = c->parent) {
        x += c->pos.x;
        y += c->pos.y;
    }
}

IntRect Control::WindowRect() const {
    int x = 0, y = 0;
    MapMyToRootPos(x, y);
    return IntRect(x, y, pos.dx, pos.dy);
}

Control* RootOf(Control* c) {
    while (c && c->parent) {
        c = c->parent;
    }
    return c;
}

void InvalidateControl(Control* c, const IntRect* r1, const IntRect* r2) {
    // A control with neither a parent nor a window has nowhere to be painted.
    if (!c || (!c->parent && !c->hwndParent)) {
        return;
    }
    HwndWrapper* wnd = WrapperOf(RootOf(c));
    if (!wnd) {
        return;
    }
    wnd->RequestRepaint();
    int x = 0, y = 0;
    c->MapMyToRootPos(x, y);
    auto invalidate = [&](const IntRect& r) {
        RECT rc = IntRect(r.x + x, r.y + y, r.dx, r.dy).ToRECT();
        InvalidateRect(wnd->hwndParent, &rc, FALSE);
    };
    if (r1) {
        invalidate(*r1);
    }
    if (r2) {
        invalidate(*r2);
    }
    // Without rectangles the whole control is invalidated at its window offset.
    if (!r1 && !r2) {
        invalidate(IntRect(0, 0, c->pos.dx, c->pos.dy));
    }
}

void InvalidateControlLayout(Control* c) {
    HwndWrapper* wnd = WrapperOf(RootOf(c));
    if (!wnd) {
        return;
    }
    wnd->RequestLayout();
}

bool WndFilter::Matches(Control*, int, int) {
    return true;
}

bool WndInputWantedFilter::Matches(Control* w, int offX, int offY) {
    // Any shared bit is enough; the hit test is half-open, so x == offX + dx is outside.
    if ((w->wantedInputBits & wantedInputMask) == 0) {
        return false;
    }
    return x >= offX && x < offX + w->pos.dx && y >= offY && y < offY + w->pos.dy;
}

namespace {

void Collect(Control* c, int offX, int offY, GrowArray<CtrlAndOffset>& out, WndFilter* filter) {
    // A hidden control is skipped with its whole subtree, and so are its children.
    if (filter->skipInvisible && c->IsHidden()) {
        return;
    }
    // The root's position is the client area; it adds nothing.
    if (!c->hwndParent) {
        offX += c->pos.x;
        offY += c->pos.y;
    }
    if (filter->Matches(c, offX, offY)) {
        out.Append(CtrlAndOffset{c, offX, offY});
    }
    for (Control* child : c->children) {
        Collect(child, offX, offY, out, filter);
    }
}

}  // namespace

size_t CollectControlsAt(Control* root, GrowArray<CtrlAndOffset>& out, WndFilter* filter) {
    // The output is emptied even when the root is null.
    out.Reset();
    if (!root) {
        return 0;
    }
    // The fallback filter takes every control but still skips hidden ones.
    WndFilter all;
    Collect(root, 0, 0, out, filter ? filter : &all);
    return out.Len();
}

void DrawBorder(Graphics* gfx, const Rect r, ResolvedStyle* s) {
    REAL x = (REAL)r.X, y = (REAL)r.Y, w = (REAL)r.Width, h = (REAL)r.Height;
    RectF rf(x, y, w, h);
    // Five points close the outline, so side i runs from corners[i] to corners[i+1]: top, right,
    // bottom, left, the order of borderWidth and borderColors.
    const PointF corners[5] = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}, {x, y}};
    for (int i = 0; i < 4; i++) {
        REAL width = s->borderWidth[i];
        if (width == 0) {
            continue;
        }
        // The brush is made for the whole rectangle, so a gradient spans it rather than one side.
        Pen pen(BrushForFill(s->borderColors[i], rf), width);
        gfx->DrawLine(&pen, corners[i], corners[i + 1]);
    }
}

}  // namespace mui
