// A document window in the test process: the settings from an empty data
// folder, the window classes, the render cache and its UI-task window, and a
// small generated PDF (612 x 792, 300 x 300 and a /Rotate 90 page; page 1
// links to page 3). Commands go through the driver as WM_COMMAND; the tests
// pump the queue with drv::WaitIdle.
#pragma once

#include "shell/DisplayModel.h"
#include "shell/GlobalPrefs.h"
#include "shell/Prefs.h"

#include "base/UITask.h"
#include "shell/Commands.h"
#include "shell/DocumentOpening.h"
#include "shell/RenderCache.h"
#include "shell/ShellWindows.h"
#include "shell/WindowInfo.h"

#include "win/cursor.h"
#include "pdf_writer.h"
#include "temp_dir.h"
#include "win/driver.h"
#include "win/module.h"
#include "win/resource.h"
#include "win/window.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace shelltest {

// The folder of this test program's documents, removed when it ends.
inline std::string TestDir() {
    static const ::TempDir dir("vpdf_shellwin");
    return dir.Path();
}

// A PDF whose object offsets are computed while it is written.
inline std::string MakePdf(const std::vector<std::string>& objects) {
    return PdfFromObjects(objects, "/Info 9 0 R");
}

inline std::string Stream(const std::string& data) {
    return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// Page 1: a black square at (100, 600)-(200, 700) and a link over it to page 3.
inline std::wstring WriteTestPdf() {
    std::string path = TestDir() + "/report.pdf";
    std::vector<std::string> objs = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R /Annots [8 0 R] >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 7 0 R >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate 90 /Contents 7 0 R >>",
        Stream("0 0 0 rg 100 600 100 100 re f"),
        Stream("0 0 1 rg 10 10 50 50 re f"),
        "<< /Type /Annot /Subtype /Link /Rect [100 600 200 700] /Border [0 0 0] /Dest [5 0 R /XYZ 0 792 null] >>",
        "<< /Title (Annual Report) >>",
    };
    std::string pdf = MakePdf(objs);
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(pdf.data(), 1, pdf.size(), f);
    fclose(f);
    return std::wstring(path.begin(), path.end());
}

// Records the commands that reach the handler of features built elsewhere.
inline std::vector<int>& LaterCommands() {
    static std::vector<int> cmds;
    return cmds;
}

inline void SetUpShellProcess() {
    static bool done = false;
    if (done) {
        return;
    }
    done = true;
    std::string dir = TestDir();
    setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    setenv("VPDF_REGISTRY", (dir + "/registry").c_str(), 1);
    prefs::Load();
    gInstanceHandle = GetModuleHandleW(nullptr);
    InitUITaskDispatch();
    gCursorArrow = LoadCursorW(nullptr, IDC_ARROW);
    gCursorIBeam = LoadCursorW(nullptr, IDC_IBEAM);
    gCursorHand = LoadCursorW(nullptr, IDC_HAND);
    gCursorSizeAll = LoadCursorW(nullptr, IDC_SIZEALL);
    gCursorDrag = LoadCursorW(nullptr, IDC_HAND);
    gCursorScroll = LoadCursorW(nullptr, IDC_CROSS);

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = FrameWndProc;
    wc.hInstance = gInstanceHandle;
    wc.hCursor = gCursorArrow;
    wc.lpszClassName = kFrameClassName;
    RegisterClassExW(&wc);
    wc.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
    wc.lpfnWndProc = CanvasWndProc;
    wc.lpszClassName = kCanvasClassName;
    RegisterClassExW(&wc);

    gRenderCache = new RenderCache();
    gLaterCommandHandler = [](WindowInfo*, HWND, int cmd, LPARAM) {
        LaterCommands().push_back(cmd);
        return true;
    };
}

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetUpShellProcess();
        LaterCommands().clear();
        gGlobalPrefs->escToExit = false;
        pdfPath = WriteTestPdf();
    }
    void TearDown() override {
        while (gDocumentWindows.Len() > 0) {
            WindowInfo* win = gDocumentWindows.At(0);
            HWND frame = win->frameWnd;
            DestroyDocumentWindow(win);
            DestroyWindow(frame);
        }
        drv::WaitIdle(2000);
    }

    WindowInfo* Open() {
        OpenDocumentParams params;
        params.fileName = pdfPath.c_str();
        WindowInfo* win = OpenDocument(params);
        drv::WaitIdle();
        return win;
    }

    void Command(WindowInfo* win, int id, LPARAM lParam = 0) {
        SendMessageW(win->frameWnd, WM_COMMAND, id, lParam);
        drv::WaitIdle();
    }

    // Waits until the visible pages are rendered and painted.
    void WaitRendered(WindowInfo* win) {
        DisplayModel* dm = win->dm;
        drv::WaitUntil(
            [&] {
                for (int p = 1; p <= dm->PageCount(); p++) {
                    if (dm->IsPageVisible(p) && !gRenderCache->Has(dm, p, dm->GetRotation(), dm->GetZoomReal())) {
                        return false;
                    }
                }
                return true;
            },
            10000);
        InvalidateRect(win->canvasWnd, nullptr, FALSE);
        drv::WaitIdle();
    }

    std::wstring pdfPath;
};

// The colour (0xRRGGBB) of a client pixel of the window.
inline uint32_t PixelAt(HWND hwnd, int x, int y) {
    cairo_surface_t* s = drv::Snapshot(hwnd, true);
    if (!s) {
        return 0xFFFFFFFF;
    }
    cairo_surface_flush(s);
    uint32_t px = 0xFFFFFFFF;
    if (x >= 0 && y >= 0 && x < cairo_image_surface_get_width(s) && y < cairo_image_surface_get_height(s)) {
        unsigned char* data = cairo_image_surface_get_data(s);
        int stride = cairo_image_surface_get_stride(s);
        px = *(uint32_t*)(data + y * stride + x * 4) & 0xFFFFFF;
    }
    cairo_surface_destroy(s);
    return px;
}

}  // namespace shelltest
