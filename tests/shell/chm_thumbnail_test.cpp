// The start-page thumbnail of a CHM document: page 1 drawn by a second
// engine's browser in a hidden window and captured into the history entry.
// Without a browser control (as on this platform) nothing is made.
#include "window_fixture.h"

#include "../ebook/chm_writer.h"
#include "../ebook/fake_browser.h"

#include "engines/PageBitmap.h"
#include "shell/FileHistory.h"

#include "win/gdi.h"
#include "win/metrics.h"

namespace {

// A shown page that paints all it is given green.
struct GreenPage : IDispatch, IViewObject2 {
    // Hands out the view-object interface for both IViewObject and IViewObject2, and IDispatch for
    // IUnknown and IDispatch. Any other IID gets a null pointer and E_NOINTERFACE.
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IViewObject2 || riid == IID_IViewObject) {
            *ppv = static_cast<IViewObject2*>(this);
            return S_OK;
        }
        if (riid == IID_IUnknown || riid == IID_IDispatch) {
            *ppv = static_cast<IDispatch*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Reference counts are fixed at 1 and nothing is freed. The object lives as long as the test's
    // stack frame.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    // No dispatch method is implemented; each returns E_NOTIMPL.
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
    HRESULT Draw(DWORD,
                 LONG,
                 void*,
                 DVTARGETDEVICE*,
                 HDC,
                 HDC draw,
                 const RECT* bounds,
                 const RECT*,
                 BOOL (*)(ULONG_PTR),
                 ULONG_PTR) override {
        // Records the bounds it was asked to draw, so the test can check the window's size. It
        // then fills them green and frees the brush it created.
        drawnBounds = *bounds;
        HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
        FillRect(draw, bounds, green);
        DeleteObject(green);
        return S_OK;
    }
    RECT drawnBounds{};
};

// Builds a CHM whose #SYSTEM entries name the contents file, the home page /index.htm and a title.
// The contents hold one entry, Home, pointing at index.htm. The file is written to the test
// folder. The path is widened char by char, which holds for an ASCII path.
std::wstring WriteChm() {
    using namespace chmtest;
    std::string sys = SystemFile({SysString(0, "toc.hhc"), SysString(2, "/index.htm"), SysString(3, "Manual")});
    std::string path = shelltest::TestDir() + "/manual.chm";
    WriteFile(path, BuildChm({{"/#SYSTEM", sys},
                              {"/toc.hhc",
                               "<HTML><BODY><UL><LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" "
                               "value=\"Home\"><param name=\"Local\" value=\"index.htm\"></OBJECT>"
                               "</UL></BODY></HTML>"},
                              {"/index.htm", "<p>home</p>"}}));
    return std::wstring(path.begin(), path.end());
}

}  // namespace

TEST(ChmThumbnail, FirstPageCapturedIntoTheHistory) {
    shelltest::SetUpShellProcess();
    std::wstring path = WriteChm();
    // The history entry for the file; the task must put the thumbnail here.
    FileState* fs = RecentFiles::NoteFileOpened(path.c_str());
    ASSERT_TRUE(fs);

    {
        // No browser control: nothing to capture, nothing left behind.
        fakebrowser::Scope scope(false);
        // Without a browser control, Start refuses both an existing file and a missing path. The
        // history entry's thumbnail stays null.
        ChmThumbnailTask task(path.c_str());
        EXPECT_FALSE(task.Start());
        ChmThumbnailTask missing(L"/nonexistent/manual.chm");
        EXPECT_FALSE(missing.Start());
    }
    EXPECT_EQ(fs->thumbnail, nullptr);

    fakebrowser::Scope scope(true);
    GreenPage page;
    fakebrowser::gDocument = &page;
    // After the task is handed to PostUITask, the test never deletes it.
    auto* task = new ChmThumbnailTask(path.c_str());
    ASSERT_TRUE(task->Start());
    ASSERT_TRUE(PostUITask(task));
    // Polls for up to 5000 ms until the history entry has a thumbnail.
    EXPECT_TRUE(drv::WaitUntil([&] { return fs->thumbnail != nullptr; }, 5000)) << "no thumbnail within 5 s";
    // Cleared before any ASSERT can return early, so the global does not point at the stack page
    // after the test.
    fakebrowser::gDocument = nullptr;
    ASSERT_TRUE(fs->thumbnail);
    // 212 by 150 is half of the 424 by 300 page area checked below. Pixel (106, 75), read below,
    // is its centre.
    EXPECT_EQ(fs->thumbnail->width, 212);
    EXPECT_EQ(fs->thumbnail->height, 150);
    // The browser drew into the whole hidden window: the page area and the
    // scroll bars' room.
    EXPECT_EQ(page.drawnBounds.right, 424 + GetSystemMetrics(SM_CXVSCROLL));
    EXPECT_EQ(page.drawnBounds.bottom, 300 + GetSystemMetrics(SM_CYHSCROLL));
    HDC dc = CreateCompatibleDC(nullptr);
    // The thumbnail bitmap is selected into a memory DC to read one pixel. The old object is put
    // back before DeleteDC, so the bitmap is not left selected.
    HGDIOBJ old = SelectObject(dc, fs->thumbnail->hbmp);
    EXPECT_EQ(GetPixel(dc, 106, 75), RGB(0, 255, 0));
    SelectObject(dc, old);
    DeleteDC(dc);
}
