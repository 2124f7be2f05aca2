// Render cache and render thread over a fake engine whose renders can be
// held at a gate: newest-first order, the request limit, eviction, aborts,
// cancelling before a model goes away, reloads and painting.

#include "fake_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

// One document of n pages of 100 x 100 in a viewport that shows them all
// (continuous, 100 %), with the window's callback over the cache.
struct CachedDoc {
    RecordingCallback cb;
    FakeEngine* engine;
    DisplayModel* dm;
    CachedDoc(RenderCache* cache, int n, IntSize viewport = IntSize(400, 20000), int mode = DM_CONTINUOUS) : cb(cache) {
        engine = new FakeEngine(n, 100, 100);
        dm = new DisplayModel(&cb, engine, Engine_PDF);
        cb.dm = dm;
        dm->ApplyInitialView(mode, 1, viewport, 96);
        dm->SetZoom(100, nullptr);
    }
    ~CachedDoc() { delete dm; }
};

class ResultCallback : public RenderingCallback {
  public:
    // `got` last: a test that waits for it then reads the others.
    void OnRendered(PageBitmap* bmp) override {
        gotBitmap = bmp != nullptr;
        delete bmp;
        calls++;
        got = true;
    }
    std::atomic<bool> got{false}, gotBitmap{false};
    std::atomic<int> calls{0};
};

bool WaitUntil(const std::function<bool()>& f) {
    for (int i = 0; i < 2000; i++) {
        if (f()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

void RenderAndWait(RenderCache& cache, CachedDoc& d, int page) {
    int before = d.cb.Repaints();
    cache.EnqueueRequest(d.dm, page, TileCoord(0, 0, 0));
    ASSERT_TRUE(d.cb.WaitRepaints(before + 1)) << "page " << page;
}

TEST(RenderCache, HeadlessScreenGivesSaneTiles) {
    RenderCache cache;
    IntSize tile = cache.MaxTileSize();
    EXPECT_GE(tile.dx, 200);
    EXPECT_GE(tile.dy, 200);
    EXPECT_FALSE(cache.IsRemoteSession());
    CachedDoc d(&cache, 3, IntSize(800, 600), DM_SINGLE_PAGE);
    // A page of about a screen is one tile; at 3200 % painting asks for tiles.
    EXPECT_EQ(cache.ChooseTileRes(d.dm, 1), 0);
    d.dm->SetZoom(3200, nullptr);
    EXPECT_GE(cache.ChooseTileRes(d.dm, 1), 2);
    d.engine->CloseGate();
    cache.QueuePage(d.dm, 1);
    EXPECT_TRUE(cache.QueuedRequests().empty());
    EXPECT_FALSE(cache.IsRendering(d.dm, 1));
    // Painting asks for the visible tiles of the target level.
    uint16_t target = cache.ChooseTileRes(d.dm, 1);
    HDC hdc = CreateCompatibleDC(nullptr);
    IntRect view(0, 0, d.dm->GetViewPort().dx, d.dm->GetViewPort().dy);
    cache.Paint(hdc, view, d.dm, 1, d.dm->PageLayoutAt(1)->screenRect, nullptr);
    ASSERT_TRUE(d.engine->WaitStarted(1));
    EXPECT_TRUE(cache.IsRendering(d.dm, 1));
    for (const RenderJob& r : cache.QueuedRequests()) {
        EXPECT_EQ(r.tile.res, target);
        EXPECT_TRUE(TileIntersectsView(d.dm, 1, r.tile, 0));
    }
    d.engine->OpenGate();
    DeleteDC(hdc);
}

TEST(RenderCache, NewestRequestIsRenderedFirst) {
    RenderCache cache;
    CachedDoc d(&cache, 10);
    d.engine->CloseGate();
    cache.EnqueueRequest(d.dm, 1, TileCoord(0, 0, 0));
    ASSERT_TRUE(d.engine->WaitStarted(1));
    for (int p = 2; p <= 5; p++) {
        cache.EnqueueRequest(d.dm, p, TileCoord(0, 0, 0));
    }
    // Asking again for a queued page swaps it with the newest request.
    cache.EnqueueRequest(d.dm, 3, TileCoord(0, 0, 0));
    int before = d.cb.Repaints();
    d.engine->OpenGate();
    ASSERT_TRUE(d.engine->WaitStarted(5));
    ASSERT_TRUE(d.cb.WaitRepaints(before + 5));
    std::vector<int> order;
    for (const RenderCall& c : d.engine->Started()) {
        order.push_back(c.pageNo);
    }
    EXPECT_EQ(order, (std::vector<int>{1, 3, 4, 5, 2}));
    for (int p = 1; p <= 5; p++) {
        EXPECT_TRUE(cache.Has(d.dm, p, 0, d.dm->GetZoomReal())) << p;
    }
}

TEST(RenderCache, NinthRequestDropsTheOldestWithANullCallback) {
    RenderCache cache;
    CachedDoc d(&cache, 12);
    d.engine->CloseGate();
    ResultCallback running;
    DoubleRect whole(0, 0, 100, 100);
    ASSERT_TRUE(cache.RenderWithCallback(d.dm, 1, 0, 1.0f, nullptr, &whole, &running));
    ASSERT_TRUE(d.engine->WaitStarted(1));
    ResultCallback cbs[9];
    for (int i = 0; i < 9; i++) {
        ASSERT_TRUE(cache.RenderWithCallback(d.dm, i + 2, 0, 1.0f, nullptr, &whole, &cbs[i]));
    }
    EXPECT_TRUE(cbs[0].got);
    EXPECT_FALSE(cbs[0].gotBitmap);
    EXPECT_EQ(cache.QueuedRequests().size(), (size_t)MAX_PAGE_REQUESTS);
    EXPECT_EQ(cache.QueuedRequests().front().pageNo, 3);
    EXPECT_FALSE(cbs[1].got);
    d.engine->OpenGate();
    EXPECT_TRUE(WaitUntil([&] { return cbs[1].got.load(); }));
    EXPECT_TRUE(cbs[1].gotBitmap);
    EXPECT_TRUE(running.gotBitmap);
    // A request that can be neither tile nor callback is refused.
    EXPECT_FALSE(cache.RenderWithCallback(d.dm, 1, 0, 1.0f, nullptr, &whole, nullptr));
}

TEST(RenderCache, FullCacheEvictsAFarPageOfTheSameDocumentFirst) {
    RenderCache cache;
    CachedDoc other(&cache, 10);
    CachedDoc d(&cache, 100, IntSize(400, 20000));
    for (int p = 1; p <= 10; p++) {
        RenderAndWait(cache, other, p);
    }
    for (int p = 1; p <= 54; p++) {
        RenderAndWait(cache, d, p);
    }
    ASSERT_EQ(cache.CachedCount(), MAX_BITMAPS_CACHED);
    // Now only pages around 60 are in view.
    d.dm->ResizeViewport(400, 300);
    d.dm->JumpToPage(60, 0, false);
    ASSERT_FALSE(d.dm->PageInOrNearView(1));
    RenderAndWait(cache, d, 60);
    EXPECT_EQ(cache.CachedCount(), MAX_BITMAPS_CACHED);
    EXPECT_FALSE(cache.Has(d.dm, 1, 0));
    EXPECT_TRUE(cache.Has(d.dm, 2, 0));
    EXPECT_TRUE(cache.Has(other.dm, 1, 0));  // the oldest entry stays
    EXPECT_TRUE(cache.Has(d.dm, 60, 0));
}

TEST(RenderCache, SameZoomWhileRenderingQueuesNothingNewZoomAborts) {
    RenderCache cache;
    CachedDoc d(&cache, 4, IntSize(800, 600), DM_SINGLE_PAGE);
    d.engine->CloseGate();
    cache.EnqueueRequest(d.dm, 1, TileCoord(0, 0, 0));
    ASSERT_TRUE(d.engine->WaitStarted(1));
    cache.EnqueueRequest(d.dm, 1, TileCoord(0, 0, 0));
    EXPECT_TRUE(cache.QueuedRequests().empty());
    EXPECT_EQ(d.engine->AbortedCount(), 0);
    EXPECT_GE(cache.TimeSinceRequest(d.dm, 1, TileCoord(0, 0, 0)), 0);

    d.dm->SetZoom(150, nullptr);
    cache.EnqueueRequest(d.dm, 1, TileCoord(0, 0, 0));
    EXPECT_TRUE(WaitUntil([&] { return d.engine->AbortedCount() == 1; }));
    int before = d.cb.Repaints();
    d.engine->OpenGate();
    ASSERT_TRUE(d.cb.WaitRepaints(before + 1));
    EXPECT_TRUE(cache.Has(d.dm, 1, 0, 1.5f));
    EXPECT_FALSE(cache.Has(d.dm, 1, 0, 1.0f));
}

// A thumbnail of a page has its own zoom: the view asking for the same page,
// while the thumbnail renders or waits, neither drops nor retargets it. The
// running one lets the view's page go first and is made after it.
TEST(RenderCache, ViewRequestsOfAPageLeaveItsThumbnailAlone) {
    RenderCache cache;
    CachedDoc d(&cache, 4, IntSize(800, 600), DM_SINGLE_PAGE);
    d.engine->CloseGate();
    ResultCallback running, waiting;
    cache.RenderThumbnail(d.dm, 0.5f, DoubleRect(0, 0, 100, 100), &running);
    ASSERT_TRUE(d.engine->WaitStarted(1));
    cache.RenderThumbnail(d.dm, 0.5f, DoubleRect(0, 0, 100, 100), &waiting);
    cache.EnqueueRequest(d.dm, 1, TileCoord(0, 0, 0));
    EXPECT_TRUE(WaitUntil([&] { return d.engine->AbortedCount() == 1; }));
    EXPECT_FALSE(running.got);
    d.engine->OpenGate();
    ASSERT_TRUE(WaitUntil([&] { return running.got && waiting.got; }));
    EXPECT_TRUE(running.gotBitmap);
    EXPECT_TRUE(waiting.gotBitmap);
    ASSERT_TRUE(WaitUntil([&] { return d.engine->Started().size() == 4; }));
    std::vector<RenderCall> started = d.engine->Started();
    EXPECT_EQ(started[1].zoom, d.dm->GetZoomReal());
    for (size_t i : {0, 2, 3}) {
        EXPECT_EQ(started[i].zoom, 0.5f) << i;
    }
    EXPECT_TRUE(cache.Has(d.dm, 1, 0, d.dm->GetZoomReal()));
    EXPECT_EQ(running.calls, 1);
    EXPECT_EQ(waiting.calls, 1);
}

// A thumbnail is background work: a page the user moves to does not wait
// behind it, in this document's window or another's. The thumbnail steps
// aside, is made after, and its callback is called once; a page that is
// already cached or only near the view leaves it running.
TEST(RenderCache, ThumbnailStepsAsideForAPageMovedTo) {
    RenderCache cache;
    CachedDoc d(&cache, 4, IntSize(800, 600), DM_SINGLE_PAGE);
    CachedDoc other(&cache, 2, IntSize(800, 600), DM_SINGLE_PAGE);
    d.dm->JumpToPage(3, 0, true);
    RenderAndWait(cache, d, 3);
    d.dm->JumpToPage(1, 0, true);
    d.engine->CloseGate();
    ResultCallback thumb;
    cache.RenderThumbnail(d.dm, 0.5f, DoubleRect(0, 0, 100, 100), &thumb);
    ASSERT_TRUE(d.engine->WaitStarted(2));
    // Page 2 is the neighbour of page 1, not shown.
    cache.EnqueueRequest(d.dm, 2, TileCoord(0, 0, 0));
    d.dm->JumpToPage(3, 0, true);
    ASSERT_TRUE(d.dm->IsPageVisible(3));
    cache.EnqueueRequest(d.dm, 3, TileCoord(0, 0, 0));
    EXPECT_EQ(d.engine->AbortedCount(), 0);
    EXPECT_TRUE(cache.IsRendering(d.dm, 1));

    d.dm->JumpToPage(2, 0, true);
    int before = d.cb.Repaints();
    cache.EnqueueRequest(d.dm, 2, TileCoord(0, 0, 0));
    EXPECT_TRUE(WaitUntil([&] { return d.engine->AbortedCount() == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return cache.IsRendering(d.dm, 2); }));
    EXPECT_FALSE(thumb.got);
    d.engine->OpenGate();
    ASSERT_TRUE(d.cb.WaitRepaints(before + 1));
    ASSERT_TRUE(WaitUntil([&] { return thumb.got.load(); }));
    EXPECT_TRUE(thumb.gotBitmap);

    // The other window's page.
    other.engine->CloseGate();
    d.engine->CloseGate();
    ResultCallback thumb2;
    cache.RenderThumbnail(d.dm, 0.5f, DoubleRect(0, 0, 100, 100), &thumb2);
    ASSERT_TRUE(d.engine->WaitStarted(5));
    cache.EnqueueRequest(other.dm, 1, TileCoord(0, 0, 0));
    EXPECT_TRUE(WaitUntil([&] { return d.engine->AbortedCount() == 2; }));
    ASSERT_TRUE(other.engine->WaitStarted(1));
    d.engine->OpenGate();
    other.engine->OpenGate();
    ASSERT_TRUE(WaitUntil([&] { return thumb2.got.load(); }));
    EXPECT_TRUE(thumb2.gotBitmap);
    EXPECT_TRUE(WaitUntil([&] { return cache.QueuedRequests().empty() && !cache.IsRendering(d.dm, 1); }));
    EXPECT_EQ(thumb.calls, 1);
    EXPECT_EQ(thumb2.calls, 1);
}

// A thumbnail whose bitmap has gone to its callback is done, though the
// render thread still has it (it reads the page's text next): a page on
// screen asked for then leaves it alone, and the callback, which may be gone
// once called, is never called again.
TEST(RenderCache, ADeliveredThumbnailDoesNotStepAside) {
    class HeldCallback : public RenderingCallback {
      public:
        void OnRendered(PageBitmap* bmp) override {
            delete bmp;
            calls++;
            WaitUntil([&] { return release.load(); });
        }
        std::atomic<int> calls{0};
        std::atomic<bool> release{false};
    };
    RenderCache cache;
    CachedDoc d(&cache, 4, IntSize(800, 600), DM_SINGLE_PAGE);
    HeldCallback thumb;
    cache.RenderThumbnail(d.dm, 0.5f, DoubleRect(0, 0, 100, 100), &thumb);
    ASSERT_TRUE(WaitUntil([&] { return thumb.calls == 1; }));
    d.dm->JumpToPage(2, 0, true);
    int before = d.cb.Repaints();
    cache.EnqueueRequest(d.dm, 2, TileCoord(0, 0, 0));
    thumb.release = true;
    ASSERT_TRUE(d.cb.WaitRepaints(before + 1));
    EXPECT_TRUE(WaitUntil([&] { return cache.QueuedRequests().empty() && !cache.IsRendering(d.dm, 1); }));
    EXPECT_EQ(thumb.calls, 1);
    EXPECT_EQ(d.engine->Started().size(), 2u);
}

// Opened on a slow first page, a document queues its view and then the
// thumbnail for the start page: the view's pages are rendered first.
TEST(RenderCache, ThumbnailWaitsForTheViewQueuedBeforeIt) {
    RenderCache cache;
    CachedDoc d(&cache, 4, IntSize(800, 600), DM_SINGLE_PAGE);
    CachedDoc other(&cache, 1, IntSize(800, 600), DM_SINGLE_PAGE);
    // Another window's page holds the render thread while the document
    // queues its requests.
    other.engine->CloseGate();
    cache.EnqueueRequest(other.dm, 1, TileCoord(0, 0, 0));
    ASSERT_TRUE(other.engine->WaitStarted(1));
    ResultCallback thumb;
    cache.QueuePage(d.dm, 2);
    cache.QueuePage(d.dm, 1);
    cache.RenderThumbnail(d.dm, 0.5f, DoubleRect(0, 0, 100, 100), &thumb);
    other.engine->OpenGate();
    ASSERT_TRUE(WaitUntil([&] { return thumb.got.load(); }));
    EXPECT_TRUE(thumb.gotBitmap);
    std::vector<int> order;
    for (const RenderCall& c : d.engine->Started()) {
        order.push_back(c.zoom == 0.5f ? -c.pageNo : c.pageNo);
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2, -1}));
}

// As the thumbnail waits for the view, a queue filled by the view's pages
// drops their oldest request, not the thumbnail.
TEST(RenderCache, AFullQueueDropsAViewRequestBeforeAThumbnail) {
    RenderCache cache;
    CachedDoc d(&cache, 12);
    CachedDoc other(&cache, 1);
    other.engine->CloseGate();
    cache.EnqueueRequest(other.dm, 1, TileCoord(0, 0, 0));
    ASSERT_TRUE(other.engine->WaitStarted(1));
    ResultCallback thumb;
    cache.RenderThumbnail(d.dm, 0.5f, DoubleRect(0, 0, 100, 100), &thumb);
    for (int p = 1; p <= 8; p++) {
        cache.EnqueueRequest(d.dm, p, TileCoord(0, 0, 0));
    }
    std::vector<RenderJob> queued = cache.QueuedRequests();
    ASSERT_EQ(queued.size(), (size_t)MAX_PAGE_REQUESTS);
    // The view's page 1 went.
    EXPECT_EQ(queued[0].renderCb, &thumb);
    EXPECT_EQ(queued[1].pageNo, 2);
    EXPECT_FALSE(thumb.got);
    other.engine->OpenGate();
    ASSERT_TRUE(WaitUntil([&] { return thumb.got.load(); }));
    EXPECT_TRUE(thumb.gotBitmap);
}

TEST(RenderCache, CancelQueuedLetsAModelGoWhileItRenders) {
    RenderCache cache;
    auto d = std::make_unique<CachedDoc>(&cache, 10);
    d->engine->CloseGate();
    cache.EnqueueRequest(d->dm, 1, TileCoord(0, 0, 0));
    ASSERT_TRUE(d->engine->WaitStarted(1));
    for (int p = 2; p <= 6; p++) {
        cache.EnqueueRequest(d->dm, p, TileCoord(0, 0, 0));
    }
    // The model's destructor cancels through the window: the running render
    // is aborted and waited for, the queue emptied, then the engine goes.
    DisplayModel* gone = d->dm;
    d.reset();
    EXPECT_TRUE(cache.QueuedRequests().empty());
    EXPECT_FALSE(cache.IsRendering(gone, 1));
    EXPECT_EQ(cache.CachedCount(), 0);
}

TEST(RenderCache, ShutdownWithQueuedRendersIsClean) {
    ResultCallback cbs[4];
    auto cache = std::make_unique<RenderCache>();
    {
        CachedDoc d(cache.get(), 6);
        d.engine->CloseGate();
        DoubleRect whole(0, 0, 100, 100);
        for (int i = 0; i < 4; i++) {
            cache->RenderWithCallback(d.dm, i + 1, 0, 1.0f, nullptr, &whole, &cbs[i]);
        }
        ASSERT_TRUE(d.engine->WaitStarted(1));
        // The cache goes first (the process is ending); the model after it
        // must not be cancelled through a dead cache.
        d.cb.cache = nullptr;
        cache.reset();
    }
    for (auto& cb : cbs) {
        EXPECT_EQ(cb.calls, 1);
        EXPECT_FALSE(cb.gotBitmap);
    }
}

TEST(RenderCache, ReloadShowsOldBitmapsOutOfDateThenRerenders) {
    RenderCache cache;
    CachedDoc old(&cache, 3, IntSize(400, 400), DM_SINGLE_PAGE);
    RenderAndWait(cache, old, 1);
    CachedDoc fresh(&cache, 3, IntSize(400, 400), DM_SINGLE_PAGE);
    fresh.engine->CloseGate();
    cache.TransferBitmapsToModel(old.dm, fresh.dm);
    EXPECT_TRUE(cache.Has(fresh.dm, 1, 0));
    EXPECT_FALSE(cache.Has(fresh.dm, 1, 0, fresh.dm->GetZoomReal()));

    BITMAPINFO bmi = TopDownBitmapInfo32(400, 400);
    void* bits = nullptr;
    HBITMAP target = CreateDIBSection(nullptr, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC hdc = CreateCompatibleDC(nullptr);
    HGDIOBJ old_ = SelectObject(hdc, target);
    bool outOfDate = false;
    const IntRect& onScreen = fresh.dm->PageLayoutAt(1)->screenRect;
    int delay = cache.Paint(hdc, IntRect(0, 0, 400, 400), fresh.dm, 1, onScreen, &outOfDate);
    EXPECT_TRUE(outOfDate);
    EXPECT_EQ(delay, 0);  // painted, scaled from the old bitmap
    ASSERT_TRUE(fresh.engine->WaitStarted(1));
    EXPECT_EQ(fresh.engine->Started()[0].pageNo, 1);
    int before = fresh.cb.Repaints();
    fresh.engine->OpenGate();
    ASSERT_TRUE(fresh.cb.WaitRepaints(before + 1));
    outOfDate = true;
    EXPECT_EQ(cache.Paint(hdc, IntRect(0, 0, 400, 400), fresh.dm, 1, onScreen, &outOfDate), 0);
    EXPECT_FALSE(outOfDate);
    SelectObject(hdc, old_);
    DeleteDC(hdc);
    DeleteObject(target);
}

TEST(RenderCache, PaintingWithNothingCachedQueuesTheTargetTile) {
    RenderCache cache;
    CachedDoc d(&cache, 2, IntSize(400, 400), DM_SINGLE_PAGE);
    d.engine->CloseGate();
    HDC hdc = CreateCompatibleDC(nullptr);
    const IntRect& onScreen = d.dm->PageLayoutAt(1)->screenRect;
    EXPECT_EQ(cache.Paint(hdc, IntRect(0, 0, 400, 400), d.dm, 1, onScreen, nullptr), -1);
    ASSERT_TRUE(d.engine->WaitStarted(1));
    // While it renders, painting reports how long it has been waiting.
    EXPECT_GE(cache.Paint(hdc, IntRect(0, 0, 400, 400), d.dm, 1, onScreen, nullptr), 1);
    EXPECT_TRUE(cache.QueuedRequests().empty());
    d.engine->OpenGate();
    DeleteDC(hdc);
}

// The window's path under load: the UI thread scrolls, zooms and paints
// while the render thread renders and stores (ThreadSanitizer watches this).
TEST(RenderCache, ScrollingWhileRenderingKeepsTheCacheBounded) {
    RenderCache cache;
    CachedDoc d(&cache, 300, IntSize(400, 300));
    d.cb.forwardRenders = true;
    HDC hdc = CreateCompatibleDC(nullptr);
    for (int i = 0; i < 400; i++) {
        d.dm->ScrollYBy(i % 50 == 49 ? -400 : 37, false);
        if (i == 200) {
            d.dm->SetZoom(150, nullptr);
        }
        for (int p = 1; p <= d.dm->PageCount(); p++) {
            if (d.dm->IsPageVisible(p)) {
                cache.Paint(hdc, IntRect(0, 0, 400, 300), d.dm, p, d.dm->PageLayoutAt(p)->screenRect, nullptr);
            }
        }
        EXPECT_LE(cache.CachedCount(), MAX_BITMAPS_CACHED);
        EXPECT_LE(cache.QueuedRequests().size(), (size_t)MAX_PAGE_REQUESTS);
    }
    DeleteDC(hdc);
}

TEST(RenderCache, InvalidateMarksTheTouchedBitmapsOutOfDate) {
    RenderCache cache;
    CachedDoc d(&cache, 3, IntSize(400, 400), DM_SINGLE_PAGE);
    RenderAndWait(cache, d, 1);
    float z = d.dm->GetZoomReal();
    cache.Invalidate(d.dm, 2, DoubleRect(0, 0, 10, 10));
    EXPECT_TRUE(cache.Has(d.dm, 1, 0, z));
    cache.Invalidate(d.dm, 1, DoubleRect(10, 10, 5, 5));
    EXPECT_FALSE(cache.Has(d.dm, 1, 0, z));
    EXPECT_TRUE(cache.Has(d.dm, 1, 0));
}

// A render stuck in a call that never looks at the abort: the model still
// goes within a second (its engine kept alive for the render), other
// documents render meanwhile on a fresh thread, and the engine is deleted
// once the stuck render comes back. Moving the view on from such a page
// draws the page asked for.
TEST(RenderCache, RenderThatNeverStopsIsAbandoned) {
    RenderCache cache;
    std::atomic<bool> destroyed{false};
    auto stuck = std::make_unique<CachedDoc>(&cache, 2);
    FakeEngine* engine = stuck->engine;
    engine->destroyed = &destroyed;
    engine->deaf = true;
    engine->CloseGate();
    cache.EnqueueRequest(stuck->dm, 1, TileCoord(0, 0, 0));
    ASSERT_TRUE(engine->WaitStarted(1));

    CachedDoc other(&cache, 2);
    int repaints = other.cb.Repaints();
    cache.EnqueueRequest(other.dm, 1, TileCoord(0, 0, 0));
    auto t0 = std::chrono::steady_clock::now();
    stuck.reset();
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(took, std::chrono::seconds(2));
    EXPECT_FALSE(destroyed.load()) << "the engine went while its render runs";
    EXPECT_EQ(1, cache.AbandonedCount());
    EXPECT_TRUE(other.cb.WaitRepaints(repaints + 1)) << "the queue was served after the stuck render";
    EXPECT_TRUE(cache.Has(other.dm, 1, 0));

    engine->OpenGate();
    EXPECT_TRUE(WaitUntil([&] { return destroyed.load(); })) << "the engine was not deleted after its render";
    EXPECT_TRUE(WaitUntil([&] { return cache.AbandonedCount() == 0; }));

    // In one document: page 1 stuck, the view moves to page 2.
    CachedDoc d(&cache, 2, IntSize(400, 400), DM_SINGLE_PAGE);
    d.engine->deaf = true;
    d.engine->gatePage = 1;
    d.engine->CloseGate();
    cache.EnqueueRequest(d.dm, 1, TileCoord(0, 0, 0));
    ASSERT_TRUE(d.engine->WaitStarted(1));
    d.dm->JumpToPage(2, 0, false);
    HDC hdc = CreateCompatibleDC(nullptr);
    bool drawn = WaitUntil([&] {
        cache.Paint(hdc, IntRect(0, 0, 400, 400), d.dm, 2, d.dm->PageLayoutAt(2)->screenRect, nullptr);
        return cache.Has(d.dm, 2, 0);
    });
    DeleteDC(hdc);
    EXPECT_TRUE(drawn) << "page 2 waits for the stuck page 1";
    EXPECT_TRUE(cache.Has(d.dm, 2, 0) && !cache.Has(d.dm, 1, 0));
    d.engine->OpenGate();
    EXPECT_TRUE(WaitUntil([&] { return cache.AbandonedCount() == 0; }));
}

// A page stuck past the abort at each visit is left to itself twice;
// after that it is not asked for again (it keeps its "Please wait") while
// the other page draws.
TEST(RenderCache, PageAbandonedTwiceIsNotAskedForAgain) {
    RenderCache cache;
    CachedDoc d(&cache, 2, IntSize(400, 400), DM_SINGLE_PAGE);
    d.engine->deaf = true;
    d.engine->gatePage = 1;
    d.engine->CloseGate();
    HDC hdc = CreateCompatibleDC(nullptr);
    auto paint = [&](int p) {
        return cache.Paint(hdc, IntRect(0, 0, 400, 400), d.dm, p, d.dm->PageLayoutAt(p)->screenRect, nullptr);
    };
    for (int visit = 1; visit <= 2; visit++) {
        d.dm->JumpToPage(1, 0, false);
        paint(1);
        ASSERT_TRUE(d.engine->WaitStarted(2 * visit - 1)) << "visit " << visit;
        cache.FreeBitmaps(d.dm, 2);
        d.dm->JumpToPage(2, 0, false);
        EXPECT_TRUE(WaitUntil([&] {
            paint(2);
            return cache.Has(d.dm, 2, 0);
        })) << "page 2 waits for the stuck page 1, visit "
            << visit;
        EXPECT_EQ(visit, cache.AbandonedCount());
    }
    d.dm->JumpToPage(1, 0, false);
    EXPECT_EQ(-1, paint(1));
    int refused = 0;
    EXPECT_EQ(1, cache.RequestViewRenders(d.dm, &refused));
    EXPECT_EQ(1, refused) << "a caller waiting for the view would wait for ever";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(4u, d.engine->Started().size()) << "the page given up was rendered again";
    EXPECT_FALSE(cache.IsRendering(d.dm, 1));
    EXPECT_TRUE(cache.QueuedRequests().empty());
    DeleteDC(hdc);
    d.engine->OpenGate();
    EXPECT_TRUE(WaitUntil([&] { return cache.AbandonedCount() == 0; }));
}

// A page the view moved away from is asked to stop; when the view comes
// back to it before that render has returned, the page is queued again
// rather than left to the render that will deliver nothing.
TEST(RenderCache, PageWantedAgainWhileItsRenderStopsIsQueuedAgain) {
    RenderCache cache;
    CachedDoc d(&cache, 3, IntSize(400, 400), DM_SINGLE_PAGE);
    d.engine->deaf = true;
    d.engine->gatePage = 2;
    d.engine->CloseGate();
    cache.EnqueueRequest(d.dm, 2, TileCoord(0, 0, 0));
    ASSERT_TRUE(d.engine->WaitStarted(1));
    // Page 1 is in view: the render of page 2 is asked to stop, but is
    // still inside the engine.
    cache.QueuePage(d.dm, 1);
    ASSERT_TRUE(cache.IsRendering(d.dm, 2));
    ASSERT_EQ(1, d.engine->AbortedCount() + (int)cache.QueuedRequests().size());
    d.dm->JumpToPage(2, 0, false);
    cache.QueuePage(d.dm, 2);
    EXPECT_GE(cache.TimeSinceRequest(d.dm, 2, TileCoord(0, 0, 0)), 0);
    ASSERT_EQ(2u, cache.QueuedRequests().size());
    EXPECT_EQ(2, cache.QueuedRequests().back().pageNo);
    d.engine->OpenGate();
    EXPECT_TRUE(WaitUntil([&] { return cache.Has(d.dm, 2, 0, d.dm->GetZoomReal()); }))
        << "the page waits for a render that was stopped";
    EXPECT_EQ(0, cache.AbandonedCount());
}

// A render that gives way to another thread leaves nothing queued and asks
// for a repaint: painting asks for the page again, and so does a caller
// that waits for the view without painting.
TEST(RenderCache, InterruptedRenderIsAskedForAgainByTheView) {
    RenderCache cache;
    CachedDoc d(&cache, 3, IntSize(400, 400), DM_SINGLE_PAGE);
    HDC hdc = CreateCompatibleDC(nullptr);
    auto paint = [&] {
        return cache.Paint(hdc, IntRect(0, 0, 400, 400), d.dm, 1, d.dm->PageLayoutAt(1)->screenRect, nullptr);
    };
    for (bool painting : {true, false}) {
        cache.FreeBitmaps(d.dm);
        d.engine->interruptPage = 1;
        RenderAndWait(cache, d, 1);
        EXPECT_FALSE(cache.Has(d.dm, 1, 0));
        EXPECT_EQ(-1, cache.TimeSinceRequest(d.dm, 1, TileCoord(0, 0, 0)));
        int before = d.cb.Repaints();
        int refused = -1;
        if (painting) {
            EXPECT_NE(0, paint());
        } else {
            EXPECT_EQ(1, cache.RequestViewRenders(d.dm, &refused));
            EXPECT_EQ(0, refused);
        }
        ASSERT_TRUE(d.cb.WaitRepaints(before + 1)) << (painting ? "painting" : "waiting");
        EXPECT_TRUE(cache.Has(d.dm, 1, 0));
        if (!painting) {
            EXPECT_EQ(0, cache.RequestViewRenders(d.dm, &refused));
        }
    }
    DeleteDC(hdc);
}

}  // namespace
