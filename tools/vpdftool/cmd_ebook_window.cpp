// ebook-window: opens a book in an ebook frame (headless unless a display is
// asked for), waits for its layout, and reports what the window shows.
//   --size WxH       client size of the frame (default 600x800)
//   --page N         go to page N once laid out
//   --facing         two pages
//   --resize WxH     then give the frame this size and wait for the new layout
//   --capture OUT    the frame's client area as PNG at the end
//   --thumbnail OUT  the book's 212 x 150 start-page thumbnail as PNG
//   --turns N        then turn N pages forward with the Right key, each
//                    until the window is idle again (painted), and print
//                    the CPU time of the process per turn: "turn-cpu-ms"
//                    (median), "turn-cpu-ms-max" and "paints-per-turn"
//                    (the window's WM_PAINTs, median); back to page 1
//                    when the book ends
//   --fullscreen     full screen (command 417) before the turns
//   --x11            show the window on the display (DISPLAY) for the turns
//   --run            after the layout, print "ready" and the page size and
//                    run the message loop as the program does (shown on the
//                    display; without one the command fails at once) until
//                    the window closes; then print the reading position
//                    stored for the file history ("closed-position",
//                    "closed-mode") and the page size then
//                    ("closed-page-size")
// Output: "pages", "page", "position" (the reparse index of the page shown)
// and, after a resize, the same with "resized-" and "holds: yes" when the
// page shown then holds the position shown before.

#include "base/TextOps.h"
#include "base/UITask.h"
#include "commands.h"
#include "ebook/EbookFrame.h"
#include "mui/Mui.h"
#include "win/commctrl.h"
#include "win/input.h"
#include "win/driver.h"
#include "x11/x11.h"

#include <cairo.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>
#include <cstring>
#include <memory>
#include <string>

namespace {

bool ParseSize(const char* s, int* w, int* h) {
    return s && sscanf(s, "%dx%d", w, h) == 2 && *w > 0 && *h > 0;
}

bool WaitLayout(EbookController* c) {
    return drv::WaitUntil([c] { return !c->IsFormatting() && c->GetPageCount() > 0; }, 120000);
}

void SetClientSize(EbookFrame* f, int dx, int dy) {
    RECT wr, cr;
    GetWindowRect(f->hwnd, &wr);
    GetClientRect(f->hwnd, &cr);
    SetWindowPos(f->hwnd, nullptr, 0, 0, dx + (wr.right - wr.left) - cr.right, dy + (wr.bottom - wr.top) - cr.bottom,
                 SWP_NOZORDER | SWP_NOMOVE);
}

double ProcessCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return (double)ts.tv_sec * 1000.0 + (double)ts.tv_nsec / 1e6;
}

// Counts the frame's WM_PAINTs in front of its own window procedure.
WNDPROC gFrameProc = nullptr;
int gPaints = 0;
LRESULT CountingProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_PAINT) {
        gPaints++;
    }
    return CallWindowProcW(gFrameProc, hwnd, msg, wp, lp);
}

// Times the turns; false (with the reason on stderr) when a turn could not
// be timed: a page that did not turn or a turn that painted nothing would
// measure nothing and pass for a fast one.
bool TurnPages(EbookFrame* f, int turns) {
    EbookController* c = f->controller;
    gFrameProc = (WNDPROC)SetWindowLongPtrW(f->hwnd, GWLP_WNDPROC, (LONG_PTR)CountingProc);
    drv::WaitIdle(2000);
    std::vector<double> cpu;
    std::vector<int> paints;
    const char* failure = nullptr;
    for (int i = 0; i < turns && !failure; i++) {
        if (c->currPageNo >= c->GetPageCount() || c->GetPageCount() < 2) {
            c->GoToPage(1);
            drv::WaitIdle(2000);
        }
        int before = c->currPageNo;
        gPaints = 0;
        double t0 = ProcessCpuMs();
        PostMessageW(f->hwnd, WM_KEYDOWN, VK_RIGHT, 0);
        // The turn ends when the new page is on the window and the queue is
        // empty again, not when the queue is first empty: painting may come
        // after.
        drv::WaitUntil([&] { return c->currPageNo != before && gPaints > 0; }, 10000);
        drv::WaitIdle(10000);
        double spent = ProcessCpuMs() - t0;
        if (c->currPageNo == before) {
            failure = "the page did not turn (a book of one page or one spread has nothing to turn)";
        } else if (gPaints == 0) {
            failure = "a turn painted nothing";
        } else {
            cpu.push_back(spent);
            paints.push_back(gPaints);
        }
    }
    SetWindowLongPtrW(f->hwnd, GWLP_WNDPROC, (LONG_PTR)gFrameProc);
    if (failure || cpu.empty()) {
        fprintf(stderr, "ebook-window: no turn timed: %s\n", failure ? failure : "no turns");
        return false;
    }
    std::vector<double> sorted = cpu;
    std::sort(sorted.begin(), sorted.end());
    std::sort(paints.begin(), paints.end());
    printf("turn-cpu-ms: %.3f\nturn-cpu-ms-max: %.3f\npaints-per-turn: %d\n", sorted[sorted.size() / 2], sorted.back(),
           paints[paints.size() / 2]);
    return true;
}

FileState gRunState{};
int gClosedDx = 0, gClosedDy = 0;

bool WriteThumbnail(const DocHandle& doc, const char* out) {
    HBITMAP hbm = MakeEbookThumbnail(doc);
    if (!hbm) {
        return false;
    }
    std::unique_ptr<Gdiplus::Bitmap> bmp(Gdiplus::Bitmap::FromHBITMAP(hbm, nullptr));
    DeleteObject(hbm);
    int w = (int)bmp->GetWidth(), h = (int)bmp->GetHeight();
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    unsigned char* data = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < h; y++) {
        auto* row = (uint32_t*)(data + y * stride);
        for (int x = 0; x < w; x++) {
            Gdiplus::Color c;
            bmp->GetPixel(x, y, &c);
            row[x] = c.GetValue() & 0xFFFFFF;
        }
    }
    cairo_surface_mark_dirty(s);
    bool ok = WritePngFile(s, out);
    cairo_surface_destroy(s);
    return ok;
}

int CmdEbookWindow(int argc, char** argv) {
    const char* path = nullptr;
    int w = 600, h = 800, rw = 0, rh = 0, pageNo = 0, turns = 0;
    bool facing = false;
    bool run = false;
    bool fullScreen = false;
    bool onDisplay = false;
    const char* capture = nullptr;
    const char* thumbnail = nullptr;
    for (int i = 0; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--size" && i + 1 < argc) {
            if (!ParseSize(argv[++i], &w, &h)) {
                return Fail("ebook-window: bad size %s", argv[i]);
            }
        } else if (a == "--resize" && i + 1 < argc) {
            if (!ParseSize(argv[++i], &rw, &rh)) {
                return Fail("ebook-window: bad size %s", argv[i]);
            }
        } else if (a == "--page" && i + 1 < argc) {
            pageNo = atoi(argv[++i]);
        } else if (a == "--turns" && i + 1 < argc) {
            turns = atoi(argv[++i]);
        } else if (a == "--fullscreen") {
            fullScreen = true;
        } else if (a == "--x11") {
            onDisplay = true;
        } else if (a == "--run") {
            run = true;
        } else if (a == "--facing") {
            facing = true;
        } else if (a == "--capture" && i + 1 < argc) {
            capture = argv[++i];
        } else if (a == "--thumbnail" && i + 1 < argc) {
            thumbnail = argv[++i];
        } else if (!path && a[0] != '-') {
            path = argv[i];
        } else {
            return Fail("ebook-window: unknown argument %s", argv[i]);
        }
    }
    if (!path) {
        return Fail("ebook-window: no book given");
    }
    // Only a person closes the window of --run: without a display to show
    // it on, the loop would never end.
    if (run && !NeedDisplay("ebook-window", "--run waits until the window is closed")) {
        return 1;
    }
    if (onDisplay) {
        x11::Install();
    }
    INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&icc);
    mui::InitializeToolkit();
    mui::CreateDefaultStyles();
    InitUITaskDispatch();
    RegisterEbookFrameClass(nullptr);

    wchar_t* wpath = text::Utf8ToWide(path);
    DocHandle doc = DocHandle::CreateFromFile(wpath);
    free(wpath);
    if (doc.type == DocHandle::None) {
        return Fail("ebook-window: cannot load %s", path);
    }
    if (thumbnail) {
        if (!WriteThumbnail(doc, thumbnail)) {
            doc.Delete();
            return Fail("ebook-window: no thumbnail for %s", path);
        }
        printf("thumbnail: %s\n", thumbnail);
    }
    OpenEbookInFrame(doc, nullptr);
    if (gEbookFrameList.Len() == 0) {
        return Fail("ebook-window: no window for %s", path);
    }
    EbookFrame* f = gEbookFrameList.Last();
    EbookController* c = f->controller;
    if (facing) {
        SendMessageW(f->hwnd, WM_COMMAND, 407, 0);
    }
    SetClientSize(f, w, h);
    if (!WaitLayout(c)) {
        return Fail("ebook-window: no layout");
    }
    if (pageNo > 0) {
        c->GoToPage(pageNo);
    }
    int pos = c->currPageReparseIdx;
    printf("pages: %d\npage: %d\nposition: %d\n", c->GetPageCount(), c->currPageNo, pos);
    if (run) {
        // The file history of one entry: what the window stores on closing.
        gEbookShell.findFileState = [](const wchar_t*) {
            // Asked while the closing frame is still listed: its page size too.
            if (gEbookFrameList.Len() > 0) {
                gClosedDx = gEbookFrameList.Last()->controller->pageDx;
                gClosedDy = gEbookFrameList.Last()->controller->pageDy;
            }
            return &gRunState;
        };
        printf("page-size: %dx%d\nready\n", c->pageDx, c->pageDy);
        fflush(stdout);
        SetForegroundWindow(f->hwnd);
        SetFocus(f->hwnd);
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        char* mode = text::WideToUtf8(gRunState.displayMode ? gRunState.displayMode : L"");
        printf("closed-position: %d\nclosed-mode: %s\nclosed-page-size: %dx%d\n", gRunState.reparseIdx, mode, gClosedDx,
               gClosedDy);
        free(mode);
        return 0;
    }
    if (rw > 0) {
        int oldDx = c->pageDx, oldDy = c->pageDy;
        SetClientSize(f, rw, rh);
        // The page-size timer starts the new layout; wait until it ran.
        if (!drv::WaitUntil([c, oldDx, oldDy] { return c->pageDx != oldDx || c->pageDy != oldDy; }, 10000)) {
            return Fail("ebook-window: the resize started no layout");
        }
        if (!WaitLayout(c)) {
            return Fail("ebook-window: no layout after the resize");
        }
        int n = c->GetPageCount();
        int next = c->currPageNo < n ? c->pages->At((size_t)c->currPageNo)->reparseIdx : INT32_MAX;
        printf("resized-pages: %d\nresized-page: %d\nresized-position: %d\nholds: %s\n", n, c->currPageNo,
               c->currPageReparseIdx, c->currPageReparseIdx <= pos && pos < next ? "yes" : "no");
    }
    if (fullScreen) {
        SendMessageW(f->hwnd, WM_COMMAND, 417, 0);
        if (!drv::WaitUntil([c] { return c->pageDx > 0 && !c->IsFormatting(); }, 1000) ||
            !drv::WaitUntil(
                [c, f] {
                    RECT rc;
                    GetClientRect(f->hwnd, &rc);
                    return c->pageDx > rc.right / 2 && !c->IsFormatting() && c->GetPageCount() > 0;
                },
                120000)) {
            return Fail("ebook-window: no layout in full screen");
        }
        RECT rc;
        GetClientRect(f->hwnd, &rc);
        printf("fullscreen: %dx%d\n", (int)rc.right, (int)rc.bottom);
    }
    if (turns > 0 && !TurnPages(f, turns)) {
        DeleteEbookFrame(f, true);
        return 1;
    }
    drv::WaitIdle(2000);
    if (capture && !drv::Capture(f->hwnd, true, capture)) {
        return Fail("ebook-window: cannot capture the window");
    }
    DeleteEbookFrame(f, true);
    return 0;
}

}  // namespace

VPDF_COMMAND(
    ebook_window,
    "ebook-window",
    "ebook-window FILE [--size WxH] [--page N] [--facing] [--resize WxH] [--turns N] [--fullscreen] [--x11] "
    "[--run] [--capture OUT] [--thumbnail OUT]",
    "open a book in an ebook window and report the page shown",
    CmdEbookWindow,
    "  FILE             an EPUB, FB2 or MOBI book\n"
    "  --size WxH       the frame's client size (default 600x800)\n"
    "  --page N         go to page N once laid out\n"
    "  --facing         two pages side by side\n"
    "  --resize WxH     then give the frame this size and wait for the new layout\n"
    "  --turns N        then turn N pages forward with the Right key and print \"turn-cpu-ms\" (median),\n"
    "                   \"turn-cpu-ms-max\" and \"paints-per-turn\"\n"
    "  --fullscreen     full screen before the turns\n"
    "  --x11            show the window on the display (DISPLAY) for the turns\n"
    "  --run            print \"ready\" and the page size, then run the window on the display until it is\n"
    "                   closed and print \"closed-position\", \"closed-mode\" and \"closed-page-size\"; with\n"
    "                   no display (VPDF_HEADLESS=1, no DISPLAY) the command fails at once\n"
    "  --capture OUT    the frame's client area as PNG at the end\n"
    "  --thumbnail OUT  the book's start-page thumbnail as PNG\n"
    "  prints \"pages\", \"page\", \"position\" and, after --resize, the same with \"resized-\" and \"holds\"\n");
