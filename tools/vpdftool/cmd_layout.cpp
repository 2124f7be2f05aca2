// vpdftool layout: where the display model puts every page of a document
// for a viewport, display mode, zoom and rotation. vpdftool scroll: scrolls
// through a document headless the way the canvas does, with the render
// cache and its thread rendering what comes into view, and reports the time
// and memory that took.

#include "commands.h"

#include "base/TextOps.h"
#include "engines/EngineFactory.h"
#include "features/TextSelection.h"
#include "shell/DisplayModel.h"
#include "shell/RenderCache.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/resource.h>
#include <vector>

namespace {

int CmdLayout(int argc, char** argv);
int CmdScroll(int argc, char** argv);

}  // namespace

VPDF_COMMAND(layout,
             "layout",
             "layout FILE [--viewport WxH] [--mode TEXT] [--zoom PERCENT|fit-page|fit-width|fit-content] "
             "[--rotation DEG] [--dpi DPI]",
             "a block with \"zoomreal:\", \"rotation:\", \"canvas: dx dy\", then per page \"page:\", \"shown:\" and "
             "\"rect: x y dx dy\" (on the canvas); defaults 1200x900, continuous, 100, 0, 96",
             CmdLayout);
VPDF_COMMAND(scroll,
             "scroll",
             "scroll FILE [--viewport WxH] [--zoom PERCENT|fit-width] [--dpi DPI]",
             "scrolls from the first to the last page a viewport at a time, waiting at each stop until the pages in "
             "view are rendered; prints \"stops:\", \"pages-shown:\" (distinct pages seen), \"seconds:\", "
             "\"ms-per-page:\", \"max-cached:\", \"page-text-kb:\" (the text of the pages read, kept for "
             "selection and search) and \"peak-rss-kb:\"",
             CmdScroll);

namespace {

struct Options {
    const char* file = nullptr;
    IntSize viewport{1200, 900};
    int mode = DM_CONTINUOUS;
    float zoom = 100;
    int rotation = 0;
    float dpi = 96;
};

bool ParseZoom(const char* s, float* zoom) {
    if (!strcmp(s, "fit-page")) {
        *zoom = ZOOM_FIT_PAGE;
    } else if (!strcmp(s, "fit-width")) {
        *zoom = ZOOM_FIT_WIDTH;
    } else if (!strcmp(s, "fit-content")) {
        *zoom = ZOOM_FIT_CONTENT;
    } else {
        char* end = nullptr;
        *zoom = strtof(s, &end);
        if (!end || *end) {
            return false;
        }
    }
    return IsValidZoom(*zoom);
}

// false (with a message) on a bad argument.
bool ParseOptions(int argc, char** argv, Options* o) {
    for (int i = 0; i < argc; i++) {
        const char* a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a[0] != '-' && !o->file) {
            o->file = a;
            continue;
        }
        if (!v) {
            Fail("%s needs a value", a);
            return false;
        }
        i++;
        if (!strcmp(a, "--viewport")) {
            if (sscanf(v, "%dx%d", &o->viewport.dx, &o->viewport.dy) != 2 || o->viewport.dx <= 0 ||
                o->viewport.dy <= 0) {
                Fail("bad viewport %s", v);
                return false;
            }
        } else if (!strcmp(a, "--mode")) {
            o->mode = -1;
            for (int m = 0; m < kDisplayModeCount; m++) {
                if (!strcmp(v, kDisplayModeTexts[m])) {
                    o->mode = m;
                }
            }
            if (o->mode < 0) {
                Fail("unknown display mode %s", v);
                return false;
            }
        } else if (!strcmp(a, "--zoom")) {
            if (!ParseZoom(v, &o->zoom)) {
                Fail("bad zoom %s", v);
                return false;
            }
        } else if (!strcmp(a, "--rotation")) {
            o->rotation = atoi(v);
        } else if (!strcmp(a, "--dpi")) {
            o->dpi = strtof(v, nullptr);
            if (!(o->dpi > 0)) {
                Fail("bad dpi %s", v);
                return false;
            }
        } else {
            Fail("unknown option %s", a);
            return false;
        }
    }
    if (!o->file) {
        Fail("no file given");
        return false;
    }
    return true;
}

BaseEngine* OpenDocument(const char* file) {
    wchar_t* path = text::Utf8ToWide(file);
    BaseEngine* engine = path ? CreateEngineForFile(path, nullptr, nullptr) : nullptr;
    free(path);
    return engine;
}

// A window that paints nothing: renders go to the cache, repaints wake the
// scroller.
class HeadlessWindow : public DisplayModelCallback {
  public:
    explicit HeadlessWindow(RenderCache* cache) : cache(cache) {}
    void NotifyPageChanged(int) override {}
    void RequestRepaint() override {
        std::lock_guard<std::mutex> l(mu);
        repaints++;
        cv.notify_all();
    }
    void SetScrollbars(IntSize) override {}
    void QueuePageRender(int pageNo) override {
        if (cache && dm) {
            cache->QueuePage(dm, pageNo);
        }
    }
    void ReleasePageCache(DisplayModel* model) override {
        if (cache) {
            cache->CancelQueued(model);
            cache->FreeBitmaps(model);
        }
    }
    int Repaints() {
        std::lock_guard<std::mutex> l(mu);
        return repaints;
    }
    // Waits until a repaint after the count `seen` (at most the given time).
    void WaitRepaintAfter(int seen, int ms) {
        std::unique_lock<std::mutex> l(mu);
        cv.wait_for(l, std::chrono::milliseconds(ms), [&] { return repaints != seen; });
    }

    RenderCache* cache;
    DisplayModel* dm = nullptr;

  private:
    std::mutex mu;
    std::condition_variable cv;
    int repaints = 0;
};

int CmdLayout(int argc, char** argv) {
    Options o;
    if (!ParseOptions(argc, argv, &o)) {
        return Usage(*FindCommand("layout"));
    }
    BaseEngine* engine = OpenDocument(o.file);
    if (!engine) {
        return Fail("cannot open %s", o.file);
    }
    HeadlessWindow window(nullptr);
    DisplayModel dm(&window, engine, Engine_PDF);
    dm.ApplyInitialView(o.mode, 1, o.viewport, o.dpi);
    dm.SetZoom(o.zoom, nullptr);
    dm.AddRotation(o.rotation);
    printf("zoomreal: %.6f\nrotation: %d\ncanvas: %d %d\n", dm.GetZoomReal(), dm.GetRotation(), dm.GetCanvasSize().dx,
           dm.GetCanvasSize().dy);
    for (int p = 1; p <= dm.PageCount(); p++) {
        const PageLayoutInfo* pi = dm.PageLayoutAt(p);
        const IntRect& r = pi->canvasRect;
        printf("\npage: %d\nshown: %d\nrect: %d %d %d %d\n", p, pi->shown ? 1 : 0, r.x, r.y, r.dx, r.dy);
    }
    return 0;
}

int CmdScroll(int argc, char** argv) {
    Options o;
    if (!ParseOptions(argc, argv, &o)) {
        return Usage(*FindCommand("scroll"));
    }
    BaseEngine* engine = OpenDocument(o.file);
    if (!engine) {
        return Fail("cannot open %s", o.file);
    }
    RenderCache cache;
    HeadlessWindow window(&cache);
    auto* dm = new DisplayModel(&window, engine, Engine_PDF);
    window.dm = dm;
    auto start = std::chrono::steady_clock::now();
    dm->ApplyInitialView(DM_CONTINUOUS, 1, o.viewport, o.dpi);
    dm->SetZoom(o.zoom, nullptr);
    int stops = 0, shown = 0, maxCached = 0;
    std::vector<bool> seen(dm->PageCount() + 1);
    for (;;) {
        stops++;
        for (int p = 1; p <= dm->PageCount(); p++) {
            if (dm->IsPageVisible(p) && !seen[p]) {
                seen[p] = true;
                shown++;
            }
        }
        // Each stop waits for what is in view, asking again, as the
        // canvas's painting does, for whatever is neither cached nor on its
        // way: a render that stopped part-way (aborted, or interrupted
        // because another thread needed the document) leaves nothing
        // queued. A page that fails to render is stored without a bitmap
        // and counts as done. An abort asks for no repaint, hence the
        // bounded wait between two looks.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        for (;;) {
            int seenRepaints = window.Repaints();
            int refused = 0;
            int waiting = cache.RequestViewRenders(dm, &refused);
            // Painting also lets go of the bitmaps of pages no longer near
            // the view; without that the cache would fill up to its limit,
            // which the canvas never lets it do while scrolling.
            cache.FreeBitmaps(nullptr);
            if (!waiting) {
                break;
            }
            if (refused) {
                delete dm;
                return Fail(
                    "page %d at stop %d cannot be rendered: its renders did not stop when asked and were "
                    "given up",
                    refused, stops);
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                delete dm;
                return Fail("page %d at stop %d was not rendered within two minutes", waiting, stops);
            }
            window.WaitRepaintAfter(seenRepaints, 250);
        }
        maxCached = std::max(maxCached, cache.CachedCount());
        int before = dm->GetViewPort().y;
        dm->ScrollYBy(dm->GetViewPort().dy, false);
        if (dm->GetViewPort().y == before) {
            break;
        }
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The render thread reads the text of every page it draws (for
    // selection and hit tests); the store keeps it within its byte bound.
    int64_t textBytes = dm->textStore ? (int64_t)dm->textStore->StoredBytes() : 0;
    delete dm;
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    printf(
        "stops: %d\npages-shown: %d\nseconds: %.3f\nms-per-page: %.3f\nmax-cached: %d\npage-text-kb: %lld\n"
        "peak-rss-kb: %ld\n",
        stops, shown, seconds, shown ? seconds * 1000 / shown : 0.0, maxCached, (long long)(textBytes / 1024),
        ru.ru_maxrss);
    return 0;
}

}  // namespace
