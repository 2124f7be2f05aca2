// GDI over cairo: device contexts, bitmaps and DIB sections, pens, brushes,
// regions, fonts and the drawing calls the program uses. Every GDI object
// (bitmap, pen, brush, font, region) and device context is a GdiObject;
// DeleteObject/DeleteDC destroy it.
//
// Headless, every top-level window draws into an image of its own size
// (ARGB32, resized with the window); window DCs (GetDC, BeginPaint) draw into
// that image at the window's place, clipped to what the window may paint.
// Memory DCs draw into the bitmap selected into them; printer DCs into a PDF.
//
// Logical coordinates are pixels (MM_TEXT); with GM_ADVANCED a world
// transform maps them to device pixels. 32-bit bitmaps keep their fourth byte
// as it was written: only AlphaBlend with AC_SRC_ALPHA reads it (as
// premultiplied alpha).
#pragma once

#include "win/module.h"
#include "win/types.h"

#include <atomic>
#include <string>

class GdiObject {
  public:
    // Every object is known while it lives, so calls given a handle that was
    // deleted fail instead of touching freed memory.
    GdiObject();
    GdiObject(const GdiObject&) = delete;
    GdiObject& operator=(const GdiObject&) = delete;
    virtual ~GdiObject();
    virtual bool IsDC() const { return false; }
    // False for objects the layer owns (stock objects, system colour
    // brushes, window DCs): deleting them is a harmless no-op, as on Windows.
    virtual bool Deletable() const { return true; }
    // The OBJ_xxx kind (GetObjectType).
    virtual DWORD Kind() const { return 0; }

    // How many DCs have this object selected. An object deleted while
    // selected goes when the last DC lets go of it, so no DC draws with a
    // freed object.
    // Atomic: stock objects are selected into DCs of several threads.
    std::atomic<int> selections{0};
    std::atomic<bool> deletePending{false};
};

typedef GdiObject* HGDIOBJ;
typedef GdiObject* HDC;
typedef GdiObject* HBRUSH;
typedef GdiObject* HBITMAP;
typedef GdiObject* HPEN;
typedef GdiObject* HFONT;
typedef GdiObject* HRGN;
typedef GdiObject* HPALETTE;
// Icons and cursors (also declared by the window manager's header).
struct HICON__;
typedef HICON__* HICON;
typedef HICON HCURSOR;

// 0x00BBGGRR
typedef DWORD COLORREF;
#define RGB(r, g, b) ((COLORREF)((BYTE)(r) | ((DWORD)(BYTE)(g) << 8) | ((DWORD)(BYTE)(b) << 16)))
#define GetRValue(c) ((BYTE)((c)&0xFF))
#define GetGValue(c) ((BYTE)(((c) >> 8) & 0xFF))
#define GetBValue(c) ((BYTE)(((c) >> 16) & 0xFF))
#define CLR_INVALID 0xFFFFFFFF

// (a * b) / c rounded half away from zero, in 64 bits; -1 when c is 0 or the
// result does not fit.
int MulDiv(int a, int b, int c);

// GetObjectType
#define OBJ_PEN 1
#define OBJ_BRUSH 2
#define OBJ_DC 3
#define OBJ_FONT 6
#define OBJ_BITMAP 7
#define OBJ_REGION 8
#define OBJ_MEMDC 10
#define OBJ_EXTPEN 11

DWORD GetObjectType(HGDIOBJ obj);

// Destroys a GDI object that is not a device context; FALSE for null or DCs.
// Objects the layer owns stay (TRUE). An object still selected into a DC is
// destroyed when the DC lets it go.
BOOL DeleteObject(HGDIOBJ obj);
// Destroys a device context the program created (memory and printer DCs);
// FALSE for null, non-DCs and window DCs (those go back with ReleaseDC /
// EndPaint). The objects selected into it are let go.
BOOL DeleteDC(HDC dc);

// Selects a bitmap (memory DCs only), pen, brush or font into the DC and
// returns the one it replaces; null on failure (a bitmap already selected
// into another DC, a bitmap into a non-memory DC, a colour format the DC
// cannot take). A region becomes the DC's clip (as SelectClipRgn) and the
// region kind is returned.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ obj);

// Stock objects (never deleted)
#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define HOLLOW_BRUSH NULL_BRUSH
#define WHITE_PEN 6
#define BLACK_PEN 7
#define NULL_PEN 8
#define SYSTEM_FONT 13
#define DEFAULT_GUI_FONT 17
HGDIOBJ GetStockObject(int index);

// ---------------------------------------------------------------- bitmaps

#define BI_RGB 0
#define BI_BITFIELDS 3
#define DIB_RGB_COLORS 0
#define DIB_PAL_COLORS 1
#define CBM_INIT 4

#pragma pack(push, 2)
struct BITMAPFILEHEADER {
    WORD bfType;
    DWORD bfSize;
    WORD bfReserved1;
    WORD bfReserved2;
    DWORD bfOffBits;
};
#pragma pack(pop)

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    // Positive: rows bottom-up; negative: top-down.
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};
// The colour table (1, 4 and 8 bits: biClrUsed entries, 0 meaning all) or
// the three masks (BI_BITFIELDS) follow the header.
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};
struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;
};
struct DIBSECTION {
    BITMAP dsBm;
    BITMAPINFOHEADER dsBmih;
    DWORD dsBitfields[3];
    HANDLE dshSection;
    DWORD dsOffset;
};

// The header of a 32-bit BI_RGB image of width x height pixels, rows
// top-down: cairo's own layout (B, G, R and a fourth byte a pixel, rows of
// width * 4 bytes), the one the program hands to GDI and takes from it.
inline BITMAPINFO TopDownBitmapInfo32(int width, int height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

// A bitmap in the DC's format: 32 bits (1 bit for a memory DC that still has
// its initial 1x1 monochrome bitmap, as on Windows), all black. Null for
// sizes below 1 or too large.
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
// A bitmap of the given format; `bits` (rows of the format, each a multiple
// of 16 bits) initialise it when given.
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitCount, const void* bits);
// A DIB section of 1, 4, 8, 16 (5-5-5), 24 or 32 bits, BI_RGB (or
// BI_BITFIELDS with the standard masks). *bits receives the pixel memory:
// rows of DWORD-aligned length, bottom-up for a positive height. The caller
// writes it directly; GDI drawing shows in it once the call returns. The
// memory starts zeroed. `section`/`offset` (file mappings) are not
// supported: they must be null/0.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset);
// CreateDIBSection with every byte of the memory set to `fill` instead of
// zero, for callers that would otherwise fill it again at once (a page
// render starts from opaque white, 0xFF).
HBITMAP CreateDIBSectionFilled(const BITMAPINFO* info, UINT usage, void** bits, BYTE fill);
// A 32-bit DC bitmap of the header's size, set from the DIB when `init` has
// CBM_INIT.
HBITMAP CreateDIBitmap(HDC dc, const BITMAPINFOHEADER* header, DWORD init, const void* bits, const BITMAPINFO* info,
                       UINT usage);
// Rows [start, start + lines) of the bitmap (counted from the bottom when the
// requested height is positive) into `bits` in the format `info` asks for (1,
// 4, 8 with a grey-free palette of the bitmap's colours, 16, 24, 32 bits).
// With `bits` null, fills in the header (size, 32 bits unless biBitCount
// asks otherwise, biSizeImage). The number of rows, 0 on failure.
int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, LPVOID bits, BITMAPINFO* info, UINT usage);
// Rows of a DIB into the bitmap; the number of rows set.
int SetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, const void* bits, const BITMAPINFO* info, UINT usage);
// BITMAP (any bitmap), DIBSECTION (DIB sections), LOGPEN, EXTLOGPEN, LOGBRUSH,
// LOGFONTW. With `buffer` null, the size needed; otherwise the bytes written,
// 0 on failure (buffer too small for even the short form).
int GetObjectW(HGDIOBJ obj, int size, LPVOID buffer);
#define GetObject GetObjectW

#define IMAGE_BITMAP 0
#define IMAGE_ICON 1
#define IMAGE_CURSOR 2
#define LR_DEFAULTCOLOR 0x0000
#define LR_MONOCHROME 0x0001
#define LR_COPYRETURNORG 0x0004
#define LR_COPYDELETEORG 0x0008
#define LR_LOADFROMFILE 0x0010
#define LR_CREATEDIBSECTION 0x2000
#define LR_DEFAULTSIZE 0x0040
#define LR_SHARED 0x8000
// A copy of a bitmap (IMAGE_BITMAP), stretched to cx x cy when they are not
// 0; LR_CREATEDIBSECTION makes a DIB section, LR_COPYDELETEORG deletes the
// original (only once the copy exists), LR_COPYRETURNORG returns the
// original when no stretching is needed.
HANDLE CopyImage(HANDLE image, UINT type, int cx, int cy, UINT flags);

COLORREF GetPixel(HDC dc, int x, int y);

// ------------------------------------------------------------ device contexts

// A memory DC: draws into the bitmap selected into it (initially a 1x1
// monochrome one). `dc` is ignored (every DC here is of the screen's kind).
HDC CreateCompatibleDC(HDC dc);

// GetDeviceCaps
#define TECHNOLOGY 2
#define HORZSIZE 4
#define VERTSIZE 6
#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12
#define PLANES 14
#define NUMCOLORS 24
#define RASTERCAPS 38
#define LOGPIXELSX 88
#define LOGPIXELSY 90
#define PHYSICALWIDTH 110
#define PHYSICALHEIGHT 111
#define PHYSICALOFFSETX 112
#define PHYSICALOFFSETY 113
#define SHADEBLENDCAPS 120
#define DT_RASDISPLAY 1
#define DT_RASPRINTER 2
#define RC_BITBLT 0x0001
#define RC_STRETCHBLT 0x0800
#define RC_DI_BITMAP 0x0080
#define RC_DIBTODEV 0x0200
#define RC_STRETCHDIB 0x2000
#define SB_CONST_ALPHA 0x00000001
#define SB_PIXEL_ALPHA 0x00000002
int GetDeviceCaps(HDC dc, int index);

// Raster operations (BitBlt, StretchBlt, PatBlt)
#define SRCCOPY 0x00CC0020
#define SRCPAINT 0x00EE0086
#define SRCAND 0x008800C6
#define SRCINVERT 0x00660046
#define SRCERASE 0x00440328
#define NOTSRCCOPY 0x00330008
#define NOTSRCERASE 0x001100A6
#define MERGECOPY 0x00C000CA
#define MERGEPAINT 0x00BB0226
#define PATCOPY 0x00F00021
#define PATPAINT 0x00FB0A09
#define PATINVERT 0x005A0049
#define DSTINVERT 0x00550009
#define BLACKNESS 0x00000042
#define WHITENESS 0x00FF0062
#define CAPTUREBLT 0x40000000
#define NOMIRRORBITMAP 0x80000000

// Copies (and with StretchBlt scales; a negative size mirrors) a rectangle
// of the source DC into the destination DC with a raster operation: any of
// the 256 ternary operations over pattern (the destination's brush), source
// and destination. Operations other than SRCCOPY, PATCOPY, BLACKNESS and
// WHITENESS need an image destination (not a printer DC).
BOOL BitBlt(HDC dest, int x, int y, int cx, int cy, HDC src, int x1, int y1, DWORD rop);
BOOL StretchBlt(HDC dest, int xDest, int yDest, int wDest, int hDest, HDC src, int xSrc, int ySrc, int wSrc,
                int hSrc, DWORD rop);

// SetStretchBltMode: COLORONCOLOR/BLACKONWHITE/WHITEONBLACK pick the
// nearest pixel, HALFTONE filters.
#define BLACKONWHITE 1
#define WHITEONBLACK 2
#define COLORONCOLOR 3
#define HALFTONE 4
#define STRETCH_DELETESCANS COLORONCOLOR
#define STRETCH_HALFTONE HALFTONE
int SetStretchBltMode(HDC dc, int mode);

// ---------------------------------------------------------------- brushes

// A brush of one colour (the high byte of the colour is ignored).
HBRUSH CreateSolidBrush(COLORREF color);
// Fills the rectangle (right and bottom edges excluded) with the brush; the
// brush may also be (HBRUSH)(COLOR_xxx + 1), a system colour. Non-zero on
// success.
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);

// A brush of a pattern bitmap (copied: the bitmap may be deleted after).
HBRUSH CreatePatternBrush(HBITMAP bitmap);
#define HS_HORIZONTAL 0
#define HS_VERTICAL 1
#define HS_FDIAGONAL 2
#define HS_BDIAGONAL 3
#define HS_CROSS 4
#define HS_DIAGCROSS 5
// Lines of the colour every 8 pixels; the background mode and colour
// decide what lies between them.
HBRUSH CreateHatchBrush(int hatch, COLORREF color);
#define BS_SOLID 0
#define BS_NULL 1
#define BS_HOLLOW BS_NULL
#define BS_HATCHED 2
#define BS_PATTERN 3
struct LOGBRUSH {
    UINT lbStyle;
    COLORREF lbColor;
    ULONG_PTR lbHatch;
};

// ---------------------------------------------------------------- regions
// Regions are sets of device pixels (rectangles); round and elliptic regions
// are made of one rectangle per pixel row.

#define ERROR 0
#define NULLREGION 1
#define SIMPLEREGION 2
#define COMPLEXREGION 3
#define RGN_ERROR ERROR
#define RGN_AND 1
#define RGN_OR 2
#define RGN_XOR 3
#define RGN_DIFF 4
#define RGN_COPY 5

HRGN CreateRectRgn(int left, int top, int right, int bottom);
// Corners rounded by ellipses of w x h.
HRGN CreateRoundRectRgn(int left, int top, int right, int bottom, int w, int h);
// dest = src1 op src2 (RGN_COPY: src1); dest may be either source. The kind
// of the result, ERROR on failure.
int CombineRgn(HRGN dest, HRGN src1, HRGN src2, int mode);

// The DC's clip region (device coordinates) becomes a copy of rgn; null
// removes it. The kind of the new clip.
int SelectClipRgn(HDC dc, HRGN rgn);
int ExtSelectClipRgn(HDC dc, HRGN rgn, int mode);

// ------------------------------------------------------- world transforms
#define GM_COMPATIBLE 1
#define GM_ADVANCED 2
#define MWT_IDENTITY 1
#define MWT_LEFTMULTIPLY 2
#define MWT_RIGHTMULTIPLY 3
// x' = x * eM11 + y * eM21 + eDx, y' = x * eM12 + y * eM22 + eDy
struct XFORM {
    float eM11;
    float eM12;
    float eM21;
    float eM22;
    float eDx;
    float eDy;
};
int SetGraphicsMode(HDC dc, int mode);
int GetGraphicsMode(HDC dc);
// Need GM_ADVANCED (fail otherwise, as on Windows).
BOOL SetWorldTransform(HDC dc, const XFORM* xform);
BOOL ModifyWorldTransform(HDC dc, const XFORM* xform, DWORD mode);
BOOL GetWorldTransform(HDC dc, XFORM* xform);

// ------------------------------------------------------------------- pens
#define PS_SOLID 0
#define PS_DASH 1
#define PS_DOT 2
#define PS_DASHDOT 3
#define PS_DASHDOTDOT 4
#define PS_NULL 5
#define PS_INSIDEFRAME 6
#define PS_STYLE_MASK 0x0000000F
#define PS_ENDCAP_ROUND 0x00000000
#define PS_ENDCAP_SQUARE 0x00000100
#define PS_ENDCAP_FLAT 0x00000200
#define PS_ENDCAP_MASK 0x00000F00
#define PS_JOIN_ROUND 0x00000000
#define PS_JOIN_BEVEL 0x00001000
#define PS_JOIN_MITER 0x00002000
#define PS_JOIN_MASK 0x0000F000
#define PS_COSMETIC 0x00000000
#define PS_GEOMETRIC 0x00010000
struct LOGPEN {
    UINT lopnStyle;
    POINT lopnWidth;
    COLORREF lopnColor;
};
struct EXTLOGPEN {
    DWORD elpPenStyle;
    DWORD elpWidth;
    UINT elpBrushStyle;
    COLORREF elpColor;
    ULONG_PTR elpHatch;
    DWORD elpNumEntries;
    DWORD elpStyleEntry[1];
};
// Width 0 draws one pixel wide whatever the transform; dashed styles need
// width 0 or 1 (wider pens draw solid, as on Windows).
HPEN CreatePen(int style, int width, COLORREF color);

// ------------------------------------------------------------------ fonts

#define LF_FACESIZE 32
// Font description (CreateFontIndirectW, and the system's fonts in
// NONCLIENTMETRICSW).
struct LOGFONTW {
    // < 0: character height (em size) in pixels; > 0: cell height
    // (ascent + descent); 0: the default size.
    LONG lfHeight;
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    WCHAR lfFaceName[LF_FACESIZE];
};

// ------------------------------------------------------- modes and shapes
#define TRANSPARENT 1
#define OPAQUE 2
// The background of text, hatch brushes and dashed lines.
int SetBkMode(HDC dc, int mode);
int GetBkMode(HDC dc);
COLORREF SetBkColor(HDC dc, COLORREF color);
COLORREF SetTextColor(HDC dc, COLORREF color);
#define ALTERNATE 1
#define WINDING 2

// Lines with the selected pen; a line leaves out its last pixel.
BOOL MoveToEx(HDC dc, int x, int y, POINT* previous);
BOOL LineTo(HDC dc, int x, int y);
BOOL Polyline(HDC dc, const POINT* points, int count);
// Shapes: outlined with the pen, filled with the brush. The shape covers
// [left, right) x [top, bottom).
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);
BOOL RoundRect(HDC dc, int left, int top, int right, int bottom, int w, int h);
BOOL Ellipse(HDC dc, int left, int top, int right, int bottom);
BOOL Polygon(HDC dc, const POINT* points, int count);
// A one-pixel frame inside the rectangle, drawn with the brush.
int FrameRect(HDC dc, const RECT* rect, HBRUSH brush);

// ------------------------------------------------------------- gradients
typedef uint16_t COLOR16;
struct TRIVERTEX {
    LONG x;
    LONG y;
    COLOR16 Red;
    COLOR16 Green;
    COLOR16 Blue;
    COLOR16 Alpha;
};
struct GRADIENT_RECT {
    ULONG UpperLeft;
    ULONG LowerRight;
};
struct GRADIENT_TRIANGLE {
    ULONG Vertex1;
    ULONG Vertex2;
    ULONG Vertex3;
};
#define GRADIENT_FILL_RECT_H 0x00000000
#define GRADIENT_FILL_RECT_V 0x00000001
#define GRADIENT_FILL_TRIANGLE 0x00000002
// Rectangles shade from the colour of UpperLeft to that of LowerRight,
// across (H) or down (V); triangles shade between their corners. Vertex
// indices out of range fail. Colour channels are 16 bits (the high byte
// counts); alpha is not drawn.
BOOL GradientFill(HDC dc, const TRIVERTEX* vertices, ULONG vertexCount, const void* mesh, ULONG meshCount,
                  ULONG mode);

// ---------------------------------------------------------- alpha blending
#define AC_SRC_OVER 0x00
#define AC_SRC_ALPHA 0x01
struct BLENDFUNCTION {
    BYTE BlendOp;
    BYTE BlendFlags;
    BYTE SourceConstantAlpha;
    BYTE AlphaFormat;
};
// The source rectangle over the destination at SourceConstantAlpha/255;
// with AC_SRC_ALPHA the source's fourth bytes are its (premultiplied)
// alpha. The source must lie inside its bitmap.
BOOL AlphaBlend(HDC dest, int x, int y, int w, int h, HDC src, int xs, int ys, int ws, int hs, BLENDFUNCTION blend);

// ---------------------------------------------------------- frame controls
#define DFC_CAPTION 1
#define DFC_MENU 2
#define DFC_SCROLL 3
#define DFC_BUTTON 4
#define DFCS_CAPTIONCLOSE 0x0000
#define DFCS_CAPTIONMIN 0x0001
#define DFCS_CAPTIONMAX 0x0002
#define DFCS_CAPTIONRESTORE 0x0003
#define DFCS_SCROLLSIZEGRIP 0x0008
#define DFCS_SCROLLSIZEGRIPRIGHT 0x0010
#define DFCS_BUTTONCHECK 0x0000
#define DFCS_BUTTONRADIO 0x0004
#define DFCS_BUTTONPUSH 0x0010
#define DFCS_INACTIVE 0x0100
#define DFCS_PUSHED 0x0200
#define DFCS_CHECKED 0x0400
#define DFCS_TRANSPARENT 0x0800
#define DFCS_HOT 0x1000
#define DFCS_ADJUSTRECT 0x2000
#define DFCS_FLAT 0x4000
#define DFCS_MONO 0x8000
// Push buttons (raised, sunken when pushed or checked, one frame when
// flat), caption buttons (close, minimise, maximise, restore) and the size
// grip, in the system colours. Other kinds fail.
BOOL DrawFrameControl(HDC dc, RECT* rect, UINT type, UINT state);

// ----------------------------------------------------- icons and cursors
// An icon or cursor is an ARGB image with a hot spot. Made from a colour
// bitmap and a mask: a 32-bit colour bitmap with alpha gives its alpha;
// otherwise mask bits set are transparent and clear ones show the colour
// (pixels that Windows would invert show black). Without a colour bitmap the
// mask is twice as high: AND mask over XOR mask.
struct ICONINFO {
    BOOL fIcon;
    DWORD xHotspot;
    DWORD yHotspot;
    HBITMAP hbmMask;
    HBITMAP hbmColor;
};
// Copies the bitmaps: the caller still deletes its own.
HICON CreateIconIndirect(ICONINFO* info);
// New copies of the icon's bitmaps, which the caller deletes.
BOOL GetIconInfo(HICON icon, ICONINFO* info);
BOOL DestroyIcon(HICON icon);
BOOL DestroyCursor(HCURSOR cursor);
#define DI_MASK 0x0001
#define DI_IMAGE 0x0002
#define DI_NORMAL 0x0003
#define DI_DEFAULTSIZE 0x0008
// Draws the icon at its size (cx, cy 0 with DI_DEFAULTSIZE or without) or
// stretched. `step` and `flicker` (an erase brush) are accepted; DI_MASK
// alone draws the mask.
BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int cx, int cy, UINT step, HBRUSH flicker, UINT flags);

// -------------------------------------------------------------- printing
// A printer DC: pages drawn into a PDF at the printer's resolution (600 DPI,
// A4 unless the printing setup says otherwise); the document goes to
// DOCINFOW.lpszOutput at EndDoc.
// A printer's settings. Only the printer members: the display variant of
// the record is not used here. dmFields says which members are set.
#define CCHDEVICENAME 32
#define CCHFORMNAME 32
#define DM_SPECVERSION 0x0401
#define DM_ORIENTATION 0x00000001
#define DM_PAPERSIZE 0x00000002
#define DM_PAPERLENGTH 0x00000004
#define DM_PAPERWIDTH 0x00000008
#define DM_SCALE 0x00000010
#define DM_COPIES 0x00000100
#define DM_DEFAULTSOURCE 0x00000200
#define DM_PRINTQUALITY 0x00000400
#define DM_COLOR 0x00000800
#define DM_DUPLEX 0x00001000
#define DM_YRESOLUTION 0x00002000
#define DM_TTOPTION 0x00004000
#define DM_COLLATE 0x00008000
#define DM_FORMNAME 0x00010000
#define DMORIENT_PORTRAIT 1
#define DMORIENT_LANDSCAPE 2
#define DMPAPER_LETTER 1
#define DMPAPER_LEGAL 5
#define DMPAPER_A3 8
#define DMPAPER_A4 9
#define DMPAPER_A5 11
#define DMCOLLATE_FALSE 0
#define DMCOLLATE_TRUE 1
#define DMCOLOR_MONOCHROME 1
#define DMCOLOR_COLOR 2
#define DMDUP_SIMPLEX 1
#define DMDUP_VERTICAL 2
#define DMDUP_HORIZONTAL 3
struct DEVMODEW {
    WCHAR dmDeviceName[CCHDEVICENAME];
    WORD dmSpecVersion;
    WORD dmDriverVersion;
    WORD dmSize;         // bytes of this record; dmDriverExtra more follow it
    WORD dmDriverExtra;
    DWORD dmFields;
    short dmOrientation;
    short dmPaperSize;
    short dmPaperLength;  // tenths of a millimetre
    short dmPaperWidth;
    short dmScale;
    short dmCopies;
    short dmDefaultSource;
    short dmPrintQuality;
    short dmColor;
    short dmDuplex;
    short dmYResolution;
    short dmTTOption;
    short dmCollate;
    WCHAR dmFormName[CCHFORMNAME];
    WORD dmLogPixels;
    DWORD dmBitsPerPel;
    DWORD dmPelsWidth;
    DWORD dmPelsHeight;
    DWORD dmNup;
    DWORD dmDisplayFrequency;
    DWORD dmICMMethod;
    DWORD dmICMIntent;
    DWORD dmMediaType;
    DWORD dmDitherType;
    DWORD dmReserved1;
    DWORD dmReserved2;
    DWORD dmPanningWidth;
    DWORD dmPanningHeight;
};
typedef DEVMODEW* LPDEVMODEW;
struct DOCINFOW {
    int cbSize;
    LPCWSTR lpszDocName;
    LPCWSTR lpszOutput;
    LPCWSTR lpszDatatype;
    DWORD fwType;
};
// `device` names the printer; `driver` and `port` are ignored. A display
// device ("DISPLAY") gives a screen DC.
HDC CreateDCW(LPCWSTR driver, LPCWSTR device, LPCWSTR port, const DEVMODEW* mode);
// The job's number (> 0), or <= 0 on failure.
int StartDocW(HDC dc, const DOCINFOW* info);
int StartPage(HDC dc);
int EndPage(HDC dc);
int EndDoc(HDC dc);
// Why the last document that failed to reach its file or printer did so
// ("cannot write FILE: CAUSE"); empty after a document that arrived.
std::string GetPrintOutputFailure();
// The file the built-in file printer wrote for the last document this thread
// ended (EndDoc); empty when it wrote none (another printer, a failure).
std::string GetPrintOutputFile();
int AbortDoc(HDC dc);
// The default printer's name: the layer's own PDF printer. `size` is in
// characters with the terminator; too small a buffer fails with
// ERROR_INSUFFICIENT_BUFFER and sets the size needed.
BOOL GetDefaultPrinterW(LPWSTR buffer, DWORD* size);

#define FW_DONTCARE 0
#define FW_THIN 100
#define FW_LIGHT 300
#define FW_NORMAL 400
#define FW_MEDIUM 500
#define FW_SEMIBOLD 600
#define FW_BOLD 700
#define FW_HEAVY 900
#define ANSI_CHARSET 0
#define DEFAULT_CHARSET 1
#define GB2312_CHARSET 134
#define OUT_DEFAULT_PRECIS 0
#define OUT_TT_PRECIS 4
#define CLIP_DEFAULT_PRECIS 0
#define DEFAULT_QUALITY 0
#define ANTIALIASED_QUALITY 4
#define CLEARTYPE_QUALITY 5
#define DEFAULT_PITCH 0
#define FIXED_PITCH 1
#define VARIABLE_PITCH 2
#define FF_DONTCARE 0x00
#define FF_ROMAN 0x10
#define FF_SWISS 0x20
#define FF_MODERN 0x30
// TEXTMETRICW.tmPitchAndFamily: set for a variable-pitch font (the name is
// the opposite of its meaning, as on Windows).
#define TMPF_FIXED_PITCH 0x01
#define TMPF_TRUETYPE 0x04

// Fonts are found by face name through the program's map of Windows family
// names and fontconfig; a face that is not installed gives the default UI
// font (as Windows substitutes one). Bold from weight 600.
HFONT CreateFontIndirectW(const LOGFONTW* lf);
HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                  DWORD quality, DWORD pitchAndFamily, LPCWSTR faceName);

struct TEXTMETRICW {
    LONG tmHeight;
    LONG tmAscent;
    LONG tmDescent;
    LONG tmInternalLeading;
    LONG tmExternalLeading;
    LONG tmAveCharWidth;
    LONG tmMaxCharWidth;
    LONG tmWeight;
    LONG tmOverhang;
    LONG tmDigitizedAspectX;
    LONG tmDigitizedAspectY;
    WCHAR tmFirstChar;
    WCHAR tmLastChar;
    WCHAR tmDefaultChar;
    WCHAR tmBreakChar;
    BYTE tmItalic;
    BYTE tmUnderlined;
    BYTE tmStruckOut;
    BYTE tmPitchAndFamily;
    BYTE tmCharSet;
};
BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* tm);
// Width and height (the font's cell height) of the text on one line, in
// logical units; shaped exactly as it is drawn.
BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int length, SIZE* size);

#define TA_NOUPDATECP 0
#define TA_UPDATECP 1
#define TA_LEFT 0
#define TA_RIGHT 2
#define TA_CENTER 6
#define TA_TOP 0
#define TA_BOTTOM 8
#define TA_BASELINE 24
#define TA_RTLREADING 256

#define ETO_OPAQUE 0x0002
#define ETO_CLIPPED 0x0004
#define ETO_RTLREADING 0x0080
// Text at (x, y) placed by the text alignment, in the text colour; with an
// opaque background mode (or ETO_OPAQUE) the text's cell is filled with the
// background colour first, and ETO_OPAQUE with a rectangle fills that
// rectangle. ETO_CLIPPED clips to the rectangle. `dx` (advances per
// character) places the characters when given.
BOOL ExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT length, const int* dx);
BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int length);

#define DT_TOP 0x00000000
#define DT_LEFT 0x00000000
#define DT_CENTER 0x00000001
#define DT_RIGHT 0x00000002
#define DT_VCENTER 0x00000004
#define DT_BOTTOM 0x00000008
#define DT_WORDBREAK 0x00000010
#define DT_SINGLELINE 0x00000020
#define DT_EXPANDTABS 0x00000040
#define DT_TABSTOP 0x00000080
#define DT_NOCLIP 0x00000100
#define DT_EXTERNALLEADING 0x00000200
#define DT_CALCRECT 0x00000400
#define DT_NOPREFIX 0x00000800
#define DT_INTERNAL 0x00001000
#define DT_EDITCONTROL 0x00002000
#define DT_PATH_ELLIPSIS 0x00004000
#define DT_END_ELLIPSIS 0x00008000
#define DT_MODIFYSTRING 0x00010000
#define DT_RTLREADING 0x00020000
#define DT_WORD_ELLIPSIS 0x00040000
#define DT_NOFULLWIDTHCHARBREAK 0x00080000
#define DT_HIDEPREFIX 0x00100000
#define DT_PREFIXONLY 0x00200000
// Formats text in the rectangle: lines at line breaks (one line with
// DT_SINGLELINE), wrapped at word boundaries with DT_WORDBREAK, aligned,
// vertically centred or bottom-aligned on a single line, "&x" underlining x
// unless DT_NOPREFIX ("&&" is "&"), ellipses (end, word, path) for lines too
// wide, clipped to the rectangle unless DT_NOCLIP. DT_CALCRECT only measures:
// the rectangle's right and bottom become the text's. Returns the text's
// height (from the rectangle's top to the text's bottom with DT_VCENTER or
// DT_BOTTOM); 0 on failure. length -1: up to the terminating zero.
// DT_MODIFYSTRING is accepted but never writes into the text.
int DrawTextW(HDC dc, LPCWSTR text, int length, RECT* rect, UINT format);

// Not a Windows call: loads what the first window's text needs (the font
// configuration, the interface faces, the layout libraries) on a thread of
// its own and returns at once. Text drawn meanwhile waits for its part.
void GdiWarmUpText();

// ------------------------------------------------------------ loading images
// Bitmaps (IMAGE_BITMAP) from a .bmp file (LR_LOADFROMFILE, `name` a path)
// or the module's RT_BITMAP resources; icons and cursors (IMAGE_ICON,
// IMAGE_CURSOR) from the module's icon and cursor groups, taking the image
// whose size is nearest to cx x cy (SM_CXICON/SM_CXCURSOR with
// LR_DEFAULTSIZE; the first image when both are 0), at its own size.
// LR_CREATEDIBSECTION keeps a bitmap's format as a DIB section (otherwise a
// 32-bit DC bitmap); cx, cy stretch a bitmap. LR_SHARED icons and cursors
// are made once per resource and size and never destroyed. Null on failure
// (missing resource or file, malformed data).
HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT flags);
