// The GDI and GDI+ text renderers, the space width and the count of
// characters that fit a width.
#include "mui/TextRender.h"

#include "base/TextOps.h"

using namespace Gdiplus;

namespace mui {

namespace {

// GDI colours carry no alpha, so it is dropped.
COLORREF ToColorRef(ARGB c) {
    Color col(c);
    return RGB(col.GetR(), col.GetG(), col.GetB());
}

}  // namespace

// A memory DC compatible with the Graphics' DC is kept for measuring, so measuring also works
// outside BeginDraw/EndDraw; the Graphics' own DC is released at once because GDI+ cannot draw
// while it is held.
TextRenderGdi* TextRenderGdi::Create(Graphics* gfx) {
    TextRenderGdi* res = new TextRenderGdi();
    res->gfx = gfx;
    HDC dc = gfx->GetHDC();
    res->hdcForTextMeasure = CreateCompatibleDC(dc);
    gfx->ReleaseHDC(dc);
    return res;
}

// Releases the Graphics' DC when EndDraw was not called.
TextRenderGdi::~TextRenderGdi() {
    if (hdcGfxLocked) {
        EndDraw();
    }
    DeleteDC(hdcForTextMeasure);
}

// A null font keeps the previous one. Outside drawing, only the measuring DC gets the font;
// BeginDraw selects it into the drawing DC.
void TextRenderGdi::SetFont(CachedFont* font) {
    if (!font || font == currFont) {
        return;
    }
    currFont = font;
    HFONT hf = FontHandleForGdi(font);
    SelectObject(hdcForTextMeasure, hf);
    if (hdcGfxLocked) {
        SelectObject(hdcGfxLocked, hf);
    }
}

// Outside drawing the colour is only stored; BeginDraw applies it.
void TextRenderGdi::SetTextColor(ARGB col) {
    if (col == textColor) {
        return;
    }
    textColor = col;
    if (hdcGfxLocked) {
        ::SetTextColor(hdcGfxLocked, ToColorRef(col));
    }
}

void TextRenderGdi::SetBackgroundColor(ARGB col) {
    if (col == textBgColor) {
        return;
    }
    textBgColor = col;
    if (hdcGfxLocked) {
        ::SetBkColor(hdcGfxLocked, ToColorRef(col));
    }
}

float TextRenderGdi::GetLineHeight() {
    return GetFontHeight(currFont, gfx);
}

// Width and height come from GDI's text extent; the box always starts at (0,0) and stays empty if
// the call fails.
RectF TextRenderGdi::MeasureW(const wchar_t* s, size_t sLen) {
    SIZE sz{};
    GetTextExtentPoint32W(hdcForTextMeasure, s, (int)sLen, &sz);
    return RectF(0, 0, (REAL)sz.cx, (REAL)sz.cy);
}

RectF TextRenderGdi::MeasureUtf8(const char* s, size_t sLen) {
    size_t n = text::Utf8ToWideBuf(txtConvBuf, s, (int)sLen);
    return MeasureW(txtConvBuf, n);
}

void TextRenderGdi::BeginDraw() {
    if (hdcGfxLocked) {
        return;
    }
    // The GDI+ clip becomes a GDI region so GDI text keeps to it; the DC takes a copy, so the
    // handle is deleted at once, and a null region clears the DC's clip.
    Region clip;
    gfx->GetClip(&clip);
    HRGN rgn = clip.GetHRGN(gfx);
    hdcGfxLocked = gfx->GetHDC();
    SelectClipRgn(hdcGfxLocked, rgn);
    if (rgn) {
        DeleteObject(rgn);
    }
    if (currFont) {
        SelectObject(hdcGfxLocked, FontHandleForGdi(currFont));
    }
    ::SetTextColor(hdcGfxLocked, ToColorRef(textColor));
    ::SetBkColor(hdcGfxLocked, ToColorRef(textBgColor));
}

void TextRenderGdi::EndDraw() {
    if (!hdcGfxLocked) {
        return;
    }
    gfx->ReleaseHDC(hdcGfxLocked);
    hdcGfxLocked = nullptr;
}

// Nothing is drawn outside BeginDraw/EndDraw. ETO_OPAQUE fills behind the text with the background
// colour; only the top-left of bb is used.
void TextRenderGdi::DrawW(const wchar_t* s, size_t sLen, const RectF& bb, bool isRtl) {
    if (!hdcGfxLocked) {
        return;
    }
    UINT opts = ETO_OPAQUE;
    if (isRtl) {
        opts |= ETO_RTLREADING;
    }
    ExtTextOutW(hdcGfxLocked, (int)bb.X, (int)bb.Y, opts, nullptr, s, (UINT)sLen, nullptr);
}

void TextRenderGdi::DrawUtf8(const char* s, size_t sLen, const RectF& bb, bool isRtl) {
    size_t n = text::Utf8ToWideBuf(txtConvBuf, s, (int)sLen);
    DrawW(txtConvBuf, n, bb, isRtl);
}

TextRenderGdiplus* TextRenderGdiplus::Create(Graphics* gfx, TextMeasureAlgorithm measureAlgo) {
    TextRenderGdiplus* res = new TextRenderGdiplus();
    res->gfx = gfx;
    res->measureAlgo = measureAlgo ? measureAlgo : MeasureTextExact;
    // Callers set their colour; red shows one that did not.
    res->textColor = 0xFFFF0000;
    res->textColorBrush = new SolidBrush(Color(res->textColor));
    // The exact method measures glyph advances from the origin (typographic
    // format); drawing with the default format would put every word a sixth
    // of an em to the right of where it was measured. The fast method
    // measures the default format's box, margins included.
    if (res->measureAlgo == MeasureTextExact) {
        // The shared typographic format is cloned before its flags are changed; counting trailing
        // spaces makes a word's trailing blanks part of its measured and drawn width.
        res->drawFormat = StringFormat::GenericTypographic()->Clone();
        res->drawFormat->SetFormatFlags(res->drawFormat->GetFormatFlags() | StringFormatFlagsMeasureTrailingSpaces);
        res->drawFormatRtl = res->drawFormat->Clone();
    } else {
        // With the fast method drawFormat stays null, so left-to-right text is drawn with the
        // default format.
        res->drawFormatRtl = new StringFormat();
    }
    res->drawFormatRtl->SetFormatFlags(res->drawFormatRtl->GetFormatFlags() | StringFormatFlagsDirectionRightToLeft);
    return res;
}

TextRenderGdiplus::~TextRenderGdiplus() {
    delete textColorBrush;
    delete drawFormat;
    delete drawFormatRtl;
}

// A null font is accepted; measuring then gives an empty box and drawing does nothing.
void TextRenderGdiplus::SetFont(CachedFont* font) {
    currFont = font;
}

void TextRenderGdiplus::SetTextColor(ARGB col) {
    if (col == textColor) {
        return;
    }
    textColor = col;
    // The brush is remade only when the colour really changes.
    delete textColorBrush;
    textColorBrush = new SolidBrush(Color(col));
}

float TextRenderGdiplus::GetLineHeight() {
    return GetFontHeight(currFont, gfx);
}

RectF TextRenderGdiplus::MeasureW(const wchar_t* s, size_t sLen) {
    if (!currFont || !currFont->font) {
        return RectF();
    }
    return MeasureText((int)sLen, s, nullptr, gfx, currFont->font, measureAlgo);
}

// With the exact method 5 characters give 5*0.2+1 = 2 pixels; the fast method or an empty run
// gives 0.
float TextRenderGdiplus::MeasureMargin(size_t sLen) {
    // MeasureTextExact widens every non-empty measurement by this.
    return measureAlgo == MeasureTextExact && sLen > 0 ? (float)sLen * 0.2f + 1 : 0;
}

RectF TextRenderGdiplus::MeasureUtf8(const char* s, size_t sLen) {
    size_t n = text::Utf8ToWideBuf(txtConvBuf, s, (int)sLen);
    return MeasureW(txtConvBuf, n);
}

void TextRenderGdiplus::DrawW(const wchar_t* s, size_t sLen, const RectF& bb, bool isRtl) {
    if (!currFont || !currFont->font) {
        return;
    }
    if (!isRtl) {
        // A zero-size layout rectangle means no box: text starts at the point and is neither
        // wrapped nor clipped.
        RectF at(bb.X, bb.Y, 0, 0);
        GdipDrawString(gfx->native, s, (INT)sLen, currFont->font->native, &at,
                       drawFormat ? drawFormat->native : nullptr, textColorBrush->native);
        return;
    }
    // Right-to-left text runs leftward from its origin, so the origin is bb's right edge.
    RectF at(bb.X + bb.Width, bb.Y, 0, 0);
    GdipDrawString(gfx->native, s, (INT)sLen, currFont->font->native, &at, drawFormatRtl->native,
                   textColorBrush->native);
}

void TextRenderGdiplus::DrawUtf8(const char* s, size_t sLen, const RectF& bb, bool isRtl) {
    size_t n = text::Utf8ToWideBuf(txtConvBuf, s, (int)sLen);
    DrawW(txtConvBuf, n, bb, isRtl);
}

ITextRender* CreateTextRenderer(int method, Graphics* gfx) {
    switch (method) {
        case TextRenderMethodGdiplus:
            return TextRenderGdiplus::Create(gfx, MeasureTextExact);
        case TextRenderMethodGdiplusQuick:
            return TextRenderGdiplus::Create(gfx, MeasureTextFast);
        case TextRenderMethodGdi:
            return TextRenderGdi::Create(gfx);
        default:
            return nullptr;
    }
}

// The blank is measured between two letters: "w a" 20 and "wa" 14 wide give a space 6 wide.
float MeasureSpaceWidth(ITextRender* textMeasure) {
    RectF bbox = textMeasure->MeasureW(L"w a", 3);
    float spaceDx1 = bbox.Width;
    bbox = textMeasure->MeasureW(L"wa", 2);
    return spaceDx1 - bbox.Width;
}

// Guesses from the proportion of maxDx to the full width, then steps up or down one character at a
// time: 10 characters 200 wide with maxDx 100 start at 5, then try 6, 7 and so on while they fit,
// or go down from 5 when 5 is too wide.
size_t CountCharsThatFit(ITextRender* textMeasure, const wchar_t* s, size_t sLen, float maxDx) {
    RectF r = textMeasure->MeasureW(s, sLen);
    if (r.Width <= maxDx) {
        return sLen;
    }
    // A width of zero or less starts the search at 0 characters.
    size_t n = maxDx > 0 ? (size_t)((float)sLen * maxDx / r.Width) : 0;
    // Rounding can push the guess past sLen.
    if (n > sLen) {
        n = sLen;
    }
    r = textMeasure->MeasureW(s, n);
    if (r.Width <= maxDx) {
        while (n < sLen) {
            r = textMeasure->MeasureW(s, n + 1);
            if (r.Width > maxDx) {
                break;
            }
            n++;
        }
        return n;
    }
    // Going down, the first shorter prefix narrower than maxDx wins; 0 when none is.
    while (n > 0) {
        n--;
        r = textMeasure->MeasureW(s, n);
        if (r.Width < maxDx) {
            return n;
        }
    }
    return 0;
}

}  // namespace mui
