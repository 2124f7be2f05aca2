// The objects behind GDI+'s flat interface, shared by the layer's GDI+
// sources: bitmaps in their own pixel formats, graphics over cairo, paths,
// pens, brushes, coverage-mask regions, fonts and string formats.
#pragma once

#include "win/gdiplus.h"

#include "gdi_dc.h"
#include "text_engine.h"

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace gdiplus_detail {

using namespace Gdiplus;

// A matrix in GDI+'s element order (m11 m12 m21 m22 dx dy) is cairo's
// (xx yx xy yy x0 y0).
inline cairo_matrix_t MakeMatrix(double m11, double m12, double m21, double m22, double dx, double dy) {
    cairo_matrix_t m;
    cairo_matrix_init(&m, m11, m12, m21, m22, dx, dy);
    return m;
}
// GDI+ order: Prepend applies op before m, Append after.
inline void Combine(cairo_matrix_t* m, const cairo_matrix_t& op, MatrixOrder order) {
    cairo_matrix_t r;
    if (order == MatrixOrderAppend) {
        cairo_matrix_multiply(&r, m, &op);
    } else {
        cairo_matrix_multiply(&r, &op, m);
    }
    *m = r;
}

// Device pixels in one unit at this resolution; world, display and pixel
// units are device pixels here.
inline double UnitToPixels(Unit unit, double dpi) {
    switch (unit) {
    case UnitPoint:
        return dpi / 72.0;
    case UnitInch:
        return dpi;
    case UnitDocument:
        return dpi / 300.0;
    case UnitMillimeter:
        return dpi / 25.4;
    default:
        return 1.0;
    }
}

struct PenSpec;

struct PathData {
    std::vector<PointF> points;
    std::vector<BYTE> types;
    FillMode fillMode = FillModeAlternate;
    bool startNew = true;
    // Set by widening: the path stands for the outline of this stroke.
    std::shared_ptr<const PenSpec> widenedWith;

    // Adds the figures to the context's current path (user space).
    void Append(cairo_t* cr) const;
    void Transform(const cairo_matrix_t& m);
};

struct BrushSpec {
    enum Kind { Solid, Linear } kind = Solid;
    ARGB color1 = 0xFF000000;
    ARGB color2 = 0xFF000000;
    PointF p1, p2;
    WrapMode wrap = WrapModeTile;
    // Sets the context's source (the brush's coordinates are user space).
    void SetSource(cairo_t* cr) const;
};

struct PenSpec {
    BrushSpec brush;
    REAL width = 1;
    Unit unit = UnitWorld;
    LineCap startCap = LineCapFlat;
    LineCap endCap = LineCapFlat;
    DashCap dashCap = DashCapFlat;
    LineJoin join = LineJoinMiter;
    REAL miterLimit = 10;
    DashStyle dashStyle = DashStyleSolid;
    std::vector<REAL> dashes;  // in pen widths
    REAL dashOffset = 0;
    PenAlignment alignment = PenAlignmentCenter;
    cairo_matrix_t transform = MakeMatrix(1, 0, 0, 1, 0, 0);

    // Sets width, caps, joins and dashes on the context; `minWidth` is the
    // width in user space of one device pixel (a pen is never thinner).
    void Apply(cairo_t* cr, double minWidth) const;
};

// A region: a tree of shapes combined by the GDI+ modes. Each shape keeps
// the matrix from its own coordinates to the region's.
struct RegionNode {
    enum Kind { Infinite, Empty, Rectangle, Path, Combined } kind = Infinite;
    RectF rect;
    std::shared_ptr<const PathData> path;
    cairo_matrix_t m = MakeMatrix(1, 0, 0, 1, 0, 0);
    CombineMode mode = CombineModeReplace;
    std::shared_ptr<const RegionNode> a, b;
};
using RegionRef = std::shared_ptr<const RegionNode>;

RegionRef RegionTransformed(const RegionRef& node, const cairo_matrix_t& m);
RegionRef RegionCombined(const RegionRef& a, const RegionRef& b, CombineMode mode);
// The bounds in region coordinates; empty for an empty region; huge for an
// infinite one.
RectF RegionBounds(const RegionRef& node);
bool RegionIsInfinite(const RegionRef& node);
// An A8 mask of width × height with the region's coverage, `m` mapping
// region coordinates to the mask's pixels.
cairo_surface_t* RegionMask(const RegionRef& node, int width, int height, const cairo_matrix_t& m);

}  // namespace gdiplus_detail

struct GpMatrix {
    cairo_matrix_t m = gdiplus_detail::MakeMatrix(1, 0, 0, 1, 0, 0);
};

struct GpPath : gdiplus_detail::PathData {};

struct GpBrush : gdiplus_detail::BrushSpec {};
struct GpSolidFill : GpBrush {};
struct GpLineGradient : GpBrush {};

struct GpPen : gdiplus_detail::PenSpec {};

struct GpRegion {
    gdiplus_detail::RegionRef root;
};

struct GpImageAttributes {
    bool hasMatrix = false;
    Gdiplus::ColorMatrix matrix{};
    Gdiplus::WrapMode wrap = Gdiplus::WrapModeClamp;
    Gdiplus::ARGB borderColor = 0;
};

struct GpImage {
    virtual ~GpImage() = default;
};

struct GpBitmap : GpImage {
    int width = 0;
    int height = 0;
    Gdiplus::PixelFormat format = 0;
    int stride = 0;               // bytes from one row to the next (negative: rows go up)
    std::vector<uint8_t> pixels;  // the bitmap's own memory, rows from the top
    uint8_t* base = nullptr;      // the first row: in `pixels`, or the caller's memory
    std::vector<Gdiplus::ARGB> palette;
    UINT paletteFlags = 0;
    float dpiX = 96;
    float dpiY = 96;
    std::vector<std::pair<Gdiplus::PROPID, std::pair<WORD, std::vector<uint8_t>>>> properties;

    // An open LockBits: the rectangle, the format handed out and the buffer.
    bool locked = false;
    Gdiplus::Rect lockRect;
    UINT lockFlags = 0;
    Gdiplus::PixelFormat lockFormat = 0;
    std::vector<uint8_t> lockBuffer;
    void* lockUserBuffer = nullptr;
    int lockStride = 0;

    // For drawing: a cairo view of the pixels (32bpp PARGB and RGB), or a
    // shadow image converted to and from them.
    cairo_surface_t* surface = nullptr;
    bool direct = false;
    bool shadowStale = true;
    // Drawing went into the shadow and is not in the pixels yet; everything
    // that reads the pixels pushes first.
    bool surfaceDirty = false;
    int graphicsCount = 0;

    ~GpBitmap() override;
    static GpBitmap* Create(int width, int height, Gdiplus::PixelFormat format);
    uint8_t* Row(int y) { return base + (ptrdiff_t)y * stride; }
    const uint8_t* Row(int y) const { return base + (ptrdiff_t)y * stride; }
    // One row as straight (not premultiplied) ARGB values.
    void ReadArgb(int y, int x0, int count, Gdiplus::ARGB* out) const;
    void WriteArgb(int y, int x0, int count, const Gdiplus::ARGB* in);
    // The cairo surface holding the current pixels (ARGB32), to draw into or
    // from; Push writes drawing back to the pixels (when there is any).
    cairo_surface_t* Pull();
    void Push();
    // A new premultiplied ARGB32 image of the pixels (after a matrix of
    // colours, when given), for drawing the bitmap elsewhere.
    cairo_surface_t* ToSurface(const Gdiplus::ColorMatrix* colors) const;
};

struct GpGraphics {
    // The target: a device context or a bitmap.
    gdi::detail::DeviceContext* dc = nullptr;
    GpBitmap* bitmap = nullptr;
    cairo_surface_t* scratch = nullptr;  // a measuring-only target
    cairo_matrix_t base = gdiplus_detail::MakeMatrix(1, 0, 0, 1, 0, 0);  // device space to target
    int width = 0;  // device size
    int height = 0;
    float dpiX = 96;
    float dpiY = 96;

    struct State {
        cairo_matrix_t world = gdiplus_detail::MakeMatrix(1, 0, 0, 1, 0, 0);
        Gdiplus::Unit pageUnit = Gdiplus::UnitDisplay;
        float pageScale = 1;
        gdiplus_detail::RegionRef clip;  // device space; null: none
        Gdiplus::CompositingMode compositing = Gdiplus::CompositingModeSourceOver;
        Gdiplus::CompositingQuality compositingQuality = Gdiplus::CompositingQualityDefault;
        Gdiplus::SmoothingMode smoothing = Gdiplus::SmoothingModeNone;
        Gdiplus::InterpolationMode interpolation = Gdiplus::InterpolationModeBilinear;
        Gdiplus::PixelOffsetMode pixelOffset = Gdiplus::PixelOffsetModeDefault;
        Gdiplus::TextRenderingHint textHint = Gdiplus::TextRenderingHintSystemDefault;
    } state;
    std::vector<std::pair<Gdiplus::GraphicsState, State>> saved;
    Gdiplus::GraphicsState nextState = 1;
    cairo_surface_t* clipMask = nullptr;  // of state.clip, made on demand
    HDC heldDC = nullptr;                 // handed out by GetHDC
    int printerGroups = 0;                // open GdipBeginPrinterGroup calls

    ~GpGraphics();
    // World to device pixels: world × page × pixel offset.
    cairo_matrix_t PageMatrix() const;
    cairo_matrix_t DeviceMatrix() const;
    // Device pixels per world unit along y, without the world transform.
    double PageScaleY() const;
    void ClipChanged();
};

namespace gdiplus_detail {
// Runs `draw` (user space: world coordinates) with the brush as source, on
// the graphics' target, through its clip and, when given, clipped to a
// rectangle of world coordinates.
Gdiplus::Status PaintWith(GpGraphics* g, const GpBrush* brush, const Gdiplus::RectF* clipRect,
                          const std::function<void(cairo_t*)>& draw);
}  // namespace gdiplus_detail

struct GpFontFamily {
    std::wstring name;  // as reported
    textengine::FaceRef faces[4];  // by FontStyleBold | FontStyleItalic; regular is always set
    // Styles (bit 1 << (style & 3)) a face of the family really has.
    unsigned available = 0;
    // From a private collection: only the styles its files hold can be
    // made; installed families synthesize the others.
    bool isPrivate = false;
    bool Has(int style) const { return faces[style & 3] != nullptr; }
    textengine::FaceRef Face(int style) const { return faces[style & 3] ? faces[style & 3] : faces[0]; }
};

struct GpFontCollection {
    std::vector<std::shared_ptr<GpFontFamily>> families;
};

// Immutable once made, so one font may measure and draw on several threads.
struct GpFont {
    std::shared_ptr<const GpFontFamily> family;
    textengine::FaceRef face;
    float emSize = 0;
    INT style = 0;
    Gdiplus::Unit unit = Gdiplus::UnitPoint;
    // The em size in world units of a graphics (96 DPI pixels without one).
    double EmInWorld(const GpGraphics* g) const;
};

struct GpStringFormat {
    INT flags = 0;
    Gdiplus::StringAlignment align = Gdiplus::StringAlignmentNear;
    Gdiplus::StringAlignment lineAlign = Gdiplus::StringAlignmentNear;
    Gdiplus::StringTrimming trimming = Gdiplus::StringTrimmingCharacter;
    bool typographic = false;  // no margins around the text
    std::vector<Gdiplus::CharacterRange> ranges;
};

namespace gdiplus_detail {

// Most objects of the flat interface copy and free the same way: a missing
// argument is InvalidParameter, anything else is a plain copy or delete.
template <class T>
GpStatus CloneObject(const T* object, T** clone) {
    if (!object || !clone) {
        return Gdiplus::InvalidParameter;
    }
    *clone = new T(*object);
    return Gdiplus::Ok;
}

template <class T>
GpStatus FreeObject(T* object) {
    if (!object) {
        return Gdiplus::InvalidParameter;
    }
    delete object;
    return Gdiplus::Ok;
}

}  // namespace gdiplus_detail
