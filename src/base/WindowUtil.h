// Small window-management and drawing helpers shared by the program's
// windows: monitor and work-area geometry, centring and fitting windows on
// screen, client sizes, the pointer, window text, text drawing and
// measuring, fonts at a pixel size, size texts, the clipboard, an off-screen
// buffer for flicker-free painting, bitmap recolouring and the download
// progress box.
//
// Rectangles are IntRect {x, y, dx, dy} in screen coordinates. Returned
// strings are malloc blocks the caller frees.
#pragma once

#include "base/Geometry.h"

#include "win/gdi.h"
#include "win/metrics.h"
#include "win/window.h"

#include <cstdint>

// The work area of the monitor nearest to the rectangle (the primary's work
// area when the monitor cannot be asked), with dx and dy non-negative.
IntRect GetWorkAreaForRect(const IntRect& rect);
// The whole rectangle of the monitor nearest to the window; the primary
// screen's size at (0, 0) when the monitor cannot be asked.
IntRect GetMonitorRect(HWND hwnd);
// EnumDisplayMonitors procedure: *(IntRect*)data becomes its union with the
// monitor's rectangle (the whole desktop, over all monitors).
BOOL UnionMonitorRectProc(HMONITOR monitor, HDC dc, RECT* monitorRect, LPARAM data);

// Moves (never resizes) a rectangle to its work area. Without `inside` only
// a rectangle wholly outside the work area on an axis is moved to the
// nearest edge; with it the rectangle is moved wholly inside, its top and
// left edges winning when it is larger than the work area.
IntRect FitRectIntoWorkArea(const IntRect& rect, bool inside);
// Centres the window on the parent (its parent or owner when null, else the
// desktop), fitted wholly into the work area there.
void CenterDialogOnParent(HWND hwnd, HWND parent = nullptr);
// Gives the window a client area of dx by dy at its current place (nothing
// when it has that size already).
void ResizeWindowClientArea(int dx, int dy, HWND hwnd);

// Whether the pointer is over the window's rectangle, edges included.
bool IsMouseOverWindow(HWND hwnd);
bool GetCursorPosInClient(POINT* pt, HWND hwnd);
// The window's text; null on failure.
wchar_t* GetWindowTextDup(HWND hwnd);

// The default printer's name (malloc'ed), or null when there is none.
wchar_t* DefaultPrinterName();

// The size of the text in the window's own font (WM_GETFONT; the DC's
// default font when the window has none); also written to *size when given.
// {0, 0} for null text or when the window has no DC.
SIZE MeasureTextInWindowFont(HWND hwnd, SIZE* size, const wchar_t* text);
// A one-pixel outline just inside the rectangle with the DC's current pen;
// the pen's position ends at (x, y).
void DrawRectOutline(const IntRect& rect, HDC dc);
// The text on one line centred both ways in the rectangle, in the DC's font
// and text colour over a transparent background (the DC keeps the
// transparent mode). `rtl` lays the text out right to left.
void PaintCenteredText(const IntRect& rect, HDC dc, const wchar_t* text, bool rtl = false);
// A font of the face at `size` pixels on a 96 DPI screen, scaled to the
// DC's vertical resolution; the face name is cut to 31 characters. The
// caller deletes the font; null on failure.
HFONT MakeFont(HDC dc, const wchar_t* face, int size);

// "%s KB" up to 1 MB inclusive, "%s MB" up to 1 GB inclusive, "%s GB"
// above, the number with the user's separators
// (text::FormatFloatWithThousandSepW) and the unit translated. Sizes are
// 64-bit: files of 4 GB and more have their size too.
wchar_t* FormatSizeShort(uint64_t size);

// Sets the text as CF_UNICODETEXT. Without `append` the clipboard is opened
// and emptied first and closed afterwards; with it the caller has it open
// and its other formats stay. False for null text or when the clipboard
// cannot be opened or the copy not made.
bool PutTextOnClipboard(const wchar_t* text, bool append = false);
// Sets the bitmap as CF_BITMAP, with the clipboard opened as for
// PutTextOnClipboard. A DIB section is first copied to a device bitmap (the
// copy goes to the clipboard; the caller keeps the original). True when the
// clipboard took it.
bool PutBitmapOnClipboard(HBITMAP bitmap, bool append = false);

// One flicker-free painting pass over an area of a window: the caller draws
// into memoryDC in window coordinates, then Flush copies the area to a DC.
// An empty area (dx or dy 0) or a failed allocation leaves memoryDC null.
class OffscreenBuffer {
  public:
    OffscreenBuffer(HWND hwnd, int x, int y, int dx, int dy);
    ~OffscreenBuffer();
    OffscreenBuffer(const OffscreenBuffer&) = delete;
    OffscreenBuffer& operator=(const OffscreenBuffer&) = delete;
    // Copies the buffer to (x, y) of the target; nothing without a buffer.
    void Flush(HDC target);

    HWND hwnd = nullptr;
    HDC windowDC = nullptr;
    HDC memoryDC = nullptr;
    HBITMAP bitmap = nullptr;
    int x = 0, y = 0, dx = 0, dy = 0;
};

// Maps the bitmap's colours linearly so that black becomes `black` and
// white becomes `white`, channel by channel (alpha stays). Nothing for black
// and white themselves.
void MapBitmapColorRange(COLORREF black, COLORREF white, HBITMAP bitmap);

// What the download progress box shows.
struct ProgressBoxInfo {
    HWND hwnd = nullptr;
    const wchar_t* message = nullptr;
    float fraction = 0;  // done, from 0 to 1
    uint32_t total = 0;  // bytes; 0 when unknown
    uint32_t done = 0;   // bytes
};

// Paints the window's client area grey with the message centred a little
// above the middle and a white bar under it: green up to the fraction done
// (nothing for a fraction outside (0, 1]) and the amount done ("%s of %s"
// with the total when that is known and not exceeded) centred in it.
// Nothing for null info or a null window.
void DrawProgressOverlay(const ProgressBoxInfo* info);
