// Text renderers: one interface through which the ebook formatter measures
// words and the page controls draw them, so that the text engine can be
// chosen at run time: GDI+ with the exact or the fast measuring method, or
// classic GDI. A renderer is made for one Graphics (the thread's measuring
// graphics while formatting, the page bitmap's while painting) and is used
// by one thread at a time.
#pragma once

#include "base/GdiPlusUtil.h"
#include "mui/MuiBase.h"
#include "win/gdi.h"
#include "win/gdiplus.h"

#include <cstddef>

namespace mui {

enum TextRenderMethod {
    TextRenderMethodGdiplus = 0,       // GDI+, MeasureTextExact
    TextRenderMethodGdiplusQuick = 1,  // GDI+, MeasureTextFast
    TextRenderMethodGdi = 2,
};

class ITextRender {
  public:
    virtual ~ITextRender() = default;
    virtual void SetFont(CachedFont* font) = 0;
    virtual void SetTextColor(Gdiplus::ARGB col) = 0;
    virtual void SetBackgroundColor(Gdiplus::ARGB col) = 0;
    // The line height of the current font.
    virtual float GetLineHeight() = 0;
    virtual Gdiplus::RectF MeasureW(const wchar_t* s, size_t sLen) = 0;
    // At most 511 characters of the UTF-8 text are measured or drawn.
    virtual Gdiplus::RectF MeasureUtf8(const char* s, size_t sLen) = 0;
    // How much wider than its glyphs' advances the measurement of a run of
    // sLen characters is (the exact GDI+ measuring adds a margin per
    // character and one pixel). A run that goes on another run without a
    // blank, in another font, starts that much further left.
    virtual float MeasureMargin(size_t sLen) {
        (void)sLen;
        return 0;
    }
    // Drawing happens between BeginDraw and EndDraw.
    virtual void BeginDraw() = 0;
    virtual void EndDraw() = 0;
    virtual void DrawW(const wchar_t* s, size_t sLen, const Gdiplus::RectF& bb, bool isRtl = false) = 0;
    virtual void DrawUtf8(const char* s, size_t sLen, const Gdiplus::RectF& bb, bool isRtl = false) = 0;
};

class TextRenderGdi : public ITextRender {
  public:
    static TextRenderGdi* Create(Gdiplus::Graphics* gfx);
    ~TextRenderGdi() override;

    void SetFont(CachedFont* font) override;
    void SetTextColor(Gdiplus::ARGB col) override;
    void SetBackgroundColor(Gdiplus::ARGB col) override;
    float GetLineHeight() override;
    Gdiplus::RectF MeasureW(const wchar_t* s, size_t sLen) override;
    Gdiplus::RectF MeasureUtf8(const char* s, size_t sLen) override;
    void BeginDraw() override;
    void EndDraw() override;
    void DrawW(const wchar_t* s, size_t sLen, const Gdiplus::RectF& bb, bool isRtl = false) override;
    void DrawUtf8(const char* s, size_t sLen, const Gdiplus::RectF& bb, bool isRtl = false) override;

  private:
    TextRenderGdi() = default;

    HDC hdcGfxLocked = nullptr;  // while drawing
    HDC hdcForTextMeasure = nullptr;
    CachedFont* currFont = nullptr;
    Gdiplus::Graphics* gfx = nullptr;
    Gdiplus::ARGB textColor = 0xFFFF0000;
    Gdiplus::ARGB textBgColor = 0;
    wchar_t txtConvBuf[512] = {};
};

class TextRenderGdiplus : public ITextRender {
  public:
    // measureAlgo: MeasureTextExact or MeasureTextFast (null: exact).
    static TextRenderGdiplus* Create(Gdiplus::Graphics* gfx, TextMeasureAlgorithm measureAlgo = nullptr);
    ~TextRenderGdiplus() override;

    void SetFont(CachedFont* font) override;
    void SetTextColor(Gdiplus::ARGB col) override;
    void SetBackgroundColor(Gdiplus::ARGB) override {}
    float GetLineHeight() override;
    Gdiplus::RectF MeasureW(const wchar_t* s, size_t sLen) override;
    Gdiplus::RectF MeasureUtf8(const char* s, size_t sLen) override;
    float MeasureMargin(size_t sLen) override;
    void BeginDraw() override {}
    void EndDraw() override {}
    void DrawW(const wchar_t* s, size_t sLen, const Gdiplus::RectF& bb, bool isRtl = false) override;
    void DrawUtf8(const char* s, size_t sLen, const Gdiplus::RectF& bb, bool isRtl = false) override;

  private:
    TextRenderGdiplus() = default;

    TextMeasureAlgorithm measureAlgo = nullptr;
    // The format text is drawn with: the one its measuring method measures
    // with, so that what is drawn starts where the measured box starts.
    Gdiplus::StringFormat* drawFormat = nullptr;
    Gdiplus::StringFormat* drawFormatRtl = nullptr;
    Gdiplus::Graphics* gfx = nullptr;
    CachedFont* currFont = nullptr;
    Gdiplus::ARGB textColor = 0;
    Gdiplus::SolidBrush* textColorBrush = nullptr;
    wchar_t txtConvBuf[512] = {};
};

// Method 0 GDI+ exact, 1 GDI+ fast, 2 GDI; null for any other. The caller
// owns the renderer.
ITextRender* CreateTextRenderer(int method, Gdiplus::Graphics* gfx);

// Width of "w a" less the width of "wa" in the current font.
float MeasureSpaceWidth(ITextRender* textMeasure);
// How many characters of s fit into maxDx.
size_t CountCharsThatFit(ITextRender* textMeasure, const wchar_t* s, size_t sLen, float maxDx);

}  // namespace mui
