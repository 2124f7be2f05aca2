// Double-buffered painting of one HwndWrapper's window: the controls are
// painted into an off-screen bitmap that is reused across paints, redrawn
// only when a repaint was requested or the window grew, and copied to the
// window on every WM_PAINT.
#pragma once

#include "mui/MuiLayout.h"
#include "win/gdiplus.h"

namespace mui {

class HwndWrapper;
class Control;

class BufferedPainter {
  public:
    explicit BufferedPainter(HwndWrapper* wnd) : wnd(wnd) {}
    ~BufferedPainter();
    BufferedPainter(const BufferedPainter&) = delete;
    BufferedPainter& operator=(const BufferedPainter&) = delete;

    // Handles WM_PAINT of the wrapper's window.
    void Paint(HWND hwnd, bool repaintRequested);

    // The off-screen bitmap (for tests) and how often it was made.
    Gdiplus::Bitmap* Buffer() const { return cacheBmp; }
    int BuffersMade() const { return buffersMade; }

  private:
    void PaintBackground(Gdiplus::Graphics* g, const Gdiplus::Rect& r);
    void PaintControls(Gdiplus::Graphics* g);

    HwndWrapper* wnd;
    Gdiplus::Bitmap* cacheBmp = nullptr;
    Size sizeDuringLastPaint;
    int buffersMade = 0;
};

// Paints every visible control of the tree exactly once, by increasing
// level, controls of one level in tree order.
void PaintControlsByLevel(Control* root, Gdiplus::Graphics* g);

}  // namespace mui
