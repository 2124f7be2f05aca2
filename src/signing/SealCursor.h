// The seal as the mouse cursor while a window places it: the seal image
// flattened onto white, its near-white pixels (each channel 206 or more)
// transparent, drawn at the size the seal will have on the page at the
// current zoom, with the hot spot at the seal's centre where the click puts
// it. When the seal cannot be made into a cursor at a zoom, cursor resource
// 201 stands in.
#pragma once

#include "win/gdi.h"
#include "win/types.h"

struct SealCursorInfo {
    HBITMAP colour = nullptr;   // the seal on white, opaque
    HBITMAP andMask = nullptr;  // white where the seal is transparent, else black
    HBITMAP xorMask = nullptr;  // black where the seal is transparent, else its colour
    float resolution = 96;      // the image's vertical resolution (dpi)
};

constexpr int IDC_SEAL_CURSOR_FALLBACK = 201;
// A cursor side above this is refused, as a system refuses a cursor it
// cannot show; the fallback cursor then stands in.
constexpr int kMaxCursorSide = 1024;

// Whether a colour counts as the seal's white background.
bool IsNearWhite(BYTE r, BYTE g, BYTE b);

// Decodes GIF or PNG seal bytes into a GDI bitmap composited onto white
// (c * a / 255 + 255 - a per channel) and its vertical resolution
// (*resolution keeps its value when the image reports none).
HRESULT LoadBitmapFromData(const BYTE* data, DWORD length, HBITMAP* bitmap, float* resolution);
// The AND and XOR masks of a colour bitmap.
HRESULT GetMaskBitmaps(HBITMAP colour, HBITMAP* andMask, HBITMAP* xorMask);
// A new cursor record from seal bytes; 0x8007054F for bytes that do not
// decode.
HRESULT CreateCursorInfo(const BYTE* data, DWORD length, SealCursorInfo** info);
// Deletes the bitmaps and the record, and nulls the variable.
void FreeCursorInfo(SealCursorInfo** info);
// A new screen-compatible bitmap of the source stretched by zoom (sides
// truncated).
HRESULT ZoomBitmap(HBITMAP source, float zoom, HBITMAP* zoomed);
// A cursor (not an icon) from the masks, hot spot at the centre.
HRESULT CreateCursorFromBitmap(HBITMAP andMask, HBITMAP colour, HCURSOR* cursor);
// The seal cursor at a zoom factor (pixels per seal pixel): from 1 up the
// masks are stretched, below 1 the colour bitmap is shrunk and the masks
// computed again. On success the cursor goes into *slot.
HRESULT CreateCursorByZoom(float zoom, SealCursorInfo* info, HCURSOR* slot);
// Rebuilds the placing cursor in *slot for the display's real zoom (screen
// pixels per PDF point): the seal at its size on screen, else cursor 201 at
// zoom x 100 pixels. The old cursor in *slot is destroyed first.
void UpdateSealCursor(float realZoom, SealCursorInfo* info, HCURSOR* slot);
