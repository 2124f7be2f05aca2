// The formatting thread measures text while the UI thread paints: fonts are
// shared, measuring graphics are per thread, the caches sit behind the mui
// lock. scripts/tsan-mui.sh runs this under ThreadSanitizer.
#include "mui_test_support.h"

#include <atomic>
#include <memory>
#include <thread>

using namespace mui;

namespace {

const wchar_t* kWords[] = {L"Reading", L"漢字", L"position", L"page", L"中文排版", L"justified"};
const wchar_t* kFonts[] = {L"Georgia", L"Times New Roman", L"Courier New", L"Arial"};

// What the formatter does for every word: a renderer on the thread's
// measuring graphics, fonts from the cache, widths and fits.
void FormatPages(std::atomic<bool>* stop, int* measured) {
    int n = 0;
    for (int round = 0; round < 40 && !stop->load(); round++) {
        ScopedMeasureGraphics g;
        std::unique_ptr<ITextRender> r(CreateTextRenderer(round % 3, g.Get()));
        for (const wchar_t* face : kFonts) {
            r->SetFont(FindOrCreateFont(face, 10.f + (float)(round % 5), Gdiplus::FontStyleRegular));
            MeasureSpaceWidth(r.get());
            for (const wchar_t* w : kWords) {
                Gdiplus::RectF box = r->MeasureW(w, wcslen(w));
                CountCharsThatFit(r.get(), w, wcslen(w), box.Width / 2);
                r->GetLineHeight();
                n++;
            }
        }
        ResolveStyle(FindStyle("buttonDefault"));
    }
    *measured = n;
}

TEST(MuiThreads, MeasuringForFormattingWhilePainting) {
    muitest::InitToolkit();
    muitest::TestWindow w(320, 120);
    auto* status =
        new Button(L"Formatting the book... 12 pages", FindStyle("buttonDefault"), FindStyle("buttonDefaultMouseOver"));
    auto* progress = new ScrollBar();
    w.wrapper->AddChild(status);
    w.wrapper->AddChild(progress);
    auto* l = new VerticalLayout();
    LayoutChildEntry e;
    e.Set(status, SizeSelf, 1, GetElAlign(ElAlign::Center));
    l->Add(e);
    e.Set(progress, SizeSelf, 1, GetElAlign(ElAlign::Center));
    l->Add(e);
    w.wrapper->SetLayout(l);
    w.Show();

    std::atomic<bool> stop{false};
    int measured = 0;
    std::thread formatter(FormatPages, &stop, &measured);

    // Painting on this thread with the same fonts: the window's controls and
    // page text drawn into a bitmap.
    Gdiplus::Bitmap page(300, 100, PixelFormat32bppARGB);
    Gdiplus::Graphics pg(&page);
    for (int i = 0; i < 30; i++) {
        progress->SetFilled((float)i / 30.f);
        status->SetText(i % 2 ? L"Page: 3 / 12" : L"Formatting the book... 24 pages");
        w.wrapper->RequestRepaint();
        InvalidateRect(w.hwnd, nullptr, FALSE);
        UpdateWindow(w.hwnd);
        std::unique_ptr<ITextRender> r(CreateTextRenderer(i % 3, &pg));
        r->SetFont(FindOrCreateFont(kFonts[i % 4], 12.f, Gdiplus::FontStyleRegular));
        r->SetTextColor(0xFF000000);
        r->SetBackgroundColor(0xFFFBF0D9);
        r->BeginDraw();
        for (const wchar_t* word : kWords) {
            Gdiplus::RectF at(10, 10, 0, 0);
            r->DrawW(word, wcslen(word), at);
        }
        r->EndDraw();
    }
    stop = true;
    formatter.join();
    EXPECT_GT(measured, 0);
    drv::WaitIdle(2000);
}

}  // namespace
