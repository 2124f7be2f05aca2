// The seal cursor (PNG and GIF seals, alpha over white, the near-white
// masks, both zoom paths, the hot spot, the fallback cursor), the seal image
// made under the engine's lock, and the seal preview.

#include "signing/SealCursor.h"
#include "signing/SealImage.h"
#include "signing_fixtures.h"

#include "win/driver.h"
#include "win/gdi.h"
#include "win/window.h"

#include <cairo.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

using namespace signfx;

namespace {

struct Cursor {
    int w = 0, h = 0;
    DWORD hotX = 0, hotY = 0;
    // Pixels are stored row-major, w per row, so pixel (x, y) is at y * w + x.
    std::vector<uint32_t> px;  // 0: transparent, else 0xFFRRGGBB
};

// The cursor drawn over a key colour: what keeps the key is transparent.
Cursor Read(HCURSOR cursor) {
    Cursor c;
    ICONINFO ii{};
    // GetIconInfo hands back new bitmaps, so both are deleted once the size and hot spot have been
    // read.
    if (!cursor || !GetIconInfo((HICON)cursor, &ii)) {
        ADD_FAILURE() << "no cursor";
        return c;
    }
    BITMAP bm{};
    GetObjectW(ii.hbmColor ? ii.hbmColor : ii.hbmMask, sizeof(bm), &bm);
    c.w = bm.bmWidth;
    // A cursor without a colour bitmap stacks its AND and XOR masks in one bitmap of double
    // height, so the height is halved.
    c.h = ii.hbmColor ? bm.bmHeight : bm.bmHeight / 2;
    c.hotX = ii.xHotspot;
    c.hotY = ii.yHotspot;
    for (HBITMAP b : {ii.hbmColor, ii.hbmMask}) {
        if (b) {
            DeleteObject(b);
        }
    }
    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO info = TopDownBitmapInfo32(c.w, c.h);
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, dib);
    auto* p = (uint32_t*)bits;
    // The DIB is first filled with a key colour, and any pixel still holding the key after
    // DrawIconEx counts as transparent. A seal pixel of exactly that colour would therefore read
    // as transparent too.
    const uint32_t key = 0x00010203;
    for (int i = 0; i < c.w * c.h; i++) {
        p[i] = key;
    }
    DrawIconEx(dc, 0, 0, (HICON)cursor, c.w, c.h, 0, nullptr, DI_NORMAL);
    for (int i = 0; i < c.w * c.h; i++) {
        uint32_t v = p[i] & 0xFFFFFF;
        c.px.push_back(v == key ? 0 : 0xFF000000u | v);
    }
    SelectObject(dc, old);
    DeleteObject(dib);
    DeleteDC(dc);
    return c;
}

SealCursorInfo* Info(const std::vector<unsigned char>& bytes) {
    SealCursorInfo* info = nullptr;
    // EXPECT records a failure without returning, and the null result lets the caller's ASSERT
    // stop the test.
    EXPECT_EQ(CreateCursorInfo(bytes.data(), (DWORD)bytes.size(), &info), 0);
    return info;
}

std::vector<unsigned char> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // If the file cannot be opened, the stream yields nothing and the vector is empty.
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(SealCursor, NearWhite) {
    struct Case {
        BYTE r, g, b;
        bool white;
    } cases[] = {
        {255, 255, 255, true},  {206, 206, 206, true},  {205, 255, 255, false},
        {255, 205, 255, false}, {255, 255, 205, false}, {0, 0, 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsNearWhite(c.r, c.g, c.b), c.white) << (int)c.r << "," << (int)c.g << "," << (int)c.b;
    }
}

TEST(SealCursor, TransparentPngAtZoomOne) {
    SealCursorInfo* info = Info(Bytes("seal600.png"));
    ASSERT_TRUE(info);
    EXPECT_FLOAT_EQ(info->resolution, 300);
    HCURSOR cursor = nullptr;
    // 600 pixels at 300 dpi are 144 points: 144 pixels at real zoom 1.
    UpdateSealCursor(1.0f, info, &cursor);
    Cursor c = Read(cursor);
    EXPECT_EQ(c.w, 144);
    EXPECT_EQ(c.h, 144);
    // The hot spot is at the cursor's centre, half of each side.
    EXPECT_EQ(c.hotX, 72u);
    EXPECT_EQ(c.hotY, 72u);
    // The transparent background stays transparent; the disc is opaque red.
    EXPECT_EQ(c.px[0], 0u);
    EXPECT_EQ(c.px[(size_t)143 * 144 + 143], 0u);
    EXPECT_EQ(c.px[(size_t)72 * 144 + 72], 0xFFC81414u);
    // Zoom 2 takes the other path (factor 0.48 shrinks the colour bitmap).
    UpdateSealCursor(2.0f, info, &cursor);
    c = Read(cursor);
    // At zoom 2, the 144-point seal is 288 pixels wide, with its hot spot at 144.
    EXPECT_EQ(c.w, 288);
    EXPECT_EQ(c.hotX, 144u);
    EXPECT_EQ(c.px[0], 0u);
    EXPECT_EQ(c.px[(size_t)144 * 288 + 144], 0xFFC81414u);
    DestroyCursor(cursor);
    FreeCursorInfo(&info);
    EXPECT_EQ(info, nullptr);
    // FreeCursorInfo has nulled the pointer, so this second call exercises freeing null.
    FreeCursorInfo(&info);
}

TEST(SealCursor, MasksStretchedFromOneUpAndRecomputedBelow) {
    // Left half near-white (206), right half just off white (205, 255, 255),
    // at 72 dpi: zoom factors are the real zoom itself.
    std::string path = Path("halves.png");
    std::string cmd =
        "convert -size 10x10 xc:'rgb(206,206,206)' -size 10x10 xc:'rgb(205,255,255)' +append "
        "-units PixelsPerInch -density 72 '" +
        path + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    SealCursorInfo* info = Info(FileBytes(path));
    ASSERT_TRUE(info);
    // The image is 20 x 10 at 72 dpi, so the cursor is 20 * zoom by 10 * zoom: 20 x 10, 60 x 30
    // and 10 x 5. Zooms at 1, above 1 and below 1 are all covered.
    for (float zoom : {1.0f, 3.0f, 0.5f}) {
        HCURSOR cursor = nullptr;
        ASSERT_EQ(CreateCursorByZoom(zoom, info, &cursor), 0) << zoom;
        Cursor c = Read(cursor);
        int w = (int)(20 * zoom), h = (int)(10 * zoom);
        EXPECT_EQ(c.w, w) << zoom;
        EXPECT_EQ(c.h, h) << zoom;
        EXPECT_EQ(c.hotX, (DWORD)(w / 2));
        // Column 1 lies in the near-white left half and must be masked out; column w - 2 keeps its
        // 205, 255, 255 colour.
        EXPECT_EQ(c.px[(size_t)(h / 2) * w + 1], 0u) << zoom;
        EXPECT_EQ(c.px[(size_t)(h / 2) * w + w - 2], 0xFFCDFFFFu) << zoom;
        DestroyCursor(cursor);
    }
    FreeCursorInfo(&info);
}

TEST(SealCursor, GifSealAndFallbacks) {
    std::string gif = Path("seal.gif");
    std::string cmd = "convert '" + Path("seal600.png") + "' -background none '" + gif + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    SealCursorInfo* info = Info(FileBytes(gif));
    ASSERT_TRUE(info);
    // A GIF states no resolution: 96 dpi, so 600 pixels are 450 at zoom 1.
    EXPECT_FLOAT_EQ(info->resolution, 96);
    HCURSOR cursor = nullptr;
    UpdateSealCursor(1.0f, info, &cursor);
    Cursor c = Read(cursor);
    EXPECT_EQ(c.w, 450);
    EXPECT_EQ(c.px[0], 0u);
    // Pixel 225 is the centre of the 450-wide cursor, where the red disc is.
    EXPECT_EQ(c.px[(size_t)225 * 450 + 225], 0xFFC81414u);
    // Far too large for a cursor: the fallback cursor 201 stands in.
    UpdateSealCursor(40.0f, info, &cursor);
    c = Read(cursor);
    EXPECT_GT(c.w, 0);
    EXPECT_LE(c.w, 64);
    // The fallback cursor also has its hot spot at its centre.
    EXPECT_EQ(c.hotX, (DWORD)(c.w / 2));
    // No seal at all: the fallback too.
    UpdateSealCursor(0.5f, nullptr, &cursor);
    EXPECT_NE(cursor, nullptr);
    DestroyCursor(cursor);
    FreeCursorInfo(&info);

    SealCursorInfo* none = nullptr;
    const unsigned char junk[] = "not an image at all";
    // Bytes that are not an image are refused, and the out pointer stays null.
    EXPECT_EQ((uint32_t)CreateCursorInfo(junk, sizeof(junk), &none), 0x8007054Fu);
    EXPECT_EQ(none, nullptr);
}

TEST(SealImageObject, MadeUnderTheEnginesLock) {
    auto e = Open("a4_10.pdf");
    ASSERT_TRUE(e);
    std::vector<unsigned char> png = Bytes("seal472.png");
    fz_image* image = nullptr;
    // A null engine and undecodable bytes are refused with different codes, and no image is
    // produced.
    EXPECT_EQ((uint32_t)LoadImage(nullptr, png.data(), (DWORD)png.size(), &image), 0x8007054Fu);
    const unsigned char junk[] = "junk";
    EXPECT_EQ((uint32_t)LoadImage(e.get(), junk, sizeof(junk), &image), 0x8007070Cu);
    EXPECT_EQ(image, nullptr);

    // While another thread holds the document's lock, the image waits.
    std::atomic<bool> done{false};
    // The test takes the document's lock itself, so the loader thread must block until the lock is
    // released.
    std::unique_lock<ContextLock> held(e->contextLock);
    std::thread loader([&] {
        fz_image* img = nullptr;
        EXPECT_EQ(LoadImage(e.get(), png.data(), (DWORD)png.size(), &img), 0);
        image = img;
        done = true;
    });
    // After 100 ms, a loader that did not wait for the lock would already have set done.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done);
    held.unlock();
    // join makes the loader's write to image visible here before it is read.
    loader.join();
    ASSERT_TRUE(done);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->w, 472);
    EXPECT_EQ(image->xres, 300);
    FreeImage(e.get(), image);
    // Freeing a null image is part of the test.
    FreeImage(e.get(), nullptr);
}

// The preview window paints the seal as the seal dialog's preview does.
std::vector<unsigned char> gPreviewBytes;
// Starts as a failure, so a window that never painted makes the final check fail.
HRESULT gPreviewResult = E_FAIL;

LRESULT PreviewProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        // The update region is validated before drawing, so the window does not keep getting
        // WM_PAINT. DrawImageOnWindow draws through the window handle, not through the paint DC.
        BeginPaint(hwnd, &ps);
        EndPaint(hwnd, &ps);
        gPreviewResult = DrawImageOnWindow(hwnd, gPreviewBytes.data(), (DWORD)gPreviewBytes.size());
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

TEST(SealImageObject, PreviewFittedAndCentred) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = PreviewProc;
    wc.lpszClassName = L"SealPreviewTest";
    RegisterClassExW(&wc);
    std::string path = Path("wide.png");
    ASSERT_EQ(system(("convert -size 600x300 xc:red '" + path + "'").c_str()), 0);
    // The bytes must be in place before the window is created, because its first WM_PAINT reads
    // them.
    gPreviewBytes = FileBytes(path);
    HWND w = CreateWindowExW(0, L"SealPreviewTest", L"", WS_POPUP | WS_VISIBLE, 0, 0, 300, 300, nullptr, nullptr,
                             nullptr, nullptr);
    ASSERT_TRUE(w);
    cairo_surface_t* shot = drv::Snapshot(w, true);
    ASSERT_TRUE(shot);
    unsigned char* d = cairo_image_surface_get_data(shot);
    int stride = cairo_image_surface_get_stride(shot);
    auto pixel = [&](int x, int y) { return ((uint32_t*)(d + (size_t)y * stride))[x] & 0xFFFFFF; };
    // Drawn 300 x 150 from y 75, white around it.
    EXPECT_EQ(pixel(150, 10), 0xFFFFFFu);
    EXPECT_EQ(pixel(150, 80), 0xFF0000u);
    // Column 2 is red, so the 300-pixel-wide fit reaches the left edge, and row 220 still lies
    // inside rows 75 to 224.
    EXPECT_EQ(pixel(2, 220), 0xFF0000u);
    EXPECT_EQ(pixel(150, 290), 0xFFFFFFu);
    cairo_surface_destroy(shot);
    EXPECT_EQ(gPreviewResult, 0);
    const unsigned char junk[] = "junk";
    // Undecodable bytes give a failing HRESULT and leave the window as it was.
    EXPECT_LT(DrawImageOnWindow(w, junk, sizeof(junk)), 0);
    DestroyWindow(w);
}
