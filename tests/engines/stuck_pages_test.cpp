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
    static std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("vpdf-stuck-fx-" + std::to_string(getpid()));
        std::filesystem::create_directories(d);
        auto fx = std::filesystem::path(__FILE__).parent_path().parent_path() / "fixtures/pdf";
        // Each stuck page followed by the black page.
        std::string cmd = "python3 '" + (fx / "make_stuck_pages.py").string() + "' '" + d.string() +
                          "' then_black_page lzw_spaces nested_forms >/dev/null";
        if (system(cmd.c_str()) != 0) {
            ADD_FAILURE() << "fixture generator failed";
        }
        static struct Cleanup {
            std::filesystem::path p;
            ~Cleanup() { std::filesystem::remove_all(p); }
        } cleanup{d};
        return d;
    }();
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

}  // namespace
