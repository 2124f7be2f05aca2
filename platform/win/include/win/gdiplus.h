// GDI+ over cairo: the flat interface (Gdip* functions returning a GpStatus)
// and the wrapper classes of namespace Gdiplus that the program uses.
//
// Bitmaps keep their pixels in their own format; 32bpp ARGB memory is the
// bytes blue, green, red, alpha with alpha not premultiplied. Drawing goes
// through cairo; clips are coverage masks, so unions, exclusions and clips
// to widened paths are exact. Text is shaped and drawn by the layer's text
// engine, and a family that is not installed fails (FontFamilyNotFound).
//
// Nothing throws; the wrapper objects keep the status of their last call.
#pragma once

#include "win/com.h"
#include "win/gdi.h"
#include "win/types.h"

#include <cstdint>

namespace Gdiplus {

// REAL is single-precision float, so coordinates carry about seven significant digits. The integer
// Rect and Point overloads below convert to it, and integers beyond 16777216 (2^24) can round.
typedef float REAL;
// ARGB packs alpha, red, green and blue from the high byte down, as Color::MakeARGB builds it, so
// 0x80FF0000 is red at about half opacity. Stored little-endian, those four bytes lie in memory as
// blue, green, red, alpha.
typedef DWORD ARGB;
// A plain INT, so the PixelFormat constants below, which OR an index, a bit count shifted left by
// eight and flag bits, can be stored, compared and passed without casts.
typedef INT PixelFormat;
typedef DWORD PROPID;
// A token that Graphics::Save hands out and Graphics::Restore takes back; beyond that pairing its
// value means nothing to the caller.
typedef UINT GraphicsState;
typedef UINT GraphicsContainer;

// Ok is zero and every failure is nonzero, so GdiplusBase::Set tells success from failure with one
// comparison against Ok. Wrappers return these values unchanged from the flat calls. The exception
// is Graphics::MeasureCharacterRanges, which produces InvalidParameter and ValueOverflow itself.
enum Status {
    Ok = 0,
    GenericError = 1,
    InvalidParameter = 2,
    OutOfMemory = 3,
    ObjectBusy = 4,
    InsufficientBuffer = 5,
    NotImplemented = 6,
    Win32Error = 7,
    WrongState = 8,
    Aborted = 9,
    FileNotFound = 10,
    ValueOverflow = 11,
    AccessDenied = 12,
    UnknownImageFormat = 13,
    FontFamilyNotFound = 14,
    FontStyleNotFound = 15,
    NotTrueTypeFont = 16,
    UnsupportedGdiplusVersion = 17,
    GdiplusNotInitialized = 18,
    PropertyNotFound = 19,
    PropertyNotSupported = 20,
};

// Pixel formats: index | bits << 8 | flags.
#define PixelFormatIndexed 0x00010000
// The flag masks occupy bits 16 and up. That keeps them clear of the index in the low byte and the
// bit count in bits 8 to 15, so OR-ing a flag into a format never disturbs what GetPixelFormatSize
// reads.
#define PixelFormatGDI 0x00020000
#define PixelFormatAlpha 0x00040000
#define PixelFormatPAlpha 0x00080000
#define PixelFormatCanonical 0x00200000
// Both names are zero, so code cannot tell them apart by value. GetPixelFormatSize of either is 0,
// and no flag test answers TRUE for them.
#define PixelFormatUndefined 0
#define PixelFormatDontCare 0
// The indexed formats carry both the indexed and the GDI flag. For example,
// IsIndexedPixelFormat(PixelFormat8bppIndexed) is TRUE and GetPixelFormatSize gives 8.
#define PixelFormat1bppIndexed (1 | (1 << 8) | PixelFormatIndexed | PixelFormatGDI)
#define PixelFormat4bppIndexed (2 | (4 << 8) | PixelFormatIndexed | PixelFormatGDI)
#define PixelFormat8bppIndexed (3 | (8 << 8) | PixelFormatIndexed | PixelFormatGDI)
#define PixelFormat16bppRGB555 (5 | (16 << 8) | PixelFormatGDI)
#define PixelFormat16bppRGB565 (6 | (16 << 8) | PixelFormatGDI)
#define PixelFormat16bppARGB1555 (7 | (16 << 8) | PixelFormatAlpha | PixelFormatGDI)
// Worked value: 8 | (24 << 8) | 0x00020000 is 0x00021808. GetPixelFormatSize shifts and masks it
// back to 24, and neither the alpha test nor the indexed test fires.
#define PixelFormat24bppRGB (8 | (24 << 8) | PixelFormatGDI)
#define PixelFormat32bppRGB (9 | (32 << 8) | PixelFormatGDI)
// Only this format carries PixelFormatCanonical. The premultiplied format below carries both
// PixelFormatAlpha and PixelFormatPAlpha, so IsAlphaPixelFormat is TRUE for both; the PAlpha bit
// is what separates them.
#define PixelFormat32bppARGB (10 | (32 << 8) | PixelFormatAlpha | PixelFormatGDI | PixelFormatCanonical)
#define PixelFormat32bppPARGB (11 | (32 << 8) | PixelFormatAlpha | PixelFormatPAlpha | PixelFormatGDI)
// Has neither the GDI flag nor the alpha flag, so IsAlphaPixelFormat answers FALSE although the
// format is 32 bits wide.
#define PixelFormat32bppCMYK (15 | (32 << 8))

// Shifts the bit count down and keeps one byte. This gives 32 for either 32bpp ARGB format, 16 for
// RGB565, 1 for PixelFormat1bppIndexed and 0 for PixelFormatUndefined.
inline UINT GetPixelFormatSize(PixelFormat format) { return (format >> 8) & 0xFF; }
// These two tests read single flag bits only; the index and the bit count play no part.
inline BOOL IsIndexedPixelFormat(PixelFormat format) { return (format & PixelFormatIndexed) != 0; }
inline BOOL IsAlphaPixelFormat(PixelFormat format) { return (format & PixelFormatAlpha) != 0; }

// Bit flags meant to be ORed: Read | Write is 3, for a lock whose pixels are both read and written
// back. That is why the LockBits flags parameter is a UINT rather than this enum.
enum ImageLockMode {
    ImageLockModeRead = 1,
    ImageLockModeWrite = 2,
    ImageLockModeUserInputBuf = 4,
};

// Bits stored in ColorPalette::Flags; they combine with OR.
enum PaletteFlags {
    PaletteFlagsHasAlpha = 1,
    PaletteFlagsGrayScale = 2,
    PaletteFlagsHalftone = 4,
};

// Entries is declared with one element but holds Count of them. A palette is therefore allocated
// as sizeof(ColorPalette) plus (Count - 1) more ARGB values, so a 16-entry palette needs 15 extra.
struct ColorPalette {
    UINT Flags;
    UINT Count;
    ARGB Entries[1];  // Count entries
};

// Row y of a locked area begins y * Stride bytes after Scan0. Stride is a signed byte count kept
// apart from Width, so code stepping through rows must advance by Stride, not by Width times the
// pixel size.
struct BitmapData {
    UINT Width;
    UINT Height;
    INT Stride;
    ::Gdiplus::PixelFormat PixelFormat;
    void* Scan0;
    UINT_PTR Reserved;
};

// Type codes for PropertyItem::type and tag ids for PropertyItem::id, as passed to the image
// property calls.
#define PropertyTagTypeByte 1
#define PropertyTagTypeASCII 2
#define PropertyTagTypeShort 3
#define PropertyTagTypeLong 4
#define PropertyTagSoftwareUsed 0x0131
#define PropertyTagDateTime 0x0132
#define PropertyTagArtist 0x013B

// value points at length bytes whose meaning follows type; with PropertyTagTypeASCII they are text
// characters.
struct PropertyItem {
    PROPID id;
    ULONG length;  // bytes of value
    WORD type;
    void* value;
};

// Entries returned by GdipGetImageEncoders. Clsid is what the Save methods take as their encoder
// argument.
struct ImageCodecInfo {
    CLSID Clsid;
    GUID FormatID;
    const WCHAR* CodecName;
    const WCHAR* DllName;
    const WCHAR* FormatDescription;
    const WCHAR* FilenameExtension;
    const WCHAR* MimeType;
    DWORD Flags;
    DWORD Version;
    DWORD SigCount;
    DWORD SigSize;
    const BYTE* SigPattern;
    const BYTE* SigMask;
};

// Only declared, so it can be named as a pointer type; the Save wrappers pass nullptr by default.
struct EncoderParameters;

// Units for pen widths, font sizes and page units. The Pen constructors always use UnitWorld, and
// Font defaults to UnitPoint.
enum Unit {
    UnitWorld = 0,
    UnitDisplay = 1,
    UnitPixel = 2,
    UnitPoint = 3,
    UnitInch = 4,
    UnitDocument = 5,
    UnitMillimeter = 6,
};

// Alternate fills by the even-odd crossing rule and Winding by the nonzero winding rule.
// GraphicsPath and FillPolygon both default to Alternate.
enum FillMode { FillModeAlternate = 0, FillModeWinding = 1 };
// How a new clip shape combines with the current clip; every SetClip overload defaults to Replace.
enum CombineMode {
    CombineModeReplace = 0,
    CombineModeIntersect = 1,
    CombineModeUnion = 2,
    CombineModeXor = 3,
    CombineModeExclude = 4,
    CombineModeComplement = 5,
};
// Prepend applies the new transform to points before the existing world transform, and Append
// applies it after. TranslateTransform and ScaleTransform default to Prepend.
enum MatrixOrder { MatrixOrderPrepend = 0, MatrixOrderAppend = 1 };
enum QualityMode { QualityModeInvalid = -1, QualityModeDefault = 0, QualityModeLow = 1, QualityModeHigh = 2 };
enum SmoothingMode {
    SmoothingModeInvalid = -1,
    SmoothingModeDefault = 0,
    SmoothingModeHighSpeed = 1,
    SmoothingModeHighQuality = 2,
    SmoothingModeNone = 3,
    SmoothingModeAntiAlias = 4,
};
enum CompositingMode { CompositingModeSourceOver = 0, CompositingModeSourceCopy = 1 };
enum CompositingQuality {
    CompositingQualityDefault = 0,
    CompositingQualityHighSpeed = 1,
    CompositingQualityHighQuality = 2,
    CompositingQualityGammaCorrected = 3,
    CompositingQualityAssumeLinear = 4,
};
enum InterpolationMode {
    InterpolationModeDefault = 0,
    InterpolationModeLowQuality = 1,
    InterpolationModeHighQuality = 2,
    InterpolationModeBilinear = 3,
    InterpolationModeBicubic = 4,
    InterpolationModeNearestNeighbor = 5,
    InterpolationModeHighQualityBilinear = 6,
    InterpolationModeHighQualityBicubic = 7,
};
enum PixelOffsetMode {
    PixelOffsetModeDefault = 0,
    PixelOffsetModeHighSpeed = 1,
    PixelOffsetModeHighQuality = 2,
    PixelOffsetModeNone = 3,
    PixelOffsetModeHalf = 4,
};
enum TextRenderingHint {
    TextRenderingHintSystemDefault = 0,
    TextRenderingHintSingleBitPerPixelGridFit = 1,
    TextRenderingHintSingleBitPerPixel = 2,
    TextRenderingHintAntiAliasGridFit = 3,
    TextRenderingHintAntiAlias = 4,
    TextRenderingHintClearTypeGridFit = 5,
};
enum LineCap {
    LineCapFlat = 0,
    LineCapSquare = 1,
    LineCapRound = 2,
    LineCapTriangle = 3,
};
// The values match LineCap's for flat, round and triangle; no dash cap has the value 1.
enum DashCap { DashCapFlat = 0, DashCapRound = 2, DashCapTriangle = 3 };
enum LineJoin { LineJoinMiter = 0, LineJoinBevel = 1, LineJoinRound = 2, LineJoinMiterClipped = 3 };
enum DashStyle {
    DashStyleSolid = 0,
    DashStyleDash = 1,
    DashStyleDot = 2,
    DashStyleDashDot = 3,
    DashStyleDashDotDot = 4,
    DashStyleCustom = 5,
};
enum PenAlignment { PenAlignmentCenter = 0, PenAlignmentInset = 1 };
enum WrapMode { WrapModeTile = 0, WrapModeTileFlipX = 1, WrapModeTileFlipY = 2, WrapModeTileFlipXY = 3, WrapModeClamp = 4 };
enum LinearGradientMode {
    LinearGradientModeHorizontal = 0,
    LinearGradientModeVertical = 1,
    LinearGradientModeForwardDiagonal = 2,
    LinearGradientModeBackwardDiagonal = 3,
};
// Bits combine: BoldItalic equals Bold | Italic (3), and underline and strikeout add 4 and 8, so
// bold underlined text is 5. Font takes its style as INT, so such sums pass without casts.
enum FontStyle {
    FontStyleRegular = 0,
    FontStyleBold = 1,
    FontStyleItalic = 2,
    FontStyleBoldItalic = 3,
    FontStyleUnderline = 4,
    FontStyleStrikeout = 8,
};
// Flags OR into one INT; for example, NoWrap | NoClip is 0x5000. To change one flag, read
// GetFormatFlags, OR it in or mask it out, and set the result.
enum StringFormatFlags {
    StringFormatFlagsDirectionRightToLeft = 0x1,
    StringFormatFlagsDirectionVertical = 0x2,
    StringFormatFlagsNoFitBlackBox = 0x4,
    StringFormatFlagsDisplayFormatControl = 0x20,
    StringFormatFlagsNoFontFallback = 0x400,
    StringFormatFlagsMeasureTrailingSpaces = 0x800,
    StringFormatFlagsNoWrap = 0x1000,
    StringFormatFlagsLineLimit = 0x2000,
    StringFormatFlagsNoClip = 0x4000,
};
enum StringAlignment { StringAlignmentNear = 0, StringAlignmentCenter = 1, StringAlignmentFar = 2 };
enum StringTrimming { StringTrimmingNone = 0, StringTrimmingCharacter = 1, StringTrimmingWord = 2 };
enum ColorMatrixFlags { ColorMatrixFlagsDefault = 0, ColorMatrixFlagsSkipGrays = 1, ColorMatrixFlagsAltGray = 2 };
enum ColorAdjustType { ColorAdjustTypeDefault = 0, ColorAdjustTypeBitmap = 1 };
enum DebugEventLevel { DebugEventLevelFatal, DebugEventLevelWarning };

struct ColorMatrix {
    REAL m[5][5];
};

// Members default to zero, so PointF() is the origin.
struct PointF {
    REAL X = 0, Y = 0;
    PointF() = default;
    PointF(REAL x, REAL y) : X(x), Y(y) {}
};
struct Point {
    INT X = 0, Y = 0;
    Point() = default;
    Point(INT x, INT y) : X(x), Y(y) {}
};
struct SizeF {
    REAL Width = 0, Height = 0;
    SizeF() = default;
    SizeF(REAL w, REAL h) : Width(w), Height(h) {}
};
// GetRight and GetBottom add the size to the corner, so RectF(10, 20, 30, 40) reaches 40 and 60.
// IsEmptyArea is TRUE when either size is zero or negative. That holds for the zero-size layout
// rectangles Graphics builds from a point.
struct RectF {
    REAL X = 0, Y = 0, Width = 0, Height = 0;
    RectF() = default;
    RectF(REAL x, REAL y, REAL w, REAL h) : X(x), Y(y), Width(w), Height(h) {}
    REAL GetLeft() const { return X; }
    REAL GetTop() const { return Y; }
    REAL GetRight() const { return X + Width; }
    REAL GetBottom() const { return Y + Height; }
    BOOL IsEmptyArea() const { return Width <= 0 || Height <= 0; }
};
// The integer twin of RectF. Each Rect overload in Graphics converts the fields to REAL and
// forwards to the RectF version.
struct Rect {
    INT X = 0, Y = 0, Width = 0, Height = 0;
    Rect() = default;
    Rect(INT x, INT y, INT w, INT h) : X(x), Y(y), Width(w), Height(h) {}
};
typedef RectF GpRectF;
typedef Rect GpRect;
typedef PointF GpPointF;
typedef Point GpPoint;

// First indexes the first character and Length counts characters, so CharacterRange(3, 2) covers
// characters 3 and 4.
struct CharacterRange {
    INT First = 0;
    INT Length = 0;
    CharacterRange() = default;
    CharacterRange(INT first, INT length) : First(first), Length(length) {}
};

// Wraps one packed ARGB value; the default constructor gives opaque black, alpha 255 with all
// colour bytes 0.
class Color {
  public:
    Color() : argb(0xFF000000) {}
    Color(ARGB argb) : argb(argb) {}
    // The three-byte form fixes alpha at 255; the four-byte form takes alpha first.
    Color(BYTE r, BYTE g, BYTE b) : argb(MakeARGB(255, r, g, b)) {}
    Color(BYTE a, BYTE r, BYTE g, BYTE b) : argb(MakeARGB(a, r, g, b)) {}
    ARGB GetValue() const { return argb; }
    void SetValue(ARGB v) { argb = v; }
    // Each getter shifts its byte to the bottom and truncates to BYTE. For 0x80123456, A is 0x80,
    // R is 0x12, G is 0x34 and B is 0x56.
    BYTE GetA() const { return (BYTE)(argb >> 24); }
    BYTE GetR() const { return (BYTE)(argb >> 16); }
    BYTE GetG() const { return (BYTE)(argb >> 8); }
    BYTE GetB() const { return (BYTE)argb; }
    // Alpha is dropped. RGB puts red in the low byte, so red 0x11, green 0x22 and blue 0x33 become
    // COLORREF 0x00332211.
    COLORREF ToCOLORREF() const { return RGB(GetR(), GetG(), GetB()); }
    // A COLORREF has no alpha, so the colour always comes out fully opaque, whatever alpha it held
    // before.
    void SetFromCOLORREF(COLORREF c) { argb = MakeARGB(255, GetRValue(c), GetGValue(c), GetBValue(c)); }
    // Each byte is cast to ARGB before shifting, so a << 24 happens in unsigned 32-bit arithmetic.
    // Without the cast it would promote to signed int, where an alpha above 127 would overflow.
    static ARGB MakeARGB(BYTE a, BYTE r, BYTE g, BYTE b) {
        return ((ARGB)a << 24) | ((ARGB)r << 16) | ((ARGB)g << 8) | (ARGB)b;
    }

  private:
    ARGB argb;
};

// The default values describe a version 1 start-up with no debug callback, so a
// default-constructed input can be passed straight to GdiplusStartup.
struct GdiplusStartupInput {
    uint32_t GdiplusVersion = 1;
    void* DebugEventCallback = nullptr;
    BOOL SuppressBackgroundThread = FALSE;
    BOOL SuppressExternalCodecs = FALSE;
};
// Both hooks start null.
struct GdiplusStartupOutput {
    Status (*NotificationHook)(ULONG_PTR* token) = nullptr;
    void (*NotificationUnhook)(ULONG_PTR token) = nullptr;
};

}  // namespace Gdiplus

// The objects behind the flat interface; see the layer's sources.
struct GpImage;
struct GpBitmap;
struct GpGraphics;
struct GpPath;
struct GpMatrix;
struct GpPen;
struct GpBrush;
struct GpSolidFill;
struct GpLineGradient;
struct GpRegion;
struct GpImageAttributes;
struct GpFontFamily;
struct GpFont;
struct GpFontCollection;
struct GpStringFormat;
// The flat calls return, under this name, the same Status that the wrappers record.
typedef Gdiplus::Status GpStatus;

// Start-up and shut-down: a process-wide count; the token is the count's
// value at start-up. Version 1 only.
Gdiplus::Status GdiplusStartup(ULONG_PTR* token, const Gdiplus::GdiplusStartupInput* input,
                               Gdiplus::GdiplusStartupOutput* output);
// Takes the token GdiplusStartup wrote, so that value must be kept from start-up until this call.
void GdiplusShutdown(ULONG_PTR token);


// ---------------------------------------------------------------- images
GpStatus GdipCreateBitmapFromScan0(INT width, INT height, INT stride, Gdiplus::PixelFormat format, BYTE* scan0,
                                   GpBitmap** bitmap);
// Decodes BMP, GIF (first frame), JPEG, PNG and TIFF (first page).
GpStatus GdipCreateBitmapFromFile(const WCHAR* path, GpBitmap** bitmap);
// Reads the image from a COM IStream; Bitmap(IStream*) and Bitmap::FromStream wrap it.
GpStatus GdipCreateBitmapFromStream(IStream* stream, GpBitmap** bitmap);
GpStatus GdipCreateBitmapFromGraphics(INT width, INT height, GpGraphics* target, GpBitmap** bitmap);
// Builds a bitmap from a GDI bitmap handle; Bitmap(HBITMAP, HPALETTE) forwards both arguments
// unchanged.
GpStatus GdipCreateBitmapFromHBITMAP(HBITMAP hbm, HPALETTE palette, GpBitmap** bitmap);
// A 32-bit DIB section (top-down) holding the bitmap over the background.
GpStatus GdipCreateHBITMAPFromBitmap(GpBitmap* bitmap, HBITMAP* hbm, Gdiplus::ARGB background);
// Copies the area x, y, width, height of src into a new bitmap written to clone; Bitmap::Clone
// wraps it.
GpStatus GdipCloneBitmapAreaI(INT x, INT y, INT width, INT height, Gdiplus::PixelFormat format, GpBitmap* src,
                              GpBitmap** clone);
GpStatus GdipDisposeImage(GpImage* image);
GpStatus GdipGetImageWidth(GpImage* image, UINT* width);
GpStatus GdipGetImageHeight(GpImage* image, UINT* height);
GpStatus GdipGetImagePixelFormat(GpImage* image, Gdiplus::PixelFormat* format);
GpStatus GdipGetImageHorizontalResolution(GpImage* image, Gdiplus::REAL* dpi);
GpStatus GdipGetImageVerticalResolution(GpImage* image, Gdiplus::REAL* dpi);
GpStatus GdipBitmapSetResolution(GpBitmap* bitmap, Gdiplus::REAL xdpi, Gdiplus::REAL ydpi);
// rect picks the area, flags are ImageLockMode bits and format is the layout wanted in data. The
// same BitmapData is handed back to GdipBitmapUnlockBits.
GpStatus GdipBitmapLockBits(GpBitmap* bitmap, const Gdiplus::GpRect* rect, UINT flags, Gdiplus::PixelFormat format, Gdiplus::BitmapData* data);
GpStatus GdipBitmapUnlockBits(GpBitmap* bitmap, Gdiplus::BitmapData* data);
GpStatus GdipBitmapGetPixel(GpBitmap* bitmap, INT x, INT y, Gdiplus::ARGB* color);
GpStatus GdipBitmapSetPixel(GpBitmap* bitmap, INT x, INT y, Gdiplus::ARGB color);
GpStatus GdipSetPropertyItem(GpImage* image, const Gdiplus::PropertyItem* item);
// Reading a property takes two steps: this call gives the byte size, and a buffer of that size is
// then passed, with that size, to GdipGetPropertyItem.
GpStatus GdipGetPropertyItemSize(GpImage* image, Gdiplus::PROPID id, UINT* size);
GpStatus GdipGetPropertyItem(GpImage* image, Gdiplus::PROPID id, UINT size, Gdiplus::PropertyItem* item);
// count is the number of encoders and size the total bytes needed for the GdipGetImageEncoders
// buffer; both values go into that call.
GpStatus GdipGetImageEncodersSize(UINT* count, UINT* size);
GpStatus GdipGetImageEncoders(UINT count, UINT size, Gdiplus::ImageCodecInfo* encoders);
GpStatus GdipSaveImageToStream(GpImage* image, IStream* stream, const CLSID* encoder,
                               const Gdiplus::EncoderParameters* params);
GpStatus GdipSaveImageToFile(GpImage* image, const WCHAR* path, const CLSID* encoder,
                             const Gdiplus::EncoderParameters* params);
// Gives a graphics that draws into the image; Graphics(Image*) and Graphics::FromImage wrap it.
GpStatus GdipGetImageGraphicsContext(GpImage* image, GpGraphics** graphics);

// -------------------------------------------------------------- graphics
GpStatus GdipCreateFromHDC(HDC dc, GpGraphics** graphics);
GpStatus GdipDeleteGraphics(GpGraphics* graphics);
GpStatus GdipSetPageUnit(GpGraphics* graphics, Gdiplus::Unit unit);
GpStatus GdipSetPageScale(GpGraphics* graphics, Gdiplus::REAL scale);
GpStatus GdipGetDpiY(GpGraphics* graphics, Gdiplus::REAL* dpi);
GpStatus GdipSetCompositingMode(GpGraphics* graphics, Gdiplus::CompositingMode mode);
GpStatus GdipSetCompositingQuality(GpGraphics* graphics, Gdiplus::CompositingQuality quality);
GpStatus GdipSetSmoothingMode(GpGraphics* graphics, Gdiplus::SmoothingMode mode);
GpStatus GdipSetInterpolationMode(GpGraphics* graphics, Gdiplus::InterpolationMode mode);
GpStatus GdipSetPixelOffsetMode(GpGraphics* graphics, Gdiplus::PixelOffsetMode mode);
GpStatus GdipSetTextRenderingHint(GpGraphics* graphics, Gdiplus::TextRenderingHint hint);
// Writes a state token that GdipRestoreGraphics later takes back.
GpStatus GdipSaveGraphics(GpGraphics* graphics, Gdiplus::GraphicsState* state);
GpStatus GdipRestoreGraphics(GpGraphics* graphics, Gdiplus::GraphicsState state);
GpStatus GdipTranslateWorldTransform(GpGraphics* graphics, Gdiplus::REAL dx, Gdiplus::REAL dy, Gdiplus::MatrixOrder order);
GpStatus GdipScaleWorldTransform(GpGraphics* graphics, Gdiplus::REAL sx, Gdiplus::REAL sy, Gdiplus::MatrixOrder order);
// Fills the whole target with one colour.
GpStatus GdipGraphicsClear(GpGraphics* graphics, Gdiplus::ARGB color);
GpStatus GdipFillRectangle(GpGraphics* graphics, GpBrush* brush, Gdiplus::REAL x, Gdiplus::REAL y, Gdiplus::REAL w, Gdiplus::REAL h);
GpStatus GdipFillEllipse(GpGraphics* graphics, GpBrush* brush, Gdiplus::REAL x, Gdiplus::REAL y, Gdiplus::REAL w, Gdiplus::REAL h);
// points holds count vertices.
GpStatus GdipFillPolygon(GpGraphics* graphics, GpBrush* brush, const Gdiplus::GpPointF* points, INT count, Gdiplus::FillMode mode);
GpStatus GdipFillPath(GpGraphics* graphics, GpBrush* brush, GpPath* path);
GpStatus GdipDrawLine(GpGraphics* graphics, GpPen* pen, Gdiplus::REAL x1, Gdiplus::REAL y1, Gdiplus::REAL x2, Gdiplus::REAL y2);
GpStatus GdipDrawPath(GpGraphics* graphics, GpPen* pen, GpPath* path);
GpStatus GdipDrawImage(GpGraphics* graphics, GpImage* image, Gdiplus::REAL x, Gdiplus::REAL y);
GpStatus GdipDrawImageRect(GpGraphics* graphics, GpImage* image, Gdiplus::REAL x, Gdiplus::REAL y, Gdiplus::REAL w, Gdiplus::REAL h);
GpStatus GdipDrawImageRectRect(GpGraphics* graphics, GpImage* image, Gdiplus::REAL dx, Gdiplus::REAL dy, Gdiplus::REAL dw, Gdiplus::REAL dh, Gdiplus::REAL sx,
                               Gdiplus::REAL sy, Gdiplus::REAL sw, Gdiplus::REAL sh, Gdiplus::Unit srcUnit, const GpImageAttributes* attributes,
                               void* callback, void* callbackData);
// points: the destination of the source rectangle's upper-left, upper-right
// and lower-left corners.
GpStatus GdipDrawImagePointsRect(GpGraphics* graphics, GpImage* image, const Gdiplus::GpPointF* points, INT count, Gdiplus::REAL sx,
                                 Gdiplus::REAL sy, Gdiplus::REAL sw, Gdiplus::REAL sh, Gdiplus::Unit srcUnit, const GpImageAttributes* attributes,
                                 void* callback, void* callbackData);
// The rectangle is combined with the current clip in the way mode says.
GpStatus GdipSetClipRect(GpGraphics* graphics, Gdiplus::REAL x, Gdiplus::REAL y, Gdiplus::REAL w, Gdiplus::REAL h, Gdiplus::CombineMode mode);
GpStatus GdipSetClipRegion(GpGraphics* graphics, GpRegion* region, Gdiplus::CombineMode mode);
// Copies the clip into region (world coordinates).
GpStatus GdipGetClip(GpGraphics* graphics, GpRegion* region);
GpStatus GdipGetClipBounds(GpGraphics* graphics, Gdiplus::GpRectF* rect);
// A DC drawing into the graphics' own target (its DC, or its bitmap's
// pixels) until ReleaseDC; one at a time.
GpStatus GdipGetDC(GpGraphics* graphics, HDC* hdc);
GpStatus GdipReleaseDC(GpGraphics* graphics, HDC hdc);

// ------------------------------------------------------- paths, matrices
GpStatus GdipCreateMatrix2(Gdiplus::REAL m11, Gdiplus::REAL m12, Gdiplus::REAL m21, Gdiplus::REAL m22, Gdiplus::REAL dx, Gdiplus::REAL dy, GpMatrix** matrix);
GpStatus GdipDeleteMatrix(GpMatrix* matrix);

// Path point types.
#define PathPointTypeStart 0
// The low three bits (PathPointTypePathTypeMask) give the point type, and 0x80 marks the last
// point of a closed figure. A closed triangle's types are therefore 0, 1 and 0x81.
#define PathPointTypeLine 1
#define PathPointTypeBezier 3
#define PathPointTypePathTypeMask 0x07
#define PathPointTypeCloseSubpath 0x80

GpStatus GdipCreatePath(Gdiplus::FillMode mode, GpPath** path);
// points and types are parallel arrays of count entries each, with types coded as in the
// PathPointType constants.
GpStatus GdipCreatePath2(const Gdiplus::GpPointF* points, const BYTE* types, INT count, Gdiplus::FillMode mode, GpPath** path);
GpStatus GdipDeletePath(GpPath* path);
GpStatus GdipStartPathFigure(GpPath* path);
GpStatus GdipClosePathFigure(GpPath* path);
GpStatus GdipAddPathLine(GpPath* path, Gdiplus::REAL x1, Gdiplus::REAL y1, Gdiplus::REAL x2, Gdiplus::REAL y2);
GpStatus GdipAddPathLine2(GpPath* path, const Gdiplus::GpPointF* points, INT count);
GpStatus GdipAddPathRectangle(GpPath* path, Gdiplus::REAL x, Gdiplus::REAL y, Gdiplus::REAL w, Gdiplus::REAL h);
GpStatus GdipAddPathPolygon(GpPath* path, const Gdiplus::GpPointF* points, INT count);
GpStatus GdipAddPathPath(GpPath* path, const GpPath* add, BOOL connect);
// A path is read in two steps: take the count here, then pass arrays of that many entries to the
// two calls below.
GpStatus GdipGetPointCount(GpPath* path, INT* count);
GpStatus GdipGetPathPoints(GpPath* path, Gdiplus::GpPointF* points, INT count);
GpStatus GdipGetPathTypes(GpPath* path, BYTE* types, INT count);
// Bounds of the path after the matrix (may be null), grown by the pen's
// half width when a pen is given.
GpStatus GdipGetPathWorldBounds(GpPath* path, Gdiplus::GpRectF* bounds, const GpMatrix* matrix, const GpPen* pen);
// Replaces the path by the outline a pen stroke of it covers. The outline is
// kept as the stroke itself (path and pen), which fills and clips exactly;
// its point count is that of the original path.
GpStatus GdipWidenPath(GpPath* path, GpPen* pen, GpMatrix* matrix, Gdiplus::REAL flatness);

// -------------------------------------------------------- pens, brushes
GpStatus GdipCreatePen1(Gdiplus::ARGB color, Gdiplus::REAL width, Gdiplus::Unit unit, GpPen** pen);
GpStatus GdipCreatePen2(GpBrush* brush, Gdiplus::REAL width, Gdiplus::Unit unit, GpPen** pen);
GpStatus GdipDeletePen(GpPen* pen);
GpStatus GdipSetPenColor(GpPen* pen, Gdiplus::ARGB color);
// Sets both end caps and the dash cap at once; Pen::SetLineCap forwards its three arguments
// unchanged.
GpStatus GdipSetPenLineCap197819(GpPen* pen, Gdiplus::LineCap start, Gdiplus::LineCap end, Gdiplus::DashCap dash);
GpStatus GdipSetPenLineJoin(GpPen* pen, Gdiplus::LineJoin join);
GpStatus GdipSetPenMiterLimit(GpPen* pen, Gdiplus::REAL limit);
GpStatus GdipSetPenDashStyle(GpPen* pen, Gdiplus::DashStyle style);
// Dash and gap lengths in pen widths.
GpStatus GdipSetPenDashArray(GpPen* pen, const Gdiplus::REAL* dashes, INT count);
GpStatus GdipSetPenDashOffset(GpPen* pen, Gdiplus::REAL offset);
GpStatus GdipSetPenMode(GpPen* pen, Gdiplus::PenAlignment alignment);
// Pen::SetTransform passes null here when it is given no Matrix.
GpStatus GdipSetPenTransform(GpPen* pen, GpMatrix* matrix);

GpStatus GdipCreateSolidFill(Gdiplus::ARGB color, GpSolidFill** brush);
GpStatus GdipCreateLineBrushFromRect(const Gdiplus::GpRectF* rect, Gdiplus::ARGB color1, Gdiplus::ARGB color2, Gdiplus::LinearGradientMode mode,
                                     Gdiplus::WrapMode wrap, GpLineGradient** brush);
GpStatus GdipCreateLineBrush(const Gdiplus::GpPointF* p1, const Gdiplus::GpPointF* p2, Gdiplus::ARGB color1, Gdiplus::ARGB color2, Gdiplus::WrapMode wrap,
                             GpLineGradient** brush);
GpStatus GdipDeleteBrush(GpBrush* brush);

// --------------------------------------------------------------- regions
GpStatus GdipCreateRegion(GpRegion** region);  // infinite
GpStatus GdipCreateRegionRect(const Gdiplus::GpRectF* rect, GpRegion** region);
GpStatus GdipCreateRegionPath(GpPath* path, GpRegion** region);
GpStatus GdipDeleteRegion(GpRegion* region);
// Region::GetBounds and Region::GetHRGN pass the wrapped graphics, or null when given none.
GpStatus GdipGetRegionBounds(GpRegion* region, GpGraphics* graphics, Gdiplus::GpRectF* rect);
GpStatus GdipGetRegionHRgn(GpRegion* region, GpGraphics* graphics, HRGN* hrgn);

// ------------------------------------------------------ image attributes
GpStatus GdipCreateImageAttributes(GpImageAttributes** attributes);
GpStatus GdipDisposeImageAttributes(GpImageAttributes* attributes);
// The wrapper always passes enable TRUE and no gray matrix.
GpStatus GdipSetImageAttributesColorMatrix(GpImageAttributes* attributes, Gdiplus::ColorAdjustType type, BOOL enable,
                                           const Gdiplus::ColorMatrix* matrix, const Gdiplus::ColorMatrix* grayMatrix,
                                           Gdiplus::ColorMatrixFlags flags);
GpStatus GdipSetImageAttributesWrapMode(GpImageAttributes* attributes, Gdiplus::WrapMode wrap, Gdiplus::ARGB color, BOOL clamp);

// ---------------------------------------------------------- fonts, text
GpStatus GdipCreateFontFamilyFromName(const WCHAR* name, GpFontCollection* collection, GpFontFamily** family);
GpStatus GdipDeleteFontFamily(GpFontFamily* family);
GpStatus GdipIsStyleAvailable(const GpFontFamily* family, INT style, BOOL* available);
GpStatus GdipNewPrivateFontCollection(GpFontCollection** collection);
GpStatus GdipDeletePrivateFontCollection(GpFontCollection** collection);
GpStatus GdipPrivateAddFontFile(GpFontCollection* collection, const WCHAR* path);
GpStatus GdipGetFontCollectionFamilyCount(GpFontCollection* collection, INT* count);
// wanted is the capacity of families and found receives how many entries were written; take wanted
// from GdipGetFontCollectionFamilyCount.
GpStatus GdipGetFontCollectionFamilyList(GpFontCollection* collection, INT wanted, GpFontFamily* families[],
                                         INT* found);
GpStatus GdipCreateFont(const GpFontFamily* family, Gdiplus::REAL emSize, INT style, Gdiplus::Unit unit, GpFont** font);
GpStatus GdipDeleteFont(GpFont* font);
// Line spacing in the graphics' units (its DPI when graphics is null: 96).
GpStatus GdipGetFontHeight(const GpFont* font, const GpGraphics* graphics, Gdiplus::REAL* height);
GpStatus GdipGetLogFontW(GpFont* font, GpGraphics* graphics, LOGFONTW* logfont);

GpStatus GdipCreateStringFormat(INT flags, LANGID language, GpStringFormat** format);
GpStatus GdipStringFormatGetGenericTypographic(GpStringFormat** format);
GpStatus GdipCloneStringFormat(const GpStringFormat* format, GpStringFormat** clone);
GpStatus GdipDeleteStringFormat(GpStringFormat* format);
GpStatus GdipSetStringFormatFlags(GpStringFormat* format, INT flags);
GpStatus GdipGetStringFormatFlags(const GpStringFormat* format, INT* flags);
// ranges holds count entries.
GpStatus GdipSetStringFormatMeasurableCharacterRanges(GpStringFormat* format, INT count,
                                                      const Gdiplus::CharacterRange* ranges);

// length -1: up to the terminating zero. A layout rectangle of zero width
// and height means no wrapping and no clipping.
GpStatus GdipDrawString(GpGraphics* graphics, const WCHAR* text, INT length, const GpFont* font,
                        const Gdiplus::RectF* layout, const GpStringFormat* format, const GpBrush* brush);
GpStatus GdipMeasureString(GpGraphics* graphics, const WCHAR* text, INT length, const GpFont* font,
                           const Gdiplus::RectF* layout, const GpStringFormat* format, Gdiplus::RectF* bounds, INT* codepointsFitted,
                           INT* linesFilled);
GpStatus GdipMeasureCharacterRanges(GpGraphics* graphics, const WCHAR* text, INT length, const GpFont* font,
                                    const Gdiplus::RectF& layout, const GpStringFormat* format, INT regionCount,
                                    GpRegion** regions);

// ------------------------------------------------------- wrapper classes
//
// Thin owners of the flat objects. Each keeps the status of its last call
// (GetLastStatus); a failed construction leaves a null object whose calls
// answer InvalidParameter.
namespace Gdiplus {

// Base of every wrapper: it holds the status of the last failed call and forbids copying. Because
// Set records failures only, a failure stays visible through later successful calls until
// GetLastStatus reads it.
class GdiplusBase {
  public:
    // Returns the recorded status and resets it to Ok. Example: SetColor fails with
    // InvalidParameter, then SetLineJoin succeeds. GetLastStatus then answers InvalidParameter
    // once, and Ok the next time.
    Status GetLastStatus() const {
        Status s = lastStatus;
        lastStatus = Ok;
        return s;
    }

  protected:
    GdiplusBase() = default;
    // Deleting the copy operations here deletes them in every derived wrapper too. A copy would
    // share the native pointer, and the two destructors would both release it.
    GdiplusBase(const GdiplusBase&) = delete;
    GdiplusBase& operator=(const GdiplusBase&) = delete;
    // Records s only when it is a failure, then returns it unchanged, so a wrapper can record and
    // pass on a result in one expression.
    Status Set(Status s) const {
        if (s != Ok) {
            lastStatus = s;
        }
        return s;
    }
    // Mutable, so const methods such as GetWidth and GetLastStatus itself can record and clear the
    // status.
    mutable Status lastStatus = Ok;
};

// Owns one flat matrix, used by Pen::SetTransform and by the path bounds and widening calls. The
// six numbers are m11, m12, m21, m22 and the translation dx, dy.
class Matrix : public GdiplusBase {
  public:
    Matrix(REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy) {
        Set(GdipCreateMatrix2(m11, m12, m21, m22, dx, dy, &native));
    }
    // The destructor releases native. Any code holding the public native pointer must not use it
    // after the Matrix is destroyed.
    ~Matrix() { GdipDeleteMatrix(native); }
    GpMatrix* native = nullptr;
};

// Base of the brush wrappers. native is set by the derived constructors and read by the Graphics
// fill and text calls.
class Brush : public GdiplusBase {
  public:
    // Virtual, so deleting a SolidBrush or LinearGradientBrush through a Brush pointer still runs
    // this destructor and releases native.
    virtual ~Brush() { GdipDeleteBrush(native); }
    GpBrush* native = nullptr;

  protected:
    // Protected: only derived brushes construct one, so native always comes from one of their
    // creation calls.
    Brush() = default;
};

class SolidBrush : public Brush {
  public:
    // The flat call writes a GpSolidFill. It is kept in the shared GpBrush pointer through a cast
    // between the opaque types, and GdipDeleteBrush later receives it as that GpBrush.
    explicit SolidBrush(const Color& color) {
        GpSolidFill* b = nullptr;
        Set(GdipCreateSolidFill(color.GetValue(), &b));
        native = (GpBrush*)b;
    }
};

// Both constructors pass WrapModeTile, so no other wrap mode is reachable through this class.
class LinearGradientBrush : public Brush {
  public:
    LinearGradientBrush(const RectF& rect, const Color& c1, const Color& c2, LinearGradientMode mode) {
        GpLineGradient* b = nullptr;
        Set(GdipCreateLineBrushFromRect(&rect, c1.GetValue(), c2.GetValue(), mode, WrapModeTile, &b));
        native = (GpBrush*)b;
    }
    // The gradient runs from c1 at p1 to c2 at p2.
    LinearGradientBrush(const PointF& p1, const PointF& p2, const Color& c1, const Color& c2) {
        GpLineGradient* b = nullptr;
        Set(GdipCreateLineBrush(&p1, &p2, c1.GetValue(), c2.GetValue(), WrapModeTile, &b));
        native = (GpBrush*)b;
    }
};

// Owns a flat pen; each setter forwards to one flat call and records its status.
class Pen : public GdiplusBase {
  public:
    // Both constructors pass UnitWorld, so the width is in world units; the default width is 1.
    Pen(const Color& color, REAL width = 1) { Set(GdipCreatePen1(color.GetValue(), width, UnitWorld, &native)); }
    // A null brush is passed through as a null GpBrush.
    Pen(const Brush* brush, REAL width = 1) {
        Set(GdipCreatePen2(brush ? brush->native : nullptr, width, UnitWorld, &native));
    }
    ~Pen() { GdipDeletePen(native); }
    Status SetColor(const Color& color) { return Set(GdipSetPenColor(native, color.GetValue())); }
    Status SetLineCap(LineCap start, LineCap end, DashCap dash) {
        return Set(GdipSetPenLineCap197819(native, start, end, dash));
    }
    Status SetLineJoin(LineJoin join) { return Set(GdipSetPenLineJoin(native, join)); }
    Status SetMiterLimit(REAL limit) { return Set(GdipSetPenMiterLimit(native, limit)); }
    Status SetDashStyle(DashStyle style) { return Set(GdipSetPenDashStyle(native, style)); }
    // dashes holds count lengths that alternate dash then gap. For example, {3, 1} gives a dash
    // three pen widths long followed by a gap of one.
    Status SetDashPattern(const REAL* dashes, INT count) { return Set(GdipSetPenDashArray(native, dashes, count)); }
    Status SetDashOffset(REAL offset) { return Set(GdipSetPenDashOffset(native, offset)); }
    Status SetAlignment(PenAlignment alignment) { return Set(GdipSetPenMode(native, alignment)); }
    // A null Matrix is passed through as null.
    Status SetTransform(const Matrix* m) { return Set(GdipSetPenTransform(native, m ? m->native : nullptr)); }
    GpPen* native = nullptr;
};

// Owns a flat path. The Add calls build its figures, and it is read back through its point count
// and bounds or turned into a stroke outline by Widen.
class GraphicsPath : public GdiplusBase {
  public:
    explicit GraphicsPath(FillMode mode = FillModeAlternate) { Set(GdipCreatePath(mode, &native)); }
    // points and types are parallel arrays of count entries, typed with the PathPointType
    // constants.
    GraphicsPath(const PointF* points, const BYTE* types, INT count, FillMode mode = FillModeAlternate) {
        Set(GdipCreatePath2(points, types, count, mode, &native));
    }
    ~GraphicsPath() { GdipDeletePath(native); }
    Status StartFigure() { return Set(GdipStartPathFigure(native)); }
    Status CloseFigure() { return Set(GdipClosePathFigure(native)); }
    Status AddLine(REAL x1, REAL y1, REAL x2, REAL y2) { return Set(GdipAddPathLine(native, x1, y1, x2, y2)); }
    // Forwards to the coordinate overload, which records the status.
    Status AddLine(const PointF& a, const PointF& b) { return AddLine(a.X, a.Y, b.X, b.Y); }
    Status AddLines(const PointF* pts, INT count) { return Set(GdipAddPathLine2(native, pts, count)); }
    Status AddRectangle(const RectF& r) { return Set(GdipAddPathRectangle(native, r.X, r.Y, r.Width, r.Height)); }
    Status AddPolygon(const PointF* pts, INT count) { return Set(GdipAddPathPolygon(native, pts, count)); }
    Status AddPath(const GraphicsPath* p, BOOL connect) {
        return Set(GdipAddPathPath(native, p ? p->native : nullptr, connect));
    }
    // Returns 0 when the call fails, because n starts at 0; the failure stays recorded for
    // GetLastStatus.
    INT GetPointCount() const {
        INT n = 0;
        Set(GdipGetPointCount(native, &n));
        return n;
    }
    // m and pen both default to null; supply pen to get bounds that include the stroke.
    Status GetBounds(RectF* bounds, const Matrix* m = nullptr, const Pen* pen = nullptr) const {
        return Set(GdipGetPathWorldBounds(native, bounds, m ? m->native : nullptr, pen ? pen->native : nullptr));
    }
    // Replaces this path in place rather than returning a new one; flatness defaults to 0.25.
    Status Widen(const Pen* pen, const Matrix* m = nullptr, REAL flatness = 0.25f) {
        return Set(GdipWidenPath(native, pen ? pen->native : nullptr, m ? m->native : nullptr, flatness));
    }
    GpPath* native = nullptr;

  private:
    explicit GraphicsPath(std::nullptr_t) {}
};

// Forward declaration only. Region, Font and Bitmap declare methods that need Graphics::native and
// define them after Graphics, at the end of the namespace.
class Graphics;

// Owns a flat region. Graphics::GetClip fills an existing Region, while SetClip and
// MeasureCharacterRanges read its native.
class Region : public GdiplusBase {
  public:
    // A default Region is unbounded, so setting it as the clip with Replace leaves nothing
    // clipped.
    Region() { Set(GdipCreateRegion(&native)); }
    explicit Region(const RectF& rect) { Set(GdipCreateRegionRect(&rect, &native)); }
    // A null path is passed through as null.
    explicit Region(const GraphicsPath* path) { Set(GdipCreateRegionPath(path ? path->native : nullptr, &native)); }
    ~Region() { GdipDeleteRegion(native); }
    // Defined after Graphics, since it needs Graphics::native.
    inline Status GetBounds(RectF* rect, const Graphics* g) const;
    inline HRGN GetHRGN(const Graphics* g) const;
    GpRegion* native = nullptr;
};

// Base for font collections. It creates nothing itself, so native stays null until a derived class
// fills it.
class FontCollection : public GdiplusBase {
  public:
    // Virtual, so deleting a PrivateFontCollection through this base runs the derived destructor.
    virtual ~FontCollection() = default;
    INT GetFamilyCount() const {
        INT n = 0;
        Set(GdipGetFontCollectionFamilyCount(native, &n));
        return n;
    }
    GpFontCollection* native = nullptr;
};

// Fonts added here can be found by FontFamily and Font when this collection is passed to them.
class PrivateFontCollection : public FontCollection {
  public:
    PrivateFontCollection() { Set(GdipNewPrivateFontCollection(&native)); }
    // Passes the address of native, unlike the other wrappers' delete calls.
    ~PrivateFontCollection() override { GdipDeletePrivateFontCollection(&native); }
    Status AddFontFile(const WCHAR* path) { return Set(GdipPrivateAddFontFile(native, path)); }
};

// Looks up a family by name in the given collection, or with a null collection when none is given.
class FontFamily : public GdiplusBase {
  public:
    // Leaves native null, so IsAvailable answers FALSE.
    FontFamily() = default;
    explicit FontFamily(const WCHAR* name, const FontCollection* collection = nullptr) {
        Set(GdipCreateFontFamilyFromName(name, collection ? collection->native : nullptr, &native));
    }
    ~FontFamily() { GdipDeleteFontFamily(native); }
    // Only tests that the lookup produced an object; a family that is not found leaves native
    // null.
    BOOL IsAvailable() const { return native != nullptr; }
    // Answers FALSE when the call fails, since b starts FALSE; style takes FontStyle bits.
    BOOL IsStyleAvailable(INT style) const {
        BOOL b = FALSE;
        Set(GdipIsStyleAvailable(native, style, &b));
        return b;
    }
    GpFontFamily* native = nullptr;
};

// Owns a flat font. It is built either from a family name, through a temporary family, or from an
// existing FontFamily wrapper.
class Font : public GdiplusBase {
  public:
    // The defaults are regular style and a size in points.
    Font(const WCHAR* family, REAL emSize, INT style = FontStyleRegular, Unit unit = UnitPoint,
         const FontCollection* collection = nullptr) {
        GpFontFamily* f = nullptr;
        // The font is created only when the family lookup succeeds. Otherwise native stays null,
        // and GetLastStatus reports the lookup's status.
        if (Set(GdipCreateFontFamilyFromName(family, collection ? collection->native : nullptr, &f)) == Ok) {
            Set(GdipCreateFont(f, emSize, style, unit, &native));
            // The temporary family is deleted whether or not GdipCreateFont succeeded.
            GdipDeleteFontFamily(f);
        }
    }
    // A null FontFamily pointer and an unavailable family both pass a null family to the flat
    // call.
    Font(const FontFamily* family, REAL emSize, INT style = FontStyleRegular, Unit unit = UnitPoint) {
        Set(GdipCreateFont(family ? family->native : nullptr, emSize, style, unit, &native));
    }
    ~Font() { GdipDeleteFont(native); }
    BOOL IsAvailable() const { return native != nullptr; }
    // Defined after Graphics because they need Graphics::native; a null Graphics is passed as
    // null.
    inline REAL GetHeight(const Graphics* g) const;
    inline Status GetLogFontW(const Graphics* g, LOGFONTW* lf) const;
    GpFont* native = nullptr;
};

// Owns a flat string format used by DrawString, MeasureString and MeasureCharacterRanges.
class StringFormat : public GdiplusBase {
  public:
    explicit StringFormat(INT flags = 0, LANGID language = 0) {
        Set(GdipCreateStringFormat(flags, language, &native));
    }
    // Clones the native of format; a null pointer is passed through as null.
    explicit StringFormat(const StringFormat* format) {
        Set(GdipCloneStringFormat(format ? format->native : nullptr, &native));
    }
    ~StringFormat() { GdipDeleteStringFormat(native); }
    // Shared objects, as GDI+ hands them out: callers clone them to change
    // them and never delete them.
    static const StringFormat* GenericTypographic() {
        // Initialised once, on the first call, and C++ makes that initialisation thread-safe.
        // Every later call returns the same object, which is never deleted.
        static StringFormat* f = [] {
            // The private nullptr constructor skips GdipCreateStringFormat, so native is written
            // only by the next call.
            StringFormat* s = new StringFormat(nullptr);
            GdipStringFormatGetGenericTypographic(&s->native);
            return s;
        }();
        return f;
    }
    // Returns a new heap object that the caller deletes; this is the way to get a changeable copy
    // of GenericTypographic.
    StringFormat* Clone() const { return new StringFormat(this); }
    Status SetFormatFlags(INT flags) { return Set(GdipSetStringFormatFlags(native, flags)); }
    // Returns 0 on failure, since f starts at 0.
    INT GetFormatFlags() const {
        INT f = 0;
        Set(GdipGetStringFormatFlags(native, &f));
        return f;
    }
    Status SetMeasurableCharacterRanges(INT count, const CharacterRange* ranges) {
        return Set(GdipSetStringFormatMeasurableCharacterRanges(native, count, ranges));
    }
    GpStringFormat* native = nullptr;

  private:
    explicit StringFormat(std::nullptr_t) {}
};

// Owns flat image attributes, which are passed to the DrawImage overloads that take a source
// rectangle.
class ImageAttributes : public GdiplusBase {
  public:
    ImageAttributes() { Set(GdipCreateImageAttributes(&native)); }
    ~ImageAttributes() { GdipDisposeImageAttributes(native); }
    Status SetColorMatrix(const ColorMatrix* m, ColorMatrixFlags flags = ColorMatrixFlagsDefault,
                          ColorAdjustType type = ColorAdjustTypeDefault) {
        // Always enables the matrix and passes no gray matrix. It also takes type last, although
        // the flat call takes it first.
        return Set(GdipSetImageAttributesColorMatrix(native, type, TRUE, m, nullptr, flags));
    }
    // The colour defaults to opaque black and clamp defaults to FALSE.
    Status SetWrapMode(WrapMode wrap, const Color& color = Color(), BOOL clamp = FALSE) {
        return Set(GdipSetImageAttributesWrapMode(native, wrap, color.GetValue(), clamp));
    }
    GpImageAttributes* native = nullptr;
};

// Base of the images: it owns nativeImage and answers size, format, resolution and property
// queries on it. Each getter returns zero when its call fails.
class Image : public GdiplusBase {
  public:
    // Virtual, so deleting a Bitmap through an Image pointer disposes its image.
    virtual ~Image() { GdipDisposeImage(nativeImage); }
    UINT GetWidth() const {
        UINT w = 0;
        Set(GdipGetImageWidth(nativeImage, &w));
        return w;
    }
    UINT GetHeight() const {
        UINT h = 0;
        Set(GdipGetImageHeight(nativeImage, &h));
        return h;
    }
    PixelFormat GetPixelFormat() const {
        PixelFormat f = 0;
        Set(GdipGetImagePixelFormat(nativeImage, &f));
        return f;
    }
    REAL GetHorizontalResolution() const {
        REAL d = 0;
        Set(GdipGetImageHorizontalResolution(nativeImage, &d));
        return d;
    }
    REAL GetVerticalResolution() const {
        REAL d = 0;
        Set(GdipGetImageVerticalResolution(nativeImage, &d));
        return d;
    }
    Status SetPropertyItem(const PropertyItem* item) { return Set(GdipSetPropertyItem(nativeImage, item)); }
    // First step of reading a property: returns its size in bytes, or 0 on failure. Pass that
    // size, with a buffer of that size, to GetPropertyItem.
    UINT GetPropertyItemSize(PROPID id) const {
        UINT s = 0;
        Set(GdipGetPropertyItemSize(nativeImage, id, &s));
        return s;
    }
    Status GetPropertyItem(PROPID id, UINT size, PropertyItem* item) const {
        return Set(GdipGetPropertyItem(nativeImage, id, size, item));
    }
    Status Save(IStream* stream, const CLSID* encoder, const EncoderParameters* params = nullptr) {
        return Set(GdipSaveImageToStream(nativeImage, stream, encoder, params));
    }
    Status Save(const WCHAR* path, const CLSID* encoder, const EncoderParameters* params = nullptr) {
        return Set(GdipSaveImageToFile(nativeImage, path, encoder, params));
    }
    GpImage* nativeImage = nullptr;

  protected:
    // Protected: within this namespace only Bitmap creates images.
    Image() = default;
};

// Stores its flat object in Image::nativeImage and reads it back as a GpBitmap through Native().
class Bitmap : public Image {
  public:
    // Passes stride 0 and no pixel buffer, leaving storage to the flat call; the format defaults
    // to 32bpp ARGB.
    Bitmap(INT width, INT height, PixelFormat format = PixelFormat32bppARGB) {
        GpBitmap* b = nullptr;
        Set(GdipCreateBitmapFromScan0(width, height, 0, format, nullptr, &b));
        nativeImage = (GpImage*)b;
    }
    // Uses the caller's stride, format and scan0 buffer.
    Bitmap(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0) {
        GpBitmap* b = nullptr;
        Set(GdipCreateBitmapFromScan0(width, height, stride, format, scan0, &b));
        nativeImage = (GpImage*)b;
    }
    // Defined after Graphics because it reads Graphics::native.
    inline Bitmap(INT width, INT height, Graphics* target);
    explicit Bitmap(IStream* stream) {
        GpBitmap* b = nullptr;
        Set(GdipCreateBitmapFromStream(stream, &b));
        nativeImage = (GpImage*)b;
    }
    explicit Bitmap(const WCHAR* path) {
        GpBitmap* b = nullptr;
        Set(GdipCreateBitmapFromFile(path, &b));
        nativeImage = (GpImage*)b;
    }
    Bitmap(HBITMAP hbm, HPALETTE palette) {
        GpBitmap* b = nullptr;
        Set(GdipCreateBitmapFromHBITMAP(hbm, palette, &b));
        nativeImage = (GpImage*)b;
    }
    // Both return a heap Bitmap that the caller deletes, even when loading failed; check its
    // GetLastStatus.
    static Bitmap* FromStream(IStream* stream) { return new Bitmap(stream); }
    static Bitmap* FromHBITMAP(HBITMAP hbm, HPALETTE palette) { return new Bitmap(hbm, palette); }
    // A copy in the given format (PixelFormatDontCare: the bitmap's own).
    Bitmap* Clone(INT x, INT y, INT width, INT height, PixelFormat format) const {
        // The private default constructor makes an empty wrapper without any flat call.
        Bitmap* b = new Bitmap();
        GpBitmap* n = nullptr;
        // The status is recorded on the new bitmap, not on this one, so callers check the clone's
        // GetLastStatus. Since n starts null, a failed clone holds a null image.
        b->Set(GdipCloneBitmapAreaI(x, y, width, height, format, Native(), &n));
        b->nativeImage = (GpImage*)n;
        return b;
    }
    Bitmap* Clone(const Rect& r, PixelFormat format) const { return Clone(r.X, r.Y, r.Width, r.Height, format); }
    // The BitmapData filled here goes back to UnlockBits; flags are ImageLockMode bits.
    Status LockBits(const Rect* rect, UINT flags, PixelFormat format, BitmapData* data) {
        return Set(GdipBitmapLockBits(Native(), rect, flags, format, data));
    }
    Status UnlockBits(BitmapData* data) { return Set(GdipBitmapUnlockBits(Native(), data)); }
    // color is written only when the call succeeds and color is not null; on failure it keeps its
    // old value.
    Status GetPixel(INT x, INT y, Color* color) const {
        ARGB v = 0;
        Status s = Set(GdipBitmapGetPixel(Native(), x, y, &v));
        if (s == Ok && color) {
            color->SetValue(v);
        }
        return s;
    }
    Status SetPixel(INT x, INT y, const Color& color) {
        return Set(GdipBitmapSetPixel(Native(), x, y, color.GetValue()));
    }
    Status SetResolution(REAL xdpi, REAL ydpi) { return Set(GdipBitmapSetResolution(Native(), xdpi, ydpi)); }
    // background is the colour the bitmap is laid over in the new HBITMAP.
    Status GetHBITMAP(const Color& background, HBITMAP* hbm) {
        return Set(GdipCreateHBITMAPFromBitmap(Native(), hbm, background.GetValue()));
    }
    // Reverses the cast the constructors made when they stored the GpBitmap in nativeImage.
    GpBitmap* Native() const { return (GpBitmap*)nativeImage; }

  private:
    // Private: only Clone builds an empty Bitmap, which it then fills.
    Bitmap() = default;
};

// Owns a flat graphics that draws to a DC or into an Image. Each method forwards to one flat call,
// turning null wrapper pointers into null natives, and records the status.
class Graphics : public GdiplusBase {
  public:
    explicit Graphics(HDC dc) { Set(GdipCreateFromHDC(dc, &native)); }
    explicit Graphics(Image* image) {
        Set(GdipGetImageGraphicsContext(image ? image->nativeImage : nullptr, &native));
    }
    // Heap versions of the constructors; the caller deletes the result.
    static Graphics* FromHDC(HDC dc) { return new Graphics(dc); }
    static Graphics* FromImage(Image* image) { return new Graphics(image); }
    ~Graphics() { GdipDeleteGraphics(native); }

    Status SetPageUnit(Unit unit) { return Set(GdipSetPageUnit(native, unit)); }
    Status SetPageScale(REAL scale) { return Set(GdipSetPageScale(native, scale)); }
    // Returns 0 on failure, since d starts at 0.
    REAL GetDpiY() const {
        REAL d = 0;
        Set(GdipGetDpiY(native, &d));
        return d;
    }
    Status SetCompositingMode(CompositingMode m) { return Set(GdipSetCompositingMode(native, m)); }
    Status SetCompositingQuality(CompositingQuality q) { return Set(GdipSetCompositingQuality(native, q)); }
    Status SetSmoothingMode(SmoothingMode m) { return Set(GdipSetSmoothingMode(native, m)); }
    Status SetInterpolationMode(InterpolationMode m) { return Set(GdipSetInterpolationMode(native, m)); }
    Status SetPixelOffsetMode(PixelOffsetMode m) { return Set(GdipSetPixelOffsetMode(native, m)); }
    Status SetTextRenderingHint(TextRenderingHint h) { return Set(GdipSetTextRenderingHint(native, h)); }
    // The token is 0 when saving fails; pass the returned value unchanged to Restore.
    GraphicsState Save() const {
        GraphicsState s = 0;
        Set(GdipSaveGraphics(native, &s));
        return s;
    }
    Status Restore(GraphicsState s) { return Set(GdipRestoreGraphics(native, s)); }
    // Prepend applies the translation before the current world transform.
    Status TranslateTransform(REAL dx, REAL dy, MatrixOrder order = MatrixOrderPrepend) {
        return Set(GdipTranslateWorldTransform(native, dx, dy, order));
    }
    Status ScaleTransform(REAL sx, REAL sy, MatrixOrder order = MatrixOrderPrepend) {
        return Set(GdipScaleWorldTransform(native, sx, sy, order));
    }
    Status Clear(const Color& c) { return Set(GdipGraphicsClear(native, c.GetValue())); }
    Status FillRectangle(const Brush* b, REAL x, REAL y, REAL w, REAL h) {
        return Set(GdipFillRectangle(native, b ? b->native : nullptr, x, y, w, h));
    }
    Status FillRectangle(const Brush* b, const RectF& r) { return FillRectangle(b, r.X, r.Y, r.Width, r.Height); }
    // Each integer is cast to REAL before forwarding to the float overload.
    Status FillRectangle(const Brush* b, const Rect& r) {
        return FillRectangle(b, (REAL)r.X, (REAL)r.Y, (REAL)r.Width, (REAL)r.Height);
    }
    Status FillEllipse(const Brush* b, REAL x, REAL y, REAL w, REAL h) {
        return Set(GdipFillEllipse(native, b ? b->native : nullptr, x, y, w, h));
    }
    Status FillPolygon(const Brush* b, const PointF* pts, INT count, FillMode mode = FillModeAlternate) {
        return Set(GdipFillPolygon(native, b ? b->native : nullptr, pts, count, mode));
    }
    Status FillPath(const Brush* b, const GraphicsPath* p) {
        return Set(GdipFillPath(native, b ? b->native : nullptr, p ? p->native : nullptr));
    }
    Status DrawLine(const Pen* p, REAL x1, REAL y1, REAL x2, REAL y2) {
        return Set(GdipDrawLine(native, p ? p->native : nullptr, x1, y1, x2, y2));
    }
    Status DrawLine(const Pen* p, const PointF& a, const PointF& b) { return DrawLine(p, a.X, a.Y, b.X, b.Y); }
    Status DrawPath(const Pen* p, const GraphicsPath* path) {
        return Set(GdipDrawPath(native, p ? p->native : nullptr, path ? path->native : nullptr));
    }
    Status DrawImage(Image* image, REAL x, REAL y) {
        return Set(GdipDrawImage(native, image ? image->nativeImage : nullptr, x, y));
    }
    Status DrawImage(Image* image, const RectF& r) {
        return Set(GdipDrawImageRect(native, image ? image->nativeImage : nullptr, r.X, r.Y, r.Width, r.Height));
    }
    // Converts the integer rectangle through the float constructor of RectF.
    Status DrawImage(Image* image, const Rect& r) { return DrawImage(image, RectF(r.X, r.Y, r.Width, r.Height)); }
    Status DrawImage(Image* image, const RectF& dest, REAL sx, REAL sy, REAL sw, REAL sh, Unit unit,
                     const ImageAttributes* attributes = nullptr) {
        return Set(GdipDrawImageRectRect(native, image ? image->nativeImage : nullptr, dest.X, dest.Y, dest.Width,
                                         dest.Height, sx, sy, sw, sh, unit,
                                         attributes ? attributes->native : nullptr, nullptr, nullptr));
    }
    // The integer source coordinates become REAL, and the destination goes through RectF.
    Status DrawImage(Image* image, const Rect& dest, INT sx, INT sy, INT sw, INT sh, Unit unit,
                     const ImageAttributes* attributes = nullptr) {
        return DrawImage(image, RectF(dest.X, dest.Y, dest.Width, dest.Height), (REAL)sx, (REAL)sy, (REAL)sw,
                         (REAL)sh, unit, attributes);
    }
    // points holds count destination points, three for the corners named at the flat call.
    Status DrawImage(Image* image, const PointF* points, INT count, REAL sx, REAL sy, REAL sw, REAL sh, Unit unit,
                     const ImageAttributes* attributes = nullptr) {
        return Set(GdipDrawImagePointsRect(native, image ? image->nativeImage : nullptr, points, count, sx, sy, sw,
                                           sh, unit, attributes ? attributes->native : nullptr, nullptr, nullptr));
    }
    // All three SetClip overloads default to Replace; the Rect overload forwards through RectF.
    Status SetClip(const RectF& r, CombineMode mode = CombineModeReplace) {
        return Set(GdipSetClipRect(native, r.X, r.Y, r.Width, r.Height, mode));
    }
    Status SetClip(const Rect& r, CombineMode mode = CombineModeReplace) {
        return SetClip(RectF(r.X, r.Y, r.Width, r.Height), mode);
    }
    Status SetClip(const Region* r, CombineMode mode = CombineModeReplace) {
        return Set(GdipSetClipRegion(native, r ? r->native : nullptr, mode));
    }
    // Returns null when the call fails. A DC obtained here must go back through ReleaseHDC before
    // the next GetHDC.
    HDC GetHDC() {
        HDC dc = nullptr;
        Set(GdipGetDC(native, &dc));
        return dc;
    }
    // Returns nothing, so a failed release shows only through GetLastStatus.
    void ReleaseHDC(HDC dc) { Set(GdipReleaseDC(native, dc)); }
    Status GetClip(Region* r) const { return Set(GdipGetClip(native, r ? r->native : nullptr)); }
    Status GetClipBounds(RectF* r) const { return Set(GdipGetClipBounds(native, r)); }
    // Forwards with no format.
    Status DrawString(const WCHAR* text, INT length, const Font* font, const PointF& origin, const Brush* brush) {
        return DrawString(text, length, font, origin, nullptr, brush);
    }
    Status DrawString(const WCHAR* text, INT length, const Font* font, const PointF& origin,
                      const StringFormat* format, const Brush* brush) {
        // A zero-size layout at the origin, so the text is laid out from that point without
        // wrapping or clipping.
        RectF r(origin.X, origin.Y, 0, 0);
        return DrawString(text, length, font, r, format, brush);
    }
    Status DrawString(const WCHAR* text, INT length, const Font* font, const RectF& layout,
                      const StringFormat* format, const Brush* brush) {
        return Set(GdipDrawString(native, text, length, font ? font->native : nullptr, &layout,
                                  format ? format->native : nullptr, brush ? brush->native : nullptr));
    }
    // Uses the same zero-size layout as DrawString from a point, with no format; bounds receives
    // the measured rectangle.
    Status MeasureString(const WCHAR* text, INT length, const Font* font, const PointF& origin, RectF* bounds) const {
        RectF r(origin.X, origin.Y, 0, 0);
        return Set(GdipMeasureString(native, text, length, font ? font->native : nullptr, &r, nullptr, bounds,
                                     nullptr, nullptr));
    }
    Status MeasureString(const WCHAR* text, INT length, const Font* font, const PointF& origin,
                         const StringFormat* format, RectF* bounds) const {
        RectF r(origin.X, origin.Y, 0, 0);
        return Set(GdipMeasureString(native, text, length, font ? font->native : nullptr, &r,
                                     format ? format->native : nullptr, bounds, nullptr, nullptr));
    }
    // fitted and lines default to null, so those counts come back only when asked for.
    Status MeasureString(const WCHAR* text, INT length, const Font* font, const RectF& layout,
                         const StringFormat* format, RectF* bounds, INT* fitted = nullptr,
                         INT* lines = nullptr) const {
        return Set(GdipMeasureString(native, text, length, font ? font->native : nullptr, &layout,
                                     format ? format->native : nullptr, bounds, fitted, lines));
    }
    // regions is an array of count Region wrappers, and their native regions are handed to the
    // flat call.
    Status MeasureCharacterRanges(const WCHAR* text, INT length, const Font* font, const RectF& layout,
                                  const StringFormat* format, INT count, Region* regions) const {
        // Checked before the size limit: a null array, a count of 0 or a negative count answers
        // InvalidParameter.
        if (!regions || count <= 0) {
            return Set(InvalidParameter);
        }
        // Region wrappers are not bare GpRegion pointers, since each also holds a status, so their
        // natives are gathered into this contiguous array. It holds 32 entries, so a count of 33
        // or more answers ValueOverflow before any entry is written.
        GpRegion* natives[32];
        if (count > 32) {
            return Set(ValueOverflow);
        }
        // Fills entries 0 to count - 1, which the check above keeps within the 32 slots.
        for (INT i = 0; i < count; i++) {
            natives[i] = regions[i].native;
        }
        return Set(GdipMeasureCharacterRanges(native, text, length, font ? font->native : nullptr, layout,
                                              format ? format->native : nullptr, count, natives));
    }
    GpGraphics* native = nullptr;
};

// Creates a width-by-height bitmap from target; a null Graphics is passed as null.
inline Bitmap::Bitmap(INT width, INT height, Graphics* target) {
    GpBitmap* b = nullptr;
    Set(GdipCreateBitmapFromGraphics(width, height, target ? target->native : nullptr, &b));
    nativeImage = (GpImage*)b;
}
// Measures against the graphics of g, or against null when g is null.
inline Status Region::GetBounds(RectF* rect, const Graphics* g) const {
    return Set(GdipGetRegionBounds(native, g ? g->native : nullptr, rect));
}
// Returns null when the call fails, since h starts null.
inline HRGN Region::GetHRGN(const Graphics* g) const {
    HRGN h = nullptr;
    Set(GdipGetRegionHRgn(native, g ? g->native : nullptr, &h));
    return h;
}
// Returns 0 when the call fails, since h starts at 0; a null Graphics is passed as null.
inline REAL Font::GetHeight(const Graphics* g) const {
    REAL h = 0;
    Set(GdipGetFontHeight(native, g ? g->native : nullptr, &h));
    return h;
}
// Fills lf for the graphics of g, or for null when g is null.
inline Status Font::GetLogFontW(const Graphics* g, LOGFONTW* lf) const {
    return Set(GdipGetLogFontW(native, g ? g->native : nullptr, lf));
}

}  // namespace Gdiplus
