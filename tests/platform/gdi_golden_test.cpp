// Golden images of GDI drawing: each scene is drawn headless into a DIB
// section, written as PNG and compared with the committed image under
// fixtures/golden with ImageMagick's `compare -metric AE -fuzz 8%`: at most
// 0.5% of the pixels may differ by more than 8%, which absorbs anti-aliasing
// differences between FreeType/cairo versions but not a misplaced or
// missing shape or glyph. Fonts are pinned by fixtures/fonts.conf.
//
// VPDF_UPDATE_GOLDEN=1 rewrites the committed images from this build (look
// at them before committing).
#include "win/gdi.h"
#include "win/metrics.h"

#include <gtest/gtest.h>

#include <cairo.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "pinned_fonts.h"
#include "test_env.h"

// The process environment, handed to posix_spawnp so the spawned compare runs with the same
// variables as the test.
extern char** environ;

namespace {

// The per-channel tolerance passed to compare's -fuzz; it is cast to int when the argument is
// built, so 8 becomes "8%" and any fraction would be dropped.
constexpr double kFuzzPercent = 8;
// The share of pixels that may differ beyond the fuzz; the limit scales with the canvas, e.g.
// drawtext's 320 x 210 = 67200 pixels allow 336.
constexpr double kMaxDifferentShare = 0.005;

// The committed image for a scene, e.g. "drawtext" gives <fixtures>/golden/drawtext.png; it is
// read by the comparison and overwritten when updating.
std::string GoldenPath(const std::string& name) {
    return pinned_fonts::FixtureDir() + "/golden/" + name + ".png";
}

// Runs compare and returns the number of differing pixels; -1 when it
// could not compare.
double CompareAE(const std::string& golden, const std::string& actual) {
    // compare writes its count to stderr, so stderr is sent to a side file next to the actual
    // image, read after the child exits and then removed.
    std::string out = actual + ".ae";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Opening with O_TRUNC makes sure a count left from an earlier run is never read back.
    posix_spawn_file_actions_addopen(&fa, 2, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string fuzz = std::to_string((int)kFuzzPercent) + "%";
    // "null:" throws the difference image away, so only the metric is produced; the golden image
    // is the first operand and the fresh image the second.
    const char* argv[] = {"compare", "-metric", "AE", "-fuzz", fuzz.c_str(), golden.c_str(), actual.c_str(),
                          "null:", nullptr};
    pid_t pid;
    // A nonzero rc means the child could not be started (for instance, compare is not on PATH); -1
    // is returned without a failure here, and the caller's EXPECT_GE reports it.
    int rc = posix_spawnp(&pid, "compare", &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        return -1;
    }
    int status = 0;
    // Waiting first guarantees the side file is complete before it is read.
    waitpid(pid, &status, 0);
    std::string text = ReadFile(out);
    // The side file is removed before the status is checked, so it is gone on the error path too.
    remove(out.c_str());
    // Exit 0: same, 1: different (the count is on stderr), 2: error.
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
        ADD_FAILURE() << "compare: " << text;
        return -1;
    }
    // strtod takes the leading number from compare's stderr text and ignores anything after it.
    return strtod(text.c_str(), nullptr);
}

// Draws a scene into a w x h top-down DIB section on white and checks it
// against the golden image `name`.
void Golden(const std::string& name, int w, int h, const std::function<void(HDC)>& draw) {
    // The 32-bit top-down header gives rows of exactly w * 4 bytes from the top, which the cairo
    // surface below assumes.
    BITMAPINFO info = TopDownBitmapInfo32(w, h);
    void* bits = nullptr;
    // bits points into memory owned by bmp; it stays valid until DeleteObject(bmp), so the PNGs
    // are written before that call.
    HBITMAP bmp = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bmp, nullptr);
    HDC dc = CreateCompatibleDC(nullptr);
    // The previous bitmap is kept so it can be put back before DeleteDC; that way bmp is no longer
    // selected when it is deleted.
    HGDIOBJ old = SelectObject(dc, bmp);
    RECT all{0, 0, w, h};
    // Every scene starts on white, as the golden images do; without this fill the scene would show
    // whatever the DIB held.
    FillRect(dc, &all, (HBRUSH)GetStockObject(WHITE_BRUSH));
    // The callback draws on dc and must put back and delete any objects it selects.
    draw(dc);
    SelectObject(dc, old);
    DeleteDC(dc);

    // The caller's memory is what is written: B, G, R, x rows, top-down.
    cairo_surface_t* png = cairo_image_surface_create_for_data((unsigned char*)bits, CAIRO_FORMAT_RGB24, w, h, w * 4);
    const char* update = getenv("VPDF_UPDATE_GOLDEN");
    // The pid in the name keeps concurrent runs from writing the same temporary file.
    std::string actual = testing::TempDir() + "gdi_" + name + "_" + std::to_string(getpid()) + ".png";
    // Only a value starting with '1' rewrites the golden image; the comparison still runs
    // afterwards, now against the image just written.
    if (update && *update == '1') {
        ASSERT_EQ(cairo_surface_write_to_png(png, GoldenPath(name).c_str()), CAIRO_STATUS_SUCCESS);
    }
    ASSERT_EQ(cairo_surface_write_to_png(png, actual.c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(png);
    DeleteObject(bmp);

    // ae is -1 when compare could not run or reported an error.
    double ae = CompareAE(GoldenPath(name), actual);
    EXPECT_GE(ae, 0);
    // The limit is a share of the pixel count, e.g. gradientfill at 200 x 120 allows 120 pixels;
    // on failure the message names the kept image.
    EXPECT_LE(ae, kMaxDifferentShare * w * h) << name << ": " << ae << " pixels differ; this build drew " << actual;
    // The fresh image is removed only on a pass, so both a failing image and one that could not be
    // compared stay for inspection.
    if (ae >= 0 && ae <= kMaxDifferentShare * w * h) {
        remove(actual.c_str());
    }
}

// A negative height asks GDI for a character (em) height rather than a cell height, so -14 means a
// 14-pixel em; width, angles and style flags are left at zero.
HFONT Font(const wchar_t* face, int height, int weight = FW_NORMAL) {
    return CreateFontW(height, 0, 0, 0, weight, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, face);
}

TEST(GdiGolden, DrawText) {
    Golden("drawtext", 320, 210, [](HDC dc) {
        HFONT ui = Font(L"MS Shell Dlg", -14);
        HGDIOBJ old = SelectObject(dc, ui);
        SetBkMode(dc, TRANSPARENT);
        RECT box{10, 8, 310, 38};
        FrameRect(dc, &box, (HBRUSH)GetStockObject(BLACK_BRUSH));
        // DT_VCENTER only takes effect with DT_SINGLELINE; together they centre the text in the
        // framed 300 x 30 box.
        DrawTextW(dc, L"Please wait - rendering...", -1, &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        RECT prefix{10, 44, 160, 64};
        // Without DT_NOPREFIX, '&' underlines the next character and "&&" draws one '&', so this
        // shows "File & Edit" with F and d underlined.
        DrawTextW(dc, L"&File && E&dit", -1, &prefix, DT_SINGLELINE);
        RECT path{10, 66, 160, 86};
        // The same path in a 150-pixel box: DT_PATH_ELLIPSIS keeps the file name and elides the
        // middle, while the next call's DT_END_ELLIPSIS cuts the end.
        DrawTextW(dc, L"C:\\Documents\\Reports\\annual report.pdf", -1, &path,
                  DT_SINGLELINE | DT_PATH_ELLIPSIS | DT_NOPREFIX);
        RECT end{10, 88, 160, 108};
        DrawTextW(dc, L"C:\\Documents\\Reports\\annual report.pdf", -1, &end,
                  DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
        RECT wrap{170, 44, 310, 110};
        SetTextColor(dc, RGB(0, 0, 160));
        // DT_WORDBREAK wraps at word boundaries inside the 140-pixel box and right-aligns each
        // line; the colour is set back to black afterwards.
        DrawTextW(dc, L"The quick brown fox jumps over the lazy dog", -1, &wrap, DT_WORDBREAK | DT_RIGHT);
        SetTextColor(dc, RGB(0, 0, 0));

        // One line per face, each with its own height, weight and baseline y, drawn one below
        // another from y = 112.
        struct {
            const wchar_t* face;
            int height, weight;
            const wchar_t* text;
            int y;
        } lines[] = {
            {L"Arial", -16, FW_BOLD, L"Arial bold 16", 112},
            {L"Times New Roman", -18, FW_NORMAL, L"Times New Roman 18", 132},
            {L"Courier New", -14, FW_NORMAL, L"Courier New 0123", 156},
            {L"SimSun", -16, FW_NORMAL, L"\u7535\u5b50\u7b7e\u7ae0\u9a8c\u8bc1", 176},
        };
        // Each font is selected, used and then swapped back to ui before DeleteObject, so a font
        // is never deleted while still selected in dc.
        for (auto& l : lines) {
            HFONT f = Font(l.face, l.height, l.weight);
            SelectObject(dc, f);
            TextOutW(dc, 10, l.y, l.text, (int)wcslen(l.text));
            SelectObject(dc, ui);
            DeleteObject(f);
        }
        // OPAQUE mode with a pale yellow background fills each character cell behind the red
        // glyphs; the count 4 matches the four escaped characters.
        HFONT kai = Font(L"KaiTi", -24);
        SelectObject(dc, kai);
        SetBkMode(dc, OPAQUE);
        SetBkColor(dc, RGB(255, 240, 160));
        SetTextColor(dc, RGB(200, 0, 0));
        TextOutW(dc, 190, 160, L"\u7b7e\u540d\u65f6\u95f4", 4);
        // The DC's original font goes back in before kai and ui are deleted.
        SelectObject(dc, old);
        DeleteObject(kai);
        DeleteObject(ui);
    });
}

TEST(GdiGolden, GradientFill) {
    Golden("gradientfill", 200, 120, [](HDC dc) {
        // The canvas background: top colour to bottom colour, split in the
        // middle colour.
        TRIVERTEX v[4] = {{0, 0, 0x2000, 0x4000, 0x9000, 0},
                          {100, 60, 0x8000, 0x8000, 0x8000, 0},
                          {0, 60, 0x8000, 0x8000, 0x8000, 0},
                          {100, 120, 0xF000, 0xF000, 0xF000, 0}};
        // Rectangle 0 joins vertices 0 and 1, covering (0,0)-(100,60); rectangle 1 joins vertices
        // 2 and 3, covering (0,60)-(100,120). Both use the same grey at y = 60, so there is no
        // seam; channels are 16-bit, so 0x8000 is mid grey.
        GRADIENT_RECT rects[2] = {{0, 1}, {2, 3}};
        // With RECT_V the colour runs from each rectangle's first vertex at the top to its second
        // at the bottom.
        GradientFill(dc, v, 4, rects, 2, GRADIENT_FILL_RECT_V);
        TRIVERTEX h[2] = {{100, 0, 0xFF00, 0, 0, 0}, {200, 60, 0, 0xC000, 0, 0}};
        GRADIENT_RECT hr{0, 1};
        // The right half of the top band runs horizontally from red at x = 100 to green at x =
        // 200.
        GradientFill(dc, h, 2, &hr, 1, GRADIENT_FILL_RECT_H);
        TRIVERTEX t[3] = {{110, 115, 0xFF00, 0, 0, 0}, {150, 65, 0, 0xFF00, 0, 0}, {195, 115, 0, 0, 0xFF00, 0}};
        GRADIENT_TRIANGLE tri{0, 1, 2};
        // The triangle blends its three vertex colours across its area below the horizontal band.
        GradientFill(dc, t, 3, &tri, 1, GRADIENT_FILL_TRIANGLE);
    });
}

TEST(GdiGolden, DrawFrameControl) {
    Golden("framecontrol", 220, 70, [](HDC dc) {
        RECT face{0, 0, 220, 70};
        // A system colour index plus one used as a brush handle fills the whole canvas with the
        // button face colour.
        FillRect(dc, &face, (HBRUSH)(COLOR_BTNFACE + 1));
        RECT push{10, 8, 70, 36};
        // Three push buttons: normal, pushed and flat.
        DrawFrameControl(dc, &push, DFC_BUTTON, DFCS_BUTTONPUSH);
        RECT pushed{80, 8, 140, 36};
        DrawFrameControl(dc, &pushed, DFC_BUTTON, DFCS_BUTTONPUSH | DFCS_PUSHED);
        RECT flat{150, 8, 210, 36};
        DrawFrameControl(dc, &flat, DFC_BUTTON, DFCS_BUTTONPUSH | DFCS_FLAT);
        RECT close{10, 44, 26, 60};
        // Three caption close buttons (normal, flat and inactive) and a size grip in the
        // bottom-right corner.
        DrawFrameControl(dc, &close, DFC_CAPTION, DFCS_CAPTIONCLOSE);
        RECT closeFlat{34, 44, 50, 60};
        DrawFrameControl(dc, &closeFlat, DFC_CAPTION, DFCS_CAPTIONCLOSE | DFCS_FLAT);
        RECT closeOff{58, 44, 74, 60};
        DrawFrameControl(dc, &closeOff, DFC_CAPTION, DFCS_CAPTIONCLOSE | DFCS_INACTIVE);
        RECT grip{196, 46, 216, 66};
        DrawFrameControl(dc, &grip, DFC_SCROLL, DFCS_SCROLLSIZEGRIP);
    });
}

TEST(GdiGolden, AlphaFill) {
    Golden("alphafill", 160, 100, [](HDC dc) {
        // A striped background to blend over.
        for (int x = 0; x < 160; x += 20) {
            // 10-pixel black stripes every 20 pixels, eight over the 160-pixel width, so each
            // blend crosses both black and white.
            RECT r{x, 0, x + 10, 100};
            FillRect(dc, &r, (HBRUSH)GetStockObject(BLACK_BRUSH));
        }
        // Constant alpha: a blue block at 159/255.
        HDC src = CreateCompatibleDC(dc);
        BITMAPINFO info{};
        // A negative height makes the block top-down, so px[y * 60 + x] is row y from the top.
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), 60, -60, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        uint32_t* px = nullptr;
        HBITMAP block = CreateDIBSection(dc, &info, DIB_RGB_COLORS, (void**)&px, nullptr, 0);
        HGDIOBJ old = SelectObject(src, block);
        RECT all{0, 0, 60, 60};
        HBRUSH blue = CreateSolidBrush(RGB(30, 80, 220));
        FillRect(src, &all, blue);
        DeleteObject(blue);
        // SourceConstantAlpha 159 with no AC_SRC_ALPHA blends the whole blue block at 159/255,
        // ignoring its per-pixel alpha.
        BLENDFUNCTION constant{AC_SRC_OVER, 0, 159, 0};
        AlphaBlend(dc, 10, 20, 60, 60, src, 0, 0, 60, 60, constant);
        // Per-pixel alpha: premultiplied red fading from opaque to clear.
        for (int y = 0; y < 60; y++) {
            for (int x = 0; x < 60; x++) {
                // Alpha falls from 255 at x = 0 to 0 at x = 59, e.g. x = 30 gives 255 - 7650 / 59
                // = 255 - 129 = 126.
                uint32_t a = 255 - x * 255 / 59;
                // Alpha goes in the top byte and red equals alpha, which is the premultiplied form
                // of pure red; green and blue stay 0.
                px[y * 60 + x] = (a << 24) | (a << 16);
            }
        }
        // With constant alpha 255, only the per-pixel alpha written above affects the blend.
        BLENDFUNCTION perPixel{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
        AlphaBlend(dc, 90, 20, 60, 60, src, 0, 0, 60, 60, perPixel);
        SelectObject(src, old);
        DeleteObject(block);
        DeleteDC(src);
    });
}

TEST(GdiGolden, ClippedUnionRegion) {
    Golden("clipunion", 160, 100, [](HDC dc) {
        HRGN a = CreateRectRgn(10, 10, 70, 60);
        HRGN b = CreateRectRgn(50, 40, 150, 90);
        HRGN round = CreateRoundRectRgn(100, 5, 155, 35, 16, 16);
        // An empty region serves only as a destination, since CombineRgn writes into an existing
        // handle.
        HRGN all = CreateRectRgn(0, 0, 0, 0);
        CombineRgn(all, a, b, RGN_OR);
        CombineRgn(all, all, round, RGN_OR);
        // Everything drawn next lands only inside the union of the two rectangles and the rounded
        // rectangle.
        SelectClipRgn(dc, all);
        HBRUSH hatch = CreateHatchBrush(HS_DIAGCROSS, RGB(0, 0, 200));
        // In OPAQUE mode the gaps between the hatch lines are filled with the pale blue background
        // colour.
        SetBkMode(dc, OPAQUE);
        SetBkColor(dc, RGB(230, 240, 255));
        RECT everything{0, 0, 160, 100};
        FillRect(dc, &everything, hatch);
        HBRUSH green = CreateSolidBrush(RGB(0, 170, 60));
        HGDIOBJ oldBrush = SelectObject(dc, green);
        HPEN pen = CreatePen(PS_SOLID, 3, RGB(120, 0, 0));
        HGDIOBJ oldPen = SelectObject(dc, pen);
        // The ellipse is filled with the green brush and outlined with the 3-pixel red pen, cut by
        // the union clip.
        Ellipse(dc, 30, 20, 130, 80);
        // A one-pixel black frame along the inside of the union: the union
        // less what stays inside it when moved one pixel each way.
        auto shapes = [](int dx, int dy) {
            HRGN u = CreateRectRgn(10 + dx, 10 + dy, 70 + dx, 60 + dy);
            HRGN r1 = CreateRectRgn(50 + dx, 40 + dy, 150 + dx, 90 + dy);
            HRGN r2 = CreateRoundRectRgn(100 + dx, 5 + dy, 155 + dx, 35 + dy, 16, 16);
            CombineRgn(u, u, r1, RGN_OR);
            CombineRgn(u, u, r2, RGN_OR);
            DeleteObject(r1);
            DeleteObject(r2);
            return u;
        };
        HRGN frame = CreateRectRgn(0, 0, 0, 0);
        // frame starts as a copy of the union; ANDing it with the four shifted copies keeps only
        // pixels whose four neighbours are all inside.
        CombineRgn(frame, all, nullptr, RGN_COPY);
        for (POINT d : {POINT{-1, 0}, POINT{1, 0}, POINT{0, -1}, POINT{0, 1}}) {
            HRGN moved = shapes(d.x, d.y);
            CombineRgn(frame, frame, moved, RGN_AND);
            DeleteObject(moved);
        }
        // Union minus that shrunken core leaves the edge pixels, e.g. the x = 10 column of
        // rectangle a drops out of the copy shifted right by one, so it stays in frame.
        CombineRgn(frame, all, frame, RGN_DIFF);
        SelectClipRgn(dc, frame);
        DeleteObject(frame);
        // Clipped to frame, this fill paints only the one-pixel black outline.
        FillRect(dc, &everything, (HBRUSH)GetStockObject(BLACK_BRUSH));
        // Clipping is removed before the brush and pen are put back, and every object is deleted
        // only after it has been deselected.
        SelectClipRgn(dc, nullptr);
        SelectObject(dc, oldBrush);
        SelectObject(dc, oldPen);
        for (HGDIOBJ o : {(HGDIOBJ)a, (HGDIOBJ)b, (HGDIOBJ)round, (HGDIOBJ)all, (HGDIOBJ)hatch, (HGDIOBJ)green,
                          (HGDIOBJ)pen}) {
            DeleteObject(o);
        }
    });
}

}  // namespace
