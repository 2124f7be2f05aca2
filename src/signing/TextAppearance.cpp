/*
 * Renders one or two texts into a PNG image with GDI and GDI+. TransTextToPngImageData paints a
 * white screen-compatible bitmap and gives each text a box. For each box, DrawTextLinesInRect uses
 * the size that FitFontToRect found by stepping font sizes downward, splitting the text with
 * SplitTextToLines and measuring through Measure at each size. SaveBitmapAsPng then encodes the
 * bitmap with the encoder that GetPngEncoderClsid finds and copies the bytes into a new[] array.
 * Each font, brush, bitmap and device context created on the way is selected out and released
 * before the functions return.
 */
#include "signing/TextAppearance.h"

#include "base/ComStream.h"
#include "base/WinUtil.h"
#include "base/WindowUtil.h"
#include "win/gdiplus.h"

#include <cstring>
#include <memory>

namespace {

constexpr UINT kMeasureFlags = DT_CALCRECT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX;  // 0xC24

// Width and height of the first n characters on one line.
SIZE Measure(HDC dc, const wchar_t* text, int n) {
    RECT r{0, 0, 0, 0};
    // DT_CALCRECT only computes the rectangle, so nothing is drawn. A return of 0 marks failure
    // and yields a zero height.
    int h = DrawTextW(dc, text, n, &r, kMeasureFlags);
    return SIZE{r.right - r.left, h ? r.bottom - r.top : 0};
}

bool IsWordChar(wchar_t c) {
    // Printable ASCII without the space. A space, or any non-ASCII character such as a CJK
    // ideograph, ends a run of word characters.
    return c >= 33 && c <= 126;
}

}  // namespace

int GetPngEncoderClsid(CLSID* clsid) {
    UINT count = 0, size = 0;
    // The size query gives the number of encoders and the bytes for one buffer that holds the
    // ImageCodecInfo array together with the strings it points into.
    if (GdipGetImageEncodersSize(&count, &size) != Gdiplus::Ok || count == 0 || size == 0) {
        return -1;
    }
    std::unique_ptr<BYTE[]> buf(new (std::nothrow) BYTE[size]);
    if (!buf) {
        return -1;
    }
    auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buf.get());
    if (GdipGetImageEncoders(count, size, codecs) != Gdiplus::Ok) {
        return -1;
    }
    for (UINT i = 0; i < count; i++) {
        if (codecs[i].MimeType && wcscmp(codecs[i].MimeType, L"image/png") == 0) {
            *clsid = codecs[i].Clsid;
            // Callers here only test the index for < 0; the class id is the real result.
            return (int)i;
        }
    }
    return -1;
}

void SplitTextToLines(HDC dc,
                      const wchar_t* text,
                      std::vector<std::wstring>& lines,
                      int* lineHeight,
                      int left,
                      int top,
                      int right,
                      int bottom) {
    (void)top;
    (void)bottom;
    *lineHeight = 0;
    if (!text || !*text) {
        return;
    }
    int avail = right - left;
    int len = (int)wcslen(text);
    SIZE whole = Measure(dc, text, len);
    *lineHeight = whole.cy;
    // A zero width means the measurement failed, and no lines are produced.
    if (whole.cx == 0) {
        return;
    }
    if (whole.cx <= avail) {
        lines.emplace_back(text, len);
        return;
    }
    // A proportional first guess: avail 100 with 30 characters measuring 300 gives 10 per line.
    // The loop below only shrinks this guess and never grows it. The 64-bit product keeps avail *
    // len from overflowing.
    int perLine = avail > 0 ? (int)((int64_t)avail * len / whole.cx) : 0;
    const wchar_t* s = text;
    int remaining = len;
    while (remaining > 0) {
        int d = perLine < remaining ? perLine : remaining;
        while (d > 0 && Measure(dc, s, d).cx > avail) {
            d--;
        }
        if (d == 0) {
            // Not even one character fits: it gets a line of its own.
            d = 1;
        }
        int cut = d;
        // When the chunk ends in a word character, the cut moves back to where that run begins, so
        // "ab cdef" with d = 7 is cut at 3, giving the line "ab ". The cut moves only when at
        // least two characters stay on the line, so a line holding one long word is still cut
        // inside the word.
        if (IsWordChar(s[d - 1])) {
            int start = d - 1;
            while (start > 0 && IsWordChar(s[start - 1])) {
                start--;
            }
            if (start > 1) {
                cut = start;
            }
        }
        lines.emplace_back(s, cut);
        s += cut;
        remaining -= cut;
    }
}

HFONT MakeTextAppearanceFont(HDC dc, int size) {
    LOGFONTW lf{};
    HFONT base = MakeFont(dc, L"KaiTi", 11);
    if (!base || GetObjectW(base, sizeof(lf), &lf) == 0) {
        // If the face cannot be made or read, the stock GUI font's attributes serve as the base
        // instead.
        GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof(lf), &lf);
    }
    if (base) {
        DeleteObject(base);
    }
    lf.lfWidth = 0;
    // A negative lfHeight asks GDI for a character height of size pixels rather than a cell
    // height. lfWidth 0 lets GDI pick the matching width.
    lf.lfHeight = -size;
    return CreateFontIndirectW(&lf);
}

int FitFontToRect(const wchar_t* text,
                  int* fontSize,
                  HDC dc,
                  std::vector<std::wstring>& lines,
                  int left,
                  int top,
                  int right,
                  int bottom) {
    int size = kMaxTextFontSize;
    for (; size >= kMinTextFontSize; size--) {
        HFONT font = MakeTextAppearanceFont(dc, size);
        // Each trial font is selected only for the split and is selected out before deletion,
        // because GDI does not delete an object that is still selected into a DC.
        HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
        lines.clear();
        int lineHeight = 0;
        SplitTextToLines(dc, text, lines, &lineHeight, left, top, right, bottom);
        if (old) {
            SelectObject(dc, old);
        }
        if (font) {
            DeleteObject(font);
        }
        if ((int64_t)lines.size() * lineHeight * 2 <= bottom - top || size == kMinTextFontSize) {
            break;
        }
    }
    *fontSize = size;
    return size;
}

void DrawTextLinesInRect(const wchar_t* text, HDC dc, int left, int top, int right, int bottom) {
    std::vector<std::wstring> lines;
    int size = 0;
    FitFontToRect(text, &size, dc, lines, left, top, right, bottom);
    if (lines.empty()) {
        return;
    }
    // The font is created again because FitFontToRect deleted its trial font and kept only the
    // size.
    HFONT font = MakeTextAppearanceFont(dc, size);
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    COLORREF oldColor = SetTextColor(dc, RGB(0, 0, 0));
    int n = (int)lines.size();
    // Equal bands: a height of 100 with 3 lines gives bands of 33 and leaves the last pixel row
    // unused. DT_VCENTER centres each line within its band.
    int band = (bottom - top) / n;
    UINT flags = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | (n == 1 ? DT_CENTER : 0);
    for (int i = 0; i < n; i++) {
        RECT r{left, top + i * band, right, top + (i + 1) * band};
        DrawTextW(dc, lines[i].c_str(), (int)lines[i].size(), &r, flags);
    }
    SetTextColor(dc, oldColor);
    if (old) {
        SelectObject(dc, old);
    }
    if (font) {
        DeleteObject(font);
    }
}

int SaveBitmapAsPng(BYTE** png, DWORD* length, HBITMAP bitmap) {
    *png = nullptr;
    *length = 0;
    CLSID encoder;
    if (!bitmap || GetPngEncoderClsid(&encoder) < 0) {
        return -1;
    }
    Gdiplus::Bitmap image(bitmap, nullptr);
    if (image.GetLastStatus() != Gdiplus::Ok) {
        return -1;
    }
    IStream* stream = nullptr;
    // With TRUE, the stream frees its HGLOBAL on its final Release, so the single Release below
    // frees all the memory the stream holds.
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)) || !stream) {
        return -1;
    }
    int res = -1;
    char* data = nullptr;
    size_t len = 0;
    // The length must fit the DWORD out-parameter. A zero-length result counts as failure.
    if (image.Save(stream, &encoder) == Gdiplus::Ok && SUCCEEDED(BytesFromStream(stream, &data, &len)) && len > 0 &&
        len < 0xFFFFFFFFu) {
        BYTE* out = new (std::nothrow) BYTE[len];
        if (out) {
            memcpy(out, data, len);
            *png = out;
            *length = (DWORD)len;
            res = 0;
        }
    }
    // data starts null, so this free is harmless when the stream was never read.
    free(data);
    stream->Release();
    return res;
}

int TransTextToPngImageData(int height,
                            const wchar_t* text1,
                            const wchar_t* text2,
                            int width,
                            BYTE** png,
                            DWORD* length) {
    *png = nullptr;
    *length = 0;
    if (width <= 0 || height <= 0) {
        return -1;
    }
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    // The bitmap is made compatible with the screen DC. A new memory DC holds a 1x1 monochrome
    // bitmap, so a bitmap compatible with it would be monochrome.
    HBITMAP bitmap = screen ? CreateCompatibleBitmap(screen, width, height) : nullptr;
    int res = -1;
    if (dc && bitmap) {
        HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
        RECT all{0, 0, width, height};
        HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
        FillRect(dc, &all, white);
        DeleteObject(white);
        // Transparent mode keeps DrawTextW from filling the background behind the glyphs.
        SetBkMode(dc, TRANSPARENT);
        bool has1 = text1 && *text1, has2 = text2 && *text2;
        if (has1 && has2) {
            // The image is split across its longer side. Example: 200x80 gives two 100x80 boxes,
            // while 80x200 gives two 80x100 boxes stacked vertically.
            if (width >= height) {
                DrawTextLinesInRect(text1, dc, 0, 0, width / 2, height);
                DrawTextLinesInRect(text2, dc, width / 2, 0, width, height);
            } else {
                DrawTextLinesInRect(text1, dc, 0, 0, width, height / 2);
                DrawTextLinesInRect(text2, dc, 0, height / 2, width, height);
            }
        } else if (has1 || has2) {
            DrawTextLinesInRect(has1 ? text1 : text2, dc, 0, 0, width, height);
        }
        // The bitmap is selected out before conversion, because GDI+ should not read a bitmap that
        // is still selected into a device context.
        SelectObject(dc, oldBitmap);
        res = SaveBitmapAsPng(png, length, bitmap);
    }
    if (bitmap) {
        DeleteObject(bitmap);
    }
    if (dc) {
        DeleteDC(dc);
    }
    if (screen) {
        ReleaseDC(nullptr, screen);
    }
    return res;
}
