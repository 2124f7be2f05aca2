// GDI object handles, colours, brushes and the drawing calls the program
// uses. Every GDI object (bitmap, pen, brush, font, region) and device
// context is a GdiObject; DeleteObject/DeleteDC destroy it.
//
// Headless, every top-level window draws into an image of its own size
// (ARGB32, resized with the window); window DCs (GetDC, BeginPaint) draw into
// that image at the window's place, clipped to what the window may paint.
#pragma once

#include "win/types.h"

class GdiObject {
  public:
    GdiObject() = default;
    GdiObject(const GdiObject&) = delete;
    GdiObject& operator=(const GdiObject&) = delete;
    virtual ~GdiObject() = default;
    virtual bool IsDC() const { return false; }
    // False for objects the layer owns (system colour brushes, window DCs):
    // deleting them is a harmless no-op, as on Windows.
    virtual bool Deletable() const { return true; }
};

typedef GdiObject* HGDIOBJ;
typedef GdiObject* HDC;
typedef GdiObject* HBRUSH;

// 0x00BBGGRR
typedef DWORD COLORREF;
#define RGB(r, g, b) ((COLORREF)((BYTE)(r) | ((DWORD)(BYTE)(g) << 8) | ((DWORD)(BYTE)(b) << 16)))
#define GetRValue(c) ((BYTE)((c)&0xFF))
#define GetGValue(c) ((BYTE)(((c) >> 8) & 0xFF))
#define GetBValue(c) ((BYTE)(((c) >> 16) & 0xFF))

// Destroys a GDI object that is not a device context; FALSE for null or DCs.
// Objects the layer owns stay (TRUE).
BOOL DeleteObject(HGDIOBJ obj);
// Destroys a device context the program created; FALSE for null, non-DCs and
// window DCs (those go back with ReleaseDC / EndPaint).
BOOL DeleteDC(HDC dc);

// A brush of one colour (the high byte of the colour is ignored).
HBRUSH CreateSolidBrush(COLORREF color);
// Fills the rectangle (right and bottom edges excluded) with the brush; the
// brush may also be (HBRUSH)(COLOR_xxx + 1), a system colour. Non-zero on
// success.
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
