// The root control of a window.
#include "mui/MuiHwndWrapper.h"

namespace mui {

HwndWrapper::HwndWrapper(HWND hwnd) {
    // Without a window, there is no event manager or painter until SetHwnd is called.
    if (hwnd) {
        SetHwnd(hwnd);
    }
}

HwndWrapper::~HwndWrapper() {
    delete evtMgr;
    evtMgr = nullptr;
    delete painter;
    painter = nullptr;
}

// Calling again rebinds to a new window but keeps the existing manager and painter.
void HwndWrapper::SetHwnd(HWND hwnd) {
    hwndParent = hwnd;
    if (!evtMgr) {
        evtMgr = new EventManager(this);
    }
    if (!painter) {
        painter = new BufferedPainter(this);
    }
}

void HwndWrapper::SetMinSize(Size s) {
    // Before SetHwnd there is no manager, and the size is dropped.
    if (evtMgr) {
        evtMgr->SetMinSize(s);
    }
}

void HwndWrapper::Arrange(const IntRect finalRect) {
    if (layout) {
        layout->Arrange(finalRect);
    } else if (children.Len() == 1) {
        children[0]->Arrange(finalRect);
    }
}

void HwndWrapper::RequestLayout() {
    layoutRequested = true;
    repaintRequested = true;
    if (hwndParent) {
        InvalidateRect(hwndParent, nullptr, TRUE);
        UpdateWindow(hwndParent);
    }
}

void HwndWrapper::LayoutNow() {
    RECT rc{};
    if (hwndParent) {
        GetClientRect(hwndParent, &rc);
    }
    // A client rect of 0,0 to 800,600 gives r = 0,0,800,600; without a window it is 0 by 0.
    IntRect r(0, 0, (int)(rc.right - rc.left), (int)(rc.bottom - rc.top));
    Measure(Size(r.dx, r.dy));
    desiredSize = Size(r.dx, r.dy);
    pos = r;
    Arrange(r);
    layoutRequested = false;
}

}  // namespace mui
