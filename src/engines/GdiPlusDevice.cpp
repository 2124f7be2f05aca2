#include "engines/GdiPlusDevice.h"

#include "win/gdiplus.h"
#include "win/gdiplus_print.h"
#include "win/file.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

using namespace Gdiplus;

namespace {

std::mutex gStartupLock;
int gStartupCount = 0;
ULONG_PTR gStartupToken = 0;

// One item of the layer stack. Clips push items that only remember the
// previous clip; groups, masks, image-mask clips and tiles also own an
// off-screen bitmap composited onto the surface below when popped.
struct GdiPlusLayer {
    GpRegion* savedClip = nullptr;
    float alpha = 1;       // drawing inside the item
    float layerAlpha = 1;  // compositing the item's bitmap
    GpGraphics* savedGraphics = nullptr;
    GpBitmap* bitmap = nullptr;
    GpBitmap* mask = nullptr;
    int x = 0, y = 0, w = 0, h = 0;
    // Device pixels per pixel of the item's rectangle and bitmap.
    float scale = 1;
    bool luminosity = false;
    int blend = 0;  // blend mode | isolated 0x10 | knockout 0x20
    float stepX = 0, stepY = 0;
    int tx0 = 0, ty0 = 0, tx1 = 0, ty1 = 0;
    fz_matrix tileCtm = fz_identity;
    // A group a printer's document keeps as a transparency group of its
    // own drawing (no bitmap); `mask`, when set, is an image's soft mask
    // placed at maskPoints.
    bool printerGroup = false;
    PointF maskPoints[3] = {};
    bool smoothMask = false;
    std::string maskId;
    GdiPlusLayer* next = nullptr;
};

constexpr int kIsolated = 0x10;
constexpr int kKnockout = 0x20;

// Fonts handed to GDI+: each embedded TrueType/OpenType program goes
// through a temporary file into a private collection (an empty one when
// that fails, so it is not tried again); a FreeType face of the same bytes
// tells which character shows which glyph.
struct DeviceFont {
    GpFontCollection* collection = nullptr;
    FT_Face face = nullptr;
};

// A font program written to a private temporary file for GDI+ to load; the
// chain is deleted, files included, with the fonts that use them. Each file
// is held open and locked while it is in use, and removed relative to the
// folder it was made in; what a killed job left is swept when the next job
// starts (only files no live job holds).
struct TempFontFile {
    OwnFile file;
    std::string path;
    TempFontFile* next = nullptr;
};

struct TextState {
    fz_context* ctx = nullptr;  // holds the fonts' references
    FT_Library ft = nullptr;
    std::unordered_map<fz_font*, DeviceFont> fonts;
    // A print job's fonts also by the digest of their programs: a font
    // loaded again (for a later page) is the one already in the document.
    std::map<std::string, fz_font*> byDigest;
    TempFontFile* tempFonts = nullptr;
    // Glyph outlines in glyph space, by font and glyph id (null for a glyph
    // without one); each font here holds a reference.
    std::unordered_map<fz_font*, std::unordered_map<int, fz_path*>> outlines;
};

// The fonts of a print job stay from one page to the next, by printer DC:
// each embedded font then reaches the printed document once, not once a
// page, and is loaded once. The job releases them when its document is
// complete (ReleaseGdiPlusPrinterFonts).
std::mutex gPrinterFontsLock;
std::map<HDC, TextState*> gPrinterFonts;

void FreeTextState(TextState* t) {
    for (auto& [font, entry] : t->fonts) {
        if (entry.collection) {
            GdipDeletePrivateFontCollection(&entry.collection);
        }
        if (entry.face) {
            FT_Done_Face(entry.face);
        }
        fz_drop_font(t->ctx, font);
    }
    if (t->ft) {
        FT_Done_FreeType(t->ft);
    }
    for (auto& [font, glyphs] : t->outlines) {
        for (auto& [gid, path] : glyphs) {
            fz_drop_path(t->ctx, path);
        }
        fz_drop_font(t->ctx, font);
    }
    while (TempFontFile* f = t->tempFonts) {
        t->tempFonts = f->next;
        f->file.Remove();
        delete f;
    }
    delete t;
}

struct GdiPlusDeviceState {
    fz_device super;
    TextState* text = nullptr;
    GdiPlusLayer* top = nullptr;
    fz_context* ctx = nullptr;
    GpGraphics* graphics = nullptr;
    float type3Colour[3] = {0, 0, 0};
    bool type3Active = false;
    bool pageGroupPending = false;
    bool hasDrawn = false;
    bool printer = false;  // draws onto a printer's document
    bool keepPageGroup = false;
    // Device pixels per pixel of the layers' bitmaps: on a printer, layers
    // are pictures of 300 dpi (a page-sized layer at the printer's 600 dpi
    // would take a hundred and thirty megabytes).
    float layerScale = 1;
};

GdiPlusDeviceState* Dev(fz_device* dev) {
    return reinterpret_cast<GdiPlusDeviceState*>(dev);
}

GpImage* Img(GpBitmap* b) {
    return reinterpret_cast<GpImage*>(b);
}

// One world unit is one device pixel on every surface the device makes.
void SetUpGraphics(GpGraphics* g) {
    REAL dpi = 96;
    GdipGetDpiY(g, &dpi);
    GdipSetPageUnit(g, UnitPoint);
    GdipSetPageScale(g, 72.0f / (dpi > 0 ? dpi : 96));
    GdipSetCompositingMode(g, CompositingModeSourceOver);
    GdipSetInterpolationMode(g, InterpolationModeHighQualityBicubic);
    GdipSetSmoothingMode(g, SmoothingModeHighQuality);
    GdipSetTextRenderingHint(g, TextRenderingHintAntiAlias);
    GdipSetPixelOffsetMode(g, PixelOffsetModeHalf);
}

ARGB MakeArgb(float a, float r, float g, float b) {
    auto byte = [](float v) { return (ARGB)(unsigned char)(int)(std::clamp(v, 0.0f, 1.0f) * 255); };
    return (byte(a) << 24) | (byte(r) << 16) | (byte(g) << 8) | byte(b);
}

void ToRgb(GdiPlusDeviceState* d, fz_colorspace* cs, const float* colour, fz_color_params cp, float rgb[3]) {
    if (d->type3Active) {
        memcpy(rgb, d->type3Colour, sizeof(d->type3Colour));
        return;
    }
    rgb[0] = rgb[1] = rgb[2] = 0;
    if (cs && colour) {
        fz_convert_color(d->ctx, cs, colour, fz_device_rgb(d->ctx), rgb, nullptr, cp);
    }
}

GpBrush* MakeBrushForColour(GdiPlusDeviceState* d, fz_colorspace* cs, const float* colour, float alpha, fz_color_params cp) {
    float rgb[3];
    ToRgb(d, cs, colour, cp, rgb);
    GpSolidFill* brush = nullptr;
    GdipCreateSolidFill(MakeArgb(alpha * d->top->alpha, rgb[0], rgb[1], rgb[2]), &brush);
    return reinterpret_cast<GpBrush*>(brush);
}

// ---------------------------------------------------------------- paths

struct PathCmd {
    char op;  // 'M', 'L', 'C', 'Z'
    fz_point p[3];
};

struct PathCollector {
    std::vector<PathCmd>* cmds;
};

void WalkMove(fz_context*, void* arg, float x, float y) {
    static_cast<PathCollector*>(arg)->cmds->push_back({'M', {{x, y}}});
}
void WalkLine(fz_context*, void* arg, float x, float y) {
    static_cast<PathCollector*>(arg)->cmds->push_back({'L', {{x, y}}});
}
void WalkCurve(fz_context*, void* arg, float x1, float y1, float x2, float y2, float x3, float y3) {
    static_cast<PathCollector*>(arg)->cmds->push_back({'C', {{x1, y1}, {x2, y2}, {x3, y3}}});
}
void WalkClose(fz_context*, void* arg) {
    static_cast<PathCollector*>(arg)->cmds->push_back({'Z', {}});
}

float Expansion(fz_matrix m) {
    return std::sqrt(std::fabs(m.a * m.d - m.b * m.c));
}

// Far-away coordinates are limited to 2^20 device units each way, which
// GDI+ handles.
PointF DevicePoint(fz_point p, fz_matrix ctm) {
    p = fz_transform_point(p, ctm);
    constexpr float kLimit = 1048576;
    return PointF{std::clamp(p.x, -kLimit, kLimit), std::clamp(p.y, -kLimit, kLimit)};
}

GpPath* ConvertPath(fz_context* ctx, const fz_path* path, fz_matrix ctm, bool nudgeZeroLines, bool evenOdd) {
    std::vector<PathCmd> cmds;
    PathCollector collector{&cmds};
    fz_path_walker walker = {};
    walker.moveto = WalkMove;
    walker.lineto = WalkLine;
    walker.curveto = WalkCurve;
    walker.closepath = WalkClose;
    fz_walk_path(ctx, path, &walker, &collector);

    std::vector<PointF> points;
    std::vector<BYTE> types;
    float expansion = Expansion(ctm);
    fz_point start = {0, 0}, last = {0, 0};
    for (size_t i = 0; i < cmds.size(); i++) {
        const PathCmd& c = cmds[i];
        switch (c.op) {
            case 'M': {
                bool lastCmd = i + 1 == cmds.size();
                if (!lastCmd && cmds[i + 1].op == 'Z') {
                    i++;  // an empty closed figure
                    continue;
                }
                if (lastCmd || cmds[i + 1].op == 'M') {
                    continue;
                }
                start = last = c.p[0];
                points.push_back(DevicePoint(c.p[0], ctm));
                types.push_back(PathPointTypeStart);
                break;
            }
            case 'L': {
                fz_point p = c.p[0];
                PointF dp = DevicePoint(p, ctm);
                if (nudgeZeroLines && p.x == last.x && p.y == last.y && expansion > 0) {
                    dp.X += 0.01f;  // a zero-length segment still gets its caps
                }
                last = p;
                points.push_back(dp);
                types.push_back(PathPointTypeLine);
                break;
            }
            case 'C':
                for (int k = 0; k < 3; k++) {
                    points.push_back(DevicePoint(c.p[k], ctm));
                    types.push_back(PathPointTypeBezier);
                }
                last = c.p[2];
                break;
            case 'Z':
                if (!types.empty()) {
                    types.back() |= PathPointTypeCloseSubpath;
                }
                if (i + 1 < cmds.size() && cmds[i + 1].op != 'M' && cmds[i + 1].op != 'Z') {
                    points.push_back(DevicePoint(start, ctm));
                    types.push_back(PathPointTypeStart);
                }
                last = start;
                break;
        }
    }
    GpPath* out = nullptr;
    FillMode mode = evenOdd ? FillModeAlternate : FillModeWinding;
    if (points.empty()) {
        GdipCreatePath(mode, &out);
    } else {
        GdipCreatePath2(points.data(), types.data(), (INT)points.size(), mode, &out);
    }
    return out;
}

LineCap CapOf(fz_linecap cap) {
    switch (cap) {
        case FZ_LINECAP_ROUND:
            return LineCapRound;
        case FZ_LINECAP_SQUARE:
            return LineCapSquare;
        case FZ_LINECAP_TRIANGLE:
            return LineCapTriangle;
        default:
            return LineCapFlat;
    }
}

// The pen draws in device space: its width is the line width scaled by the
// matrix's expansion, and its transform keeps the matrix's shape.
GpPen* MakePen(fz_matrix ctm, GpBrush* brush, const fz_stroke_state* stroke) {
    float e = Expansion(ctm);
    if (e <= 0) {
        e = 1;
    }
    GpPen* pen = nullptr;
    GdipCreatePen2(brush, stroke->linewidth * e, UnitWorld, &pen);
    if (!pen) {
        return nullptr;
    }
    GpMatrix* m = nullptr;
    GdipCreateMatrix2(ctm.a / e, ctm.b / e, ctm.c / e, ctm.d / e, 0, 0, &m);
    GdipSetPenTransform(pen, m);
    GdipDeleteMatrix(m);
    GdipSetPenMiterLimit(pen, stroke->miterlimit);
    DashCap dashCap = stroke->dash_cap == FZ_LINECAP_ROUND      ? DashCapRound
                      : stroke->dash_cap == FZ_LINECAP_TRIANGLE ? DashCapTriangle
                                                                : DashCapFlat;
    GdipSetPenLineCap197819(pen, CapOf(stroke->start_cap), CapOf(stroke->end_cap), dashCap);
    LineJoin join = stroke->linejoin == FZ_LINEJOIN_ROUND   ? LineJoinRound
                    : stroke->linejoin == FZ_LINEJOIN_BEVEL ? LineJoinBevel
                    : stroke->linejoin == FZ_LINEJOIN_MITER ? LineJoinMiterClipped
                                                            : LineJoinMiter;
    GdipSetPenLineJoin(pen, join);
    if (stroke->dash_len >= 1) {
        float lw = stroke->linewidth > 0 ? stroke->linewidth : 1;
        // Dash lengths in line widths. The layer's pens put round and square
        // dash caps outside each dash, as PDF does, so the lengths need no
        // correction for the caps.
        std::vector<REAL> dashes;
        float sum = 0;
        for (int i = 0; i < stroke->dash_len; i++) {
            sum += stroke->dash_list[i];
            float v = stroke->dash_list[i] / lw;
            if (v == 0) {
                v = 0.1f;
            }
            dashes.push_back(v);
        }
        if (dashes.size() % 2) {
            dashes.push_back(dashes.back());
        }
        GdipSetPenDashStyle(pen, DashStyleCustom);
        GdipSetPenDashArray(pen, dashes.data(), (INT)dashes.size());
        GdipSetPenDashOffset(pen, stroke->dash_phase / lw);
        if (sum == 0) {
            GdipSetPenColor(pen, 0x00FFFFFF);  // dashes of no length draw nothing
        }
    }
    return pen;
}

// ---------------------------------------------------------------- layers

void PushClipLayer(GdiPlusDeviceState* d, GpRegion* region, float alphaFactor) {
    auto* l = new GdiPlusLayer();
    l->alpha = d->top->alpha * alphaFactor;
    GdipCreateRegion(&l->savedClip);
    GdipGetClip(d->graphics, l->savedClip);
    GdipSetClipRegion(d->graphics, region, CombineModeIntersect);
    l->next = d->top;
    d->top = l;
    d->hasDrawn = true;
}

void ClipToPath(GdiPlusDeviceState* d, GpPath* path, bool accumulate) {
    INT count = 0;
    GdipGetPointCount(path, &count);
    GpRegion* region = nullptr;
    if (count > 0) {
        GdipCreateRegionPath(path, &region);
    } else {
        RectF empty{0, 0, 0, 0};
        GdipCreateRegionRect(&empty, &region);
    }
    if (accumulate) {
        GdipSetClipRegion(d->graphics, region, CombineModeUnion);
        d->hasDrawn = true;
    } else {
        PushClipLayer(d, region, 1);
    }
    GdipDeleteRegion(region);
}

// A surface on a new w x h bitmap whose world coordinates stay device
// coordinates.
GpGraphics* NewLayerGraphics(GpBitmap* bmp, const GdiPlusLayer* l) {
    GpGraphics* g = nullptr;
    GdipGetImageGraphicsContext(Img(bmp), &g);
    if (!g) {
        return nullptr;
    }
    SetUpGraphics(g);
    float k = l->scale;
    if (k != 1) {
        GdipScaleWorldTransform(g, 1 / k, 1 / k, MatrixOrderPrepend);
    }
    GdipTranslateWorldTransform(g, (REAL)-l->x * k, (REAL)-l->y * k, MatrixOrderPrepend);
    GdipSetClipRect(g, (REAL)l->x * k, (REAL)l->y * k, (REAL)l->w * k, (REAL)l->h * k, CombineModeReplace);
    return g;
}

// Draws the item's bitmap onto a surface at the item's place.
void DrawLayerBitmap(GpGraphics* g, const GdiPlusLayer* l, GpBitmap* bmp, GpImageAttributes* attrs) {
    float k = l->scale;
    GdipDrawImageRectRect(g, Img(bmp), (REAL)l->x * k, (REAL)l->y * k, (REAL)l->w * k, (REAL)l->h * k, 0, 0, (REAL)l->w,
                          (REAL)l->h, UnitPixel, attrs, nullptr, nullptr);
}

GpBitmap* NewArgbBitmap(int w, int h) {
    GpBitmap* b = nullptr;
    GdipCreateBitmapFromScan0(std::max(w, 1), std::max(h, 1), 0, PixelFormat32bppPARGB, nullptr, &b);
    return b;
}

void DrawPixmap(GdiPlusDeviceState* d, fz_pixmap* pix, fz_matrix ctm, float alpha, GpGraphics* target);

void StartLayerBitmap(GdiPlusDeviceState* d, GdiPlusLayer* l) {
    RectF bounds{0, 0, 0, 0};
    GdipGetClipBounds(d->graphics, &bounds);
    float k = l->scale = d->layerScale;
    l->x = (int)std::floor(bounds.X / k);
    l->y = (int)std::floor(bounds.Y / k);
    l->w = (int)std::ceil(bounds.Width / k) + 1;
    l->h = (int)std::ceil(bounds.Height / k) + 1;
    l->savedGraphics = d->graphics;
    l->bitmap = NewArgbBitmap(l->w, l->h);
    GpGraphics* g = l->bitmap ? NewLayerGraphics(l->bitmap, l) : nullptr;
    d->graphics = g ? g : l->savedGraphics;
    if (!g) {
        l->savedGraphics = nullptr;
        if (l->bitmap) {
            GdipDisposeImage(Img(l->bitmap));
            l->bitmap = nullptr;
        }
    }
}

GpRegion* ParallelogramRegion(fz_matrix m) {
    PointF pts[4] = {DevicePoint({0, 0}, m), DevicePoint({1, 0}, m), DevicePoint({1, 1}, m), DevicePoint({0, 1}, m)};
    GpPath* path = nullptr;
    GdipCreatePath(FillModeAlternate, &path);
    GdipAddPathPolygon(path, pts, 4);
    GpRegion* region = nullptr;
    GdipCreateRegionPath(path, &region);
    GdipDeletePath(path);
    return region;
}

void BeginLayer(GdiPlusDeviceState* d, fz_pixmap* mask, fz_matrix ctm) {
    GpRegion* region = ParallelogramRegion(ctm);
    PushClipLayer(d, region, 1);
    GdipDeleteRegion(region);
    GdiPlusLayer* l = d->top;
    l->layerAlpha = l->alpha;
    l->alpha = 1;
    StartLayerBitmap(d, l);
    if (mask && l->bitmap) {
        l->mask = NewArgbBitmap(l->w, l->h);
        if (GpGraphics* mg = l->mask ? NewLayerGraphics(l->mask, l) : nullptr) {
            DrawPixmap(d, mask, ctm, 1, mg);
            GdipDeleteGraphics(mg);
        }
    }
}

// Whether a group (or an image's soft mask) can reach the printer's
// document as a transparency group of its own drawing instead of a
// picture: on the printer's surface itself, when nothing on the page blends
// otherwise than normally (blending needs the pixels of what lies below).
bool PrinterGroupOk(GdiPlusDeviceState* d) {
    return d->printer && !d->keepPageGroup && GdipIsPrinterGraphics(d->graphics);
}

// A clip item over the parallelogram of the unit square under `m` whose
// drawing the printer's document composites as one group, at the item's
// alpha (drawing inside is opaque); with `mask`, through that bitmap's
// alpha placed by `m`. Without a group to open, the item's drawing gets
// the alpha itself.
void BeginPrinterGroup(GdiPlusDeviceState* d, fz_matrix m, float alpha, GpBitmap* mask) {
    GpRegion* region = ParallelogramRegion(m);
    PushClipLayer(d, region, 1);
    GdipDeleteRegion(region);
    GdiPlusLayer* l = d->top;
    l->layerAlpha = l->alpha * alpha;
    l->mask = mask;
    if (!mask && l->layerAlpha == 1) {
        return;  // an opaque group of normal blending is its drawing as it is
    }
    if (GdipBeginPrinterGroup(d->graphics) != Ok) {
        l->alpha = l->layerAlpha;
        return;
    }
    l->printerGroup = true;
    l->alpha = 1;
    if (mask) {
        l->maskPoints[0] = DevicePoint({0, 0}, m);
        l->maskPoints[1] = DevicePoint({1, 0}, m);
        l->maskPoints[2] = DevicePoint({0, 1}, m);
    }
}

// Pixels of a bitmap locked as 32-bit (un-premultiplied) ARGB.
struct Locked {
    GpBitmap* bmp = nullptr;
    BitmapData data{};
    bool ok = false;
    Locked(GpBitmap* b, GpRect rect, UINT mode) : bmp(b) {
        ok = b && GdipBitmapLockBits(b, &rect, mode, PixelFormat32bppARGB, &data) == Ok;
    }
    ~Locked() {
        if (ok) {
            GdipBitmapUnlockBits(bmp, &data);
        }
    }
    unsigned char* Row(int y) { return (unsigned char*)data.Scan0 + (ptrdiff_t)y * data.Stride; }
};

void ApplyMask(GdiPlusDeviceState* d, GdiPlusLayer* l) {
    GpRect all{0, 0, l->w, l->h};
    Locked layer(l->bitmap, all, ImageLockModeRead | ImageLockModeWrite);
    Locked mask(l->mask, all, ImageLockModeRead);
    if (!layer.ok || !mask.ok) {
        return;
    }
    for (int y = 0; y < l->h; y++) {
        unsigned char* lp = layer.Row(y);
        const unsigned char* mp = mask.Row(y);
        for (int x = 0; x < l->w; x++, lp += 4, mp += 4) {
            float m = mp[3];
            if (l->luminosity) {
                // B, G, R in memory; grey as MuPDF converts RGB.
                m = (0.3f * mp[2] + 0.59f * mp[1] + 0.11f * mp[0]);
            }
            lp[3] = (unsigned char)(int)(m / 255 * lp[3]);
        }
    }
    (void)d;
}

// ---------------------------------------------------------------- blending

float Lum(const float c[3]) {
    return 0.3f * c[0] + 0.59f * c[1] + 0.11f * c[2];
}
void ClipColour(float c[3]) {
    float l = Lum(c), n = std::min({c[0], c[1], c[2]}), x = std::max({c[0], c[1], c[2]});
    for (int i = 0; i < 3; i++) {
        if (n < 0) {
            c[i] = l + (c[i] - l) * l / (l - n);
        }
        if (x > 1) {
            c[i] = l + (c[i] - l) * (1 - l) / (x - l);
        }
    }
}
void SetLum(float c[3], float l) {
    float dl = l - Lum(c);
    for (int i = 0; i < 3; i++) {
        c[i] += dl;
    }
    ClipColour(c);
}
float Sat(const float c[3]) {
    return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]});
}
void SetSat(float c[3], float s) {
    int mx = 0, mn = 0;
    for (int i = 1; i < 3; i++) {
        if (c[i] > c[mx])
            mx = i;
        if (c[i] < c[mn])
            mn = i;
    }
    if (mx == mn) {
        c[0] = c[1] = c[2] = 0;
        return;
    }
    int md = 3 - mx - mn;
    c[md] = (c[md] - c[mn]) * s / (c[mx] - c[mn]);
    c[mx] = s;
    c[mn] = 0;
}

float BlendChannel(int mode, float b, float s) {
    switch (mode) {
        case FZ_BLEND_MULTIPLY:
            return b * s;
        case FZ_BLEND_SCREEN:
            return b + s - b * s;
        case FZ_BLEND_OVERLAY:
            return BlendChannel(FZ_BLEND_HARD_LIGHT, s, b);
        case FZ_BLEND_DARKEN:
            return std::min(b, s);
        case FZ_BLEND_LIGHTEN:
            return std::max(b, s);
        case FZ_BLEND_COLOR_DODGE:
            return b == 0 ? 0 : s >= 1 ? 1 : std::min(1.0f, b / (1 - s));
        case FZ_BLEND_COLOR_BURN:
            return b >= 1 ? 1 : s <= 0 ? 0 : 1 - std::min(1.0f, (1 - b) / s);
        case FZ_BLEND_HARD_LIGHT:
            return s <= 0.5f ? b * 2 * s : BlendChannel(FZ_BLEND_SCREEN, b, 2 * s - 1);
        case FZ_BLEND_SOFT_LIGHT: {
            if (s <= 0.5f) {
                return b - (1 - 2 * s) * b * (1 - b);
            }
            float dd = b <= 0.25f ? ((16 * b - 12) * b + 4) * b : std::sqrt(b);
            return b + (2 * s - 1) * (dd - b);
        }
        case FZ_BLEND_DIFFERENCE:
            return std::fabs(b - s);
        case FZ_BLEND_EXCLUSION:
            return b + s - 2 * b * s;
        default:
            return s;
    }
}

// The blend of backdrop colour cb with source colour cs, each 0..1.
void BlendColour(int mode, const float cb[3], const float cs[3], float out[3]) {
    float t[3];
    switch (mode) {
        case FZ_BLEND_HUE:
            memcpy(t, cs, sizeof(t));
            SetSat(t, Sat(cb));
            SetLum(t, Lum(cb));
            break;
        case FZ_BLEND_SATURATION:
            memcpy(t, cb, sizeof(t));
            SetSat(t, Sat(cs));
            SetLum(t, Lum(cb));
            break;
        case FZ_BLEND_COLOR:
            memcpy(t, cs, sizeof(t));
            SetLum(t, Lum(cb));
            break;
        case FZ_BLEND_LUMINOSITY:
            memcpy(t, cb, sizeof(t));
            SetLum(t, Lum(cs));
            break;
        default:
            for (int i = 0; i < 3; i++) {
                t[i] = BlendChannel(mode, cb[i], cs[i]);
            }
    }
    memcpy(out, t, sizeof(t));
}

// Source S (rows of w pixels at sx, sy) blended with destination D (at 0,
// 0): with the result into S, S is then composited over D normally.
void BlendPixels(Locked& s, int sx, int sy, Locked& dst, int w, int h, int mode, bool intoSource) {
    for (int y = 0; y < h; y++) {
        unsigned char* sp = s.Row(sy + y) + sx * 4;
        unsigned char* dp = dst.Row(y);
        for (int x = 0; x < w; x++, sp += 4, dp += 4) {
            int as = sp[3], ab = dp[3];
            if (ab == 0) {
                continue;
            }
            int ar = 255 - (255 - as) * (255 - ab) / 255;
            if (intoSource) {
                ar = std::min(ar, as);
            }
            if (ar == 0) {
                continue;
            }
            float cb[3] = {dp[2] / 255.0f, dp[1] / 255.0f, dp[0] / 255.0f};
            float cs[3] = {sp[2] / 255.0f, sp[1] / 255.0f, sp[0] / 255.0f};
            float bl[3];
            BlendColour(mode, cb, cs, bl);
            unsigned char* r = intoSource ? sp : dp;
            float k = (float)as / ar;
            for (int i = 0; i < 3; i++) {
                float v = (1 - k) * cb[i] + k * ((255 - ab) * cs[i] + ab * bl[i]) / 255;
                r[2 - i] = (unsigned char)std::clamp((int)std::lround(v * 255), 0, 255);
            }
            r[3] = (unsigned char)ar;
        }
    }
}

GpRect Intersect(GpRect a, GpRect b) {
    int x0 = std::max(a.X, b.X), y0 = std::max(a.Y, b.Y);
    int x1 = std::min(a.X + a.Width, b.X + b.Width), y1 = std::min(a.Y + a.Height, b.Y + b.Height);
    return GpRect{x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

GdiPlusLayer* NextWithBitmap(GdiPlusLayer* l) {
    for (l = l ? l->next : nullptr; l; l = l->next) {
        if (l->bitmap) {
            return l;
        }
    }
    return nullptr;
}

// The backdrop of item l over the area (device pixels), as a new bitmap.
GpBitmap* FlattenBackdrop(GdiPlusLayer* l, GpRect area) {
    GdiPlusLayer* below = NextWithBitmap(l);
    if (!(l->blend & kIsolated) && below) {
        GpBitmap* b = FlattenBackdrop(below, area);
        if (b && !(l->blend & kKnockout)) {
            Locked src(l->bitmap, GpRect{area.X - l->x, area.Y - l->y, area.Width, area.Height}, ImageLockModeRead);
            Locked dst(b, GpRect{0, 0, area.Width, area.Height}, ImageLockModeRead | ImageLockModeWrite);
            if (src.ok && dst.ok) {
                BlendPixels(src, 0, 0, dst, area.Width, area.Height, l->blend & 0x0F, false);
            }
        }
        return b;
    }
    if (l->blend & kKnockout) {
        return NewArgbBitmap(area.Width, area.Height);
    }
    GpBitmap* copy = nullptr;
    GdipCloneBitmapAreaI(area.X - l->x, area.Y - l->y, area.Width, area.Height, PixelFormat32bppPARGB, l->bitmap,
                         &copy);
    return copy;
}

void BlendWithBackdrop(GdiPlusDeviceState* d, GdiPlusLayer* l) {
    GdiPlusLayer* backdrop = NextWithBitmap(l);
    if (!backdrop) {
        fz_warn(d->ctx, "background stack item required for blending");
        return;
    }
    GpRect area{l->x, l->y, l->w, l->h};
    for (GdiPlusLayer* b = backdrop; b; b = b->next) {
        if (b->bitmap) {
            if (b->scale != l->scale) {
                return;  // a tile's bitmap below a layer: no common pixels
            }
            area = Intersect(area, GpRect{b->x, b->y, b->w, b->h});
        }
    }
    if (area.Width <= 0 || area.Height <= 0) {
        return;
    }
    GpBitmap* back = FlattenBackdrop(backdrop, area);
    if (!back) {
        fz_warn(d->ctx, "OOM while flatting blend backdrop");
        return;
    }
    {
        Locked src(l->bitmap, GpRect{0, 0, l->w, l->h}, ImageLockModeRead | ImageLockModeWrite);
        Locked dst(back, GpRect{0, 0, area.Width, area.Height}, ImageLockModeRead);
        if (src.ok && dst.ok) {
            BlendPixels(src, area.X - l->x, area.Y - l->y, dst, area.Width, area.Height, l->blend & 0x0F, true);
        }
    }
    GdipDisposeImage(Img(back));
}

GpImageAttributes* MakeAlphaAttributes(float alpha) {
    GpImageAttributes* attrs = nullptr;
    GdipCreateImageAttributes(&attrs);
    if (!attrs) {
        return nullptr;
    }
    if (alpha != 1.0f) {
        ColorMatrix m{};
        for (int i = 0; i < 5; i++) {
            m.m[i][i] = 1;
        }
        m.m[3][3] = alpha;
        GdipSetImageAttributesColorMatrix(attrs, ColorAdjustTypeDefault, TRUE, &m, nullptr, ColorMatrixFlagsDefault);
    }
    GdipSetImageAttributesWrapMode(attrs, WrapModeTileFlipXY, 0xFF000000, FALSE);
    return attrs;
}

void DeleteLayer(GdiPlusLayer* l) {
    if (l->bitmap) {
        GdipDisposeImage(Img(l->bitmap));
    }
    if (l->mask) {
        GdipDisposeImage(Img(l->mask));
    }
    if (l->savedClip) {
        GdipDeleteRegion(l->savedClip);
    }
    delete l;
}

void PopLayer(GdiPlusDeviceState* d) {
    GdiPlusLayer* l = d->top;
    if (!l || !l->next) {
        return;
    }
    if (d->pageGroupPending && l->next && !l->next->next && l->bitmap) {
        // The page's own plain group: put it on white once, keep it open.
        GpBitmap* flat = NewArgbBitmap(l->w, l->h);
        GpGraphics* g = flat ? NewLayerGraphics(flat, l) : nullptr;
        if (g) {
            GdipDeleteGraphics(d->graphics);
            d->graphics = g;
            GdipGraphicsClear(g, 0xFFFFFFFF);
            DrawLayerBitmap(g, l, l->bitmap, nullptr);
            GdipDisposeImage(Img(l->bitmap));
            l->bitmap = flat;
        } else if (flat) {
            GdipDisposeImage(Img(flat));
        }
        return;
    }
    if (l->printerGroup) {
        GdipEndPrinterGroup(d->graphics, l->layerAlpha, l->mask ? Img(l->mask) : nullptr, l->maskPoints,
                            l->smoothMask ? TRUE : FALSE, l->maskId.c_str());
    } else if (l->bitmap && l->savedGraphics) {
        GdipDeleteGraphics(d->graphics);
        d->graphics = l->savedGraphics;
        if (l->mask) {
            ApplyMask(d, l);
        }
        if ((l->blend & 0x0F) != FZ_BLEND_NORMAL) {
            BlendWithBackdrop(d, l);
        }
        GpImageAttributes* attrs = MakeAlphaAttributes(l->layerAlpha);
        DrawLayerBitmap(d->graphics, l, l->bitmap, attrs);
        GdipDisposeImageAttributes(attrs);
    }
    GdipSetClipRegion(d->graphics, l->savedClip, CombineModeReplace);
    d->top = l->next;
    DeleteLayer(l);
}

// ---------------------------------------------------------------- images

// A GDI+ bitmap (32-bit premultiplied ARGB) of the pixmap's samples, which
// MuPDF keeps premultiplied too.
GpBitmap* PixmapBitmap(fz_context* ctx, fz_pixmap* pix) {
    int w = pix->w, h = pix->h;
    GpBitmap* bmp = NewArgbBitmap(w, h);
    if (!bmp) {
        return nullptr;
    }
    GpRect rect{0, 0, w, h};
    BitmapData data{};
    if (GdipBitmapLockBits(bmp, &rect, ImageLockModeWrite, PixelFormat32bppPARGB, &data) != Ok) {
        GdipDisposeImage(Img(bmp));
        return nullptr;
    }
    fz_pixmap* bgr = nullptr;
    if (pix->colorspace && pix->colorspace != fz_device_bgr(ctx)) {
        fz_try(ctx) {
            bgr = fz_convert_pixmap(ctx, pix, fz_device_bgr(ctx), nullptr, nullptr, fz_default_color_params, 1);
        }
        fz_catch(ctx) {
            bgr = nullptr;
            fz_warn(ctx, "OOM in PixmapBitmap constructor: painting blank image");
        }
    }
    fz_pixmap* src = pix->colorspace ? bgr ? bgr : (pix->colorspace == fz_device_bgr(ctx) ? pix : nullptr) : pix;
    if (src) {
        int n = src->n;
        bool alphaOnly = !src->colorspace;
        for (int y = 0; y < h; y++) {
            const unsigned char* s = src->samples + (ptrdiff_t)y * src->stride;
            unsigned char* dst = (unsigned char*)data.Scan0 + (ptrdiff_t)y * data.Stride;
            for (int x = 0; x < w; x++, s += n, dst += 4) {
                if (alphaOnly) {
                    dst[0] = dst[1] = dst[2] = 0;
                    dst[3] = s[0];
                } else {
                    dst[0] = s[0];
                    dst[1] = s[1];
                    dst[2] = s[2];
                    dst[3] = src->alpha ? s[3] : 255;
                }
            }
        }
    } else {
        for (int y = 0; y < h; y++) {
            memset((unsigned char*)data.Scan0 + (ptrdiff_t)y * data.Stride, 0, (size_t)w * 4);
        }
    }
    GdipBitmapUnlockBits(bmp, &data);
    fz_drop_pixmap(ctx, bgr);
    return bmp;
}

void DrawPixmap(GdiPlusDeviceState* d, fz_pixmap* pix, fz_matrix ctm, float alpha, GpGraphics* target) {
    fz_context* ctx = d->ctx;
    GpGraphics* g = target ? target : d->graphics;
    if (!target) {
        alpha *= d->top->alpha;
    }
    PointF p00 = DevicePoint({0, 0}, ctm), p10 = DevicePoint({1, 0}, ctm), p01 = DevicePoint({0, 1}, ctm),
           p11 = DevicePoint({1, 1}, ctm);
    int w = pix->w, h = pix->h;
    // A pixmap of one colour is a filled parallelogram.
    if (h <= 2 && pix->colorspace && w > 0 && h > 0) {
        size_t rowBytes = (size_t)w * pix->n;
        bool same = true;
        for (int y = 0; y < h && same; y++) {
            const unsigned char* row = pix->samples + (ptrdiff_t)y * pix->stride;
            for (size_t i = pix->n; i < rowBytes && same; i++) {
                same = row[i] == pix->samples[i % pix->n];
            }
        }
        if (same) {
            float colour[FZ_MAX_COLORS] = {};
            int cn = fz_colorspace_n(ctx, pix->colorspace);
            for (int i = 0; i < cn; i++) {
                colour[i] = pix->samples[i] / 255.0f;
            }
            float rgb[3] = {0, 0, 0};
            fz_convert_color(ctx, pix->colorspace, colour, fz_device_rgb(ctx), rgb, nullptr, fz_default_color_params);
            float a = alpha * (pix->alpha ? pix->samples[pix->n - 1] / 255.0f : 1.0f);
            if (pix->alpha && a > 0) {
                // Samples are premultiplied.
                float pa = pix->samples[pix->n - 1] / 255.0f;
                for (float& c : rgb) {
                    c = std::min(1.0f, c / pa);
                }
            }
            GpSolidFill* brush = nullptr;
            GdipCreateSolidFill(MakeArgb(a, rgb[0], rgb[1], rgb[2]), &brush);
            PointF poly[4] = {p00, p01, p11, p10};
            GdipFillPolygon(g, reinterpret_cast<GpBrush*>(brush), poly, 4, FillModeAlternate);
            GdipDeleteBrush(reinterpret_cast<GpBrush*>(brush));
            return;
        }
    }
    float wd = std::hypot(ctm.a, ctm.b), hd = std::hypot(ctm.c, ctm.d);
    bool smooth = (wd < w && hd < h) ||
                  (w < wd && wd < 2 * w && h < hd && hd < 2 * h && !(d->super.hints & FZ_DONT_INTERPOLATE_IMAGES));
    GpBitmap* bmp = PixmapBitmap(ctx, pix);
    if (!bmp) {
        return;
    }
    GpImageAttributes* attrs = MakeAlphaAttributes(alpha);
    PointF dest[3] = {p00, p10, p01};
    GraphicsState state = 0;
    bool nearest = !(pix->flags & FZ_PIXMAP_FLAG_INTERPOLATE) && !smooth;
    if (nearest) {
        GdipSaveGraphics(g, &state);
        GdipSetInterpolationMode(g, InterpolationModeNearestNeighbor);
    }
    GdipDrawImagePointsRect(g, Img(bmp), dest, 3, 0, 0, (REAL)w, (REAL)h, UnitPixel, attrs, nullptr, nullptr);
    if (nearest) {
        GdipRestoreGraphics(g, state);
    }
    GdipDisposeImageAttributes(attrs);
    GdipDisposeImage(Img(bmp));
}

fz_pixmap* GetImagePixmap(fz_context* ctx, fz_image* image, fz_matrix ctm) {
    int w = (int)std::hypot(ctm.a, ctm.b), h = (int)std::hypot(ctm.c, ctm.d);
    fz_matrix m = ctm;
    fz_pixmap* pix = fz_get_pixmap_from_image(ctx, image, nullptr, &m, &w, &h);
    if (!pix) {
        fz_throw(ctx, FZ_ERROR_GENERIC, "image->get_pixmap failed - why? (%d x %d)", w, h);
    }
    return pix;
}

// ---------------------------------------------------------------- callbacks

void FillPath(fz_context* ctx,
              fz_device* dev,
              const fz_path* path,
              int evenOdd,
              fz_matrix ctm,
              fz_colorspace* cs,
              const float* colour,
              float alpha,
              fz_color_params cp) {
    GdiPlusDeviceState* d = Dev(dev);
    GpPath* p = ConvertPath(ctx, path, ctm, false, evenOdd);
    GpBrush* brush = MakeBrushForColour(d, cs, colour, alpha, cp);
    d->hasDrawn = true;
    GdipFillPath(d->graphics, brush, p);
    GdipDeleteBrush(brush);
    GdipDeletePath(p);
}

void StrokePath(fz_context* ctx,
                fz_device* dev,
                const fz_path* path,
                const fz_stroke_state* stroke,
                fz_matrix ctm,
                fz_colorspace* cs,
                const float* colour,
                float alpha,
                fz_color_params cp) {
    GdiPlusDeviceState* d = Dev(dev);
    bool nudge = stroke->start_cap != FZ_LINECAP_BUTT || stroke->end_cap != FZ_LINECAP_BUTT;
    GpPath* p = ConvertPath(ctx, path, ctm, nudge, false);
    GpBrush* brush = MakeBrushForColour(d, cs, colour, alpha, cp);
    GpPen* pen = MakePen(ctm, brush, stroke);
    d->hasDrawn = true;
    GdipDrawPath(d->graphics, pen, p);
    GdipDeletePen(pen);
    GdipDeleteBrush(brush);
    GdipDeletePath(p);
}

void ClipPath(fz_context* ctx, fz_device* dev, const fz_path* path, int evenOdd, fz_matrix ctm, fz_rect) {
    GpPath* p = ConvertPath(ctx, path, ctm, false, evenOdd);
    ClipToPath(Dev(dev), p, false);
    GdipDeletePath(p);
}

GpPath* WidenForClip(fz_context* ctx, GpPath* p, const fz_stroke_state* stroke, fz_matrix ctm) {
    GpSolidFill* black = nullptr;
    GdipCreateSolidFill(0xFF000000, &black);
    GpPen* pen = MakePen(ctm, reinterpret_cast<GpBrush*>(black), stroke);
    GdipWidenPath(p, pen, nullptr, 0.25f);
    GdipDeletePen(pen);
    GdipDeleteBrush(reinterpret_cast<GpBrush*>(black));
    (void)ctx;
    return p;
}

void ClipStrokePath(fz_context* ctx,
                    fz_device* dev,
                    const fz_path* path,
                    const fz_stroke_state* stroke,
                    fz_matrix ctm,
                    fz_rect) {
    bool nudge = stroke->start_cap != FZ_LINECAP_BUTT || stroke->end_cap != FZ_LINECAP_BUTT;
    GpPath* p = ConvertPath(ctx, path, ctm, nudge, false);
    WidenForClip(ctx, p, stroke, ctm);
    ClipToPath(Dev(dev), p, false);
    GdipDeletePath(p);
}

// A glyph's outline in device space (trm maps glyph space there), or null
// for a glyph without one. The outline itself is read once per font and
// glyph: text repeats its glyphs. Raises MuPDF errors.
GpPath* GlyphOutlinePath(GdiPlusDeviceState* d, fz_font* font, int gid, fz_matrix trm) {
    fz_context* ctx = d->ctx;
    TextState* t = d->text;
    fz_path* outline = nullptr;
    bool cached = false;
    if (t) {
        auto f = t->outlines.find(font);
        if (f != t->outlines.end()) {
            auto g = f->second.find(gid);
            if (g != f->second.end()) {
                outline = g->second;
                cached = true;
            }
        }
    }
    if (!cached) {
        outline = fz_outline_glyph(ctx, font, gid, fz_identity);
        if (t) {
            auto f = t->outlines.find(font);
            if (f == t->outlines.end()) {
                fz_keep_font(ctx, font);
                f = t->outlines.emplace(font, std::unordered_map<int, fz_path*>()).first;
            }
            f->second.emplace(gid, outline);
        }
    }
    if (!outline) {
        return nullptr;
    }
    GpPath* p = nullptr;
    fz_var(p);
    fz_var(outline);
    fz_try(ctx) {
        p = ConvertPath(ctx, outline, trm, false, false);
    }
    fz_always(ctx) {
        if (!t) {
            fz_drop_path(ctx, outline);
        }
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
    return p;
}

// Text: glyph outlines from MuPDF (FreeType and Type 3 fonts alike; Type 3
// glyphs without one are run as their content streams).
// Runs the glyphs of a Type 3 span as their content streams, through this
// device (they take the text's colour, kept in type3Colour).
void RunType3Glyphs(GdiPlusDeviceState* d, const fz_text_span* span, fz_matrix ctm) {
    fz_context* ctx = d->ctx;
    for (int i = 0; i < span->len; i++) {
        const fz_text_item& item = span->items[i];
        if (item.gid < 0) {
            continue;
        }
        fz_matrix trm = span->trm;
        trm.e = item.x;
        trm.f = item.y;
        fz_run_t3_glyph(ctx, span->font, item.gid, fz_concat(trm, ctm), &d->super);
    }
}

void AddSpanOutlines(GdiPlusDeviceState* d, const fz_text_span* span, fz_matrix ctm, GpPath* target, bool runType3) {
    fz_context* ctx = d->ctx;
    fz_font* font = span->font;
    if (fz_font_t3_procs(ctx, font)) {
        if (runType3) {
            RunType3Glyphs(d, span, ctm);
        }
        return;
    }
    for (int i = 0; i < span->len; i++) {
        const fz_text_item& item = span->items[i];
        if (item.gid < 0) {
            continue;
        }
        fz_matrix trm = span->trm;
        trm.e = item.x;
        trm.f = item.y;
        GpPath* p = GlyphOutlinePath(d, font, item.gid, fz_concat(trm, ctm));
        if (!p) {
            continue;
        }
        GdipAddPathPath(target, p, FALSE);
        GdipDeletePath(p);
    }
}

void DrawTextAsOutlines(GdiPlusDeviceState* d, const fz_text* text, fz_matrix ctm, GpPath* target, bool runType3) {
    for (fz_text_span* span = text->head; span; span = span->next) {
        AddSpanOutlines(d, span, ctm, target, runType3);
    }
}

bool HasType3(fz_context* ctx, const fz_text* text) {
    for (fz_text_span* span = text->head; span; span = span->next) {
        if (fz_font_t3_procs(ctx, span->font)) {
            return true;
        }
    }
    return false;
}

// Font programs handed over (TrueType, OpenType, CFF, Type 1).
bool IsFontProgram(const unsigned char* p, size_t len) {
    return len >= 5;
}

// TrueType programs tagged "true" (Apple's tag for TrueType outlines) in
// place of the version 1.0: office suites' PDF export writes its subset
// fonts so. They are the same TrueType, and the printer document's font
// subsetter takes them once the tag reads 1.0 (and the head table's whole-
// font checksum is made right again); without that every glyph of such a
// document would print as an outline, and its text would be lost. False for
// other programs, or a "true" one too short for its table directory.
bool RetagAppleTrueType(const unsigned char* p, size_t len, std::vector<unsigned char>* out) {
    if (len < 12 || memcmp(p, "true", 4) != 0) {
        return false;
    }
    size_t tables = (size_t)p[4] << 8 | p[5];
    if (12 + 16 * tables > len) {
        return false;
    }
    out->assign(p, p + len);
    unsigned char* q = out->data();
    q[0] = 0, q[1] = 1, q[2] = 0, q[3] = 0;
    auto be32 = [](const unsigned char* b) {
        return (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
    };
    for (size_t i = 0; i < tables; i++) {
        const unsigned char* rec = q + 12 + 16 * i;
        uint32_t offset = be32(rec + 8);
        if (memcmp(rec, "head", 4) != 0 || offset > len || len - offset < 12) {
            continue;
        }
        unsigned char* adjustment = q + offset + 8;
        memset(adjustment, 0, 4);
        uint32_t sum = 0;
        for (size_t k = 0; k < len; k += 4) {
            unsigned char word[4] = {0, 0, 0, 0};
            memcpy(word, q + k, std::min<size_t>(4, len - k));
            sum += be32(word);
        }
        uint32_t value = 0xB1B0AFBAu - sum;
        adjustment[0] = (unsigned char)(value >> 24);
        adjustment[1] = (unsigned char)(value >> 16);
        adjustment[2] = (unsigned char)(value >> 8);
        adjustment[3] = (unsigned char)value;
    }
    return true;
}

// CFF programs whose Private DICT names an entry without operands (an empty
// blue array, as some producers write) are valid, but the printer
// document's font subsetter fails on them, and with it the whole document
// (the font object goes missing and every text of the font loses its
// widths). Such entries mean nothing, so they are dropped: the DICT keeps
// its place and shrinks, and only its size changes in the Top DICT.
struct DictEntry {
    size_t start = 0;  // of its first operand, or of the operator
    size_t op = 0;     // of the operator
    size_t end = 0;    // after the operator
    int opcode = -1;   // 0..21, or 1200 + the second byte of escape 12
    int operands = 0;
    size_t lastOperand = 0;  // where the last operand starts
};

// The entries of a DICT, or false for bytes that are not one.
bool ParseCffDict(const unsigned char* p, size_t from, size_t to, std::vector<DictEntry>* out) {
    DictEntry e;
    e.start = from;
    for (size_t i = from; i < to;) {
        unsigned b = p[i];
        if (b <= 21) {
            e.op = i;
            if (b == 12) {
                if (i + 1 >= to) {
                    return false;
                }
                e.opcode = 1200 + p[i + 1];
                i += 2;
            } else {
                e.opcode = (int)b;
                i += 1;
            }
            e.end = i;
            out->push_back(e);
            e = DictEntry();
            e.start = i;
            continue;
        }
        size_t n = 0;
        if (b == 28) {
            n = 3;
        } else if (b == 29) {
            n = 5;
        } else if (b == 30) {
            n = 1;
            while (true) {
                if (i + n >= to) {
                    return false;
                }
                unsigned char c = p[i + n++];
                if ((c & 0x0F) == 0x0F || (c >> 4) == 0x0F) {
                    break;
                }
            }
        } else if (b >= 32 && b <= 246) {
            n = 1;
        } else if (b >= 247 && b <= 254) {
            n = 2;
        } else {
            return false;
        }
        if (i + n > to) {
            return false;
        }
        e.lastOperand = i;
        e.operands++;
        i += n;
    }
    return e.operands == 0;  // trailing operands have no operator
}

bool ReadCffInt(const unsigned char* p, size_t at, size_t to, long* v, size_t* len) {
    unsigned b = p[at];
    if (b >= 32 && b <= 246) {
        *v = (long)b - 139;
        *len = 1;
    } else if (b >= 247 && b <= 250 && at + 1 < to) {
        *v = ((long)b - 247) * 256 + p[at + 1] + 108;
        *len = 2;
    } else if (b >= 251 && b <= 254 && at + 1 < to) {
        *v = -((long)b - 251) * 256 - p[at + 1] - 108;
        *len = 2;
    } else if (b == 28 && at + 2 < to) {
        *v = (int16_t)((p[at + 1] << 8) | p[at + 2]);
        *len = 3;
    } else if (b == 29 && at + 4 < to) {
        *v = (int32_t)(((uint32_t)p[at + 1] << 24) | ((uint32_t)p[at + 2] << 16) | ((uint32_t)p[at + 3] << 8) |
                       p[at + 4]);
        *len = 5;
    } else {
        return false;
    }
    return true;
}

// Writes v in exactly `len` bytes; false when that length cannot hold it.
bool WriteCffInt(unsigned char* p, long v, size_t len) {
    if (len == 1 && v >= -107 && v <= 107) {
        p[0] = (unsigned char)(v + 139);
    } else if (len == 2 && v >= 108 && v <= 1131) {
        p[0] = (unsigned char)((v - 108) / 256 + 247);
        p[1] = (unsigned char)((v - 108) % 256);
    } else if (len == 2 && v <= -108 && v >= -1131) {
        p[0] = (unsigned char)((-v - 108) / 256 + 251);
        p[1] = (unsigned char)((-v - 108) % 256);
    } else if (len == 3 && v >= -32768 && v <= 32767) {
        p[0] = 28;
        p[1] = (unsigned char)((v >> 8) & 0xFF);
        p[2] = (unsigned char)(v & 0xFF);
    } else if (len == 5) {
        p[0] = 29;
        for (int k = 0; k < 4; k++) {
            p[1 + k] = (unsigned char)((v >> (24 - 8 * k)) & 0xFF);
        }
    } else {
        return false;
    }
    return true;
}

// Where an INDEX's first entry lies and where the INDEX ends.
bool CffIndex(const unsigned char* p, size_t len, size_t at, size_t* first0, size_t* first1, size_t* end) {
    if (at + 2 > len) {
        return false;
    }
    unsigned count = (p[at] << 8) | p[at + 1];
    if (count == 0) {
        *first0 = *first1 = *end = at + 2;
        return true;
    }
    if (at + 3 > len) {
        return false;
    }
    unsigned offSize = p[at + 2];
    if (offSize < 1 || offSize > 4) {
        return false;
    }
    size_t offsets = at + 3, data = offsets + (size_t)(count + 1) * offSize - 1;
    if (offsets + (size_t)(count + 1) * offSize > len) {
        return false;
    }
    auto offset = [&](unsigned k) {
        size_t v = 0;
        for (unsigned j = 0; j < offSize; j++) {
            v = (v << 8) | p[offsets + (size_t)k * offSize + j];
        }
        return v;
    };
    *first0 = data + offset(0);
    *first1 = data + offset(1);
    *end = data + offset(count);
    return *first0 <= *first1 && *first1 <= *end && *end <= len;
}

enum class CffRepair { Unchanged, Repaired, Unusable };

CffRepair RepairCffProgram(const unsigned char* p, size_t len, std::vector<unsigned char>* out) {
    if (len < 4 || p[0] != 1 || p[2] < 4) {
        return CffRepair::Unchanged;  // not a bare CFF program
    }
    size_t n0, n1, nameEnd, t0, t1, topEnd;
    std::vector<DictEntry> top;
    if (!CffIndex(p, len, p[2], &n0, &n1, &nameEnd) || !CffIndex(p, len, nameEnd, &t0, &t1, &topEnd) ||
        !ParseCffDict(p, t0, t1, &top)) {
        return CffRepair::Unchanged;  // left to the font's own checks
    }
    const DictEntry* priv = nullptr;
    for (const DictEntry& e : top) {
        if (e.operands == 0) {
            return CffRepair::Unusable;
        }
        if (e.opcode == 1230) {
            return CffRepair::Unchanged;  // CID-keyed: private DICTs per font DICT
        }
        if (e.opcode == 18) {
            priv = &e;
        }
    }
    if (!priv || priv->operands != 2) {
        return CffRepair::Unchanged;
    }
    long size = 0, offset = 0;
    size_t sizeLen = 0, offsetLen = 0;
    if (!ReadCffInt(p, priv->start, priv->op, &size, &sizeLen) ||
        !ReadCffInt(p, priv->start + sizeLen, priv->op, &offset, &offsetLen) || size < 0 || offset < 0 ||
        (size_t)offset + (size_t)size > len) {
        return CffRepair::Unchanged;
    }
    std::vector<DictEntry> entries;
    if (!ParseCffDict(p, (size_t)offset, (size_t)(offset + size), &entries)) {
        return CffRepair::Unchanged;
    }
    std::vector<unsigned char> dict;
    bool dropped = false;
    for (const DictEntry& e : entries) {
        if (e.operands == 0) {
            dropped = true;
            continue;
        }
        dict.insert(dict.end(), p + e.start, p + e.end);
    }
    if (!dropped) {
        return CffRepair::Unchanged;
    }
    out->assign(p, p + len);
    if (!WriteCffInt(out->data() + priv->start, (long)dict.size(), sizeLen)) {
        return CffRepair::Unusable;
    }
    std::copy(dict.begin(), dict.end(), out->begin() + offset);
    return CffRepair::Repaired;
}

// Writes the font program to a new private temporary file ("DG+" and a
// unique suffix, mode 0600, in TMPDIR or /tmp), held locked; null when that
// fails.
TempFontFile* WriteTempFont(const unsigned char* data, size_t len) {
    const char* dir = getenv("TMPDIR");
    std::string folder = dir && *dir ? dir : "/tmp";
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    auto* f = new TempFontFile();
    for (int tries = 0; tries < 100 && f->file.Fd() < 0; tries++) {
        unsigned char r[6];
        if (getrandom(r, sizeof(r), 0) != (ssize_t)sizeof(r)) {
            break;
        }
        std::string name = "DG+";
        for (unsigned char c : r) {
            name += kChars[c % 62];
        }
        if (!f->file.Open(folder + "/" + name, kOwnNew, 0600) && f->file.Error() != EEXIST) {
            break;
        }
    }
    int fd = f->file.Fd();
    // The lock tells a sweep that the file is in use.
    if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        f->file.Remove();
        delete f;
        return nullptr;
    }
    size_t done = 0;
    while (done < len) {
        ssize_t n = write(fd, data + done, len - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += (size_t)n;
    }
    if (done != len) {
        f->file.Remove();
        delete f;
        return nullptr;
    }
    f->path = f->file.Path();
    return f;
}

// A Type 3 font has no program a printer's document can take, and its
// glyphs are drawn as what their procedures draw. So that the printed text
// still reads as the document's, a TrueType program of empty glyphs stands
// in for the font as text: glyph n is the Type 3 font's glyph n, with its
// advance, and the glyphs are shown over the drawn ones with the characters
// they spell (the font's /ToUnicode or encoding). Nothing of it shows.
void PutU16(std::vector<unsigned char>* out, unsigned v) {
    out->push_back((unsigned char)(v >> 8));
    out->push_back((unsigned char)v);
}

void PutU32(std::vector<unsigned char>* out, uint32_t v) {
    PutU16(out, v >> 16);
    PutU16(out, v & 0xFFFF);
}

float Type3Advance(fz_context* ctx, fz_font* font, int gid) {
    float adv = 0;
    fz_var(adv);
    fz_try(ctx) {
        adv = fz_advance_glyph(ctx, font, gid, 0);
    }
    fz_catch(ctx) {
        adv = 0;
    }
    return adv;
}

// The box glyph gid draws in, in ems (empty when it cannot be had).
fz_rect Type3Bound(fz_context* ctx, fz_font* font, int gid) {
    fz_rect r = fz_empty_rect;
    fz_var(r);
    fz_try(ctx) {
        r = fz_bound_glyph(ctx, font, gid, fz_identity);
    }
    fz_catch(ctx) {
        r = fz_empty_rect;
    }
    return r;
}

std::vector<unsigned char> Type3TextProgram(fz_context* ctx, fz_font* font) {
    constexpr unsigned kGlyphs = 256;
    // A thousand units to the em, or fewer where a glyph's advance would
    // not fit in 16 bits: a Type 3 font's em is often a small fraction of
    // its glyphs (their size lies in the font's matrix), and an advance cut
    // short reads as a gap between the letters after it.
    std::vector<double> ems(kGlyphs, 0);
    double maxEm = 0;
    for (unsigned g = 0; g < kGlyphs; g++) {
        if (font->t3procs[g]) {
            double em = std::fabs((double)Type3Advance(ctx, font, (int)g));
            ems[g] = std::isfinite(em) ? em : 0;
            maxEm = std::max(maxEm, ems[g]);
        }
    }
    unsigned unitsPerEm = 1000;
    if (maxEm * unitsPerEm > 65535) {
        unitsPerEm = (unsigned)std::clamp(65535 / maxEm, 16.0, 1000.0);
    }
    std::vector<unsigned> advances(kGlyphs, 0);
    unsigned maxAdvance = 0;
    for (unsigned g = 0; g < kGlyphs; g++) {
        double units = ems[g] * unitsPerEm;
        advances[g] = units < 65535 ? (unsigned)std::lround(units) : 65535;
        maxAdvance = std::max(maxAdvance, advances[g]);
    }
    std::map<std::string, std::vector<unsigned char>> tables;
    std::vector<unsigned char>* t = &tables["head"];
    PutU32(t, 0x00010000);
    PutU32(t, 0x00010000);
    PutU32(t, 0);  // checksum adjustment
    PutU32(t, 0x5F0F3CF5);
    PutU16(t, 0x000B);
    PutU16(t, unitsPerEm);
    for (int i = 0; i < 4; i++) {
        PutU32(t, 0);  // created, modified
    }
    for (int i = 0; i < 4; i++) {
        PutU16(t, 0);  // bounding box
    }
    PutU16(t, 0);  // style
    PutU16(t, 8);  // smallest readable size
    PutU16(t, 2);  // direction hint
    PutU16(t, 0);  // short offsets
    PutU16(t, 0);
    t = &tables["hhea"];
    PutU32(t, 0x00010000);
    PutU16(t, 800);
    PutU16(t, (unsigned)(uint16_t)-200);
    PutU16(t, 0);
    PutU16(t, maxAdvance);
    for (int i = 0; i < 3; i++) {
        PutU16(t, 0);
    }
    PutU16(t, 1);  // caret slope rise
    for (int i = 0; i < 7; i++) {
        PutU16(t, 0);
    }
    PutU16(t, kGlyphs);
    t = &tables["maxp"];
    PutU32(t, 0x00010000);
    PutU16(t, kGlyphs);
    for (int i = 0; i < 13; i++) {
        // Eight points in two contours at most, two zones, the rest none.
        PutU16(t, i == 0 ? 8 : i == 1 ? 2 : i == 4 ? 2 : 0);
    }
    t = &tables["hmtx"];
    for (unsigned g = 0; g < kGlyphs; g++) {
        PutU16(t, advances[g]);
        PutU16(t, 0);
    }
    // Each glyph with an advance is two squares of one unit, one at its
    // origin and one at the top right of the box the glyph draws in: a
    // printer's document leaves out a glyph that covers nothing at all, and
    // a unit (a thousandth of the em at most) is below what any printer
    // shows. One square
    // alone is not enough: a Type 3 font's em is often a small fraction of
    // a point (its size lies in its own matrix), so the span's ink box
    // would round to a line of no height in device space, and a run whose
    // ink box is empty is dropped from the printed page with its text.
    // Two squares as far apart as the glyph is large give every run a box
    // as large as its letters.
    t = &tables["loca"];
    std::vector<unsigned char>* glyf = &tables["glyf"];
    for (unsigned g = 0; g < kGlyphs; g++) {
        PutU16(t, (unsigned)glyf->size() / 2);
        if (advances[g] == 0) {
            continue;
        }
        // Glyph coordinates are 16-bit; a box cut at that is still large.
        constexpr unsigned kMaxCoord = 32767;
        unsigned right = std::clamp(advances[g], 2u, kMaxCoord);
        unsigned top = right;
        fz_rect bound = Type3Bound(ctx, font, (int)g);
        double units = (double)bound.y1 * unitsPerEm;
        if (std::isfinite(units) && units >= 2) {
            top = units < kMaxCoord ? std::max(2u, (unsigned)std::lround(units)) : kMaxCoord;
        }
        // Two contours, their box, their last points, no instructions.
        const unsigned header[] = {2, 0, 0, right, top, 3, 7, 0};
        for (unsigned v : header) {
            PutU16(glyf, v);
        }
        glyf->insert(glyf->end(), 8, 0x01);  // on the curve, coordinates as 16-bit deltas
        const int r = (int)right, h = (int)top;
        const int dx[] = {0, 1, 0, -1, r - 1, 1, 0, -1}, dy[] = {0, 0, 1, 0, h - 2, 0, 1, 0};
        for (int v : dx) {
            PutU16(glyf, (unsigned)(uint16_t)v);
        }
        for (int v : dy) {
            PutU16(glyf, (unsigned)(uint16_t)v);
        }
    }
    PutU16(t, (unsigned)glyf->size() / 2);
    if (glyf->empty()) {
        glyf->assign(4, 0);
    }
    t = &tables["cmap"];
    PutU16(t, 0);
    PutU16(t, 1);
    PutU16(t, 3);
    PutU16(t, 1);
    PutU32(t, 12);
    const unsigned cmap4[] = {4, 24, 0, 2, 2, 0, 0, 0xFFFF, 0, 0xFFFF, 1, 0};
    for (unsigned v : cmap4) {
        PutU16(t, v);
    }
    t = &tables["name"];
    const char* family = "Type3Text";
    unsigned nameLen = (unsigned)strlen(family) * 2;
    PutU16(t, 0);
    PutU16(t, 2);
    PutU16(t, 6 + 2 * 12);
    const unsigned ids[] = {1, 6};
    for (unsigned id : ids) {
        PutU16(t, 3);
        PutU16(t, 1);
        PutU16(t, 0x409);
        PutU16(t, id);
        PutU16(t, nameLen);
        PutU16(t, 0);
    }
    for (const char* c = family; *c; c++) {
        PutU16(t, (unsigned char)*c);
    }
    t = &tables["post"];
    PutU32(t, 0x00030000);
    PutU32(t, 0);
    PutU16(t, (unsigned)(uint16_t)-100);
    PutU16(t, 50);
    for (int i = 0; i < 5; i++) {
        PutU32(t, 0);
    }

    std::vector<unsigned char> out;
    unsigned count = (unsigned)tables.size();
    unsigned pow2 = 1, log2 = 0;
    while (pow2 * 2 <= count) {
        pow2 *= 2;
        log2++;
    }
    PutU32(&out, 0x00010000);
    PutU16(&out, count);
    PutU16(&out, pow2 * 16);
    PutU16(&out, log2);
    PutU16(&out, count * 16 - pow2 * 16);
    size_t offset = 12 + 16 * (size_t)count;
    for (auto& [tag, data] : tables) {
        std::vector<unsigned char> padded = data;
        padded.resize((padded.size() + 3) & ~(size_t)3, 0);
        uint32_t sum = 0;
        for (size_t i = 0; i < padded.size(); i += 4) {
            sum += (uint32_t)padded[i] << 24 | (uint32_t)padded[i + 1] << 16 | (uint32_t)padded[i + 2] << 8 |
                   padded[i + 3];
        }
        out.insert(out.end(), tag.begin(), tag.end());
        PutU32(&out, sum);
        PutU32(&out, (uint32_t)offset);
        PutU32(&out, (uint32_t)data.size());
        offset += padded.size();
    }
    for (auto& [tag, data] : tables) {
        out.insert(out.end(), data.begin(), data.end());
        out.resize((out.size() + 3) & ~(size_t)3, 0);
    }
    return out;
}

DeviceFont* LoadDeviceFont(GdiPlusDeviceState* d, fz_font* font) {
    TextState* t = d->text;
    auto it = t->fonts.find(font);
    if (it != t->fonts.end()) {
        return &it->second;
    }
    std::string digest;
    if (d->printer && font->buffer) {
        unsigned char md5[16];
        fz_font_digest(d->ctx, font, md5);
        digest.assign((const char*)md5, sizeof(md5));
        auto same = t->byDigest.find(digest);
        if (same != t->byDigest.end()) {
            return &t->fonts.find(same->second)->second;
        }
    }
    DeviceFont entry;
    GdipNewPrivateFontCollection(&entry.collection);
    fz_buffer* buf = font->buffer;
    std::vector<unsigned char> repaired;
    CffRepair repair = CffRepair::Unchanged;
    if (buf && RetagAppleTrueType(buf->data, buf->len, &repaired)) {
        repair = CffRepair::Repaired;
    } else if (buf) {
        repair = RepairCffProgram(buf->data, buf->len, &repaired);
    }
    if (font->t3procs && d->printer) {
        std::vector<unsigned char> program = Type3TextProgram(d->ctx, font);
        TempFontFile* temp = WriteTempFont(program.data(), program.size());
        if (temp) {
            temp->next = t->tempFonts;
            t->tempFonts = temp;
            const std::string& path = temp->path;
            std::wstring wpath(path.begin(), path.end());
            if (GdipPrivateAddFontFile(entry.collection, wpath.c_str()) != Ok) {
                GdipDeletePrivateFontCollection(&entry.collection);
                GdipNewPrivateFontCollection(&entry.collection);
            } else if (t->ft || FT_Init_FreeType(&t->ft) == 0) {
                if (FT_New_Face(t->ft, path.c_str(), 0, &entry.face) != 0) {
                    entry.face = nullptr;
                }
            }
        }
    } else if (buf && repair != CffRepair::Unusable && IsFontProgram(buf->data, buf->len)) {
        bool fixed = repair == CffRepair::Repaired;
        TempFontFile* temp = WriteTempFont(fixed ? repaired.data() : buf->data, fixed ? repaired.size() : buf->len);
        if (temp) {
            temp->next = t->tempFonts;
            t->tempFonts = temp;
            const std::string& path = temp->path;
            std::wstring wpath(path.begin(), path.end());
            if (GdipPrivateAddFontFile(entry.collection, wpath.c_str()) != Ok) {
                GdipDeletePrivateFontCollection(&entry.collection);
                GdipNewPrivateFontCollection(&entry.collection);
            } else if (t->ft || FT_Init_FreeType(&t->ft) == 0) {
                if (FT_New_Memory_Face(t->ft, buf->data, (FT_Long)buf->len, 0, &entry.face) != 0) {
                    entry.face = nullptr;
                }
            }
        }
    }
    fz_keep_font(d->ctx, font);
    if (!digest.empty()) {
        t->byDigest[digest] = font;
    }
    return &t->fonts.emplace(font, entry).first->second;
}

// A GDI+ font of the given size in pixels for the font's program, or null
// (no program, synthetic styles, nothing GDI+ could load).
GpFont* MakeGdiPlusFont(GdiPlusDeviceState* d, fz_font* font, float size, FT_Face* face) {
    bool type3Text = font->t3procs && d->printer;
    if ((!font->buffer && !type3Text) || font->flags.fake_bold || font->flags.fake_italic) {
        return nullptr;
    }
    DeviceFont* df = LoadDeviceFont(d, font);
    INT count = 0;
    if (!df->collection || !df->face || GdipGetFontCollectionFamilyCount(df->collection, &count) != Ok || count < 1) {
        return nullptr;
    }
    GpFontFamily* family = nullptr;
    INT found = 0;
    if (GdipGetFontCollectionFamilyList(df->collection, 1, &family, &found) != Ok || found < 1) {
        return nullptr;
    }
    GpFont* out = nullptr;
    for (INT style = 0; style < 4 && !out; style++) {
        BOOL available = FALSE;
        if (GdipIsStyleAvailable(family, style, &available) != Ok || !available) {
            continue;
        }
        if (GdipCreateFont(family, size, style, UnitPixel, &out) != Ok) {
            out = nullptr;
        }
    }
    GdipDeleteFontFamily(family);
    *face = df->face;
    return out;
}

// The horizontal scale that gives a substitute font the widths the
// document asks for, where MuPDF stretches it too (its outlines then agree).
float WidthScale(fz_font* font, FT_Face face, int gid) {
    if (!font->flags.ft_substitute || !font->flags.ft_stretch || !font->width_table || gid < 0 ||
        gid >= font->width_count) {
        return 1;
    }
    FT_Fixed advance = 0;
    if (FT_Get_Advance(face, (FT_UInt)gid, FT_LOAD_NO_SCALE, &advance) != 0 || advance == 0 ||
        face->units_per_EM == 0) {
        return 1;
    }
    return (float)(font->width_table[gid] / 1000.0 / ((double)advance / face->units_per_EM));
}

// The letters of a Latin ligature (U+FB00 to U+FB06), or null.
const char* LigatureLetters(int ucs) {
    static const char* const kLetters[] = {"ff", "fi", "fl", "ffi", "ffl", "st", "st"};
    return ucs >= 0xFB00 && ucs <= 0xFB06 ? kLetters[ucs - 0xFB00] : nullptr;
}

// Draws the span as glyphs of the font's own program, in runs of glyphs
// of one width scale, each glyph with the characters it spells (a
// ligature's glyph those of the items after it that have no glyph of
// their own); false (nothing drawn) when the font cannot be used.
bool DrawTextWithGdiPlusFont(GdiPlusDeviceState* d, const fz_text_span* span, fz_matrix ctm, GpBrush* brush) {
    fz_matrix trm = span->trm;
    float size = sqrtf(fabsf(trm.a * trm.d - trm.b * trm.c));
    if (!(size > 0)) {
        return false;
    }
    FT_Face face = nullptr;
    GpFont* gpFont = MakeGdiPlusFont(d, span->font, size, &face);
    if (!gpFont) {
        return false;
    }
    std::vector<UINT> glyphs;
    std::vector<PointF> positions;
    std::vector<WCHAR> text;
    std::vector<INT> lengths;
    float runScale = 1;
    auto flush = [&]() {
        if (glyphs.empty()) {
            return;
        }
        // From the glyph's em square (y down) to device pixels: the text
        // matrix's linear part after the width scale, then the page's.
        fz_matrix glyph = fz_make_matrix(runScale, 0, 0, -1, 0, 0);
        fz_matrix lin = fz_concat(fz_concat(glyph, fz_make_matrix(trm.a, trm.b, trm.c, trm.d, 0, 0)),
                                  fz_make_matrix(ctm.a, ctm.b, ctm.c, ctm.d, 0, 0));
        GpMatrix* m = nullptr;
        GdipCreateMatrix2(lin.a / size, lin.b / size, lin.c / size, lin.d / size, 0, 0, &m);
        GdipDrawGlyphRun(d->graphics, gpFont, brush, glyphs.data(), positions.data(), (INT)glyphs.size(), m,
                         text.data(), lengths.data());
        GdipDeleteMatrix(m);
        glyphs.clear();
        positions.clear();
        text.clear();
        lengths.clear();
    };
    for (int i = 0; i < span->len; i++) {
        const fz_text_item& item = span->items[i];
        bool spells = item.ucs > 0 && item.ucs <= 0x10FFFF && item.ucs != 0xFFFD;
        if (item.gid < 0) {
            if (spells && !lengths.empty()) {
                text.push_back((WCHAR)item.ucs);
                lengths.back()++;
            }
            continue;
        }
        float ws = WidthScale(span->font, face, item.gid);
        if (ws != runScale) {
            flush();
            runScale = ws;
        }
        glyphs.push_back((UINT)item.gid);
        positions.push_back(DevicePoint({item.x, item.y}, ctm));
        // A Latin ligature's glyph spells its letters, so that the printed
        // text reads (and is found) as the letters it stands for.
        const char* letters = LigatureLetters(item.ucs);
        if (letters) {
            for (const char* c = letters; *c; c++) {
                text.push_back((WCHAR)*c);
            }
            lengths.push_back((INT)strlen(letters));
            continue;
        }
        if (spells) {
            text.push_back((WCHAR)item.ucs);
        }
        lengths.push_back(spells ? 1 : 0);
    }
    flush();
    GdipDeleteFont(gpFont);
    return true;
}

void FillText(fz_context* ctx,
              fz_device* dev,
              const fz_text* text,
              fz_matrix ctm,
              fz_colorspace* cs,
              const float* colour,
              float alpha,
              fz_color_params cp) {
    GdiPlusDeviceState* d = Dev(dev);
    GpBrush* brush = MakeBrushForColour(d, cs, colour, alpha, cp);
    d->hasDrawn = true;
    bool outer = !d->type3Active;
    if (outer) {
        // Type 3 glyphs run inside take the text's colour.
        ToRgb(d, cs, colour, cp, d->type3Colour);
    }
    bool hasType3 = HasType3(ctx, text);
    if (hasType3 && !outer) {
        fz_warn(ctx, "drawing Type 3 glyphs recursively is not supported");
        GdipDeleteBrush(brush);
        return;
    }
    d->type3Active = hasType3;
    // Text the fonts' programs cannot show is filled as one outline path.
    GpPath* path = nullptr;
    GdipCreatePath(FillModeWinding, &path);
    fz_try(ctx) {
        for (fz_text_span* span = text->head; span; span = span->next) {
            if (fz_font_t3_procs(ctx, span->font)) {
                AddSpanOutlines(d, span, ctm, path, true);
                // On a printer the glyphs drawn go with their text.
                if (d->printer && GdipIsPrinterGraphics(d->graphics)) {
                    DrawTextWithGdiPlusFont(d, span, ctm, brush);
                }
            } else if (!DrawTextWithGdiPlusFont(d, span, ctm, brush)) {
                AddSpanOutlines(d, span, ctm, path, true);
            }
        }
        GdipFillPath(d->graphics, brush, path);
    }
    fz_always(ctx) {
        d->type3Active = false;
        GdipDeleteBrush(brush);
        GdipDeletePath(path);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
}

void StrokeText(fz_context* ctx,
                fz_device* dev,
                const fz_text* text,
                const fz_stroke_state* stroke,
                fz_matrix ctm,
                fz_colorspace* cs,
                const float* colour,
                float alpha,
                fz_color_params cp) {
    GdiPlusDeviceState* d = Dev(dev);
    GpPath* p = nullptr;
    GdipCreatePath(FillModeWinding, &p);
    if (HasType3(ctx, text)) {
        fz_warn(ctx, "stroking Type 3 glyphs is not supported");
    }
    DrawTextAsOutlines(d, text, ctm, p, false);
    GpBrush* brush = MakeBrushForColour(d, cs, colour, alpha, cp);
    GpPen* pen = MakePen(ctm, brush, stroke);
    d->hasDrawn = true;
    GdipDrawPath(d->graphics, pen, p);
    GdipDeletePen(pen);
    GdipDeleteBrush(brush);
    GdipDeletePath(p);
    (void)ctx;
}

void ClipText(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_rect) {
    GdiPlusDeviceState* d = Dev(dev);
    GpPath* p = nullptr;
    GdipCreatePath(FillModeWinding, &p);
    DrawTextAsOutlines(d, text, ctm, p, false);
    ClipToPath(d, p, false);
    GdipDeletePath(p);
    (void)ctx;
}

void ClipStrokeText(fz_context* ctx,
                    fz_device* dev,
                    const fz_text* text,
                    const fz_stroke_state* stroke,
                    fz_matrix ctm,
                    fz_rect) {
    GdiPlusDeviceState* d = Dev(dev);
    GpPath* p = nullptr;
    GdipCreatePath(FillModeWinding, &p);
    DrawTextAsOutlines(d, text, ctm, p, false);
    WidenForClip(ctx, p, stroke, ctm);
    ClipToPath(d, p, false);
    GdipDeletePath(p);
}

void IgnoreText(fz_context*, fz_device*, const fz_text*, fz_matrix) {}

// The JPEG file of an image that a document may hold as it is: grey or RGB
// samples as decoded, without a decode array, colour key or mask. Null
// otherwise. `id` gets a name of its bytes.
const fz_buffer* PlainJpeg(fz_context* ctx, fz_image* image, std::string* id) {
    fz_compressed_buffer* cb = fz_compressed_image_buffer(ctx, image);
    if (!cb || !cb->buffer || cb->params.type != FZ_IMAGE_JPEG || cb->params.u.jpeg.color_transform != -1 ||
        image->use_decode || image->use_colorkey || image->mask || image->imagemask || image->bpc != 8 ||
        (image->n != 1 && image->n != 3) || !image->colorspace) {
        return nullptr;
    }
    enum fz_colorspace_type type = fz_colorspace_type(ctx, image->colorspace);
    if (type != FZ_COLORSPACE_GRAY && type != FZ_COLORSPACE_RGB) {
        return nullptr;
    }
    unsigned char digest[16];
    fz_md5 md5;
    fz_md5_init(&md5);
    fz_md5_update(&md5, cb->buffer->data, cb->buffer->len);
    fz_md5_final(&md5, digest);
    static const char hex[] = "0123456789abcdef";
    *id = "jpeg-";
    for (unsigned char b : digest) {
        id->push_back(hex[b >> 4]);
        id->push_back(hex[b & 15]);
    }
    return cb->buffer;
}

// A name of an image's pixels from its encoded bytes and what decodes them,
// so that an image a document shows many times (a slide's background, a
// soft mask on every page) reaches the printer's document once; empty for
// images whose pixels depend on more (palettes, other colour spaces).
std::string ImageId(fz_context* ctx, fz_image* image, const char* kind) {
    fz_compressed_buffer* cb = fz_compressed_image_buffer(ctx, image);
    fz_colorspace* cs = image->colorspace;
    // (JBIG2 pixels depend on globals held apart from the bytes.)
    if (!cb || !cb->buffer || image->use_colorkey || cb->params.type == FZ_IMAGE_JBIG2 ||
        (cs && cs != fz_device_gray(ctx) && cs != fz_device_rgb(ctx) && cs != fz_device_cmyk(ctx))) {
        return std::string();
    }
    int header[8] = {image->w,
                     image->h,
                     image->n,
                     image->bpc,
                     (int)image->imagemask,
                     (int)image->use_decode,
                     cs == fz_device_gray(ctx)  ? 1
                     : cs == fz_device_rgb(ctx) ? 2
                     : cs                       ? 3
                                                : 0,
                     (int)cb->params.type};
    fz_md5 md5;
    fz_md5_init(&md5);
    fz_md5_update(&md5, (const unsigned char*)header, sizeof(header));
    if (image->use_decode) {
        fz_md5_update(&md5, (const unsigned char*)image->decode, sizeof(image->decode));
    }
    fz_md5_update(&md5, (const unsigned char*)&cb->params.u, sizeof(cb->params.u));
    fz_md5_update(&md5, cb->buffer->data, cb->buffer->len);
    if (image->mask) {
        // The mask is drawn apart, but an image is named with it all the same.
        std::string mask = ImageId(ctx, image->mask, "");
        if (mask.empty()) {
            return std::string();
        }
        fz_md5_update(&md5, (const unsigned char*)mask.data(), mask.size());
    }
    unsigned char digest[16];
    fz_md5_final(&md5, digest);
    static const char hex[] = "0123456789abcdef";
    std::string id = kind;
    for (unsigned char b : digest) {
        id.push_back(hex[b >> 4]);
        id.push_back(hex[b & 15]);
    }
    return id;
}

// On a printer an image goes to the document at its own resolution (and a
// JPEG file as it is stored), placed by the matrix; the printer scales it.
void DrawImageOnPrinter(GdiPlusDeviceState* d, fz_image* image, fz_pixmap* pix, fz_matrix ctm, float alpha, bool jpegOk) {
    fz_context* ctx = d->ctx;
    GpBitmap* bmp = PixmapBitmap(ctx, pix);
    if (!bmp) {
        return;
    }
    std::string id;
    const fz_buffer* jpeg = jpegOk ? PlainJpeg(ctx, image, &id) : nullptr;
    if (jpegOk && !jpeg) {
        id = ImageId(ctx, image, "image-");
    }
    PointF dest[3] = {DevicePoint({0, 0}, ctm), DevicePoint({1, 0}, ctm), DevicePoint({0, 1}, ctm)};
    bool smooth = image->interpolate && !(d->super.hints & FZ_DONT_INTERPOLATE_IMAGES);
    GdipDrawImageAsIs(d->graphics, Img(bmp), dest, alpha * d->top->alpha, smooth ? TRUE : FALSE,
                      jpeg ? jpeg->data : nullptr, jpeg ? (UINT)jpeg->len : 0, id.c_str());
    GdipDisposeImage(Img(bmp));
}

fz_pixmap* NativeImagePixmap(fz_context* ctx, fz_image* image) {
    fz_pixmap* pix = fz_get_pixmap_from_image(ctx, image, nullptr, nullptr, nullptr, nullptr);
    if (!pix) {
        fz_throw(ctx, FZ_ERROR_GENERIC, "image->get_pixmap failed - why? (%d x %d)", image->w, image->h);
    }
    return pix;
}

void FillImage(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, float alpha, fz_color_params) {
    GdiPlusDeviceState* d = Dev(dev);
    if (d->printer) {
        fz_pixmap* native = NativeImagePixmap(ctx, image);
        d->hasDrawn = true;
        fz_try(ctx) {
            DrawImageOnPrinter(d, image, native, ctm, alpha, true);
        }
        fz_always(ctx) {
            fz_drop_pixmap(ctx, native);
        }
        fz_catch(ctx) {
            fz_rethrow(ctx);
        }
        return;
    }
    fz_pixmap* pix = GetImagePixmap(ctx, image, ctm);
    d->hasDrawn = true;
    DrawPixmap(d, pix, ctm, alpha, nullptr);
    fz_drop_pixmap(ctx, pix);
}

void FillImageMask(fz_context* ctx,
                   fz_device* dev,
                   fz_image* image,
                   fz_matrix ctm,
                   fz_colorspace* cs,
                   const float* colour,
                   float alpha,
                   fz_color_params cp) {
    GdiPlusDeviceState* d = Dev(dev);
    float rgb[3];
    ToRgb(d, cs, colour, cp, rgb);
    fz_pixmap* mask = d->printer ? NativeImagePixmap(ctx, image) : GetImagePixmap(ctx, image, ctm);
    fz_pixmap* pix = nullptr;
    fz_try(ctx) {
        pix = fz_new_pixmap_with_bbox(ctx, fz_device_rgb(ctx), fz_pixmap_bbox(ctx, mask), nullptr, 1);
        pix->flags = (pix->flags & ~FZ_PIXMAP_FLAG_INTERPOLATE) | (mask->flags & FZ_PIXMAP_FLAG_INTERPOLATE);
        for (int y = 0; y < mask->h; y++) {
            const unsigned char* m = mask->samples + (ptrdiff_t)y * mask->stride;
            unsigned char* p = pix->samples + (ptrdiff_t)y * pix->stride;
            for (int x = 0; x < mask->w; x++, m += mask->n, p += 4) {
                int a = m[0];
                // Premultiplied, as MuPDF keeps samples.
                p[0] = (unsigned char)(rgb[0] * a);
                p[1] = (unsigned char)(rgb[1] * a);
                p[2] = (unsigned char)(rgb[2] * a);
                p[3] = (unsigned char)a;
            }
        }
        d->hasDrawn = true;
        if (d->printer) {
            DrawImageOnPrinter(d, image, pix, ctm, alpha, false);
        } else {
            DrawPixmap(d, pix, ctm, alpha, nullptr);
        }
    }
    fz_always(ctx) {
        fz_drop_pixmap(ctx, pix);
        fz_drop_pixmap(ctx, mask);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
}

// A bitmap whose alpha is the mask's samples (one channel, or the alpha of
// several), at the mask's own resolution.
GpBitmap* MaskBitmapFromPixmap(fz_pixmap* pix) {
    GpBitmap* bmp = NewArgbBitmap(pix->w, pix->h);
    if (!bmp) {
        return nullptr;
    }
    GpRect rect{0, 0, pix->w, pix->h};
    BitmapData data{};
    if (GdipBitmapLockBits(bmp, &rect, ImageLockModeWrite, PixelFormat32bppPARGB, &data) != Ok) {
        GdipDisposeImage(Img(bmp));
        return nullptr;
    }
    int n = pix->n;
    for (int y = 0; y < pix->h; y++) {
        const unsigned char* s = pix->samples + (ptrdiff_t)y * pix->stride;
        unsigned char* o = (unsigned char*)data.Scan0 + (ptrdiff_t)y * data.Stride;
        for (int x = 0; x < pix->w; x++, s += n, o += 4) {
            o[0] = o[1] = o[2] = 0;
            o[3] = n == 1 ? s[0] : pix->alpha ? s[n - 1] : 255;
        }
    }
    GdipBitmapUnlockBits(bmp, &data);
    return bmp;
}

void ClipImageMask(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, fz_rect) {
    GdiPlusDeviceState* d = Dev(dev);
    if (PrinterGroupOk(d)) {
        // The printer's document masks the drawing with the image itself.
        fz_pixmap* native = NativeImagePixmap(ctx, image);
        GpBitmap* bmp = MaskBitmapFromPixmap(native);
        fz_drop_pixmap(ctx, native);
        if (bmp) {
            BeginPrinterGroup(d, ctm, 1, bmp);
            d->top->smoothMask = image->interpolate && !(d->super.hints & FZ_DONT_INTERPOLATE_IMAGES);
            d->top->maskId = ImageId(ctx, image, "mask-");
            if (!d->top->printerGroup) {
                // Nothing to mask with: the image's whole place shows.
                GdipDisposeImage(Img(bmp));
                d->top->mask = nullptr;
            }
            return;
        }
    }
    fz_pixmap* mask = GetImagePixmap(ctx, image, ctm);
    BeginLayer(Dev(dev), mask, ctm);
    fz_drop_pixmap(ctx, mask);
}

void FillShade(fz_context* ctx, fz_device* dev, fz_shade* shade, fz_matrix ctm, float alpha, fz_color_params cp) {
    GdiPlusDeviceState* d = Dev(dev);
    RectF clip{0, 0, 0, 0};
    GdipGetClipBounds(d->graphics, &clip);
    fz_rect bounds = fz_make_rect(clip.X, clip.Y, clip.X + clip.Width, clip.Y + clip.Height);
    bounds = fz_intersect_rect(bounds, fz_bound_shade(ctx, shade, ctm));
    // A printer gets the shading as an image of 150 dpi, which it smooths:
    // at the printer's own resolution a page-sized shading would be an
    // image of a hundred megabytes.
    float k = 1;
    if (d->printer) {
        REAL dpi = 150;
        GdipGetDpiY(d->graphics, &dpi);
        k = std::max(1.0f, dpi / 150);
    }
    fz_matrix shrink = fz_scale(1 / k, 1 / k);
    fz_irect box = fz_round_rect(fz_transform_rect(bounds, shrink));
    if (fz_is_empty_irect(box)) {
        return;
    }
    ctm = fz_concat(ctm, shrink);
    fz_pixmap* pix = fz_new_pixmap_with_bbox(ctx, fz_device_rgb(ctx), box, nullptr, 1);
    fz_try(ctx) {
        fz_clear_pixmap(ctx, pix);
        if (shade->use_background) {
            float rgb[3];
            fz_convert_color(ctx, shade->colorspace, shade->background, fz_device_rgb(ctx), rgb, nullptr, cp);
            unsigned char c[4] = {(unsigned char)(rgb[0] * 255), (unsigned char)(rgb[1] * 255),
                                  (unsigned char)(rgb[2] * 255), 255};
            for (int y = 0; y < pix->h; y++) {
                unsigned char* p = pix->samples + (ptrdiff_t)y * pix->stride;
                for (int x = 0; x < pix->w; x++, p += 4) {
                    memcpy(p, c, 4);
                }
            }
        }
        fz_paint_shade(ctx, shade, nullptr, ctm, pix, cp, box, nullptr, nullptr);
        d->hasDrawn = true;
        // The pixmap's samples stay premultiplied, as the bitmap wants them.
        fz_matrix at = {(float)pix->w * k, 0, 0, (float)pix->h * k, (float)pix->x * k, (float)pix->y * k};
        if (k > 1) {
            GpBitmap* bmp = PixmapBitmap(ctx, pix);
            if (bmp) {
                PointF dest[3] = {DevicePoint({0, 0}, at), DevicePoint({1, 0}, at), DevicePoint({0, 1}, at)};
                GdipDrawImageAsIs(d->graphics, Img(bmp), dest, alpha * d->top->alpha, TRUE, nullptr, 0, nullptr);
                GdipDisposeImage(Img(bmp));
            }
        } else {
            DrawPixmap(d, pix, at, alpha, nullptr);
        }
    }
    fz_always(ctx) {
        fz_drop_pixmap(ctx, pix);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
}

void PopClip(fz_context*, fz_device* dev) {
    PopLayer(Dev(dev));
}

void BeginMask(fz_context* ctx,
               fz_device* dev,
               fz_rect area,
               int luminosity,
               fz_colorspace* cs,
               const float* bc,
               fz_color_params cp) {
    GdiPlusDeviceState* d = Dev(dev);
    if (area.x1 < area.x0 || area.y1 < area.y0) {
        RectF clip{0, 0, 0, 0};
        GdipGetClipBounds(d->graphics, &clip);
        area = fz_make_rect(clip.X, clip.Y, clip.X + clip.Width, clip.Y + clip.Height);
    }
    fz_matrix m = {area.x1 - area.x0, 0, 0, area.y1 - area.y0, area.x0, area.y0};
    BeginLayer(d, nullptr, m);
    if (luminosity) {
        float rgb[3] = {0, 0, 0};
        if (cs && bc) {
            fz_convert_color(ctx, cs, bc, fz_device_rgb(ctx), rgb, nullptr, cp);
        }
        GpSolidFill* brush = nullptr;
        GdipCreateSolidFill(MakeArgb(1, rgb[0], rgb[1], rgb[2]), &brush);
        GdipFillRectangle(d->graphics, reinterpret_cast<GpBrush*>(brush), area.x0, area.y0, area.x1 - area.x0,
                          area.y1 - area.y0);
        GdipDeleteBrush(reinterpret_cast<GpBrush*>(brush));
    }
    d->top->luminosity = luminosity != 0;
    d->top->blend = kIsolated | kKnockout;
}

void EndMask(fz_context*, fz_device* dev) {
    GdiPlusDeviceState* d = Dev(dev);
    GdiPlusLayer* l = d->top;
    if (!l || !l->bitmap || !l->savedGraphics) {
        return;
    }
    if (l->mask) {
        GdipDisposeImage(Img(l->mask));
    }
    l->mask = l->bitmap;
    l->bitmap = NewArgbBitmap(l->w, l->h);
    GdipDeleteGraphics(d->graphics);
    GpGraphics* g = l->bitmap ? NewLayerGraphics(l->bitmap, l) : nullptr;
    if (!g) {
        // Nothing to draw into: the masked content is dropped.
        if (l->bitmap) {
            GdipDisposeImage(Img(l->bitmap));
        }
        l->bitmap = NewArgbBitmap(1, 1);
        l->w = l->h = 1;
        g = NewLayerGraphics(l->bitmap, l);
    }
    d->graphics = g;
}

void BeginGroup(fz_context*,
                fz_device* dev,
                fz_rect area,
                fz_colorspace*,
                int isolated,
                int knockout,
                int blendmode,
                float alpha) {
    GdiPlusDeviceState* d = Dev(dev);
    if (!d->hasDrawn) {
        d->pageGroupPending = blendmode == FZ_BLEND_NORMAL && alpha == 1.0f && isolated && !knockout;
        if (d->pageGroupPending && d->printer && !d->keepPageGroup) {
            // A page's own plain group on the white sheet looks as its
            // content drawn straight onto the sheet: a printer gets that
            // content as it is rather than a picture of the page.
            d->pageGroupPending = false;
            fz_matrix m = {area.x1 - area.x0, 0, 0, area.y1 - area.y0, area.x0, area.y0};
            GpRegion* region = area.x1 < area.x0 || area.y1 < area.y0 ? nullptr : ParallelogramRegion(m);
            if (!region) {
                GdipCreateRegion(&region);  // no limit
            }
            PushClipLayer(d, region, 1);
            GdipDeleteRegion(region);
            return;
        }
    }
    if (area.x1 < area.x0 || area.y1 < area.y0) {
        RectF clip{0, 0, 0, 0};
        GdipGetClipBounds(d->graphics, &clip);
        area = fz_make_rect(clip.X, clip.Y, clip.X + clip.Width, clip.Y + clip.Height);
    }
    fz_matrix m = {area.x1 - area.x0, 0, 0, area.y1 - area.y0, area.x0, area.y0};
    if (blendmode == FZ_BLEND_NORMAL && !knockout && PrinterGroupOk(d)) {
        // With normal blending only, an isolated group composites as a
        // non-isolated one: the printer's document keeps it as a group.
        BeginPrinterGroup(d, m, alpha, nullptr);
        return;
    }
    BeginLayer(d, nullptr, m);
    d->top->layerAlpha *= alpha;
    d->top->blend = (blendmode & 0x0F) | (isolated ? kIsolated : 0) | (knockout ? kKnockout : 0);
}

int BeginTile(fz_context*, fz_device* dev, fz_rect area, fz_rect cell, float xstep, float ystep, fz_matrix ctm, int) {
    GdiPlusDeviceState* d = Dev(dev);
    GpRegion* infinite = nullptr;
    GdipCreateRegion(&infinite);
    PushClipLayer(d, infinite, 1);
    GdipDeleteRegion(infinite);
    GdiPlusLayer* l = d->top;
    // MuPDF hands the area to fill and the pattern cell, both in pattern
    // space.
    fz_irect r = fz_round_rect(fz_transform_rect(cell, ctm));
    l->x = r.x0;
    l->y = r.y0;
    l->w = std::max(1, r.x1 - r.x0);
    l->h = std::max(1, r.y1 - r.y0);
    l->savedGraphics = d->graphics;
    l->bitmap = NewArgbBitmap(l->w, l->h);
    GpGraphics* g = l->bitmap ? NewLayerGraphics(l->bitmap, l) : nullptr;
    if (!g) {
        l->savedGraphics = nullptr;
        if (l->bitmap) {
            GdipDisposeImage(Img(l->bitmap));
            l->bitmap = nullptr;
        }
        return 0;
    }
    d->graphics = g;
    l->stepX = xstep;
    l->stepY = ystep;
    l->tileCtm = ctm;
    l->tileCtm.e = (float)l->x;
    l->tileCtm.f = (float)l->y;

    RectF clip{0, 0, 0, 0};
    GdipGetClipBounds(l->savedGraphics, &clip);
    fz_rect wide = fz_make_rect(clip.X - l->w, clip.Y - l->h, clip.X + clip.Width + l->w, clip.Y + clip.Height + l->h);
    fz_rect cells = fz_intersect_rect(fz_transform_rect(wide, fz_invert_matrix(l->tileCtm)), area);
    if (xstep == 0 || ystep == 0 || fz_is_empty_rect(cells)) {
        l->tx0 = l->tx1 = l->ty0 = l->ty1 = 0;
        return 0;
    }
    l->tx0 = (int)std::floor(cells.x0 / xstep);
    l->ty0 = (int)std::floor(cells.y0 / ystep);
    l->tx1 = (int)std::ceil(cells.x1 / xstep + 0.001f);
    l->ty1 = (int)std::ceil(cells.y1 / ystep + 0.001f);
    // A pattern cell that is tiny against the page would be repeated
    // millions of times; at most a million cells are drawn.
    if ((long long)(l->tx1 - l->tx0) * (l->ty1 - l->ty0) > 1000000) {
        fz_warn(d->ctx, "too many pattern tiles");
        l->tx1 = l->tx0;
    }
    return 0;
}

void EndTile(fz_context*, fz_device* dev) {
    GdiPlusDeviceState* d = Dev(dev);
    GdiPlusLayer* l = d->top;
    if (!l || !l->next) {
        return;
    }
    if (l->bitmap && l->savedGraphics) {
        for (int iy = l->ty0; iy < l->ty1; iy++) {
            for (int ix = l->tx0; ix < l->tx1; ix++) {
                fz_point p = fz_transform_point(fz_make_point(ix * l->stepX, iy * l->stepY), l->tileCtm);
                GdipDrawImageRectRect(l->savedGraphics, Img(l->bitmap), (REAL)(int)p.x, (REAL)(int)p.y, (REAL)l->w,
                                      (REAL)l->h, 0, 0, (REAL)l->w, (REAL)l->h, UnitPixel, nullptr, nullptr, nullptr);
            }
        }
        GdipDeleteGraphics(d->graphics);
        d->graphics = l->savedGraphics;
        l->savedGraphics = nullptr;
        GdipDisposeImage(Img(l->bitmap));
        l->bitmap = nullptr;
    }
    PopLayer(d);
}

void DropDevice(fz_context* ctx, fz_device* dev) {
    GdiPlusDeviceState* d = Dev(dev);
    if (d->pageGroupPending && d->top && d->top->next && !d->top->next->next) {
        d->pageGroupPending = false;
        PopLayer(d);
    }
    if (!d->top) {
        fz_warn(ctx, "draw stack base item is missing");
    } else if (d->top->next) {
        fz_warn(ctx, "draw stack is not empty");
    }
    while (d->top && d->top->next) {
        GdiPlusLayer* l = d->top;
        if (l->savedGraphics) {
            GdipDeleteGraphics(d->graphics);
            d->graphics = l->savedGraphics;
        }
        d->top = l->next;
        DeleteLayer(l);
    }
    if (d->top) {
        GdipSetClipRegion(d->graphics, d->top->savedClip, CombineModeReplace);
        DeleteLayer(d->top);
        d->top = nullptr;
    }
    GdipDeleteGraphics(d->graphics);
    d->graphics = nullptr;
    if (d->text && !d->printer) {
        FreeTextState(d->text);
    }
    d->text = nullptr;
    (void)ctx;
    std::lock_guard<std::mutex> guard(gStartupLock);
    if (--gStartupCount == 0) {
        GdiplusShutdown(gStartupToken);
    }
}

}  // namespace

fz_device* NewGdiPlusDevice(fz_context* ctx, HDC hdc, fz_rect clip) {
    GpGraphics* g = nullptr;
    {
        std::lock_guard<std::mutex> guard(gStartupLock);
        if (gStartupCount == 0) {
            GdiplusStartupInput input;
            if (GdiplusStartup(&gStartupToken, &input, nullptr) != Ok) {
                fz_throw(ctx, FZ_ERROR_GENERIC, "GDI+ cannot start");
            }
        }
        gStartupCount++;
    }
    if (GdipCreateFromHDC(hdc, &g) != Ok || !g) {
        std::lock_guard<std::mutex> guard(gStartupLock);
        if (--gStartupCount == 0) {
            GdiplusShutdown(gStartupToken);
        }
        fz_throw(ctx, FZ_ERROR_GENERIC, "no GDI+ surface for the device context");
    }
    SetUpGraphics(g);
    auto* base = new GdiPlusLayer();
    GdipCreateRegion(&base->savedClip);
    GdipGetClip(g, base->savedClip);
    GdipSetClipRect(g, clip.x0, clip.y0, clip.x1 - clip.x0, clip.y1 - clip.y0, CombineModeReplace);

    GdiPlusDeviceState* d = fz_new_derived_device(ctx, GdiPlusDeviceState);
    d->top = base;
    d->ctx = ctx;
    d->graphics = g;
    d->type3Active = false;
    d->pageGroupPending = false;
    d->hasDrawn = false;
    d->keepPageGroup = false;
    d->layerScale = 1;
    d->printer = GdipIsPrinterGraphics(g) != FALSE;
    if (d->printer) {
        REAL dpi = 300;
        GdipGetDpiY(g, &dpi);
        d->layerScale = std::max(1.0f, dpi / 300);
        std::lock_guard<std::mutex> guard(gPrinterFontsLock);
        TextState*& shared = gPrinterFonts[hdc];
        if (!shared) {
            shared = new TextState();
            shared->ctx = ctx;
        }
        d->text = shared;
    } else {
        d->text = new TextState();
        d->text->ctx = ctx;
    }
    fz_device* dev = &d->super;
    dev->drop_device = DropDevice;
    dev->fill_path = FillPath;
    dev->stroke_path = StrokePath;
    dev->clip_path = ClipPath;
    dev->clip_stroke_path = ClipStrokePath;
    dev->fill_text = FillText;
    dev->stroke_text = StrokeText;
    dev->clip_text = ClipText;
    dev->clip_stroke_text = ClipStrokeText;
    dev->ignore_text = IgnoreText;
    dev->fill_shade = FillShade;
    dev->fill_image = FillImage;
    dev->fill_image_mask = FillImageMask;
    dev->clip_image_mask = ClipImageMask;
    dev->pop_clip = PopClip;
    dev->begin_mask = BeginMask;
    dev->end_mask = EndMask;
    dev->begin_group = BeginGroup;
    dev->end_group = PopClip;
    dev->begin_tile = BeginTile;
    dev->end_tile = EndTile;
    return dev;
}

void ReleaseGdiPlusPrinterFonts(HDC hdc) {
    TextState* t = nullptr;
    {
        std::lock_guard<std::mutex> guard(gPrinterFontsLock);
        auto it = gPrinterFonts.find(hdc);
        if (it == gPrinterFonts.end()) {
            return;
        }
        t = it->second;
        gPrinterFonts.erase(it);
    }
    FreeTextState(t);
}

void KeepGdiPlusPageGroup(fz_device* dev) {
    Dev(dev)->keepPageGroup = true;
}
