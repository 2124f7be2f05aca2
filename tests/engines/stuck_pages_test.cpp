// Pages whose reading never ends by itself (tests/fixtures/pdf/
// make_stuck_pages.py): contents that unpack to 2 GB of spaces, and a
// billion nested forms. A render or a text reading of such a page stops
// when asked to, gives way to another thread that needs the document, and
// leaves the document readable afterwards.

#include "engines/PageBitmap.h"
#include "engines/PdfEngine.h"
#include "page_fixtures.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

using namespace pagefx;
using namespace std::chrono;

namespace {

std::filesystem::path StuckDir() {
    // Each stuck page followed by the black page.
    static std::filesystem::path dir = testfx::GenerateFixtures(
        "stuck-fx", std::filesystem::path(__FILE__).parent_path().parent_path() / "fixtures/pdf/make_stuck_pages.py",
        "then_black_page lzw_spaces nested_forms >/dev/null");
    return dir;
}

std::unique_ptr<PdfEngineImpl> OpenStuck(const char* name) {
    auto e = std::make_unique<PdfEngineImpl>();
    if (!e->Load(W((StuckDir() / name).string()).c_str())) {
        ADD_FAILURE() << "cannot open " << name;
        return nullptr;
    }
    return e;
}

// Waits up to `limit` for the work; on a timeout the work (stuck in the
// engine) is left running with its engine, which is then never freed.
template <typename T>
bool EndsWithin(std::future<T>& work, milliseconds limit, std::unique_ptr<PdfEngineImpl>& engine) {
    if (work.wait_for(limit) == std::future_status::ready) {
        return true;
    }
    (void)engine.release();
    new std::future<T>(std::move(work));
    return false;
}

const char* kStuckFiles[] = {"lzw_spaces.pdf", "nested_forms.pdf"};

TEST(StuckPages, RenderStopsWhenAbortedAndTheDocumentStaysReadable) {
    for (const char* name : kStuckFiles) {
        SCOPED_TRACE(name);
        auto e = OpenStuck(name);
        ASSERT_TRUE(e);
        AbortCookie* cookie = nullptr;
        auto work = std::async(std::launch::async, [&] {
            PageBitmap* bmp = e->RenderPageBitmap(1, 1.0f, 0, nullptr, RenderPurpose::Print, &cookie);
            bool drawn = bmp != nullptr;
            delete bmp;
            return drawn;
        });
        std::this_thread::sleep_for(milliseconds(300));
        ASSERT_NE(nullptr, std::atomic_ref<AbortCookie*>(cookie).load());
        std::atomic_ref<AbortCookie*>(cookie).load()->RequestAbort();
        ASSERT_TRUE(EndsWithin(work, seconds(3), e)) << "the render went on after the abort";
        EXPECT_FALSE(work.get());
        delete cookie;

        PageBitmap* black = e->RenderPageBitmap(2, 0.25f, 0, nullptr, RenderPurpose::View, nullptr);
        ASSERT_TRUE(black);
        EXPECT_EQ(0x000000u, Pixel(black, black->width / 2, black->height / 2));
        delete black;
    }
}

TEST(StuckPages, TextReadingGivesWayAndStops) {
    for (const char* name : kStuckFiles) {
        SCOPED_TRACE(name);
        auto e = OpenStuck(name);
        ASSERT_TRUE(e);
        AbortSwitch stop;
        auto work = std::async(std::launch::async, [&] {
            IntRect* boxes = nullptr;
            wchar_t* text = e->GetPageTextStoppable(1, L"\n", &boxes, RenderPurpose::View, &stop);
            bool got = text != nullptr || boxes != nullptr;
            free(text);
            free(boxes);
            return got;
        });
        std::this_thread::sleep_for(milliseconds(300));
        // Another thread that needs the document gets it while the reading
        // goes on (and the reading starts again after it).
        for (int i = 0; i < 3; i++) {
            auto other = std::async(std::launch::async, [&] {
                wchar_t* text = e->GetPageText(2, L"\n", nullptr, RenderPurpose::View);
                bool got = text != nullptr;
                free(text);
                return got;
            });
            if (!EndsWithin(other, seconds(3), e)) {
                stop.Stop();
                FAIL() << "the other page's text waited for the stuck page";
            }
            EXPECT_TRUE(other.get());
            EXPECT_NE(std::future_status::ready, work.wait_for(milliseconds(100))) << "the reading ended by itself";
        }
        stop.Stop();
        ASSERT_TRUE(EndsWithin(work, seconds(3), e)) << "the reading went on after the stop";
        EXPECT_FALSE(work.get()) << "a stopped reading gives nothing";
    }
}

// A search's reading waits for a page being drawn for the screen rather
// than starting it over; stopping the search gets through at once.
TEST(StuckPages, SearchReadingWaitsForTheScreenUntilStopped) {
    auto e = OpenStuck("nested_forms.pdf");
    ASSERT_TRUE(e);
    AbortCookie* cookie = nullptr;
    auto render = std::async(std::launch::async,
                             [&] { delete e->RenderPageBitmap(1, 1.0f, 0, nullptr, RenderPurpose::View, &cookie); });
    std::this_thread::sleep_for(milliseconds(300));
    AbortCookie* renderCookie = std::atomic_ref<AbortCookie*>(cookie).load();
    ASSERT_NE(nullptr, renderCookie);
    AbortSwitch stop;
    auto search = std::async(std::launch::async, [&] {
        wchar_t* text = e->GetPageTextStoppable(2, L"\n", nullptr, RenderPurpose::View, &stop);
        bool got = text != nullptr;
        free(text);
        return got;
    });
    EXPECT_NE(std::future_status::ready, search.wait_for(milliseconds(500)));
    EXPECT_FALSE(renderCookie->WasAborted()) << "the screen's page gave way to a search";
    stop.Stop();
    ASSERT_TRUE(EndsWithin(search, seconds(3), e)) << "the stopped search still waits";
    EXPECT_FALSE(search.get());
    renderCookie->RequestAbort();
    ASSERT_TRUE(EndsWithin(render, seconds(3), e));
    delete cookie;
}

// Loads entry k of a resource dictionary as a font, image or other stream
// (and drops it); false when that raised.
bool LoadResource(fz_context* ctx, pdf_document* doc, pdf_obj* res, pdf_obj* dict, int k) {
    int ok = 1;
    fz_try(ctx) {
        pdf_obj* obj = pdf_dict_get_val(ctx, dict, k);
        if (pdf_name_eq(ctx, pdf_dict_get(ctx, obj, PDF_NAME(Type)), PDF_NAME(Font))) {
            pdf_drop_font(ctx, pdf_load_font(ctx, doc, res, obj));
        } else if (pdf_name_eq(ctx, pdf_dict_get(ctx, obj, PDF_NAME(Subtype)), PDF_NAME(Image))) {
            fz_drop_image(ctx, pdf_load_image(ctx, doc, obj));
        } else {
            fz_drop_buffer(ctx, pdf_load_stream(ctx, obj));
        }
    }
    fz_catch(ctx) {
        ok = 0;
    }
    return ok != 0;
}

// Fonts, images and objects whose reading failed because the work was
// stopped (the file's reads then fail as "try later") are read again
// later: the page then draws as in a fresh engine.
TEST(StuckPages, StoppedReadsLeaveTheDocumentAsItWas) {
    for (const char* name : {"fonts.pdf", "images.pdf", "annots.pdf"}) {
        SCOPED_TRACE(name);
        auto e = Open(name);
        ASSERT_TRUE(e);
        int pages = e->GetPageCount();
        int failed = 0;
        for (int p = 1; p <= pages; p++) {
            pdf_page* page = e->LoadPdfPage(p, false, false);
            ASSERT_TRUE(page);
            std::lock_guard<ContextLock> guard(e->contextLock);
            fz_context* ctx = e->Ctx();
            fz_cookie stopped = {};
            stopped.abort = 1;
            pdf_obj* res = pdf_page_resources(ctx, page);
            StopReadsWith(&stopped);
            for (pdf_obj* kind : {PDF_NAME(Font), PDF_NAME(XObject)}) {
                pdf_obj* dict = pdf_dict_get(ctx, res, kind);
                for (int k = 0; k < pdf_dict_len(ctx, dict); k++) {
                    failed += LoadResource(ctx, e->doc, res, dict, k) ? 0 : 1;
                }
            }
            StopReadsWith(nullptr);
        }
        EXPECT_GT(failed, 0) << "no reading failed";
        auto fresh = Open(name);
        ASSERT_TRUE(fresh);
        for (int p = 1; p <= pages; p++) {
            PageBitmap* a = e->RenderPageBitmap(p, 1.0f, 0, nullptr, RenderPurpose::Print, nullptr);
            PageBitmap* b = fresh->RenderPageBitmap(p, 1.0f, 0, nullptr, RenderPurpose::Print, nullptr);
            ASSERT_TRUE(a && b);
            unsigned char* pa = PageBitmapPixels(a);
            unsigned char* pb = PageBitmapPixels(b);
            ASSERT_TRUE(pa && pb && a->width == b->width && a->height == b->height);
            EXPECT_EQ(0, memcmp(pa, pb, (size_t)a->width * a->height * 4)) << "page " << p;
            free(pa);
            free(pb);
            delete a;
            delete b;
        }
    }
}

}  // namespace
