// The render cache, its request queue and the render thread.

#include "shell/RenderCache.h"

#include "base/WindowUtil.h"
#include "win/metrics.h"
#include "win/thread.h"
#include "win/time.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <malloc.h>

namespace {

// For the crash handler's tests: with VPDF_TEST_CRASH_RENDER=1 the render
// thread faults on its first page, as a crash inside an engine would; with
// VPDF_TEST_CRASH_RENDER=stack it runs out of stack there, as a parser
// recursing without bound would.
volatile uintptr_t gTestFaultAddress = 0x10;
volatile int gTestRecurse = 1;
__attribute__((noinline)) int OverflowStack(int depth) {
    volatile char frame[1024];
    frame[0] = (char)depth;
    return gTestRecurse ? OverflowStack(depth + 1) + frame[0] : frame[0];
}
__attribute__((noinline)) void FaultWhenTestAsks() {
    static const int asked = [] {
        const char* v = getenv("VPDF_TEST_CRASH_RENDER");
        return !v ? 0 : strcmp(v, "1") == 0 ? 1 : strcmp(v, "stack") == 0 ? 2 : 0;
    }();
    if (asked == 1) {
        *(volatile int*)gTestFaultAddress = 1;
    } else if (asked == 2) {
        OverflowStack(0);
    }
}

// 2^-23: keeps values that are whole up to float rounding from growing a
// pixel when widened.
constexpr double kEpsilon = 1.0 / 8388608.0;

// The cookie slot is written by the engine on the render thread while the
// UI thread may read it to abort.
AbortCookie* LoadCookie(AbortCookie*& slot) {
    return std::atomic_ref<AbortCookie*>(slot).load(std::memory_order_acquire);
}

// A request with a callback (a thumbnail) has a zoom of its own: a view
// render of the same page neither replaces nor aborts it.
bool SameRequest(const RenderJob& r, DisplayModel* dm, int pageNo, TileCoord tile) {
    return !r.renderCb && r.dm == dm && r.pageNo == pageNo && r.tile == tile;
}

// A render that has not come back this long after it was asked to stop is
// stuck in a drawing call that does not look at the request: it is left to
// itself where someone would otherwise wait for it.
constexpr int kAbandonAfterMs = 500;

// Guards what a render thread shares with the cache about being abandoned.
// Never freed: an abandoned thread may come back after the cache is gone.
std::mutex& WorkerLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}

DoubleRect PageBoxOf(DisplayModel* dm, int pageNo) {
    if (dm->PageLayoutAt(pageNo)) {
        return dm->PageBox(pageNo);
    }
    return dm->GetEngine()->GetPageMediaBox(pageNo);
}

}  // namespace

DoubleRect TileRectOnPage(DoubleRect pageBox, TileCoord tile) {
    int n = 1 << tile.res;
    double dx = pageBox.dx / n, dy = pageBox.dy / n;
    return DoubleRect(pageBox.x + tile.col * dx, pageBox.y + (n - tile.row - 1) * dy, dx, dy);
}

IntRect TileScreenRect(DisplayModel* dm, int pageNo, int rotation, float zoom, TileCoord tile) {
    if (!dm || !dm->GetEngine()) {
        return IntRect();
    }
    DoubleRect box = PageBoxOf(dm, pageNo);
    if (tile.res != 0 && tile.IsSet()) {
        box = TileRectOnPage(box, tile);
    }
    DoubleRect r = dm->GetEngine()->ConvertRect(box, pageNo, zoom, rotation);
    int x0 = (int)std::floor(r.x + kEpsilon);
    int y0 = (int)std::floor(r.y + kEpsilon);
    int x1 = (int)std::ceil(r.x + r.dx - kEpsilon);
    int y1 = (int)std::ceil(r.y + r.dy - kEpsilon);
    return IntRect(x0, y0, x1 - x0, y1 - y0);
}

DoubleRect TilePageRect(DisplayModel* dm, int pageNo, int rotation, float zoom, TileCoord tile) {
    IntRect r = TileScreenRect(dm, pageNo, rotation, zoom, tile);
    return dm->GetEngine()->ConvertRect(r.ToDoubleRect(), pageNo, zoom, rotation, true);
}

bool TileIntersectsView(DisplayModel* dm, int pageNo, TileCoord tile, float fuzz) {
    const PageLayoutInfo* pi = dm ? dm->PageLayoutAt(pageNo) : nullptr;
    if (!pi || !dm->GetEngine()) {
        return false;
    }
    IntRect r = TileScreenRect(dm, pageNo, dm->GetRotation(), dm->ZoomRealOfPage(pageNo), tile);
    r.x += pi->screenRect.x;
    r.y += pi->screenRect.y;
    r.x -= (int)(r.dx * fuzz * 0.5f);
    r.dx = (int)(r.dx * (fuzz + 1));
    r.y -= (int)(r.dy * fuzz * 0.5f);
    r.dy = (int)(r.dy * (fuzz + 1));
    IntRect view(0, 0, dm->GetViewPort().dx, dm->GetViewPort().dy);
    return !IntRect::Intersect(r, view).IsEmpty();
}

// One render thread. While it serves the queue, curReq points to its copy
// of the request it renders.
struct RenderCache::Worker {
    RenderJob job;
    std::thread thread;
    // Under WorkerLock: the engine the thread is inside now (null between
    // renders), whether it was abandoned, whether it came back after that,
    // and the engine it keeps alive for its owner (AdoptEngine).
    BaseEngine* engine = nullptr;
    bool abandoned = false;
    bool ended = false;
    std::shared_ptr<BaseEngine> keepEngine;
    // Under requestLock: the engine has returned the current request
    // without a bitmap to store (it was stopped, or gave way to another
    // thread). It stays curReq until the thread is done with it (the model
    // must not go meanwhile), but it is no longer on its way: a paint,
    // finding no bitmap, asks for the page again.
    bool returned = false;
};

// requestLock held: the render in progress (current, rendered by the
// worker) will deliver its request: not asked to stop, not returned from
// the engine yet.
static bool OnItsWay(const RenderJob* current, const RenderCache::Worker* worker) {
    return current && !current->abort && !(worker && current == &worker->job && worker->returned);
}

RenderCache::RenderCache() {
    // Page bitmaps are megabytes each and are made and dropped at every
    // scroll. Left to itself the allocator maps and unmaps each one (or
    // trims the heap under it), and every render then pays for faulting
    // fresh pages in; kept on the heap, a dropped bitmap's memory serves the
    // next one. The cache's limits bound what stays reserved.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    maxTileSize = IntSize(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    isRemoteSession = GetSystemMetrics(SM_REMOTESESSION) != 0;
    std::lock_guard<std::recursive_mutex> lock(requestLock);
    StartWorker();
    watchdog = std::thread([this] { WatchLoop(); });
}

void RenderCache::WatchLoop() {
    // Pages wait in the queue while the render thread is stuck in a page
    // that was asked to stop (the view moved on): that render is left to
    // itself and a fresh thread draws them.
    std::unique_lock<std::recursive_mutex> lock(requestLock);
    while (!workFinished) {
        if (curReq && curReq->abort && requestCount > 0) {
            int age = (int)(GetTickCount() - curReq->abortTime);
            if (age >= kAbandonAfterMs) {
                AbandonWorker();
                if (curReq) {
                    // Between two calls into the engine: asked again soon.
                    watchWake.wait_for(lock, std::chrono::milliseconds(50));
                }
                continue;
            }
            watchWake.wait_for(lock, std::chrono::milliseconds(kAbandonAfterMs - age));
        } else {
            watchWake.wait(lock);
        }
    }
}

void RenderCache::StartWorker() {
    // requestLock held.
    renderThread = std::make_shared<Worker>();
    renderThread->thread = std::thread([this, w = renderThread] { RenderLoop(w); });
}

void RenderCache::AbandonWorker() {
    // requestLock held.
    std::shared_ptr<Worker> old = renderThread;
    {
        std::lock_guard<std::mutex> guard(WorkerLock());
        if (!old || !old->engine) {
            // Between renders: it comes back to the queue by itself.
            return;
        }
        old->abandoned = true;
    }
    if (curReq == &old->job) {
        bool counted = false;
        for (AbandonedPage& p : abandonedPages) {
            if (p.dm == old->job.dm && p.pageNo == old->job.pageNo) {
                p.count++;
                counted = true;
            }
        }
        if (!counted) {
            abandonedPages.push_back({old->job.dm, old->job.pageNo, 1});
        }
        if (RenderingCallback* cb = old->job.renderCb) {
            old->job.renderCb = nullptr;
            cb->OnRendered(nullptr);
        }
        curReq = nullptr;
    }
    old->thread.detach();
    abandoned.push_back(old);
    StartWorker();
}

bool RenderCache::GivenUp(DisplayModel* dm, int pageNo) {
    // requestLock held.
    for (const AbandonedPage& p : abandonedPages) {
        if (p.dm == dm && p.pageNo == pageNo) {
            return p.count >= kAbandonsBeforeGivingUp;
        }
    }
    return false;
}

bool RenderCache::AbandonIfStuck(int abandonAfterMs) {
    // requestLock held.
    if (!curReq || !curReq->abort || (int)(GetTickCount() - curReq->abortTime) < abandonAfterMs) {
        return false;
    }
    AbandonWorker();
    return curReq == nullptr;
}

bool RenderCache::AdoptEngine(BaseEngine* engine) {
    if (!engine) {
        return false;
    }
    // Dropped after WorkerLock is let go; the workers hold their own copies.
    std::shared_ptr<BaseEngine> holder;
    std::lock_guard<std::recursive_mutex> lock(requestLock);
    std::lock_guard<std::mutex> guard(WorkerLock());
    bool adopted = false;
    for (size_t i = 0; i < abandoned.size();) {
        Worker* w = abandoned[i].get();
        if (w->ended) {
            abandoned.erase(abandoned.begin() + i);
            continue;
        }
        if (w->engine == engine) {
            if (!holder) {
                holder.reset(engine);
            }
            w->keepEngine = holder;
            adopted = true;
        }
        i++;
    }
    return adopted;
}

int RenderCache::AbandonedCount() {
    std::lock_guard<std::recursive_mutex> lock(requestLock);
    std::lock_guard<std::mutex> guard(WorkerLock());
    int n = 0;
    for (const auto& w : abandoned) {
        n += w->ended ? 0 : 1;
    }
    return n;
}

bool RenderCache::StopRendering(int timeoutMs) {
    DWORD start = GetTickCount();
    for (;;) {
        {
            std::lock_guard<std::recursive_mutex> lock(requestLock);
            for (int i = 0; i < requestCount; i++) {
                if (requests[i].renderCb) {
                    requests[i].renderCb->OnRendered(nullptr);
                }
            }
            requestCount = 0;
            if (!curReq) {
                return true;
            }
            AbortCurrentRequest();
        }
        if ((int)(GetTickCount() - start) >= timeoutMs) {
            return false;
        }
        Sleep(10);
    }
}

RenderCache::~RenderCache() {
    {
        std::lock_guard<std::recursive_mutex> lock(requestLock);
        workFinished = true;
        AbortCurrentRequest();
        workAvailable.notify_all();
        watchWake.notify_all();
    }
    // An abandoned render may never come back; the current one stops.
    watchdog.join();
    renderThread->thread.join();
    std::lock_guard<std::recursive_mutex> lock(requestLock);
    for (int i = 0; i < requestCount; i++) {
        if (requests[i].renderCb) {
            requests[i].renderCb->OnRendered(nullptr);
        }
    }
    requestCount = 0;
    std::lock_guard<std::recursive_mutex> lock2(bitmapLock);
    for (CachedPageBitmap* e : cache) {
        delete e->bitmap;
        delete e;
    }
    cache.clear();
}

IntSize RenderCache::MaxTileSize() const {
    return maxTileSize;
}

uint16_t RenderCache::ChooseTileRes(DisplayModel* dm, int pageNo) {
    if (!dm || !dm->GetEngine() || !dm->PageLayoutAt(pageNo)) {
        return 0;
    }
    DoubleRect box = PageBoxOf(dm, pageNo);
    DoubleRect px = dm->GetEngine()->ConvertRect(box, pageNo, dm->GetZoomReal(), dm->GetRotation());
    IntSize tileSize = MaxTileSize();
    float f = std::sqrt((float)(px.dy / (tileSize.dy + 1)) * (float)(px.dx / (tileSize.dx + 1)));
    float zv = dm->GetZoomVirtual();
    IntRect vp = dm->GetViewPort();
    bool keep = zv != ZOOM_FIT_PAGE && zv != ZOOM_FIT_WIDTH && vp.dx < px.dx && vp.dy <= px.dy &&
                dm->GetEngine()->BenefitsFromClipping(pageNo);
    if (!keep) {
        f /= 2;
    }
    if (f <= 1.5f) {
        return 0;
    }
    int res = (int)std::ceil(std::log(f) / std::log(2.0f));
    return (uint16_t)std::min(res, 30);
}

void RenderCache::QueuePage(DisplayModel* dm, int pageNo) {
    uint16_t res = ChooseTileRes(dm, pageNo);
    if (res > 1) {
        // Painting asks for the tiles it needs.
        return;
    }
    EnqueueRequest(dm, pageNo, TileCoord(res, 0, 0), true);
    if (res == 1) {
        std::lock_guard<std::recursive_mutex> lock(requestLock);
        if (requestCount < MAX_PAGE_REQUESTS) {
            EnqueueRequest(dm, pageNo, TileCoord(1, 0, 1), false);
        }
    }
}

void RenderCache::AbortCurrentRequest() {
    std::lock_guard<std::recursive_mutex> lock(requestLock);
    if (!curReq) {
        return;
    }
    if (AbortCookie* cookie = LoadCookie(curReq->abortCookie)) {
        cookie->RequestAbort();
    }
    if (!curReq->abort) {
        curReq->abortTime = GetTickCount();
    }
    curReq->abort = true;
    watchWake.notify_all();
}

void RenderCache::AddRequest(const RenderJob& job) {
    // requestLock held.
    if (requestCount == MAX_PAGE_REQUESTS) {
        // The oldest request for a view goes: a thumbnail waits for those,
        // and they would push it out each time many pages are on screen.
        int drop = 0;
        for (int i = 0; i < requestCount; i++) {
            if (!requests[i].renderCb) {
                drop = i;
                break;
            }
        }
        if (requests[drop].renderCb) {
            requests[drop].renderCb->OnRendered(nullptr);
        }
        std::move(requests + drop + 1, requests + requestCount, requests + drop);
        requestCount--;
    }
    requests[requestCount++] = job;
    workAvailable.notify_one();
    watchWake.notify_all();
}

void RenderCache::EnqueueRequest(DisplayModel* dm, int pageNo, TileCoord tile, bool clearQueueForPage) {
    std::lock_guard<std::recursive_mutex> lock(requestLock);
    if (!dm || dm->DontRender() || GivenUp(dm, pageNo)) {
        return;
    }
    AbortOffscreenRender(dm, pageNo);
    // A render for a callback (the start page's thumbnail) is background
    // work: a page on screen that is about to wait for the render thread
    // goes first. The thumbnail stops and waits in the queue again, its
    // callback passing to the queued copy so that it is called once.
    auto thumbnailStepsAside = [this, dm, pageNo] {
        if (!curReq || !curReq->renderCb || curReq->abort || !dm->IsPageVisible(pageNo)) {
            return;
        }
        RenderJob again = *curReq;
        again.abort = false;
        again.abortCookie = nullptr;
        curReq->renderCb = nullptr;
        AbortCurrentRequest();
        AddRequest(again);
    };
    int rotation = NormalizeRotation(dm->GetRotation());
    float zoom = dm->ZoomRealOfPage(pageNo);
    // A render of the page that was asked to stop (the view had moved away
    // from it) delivers nothing: the page, wanted again, is queued anew.
    if (OnItsWay(curReq, renderThread.get()) && SameRequest(*curReq, dm, pageNo, tile)) {
        if (curReq->zoom == zoom && curReq->rotation == rotation) {
            return;
        }
        AbortCurrentRequest();
    }
    if (clearQueueForPage) {
        RemoveQueuedRequests(dm, pageNo, &tile);
    }
    for (int i = 0; i < requestCount; i++) {
        RenderJob& r = requests[i];
        if (!SameRequest(r, dm, pageNo, tile)) {
            continue;
        }
        if (r.zoom != zoom || r.rotation != rotation) {
            r.zoom = zoom;
            r.rotation = rotation;
            r.pageRect = TilePageRect(dm, pageNo, rotation, zoom, tile);
        } else {
            std::swap(r, requests[requestCount - 1]);
        }
        thumbnailStepsAside();
        return;
    }
    if (Has(dm, pageNo, rotation, zoom, &tile)) {
        return;
    }
    if (dm->DontRender()) {
        return;
    }
    thumbnailStepsAside();
    RenderJob job;
    job.dm = dm;
    job.pageNo = pageNo;
    job.rotation = rotation;
    job.zoom = zoom;
    job.tile = tile;
    job.pageRect = TilePageRect(dm, pageNo, rotation, zoom, tile);
    job.timestamp = GetTickCount();
    AddRequest(job);
}

void RenderCache::AbortOffscreenRender(DisplayModel* dm, int pageNo) {
    // requestLock held.
    if (curReq && !curReq->renderCb && curReq->dm == dm && curReq->pageNo != pageNo && !curReq->abort &&
        dm->IsPageVisible(pageNo) && !dm->IsPageVisible(curReq->pageNo)) {
        AbortCurrentRequest();
    }
}

bool RenderCache::RenderWithCallback(DisplayModel* dm,
                                     int pageNo,
                                     int rotation,
                                     float zoom,
                                     const TileCoord* tile,
                                     const DoubleRect* pageRect,
                                     RenderingCallback* callback) {
    std::lock_guard<std::recursive_mutex> lock(requestLock);
    if (!dm || dm->DontRender() || (!tile && !(pageRect && callback))) {
        return false;
    }
    RenderJob job;
    job.dm = dm;
    job.pageNo = pageNo;
    job.rotation = NormalizeRotation(rotation);
    job.zoom = zoom;
    if (tile) {
        job.tile = *tile;
        job.pageRect = TilePageRect(dm, pageNo, job.rotation, zoom, *tile);
    } else {
        job.pageRect = *pageRect;
    }
    job.timestamp = GetTickCount();
    job.renderCb = callback;
    AddRequest(job);
    return true;
}

void RenderCache::RenderThumbnail(DisplayModel* dm, float zoom, DoubleRect pageRect, RenderingCallback* callback) {
    if (!RenderWithCallback(dm, 1, 0, zoom, nullptr, &pageRect, callback) && callback) {
        callback->OnRendered(nullptr);
    }
}

void RenderCache::RemoveQueuedRequests(DisplayModel* dm, int pageNo, const TileCoord* tile) {
    std::lock_guard<std::recursive_mutex> lock(requestLock);
    int kept = 0;
    for (int i = 0; i < requestCount; i++) {
        RenderJob& r = requests[i];
        // Clearing one page's view requests leaves its thumbnail request;
        // clearing the whole model ends it with null.
        bool remove = r.dm == dm && (pageNo == -1 || (r.pageNo == pageNo && !r.renderCb));
        if (remove && tile && r.tile.res == tile->res) {
            remove = !TileIntersectsView(dm, r.pageNo, r.tile, 0.5f);
        }
        if (remove) {
            if (r.renderCb) {
                r.renderCb->OnRendered(nullptr);
            }
            continue;
        }
        if (kept != i) {
            requests[kept] = r;
        }
        kept++;
    }
    requestCount = kept;
}

void RenderCache::CancelQueued(DisplayModel* dm, int abandonAfterMs) {
    if (!dm) {
        return;
    }
    RemoveQueuedRequests(dm);
    for (;;) {
        {
            std::lock_guard<std::recursive_mutex> lock(requestLock);
            if (!curReq || curReq->dm != dm) {
                break;
            }
            AbortCurrentRequest();
            if (AbandonIfStuck(abandonAfterMs)) {
                break;
            }
        }
        Sleep(10);
    }
    RemoveQueuedRequests(dm);
    // The model may go now; another may come at its address.
    std::lock_guard<std::recursive_mutex> lock(requestLock);
    abandonedPages.erase(std::remove_if(abandonedPages.begin(), abandonedPages.end(),
                                        [dm](const AbandonedPage& p) { return p.dm == dm; }),
                         abandonedPages.end());
}

int RenderCache::TimeSinceRequest(DisplayModel* dm, int pageNo, TileCoord tile) {
    std::lock_guard<std::recursive_mutex> lock(requestLock);
    const RenderJob* found = nullptr;
    if (OnItsWay(curReq, renderThread.get()) && SameRequest(*curReq, dm, pageNo, tile)) {
        found = curReq;
    }
    for (int i = 0; !found && i < requestCount; i++) {
        if (SameRequest(requests[i], dm, pageNo, tile)) {
            found = &requests[i];
        }
    }
    if (!found) {
        return -1;
    }
    return (int)(GetTickCount() - found->timestamp);
}

int RenderCache::RequestViewRenders(DisplayModel* dm, int* refused) {
    *refused = 0;
    if (!dm || !dm->GetEngine()) {
        return 0;
    }
    int waiting = 0;
    int rotation = dm->GetRotation();
    for (int p = 1; p <= dm->PageCount(); p++) {
        if (!dm->IsPageVisible(p)) {
            continue;
        }
        float zoom = dm->ZoomRealOfPage(p);
        uint16_t target = ChooseTileRes(dm, p);
        // Down from the whole page to the target level through the tiles
        // in view only, as painting walks them.
        std::vector<TileCoord> walk{TileCoord(0, 0, 0)};
        while (!walk.empty()) {
            TileCoord tile = walk.back();
            walk.pop_back();
            if (tile.res > 0 && !TileIntersectsView(dm, p, tile, 0)) {
                continue;
            }
            if (tile.res < target) {
                uint16_t r = tile.res + 1, row = tile.row * 2, col = tile.col * 2;
                walk.insert(walk.end(), {TileCoord(r, row, col), TileCoord(r, row, col + 1), TileCoord(r, row + 1, col),
                                         TileCoord(r, row + 1, col + 1)});
                continue;
            }
            if (Has(dm, p, rotation, zoom, &tile)) {
                continue;
            }
            if (!waiting) {
                waiting = p;
            }
            std::lock_guard<std::recursive_mutex> lock(requestLock);
            if (dm->DontRender() || GivenUp(dm, p)) {
                if (!*refused) {
                    *refused = p;
                }
                continue;
            }
            if (TimeSinceRequest(dm, p, tile) == -1) {
                EnqueueRequest(dm, p, tile, requestCount < MAX_PAGE_REQUESTS);
            }
        }
    }
    return waiting;
}

CachedPageBitmap* RenderCache::Find(DisplayModel* dm, int pageNo, int rotation, float zoom, const TileCoord* tile) {
    std::lock_guard<std::recursive_mutex> lock(bitmapLock);
    rotation = NormalizeRotation(rotation);
    for (CachedPageBitmap* e : cache) {
        if (e->dm == dm && e->pageNo == pageNo && e->rotation == rotation &&
            (zoom == INVALID_ZOOM || e->zoom == zoom) && (!tile || e->tile == *tile)) {
            e->refs++;
            return e;
        }
    }
    return nullptr;
}

void RenderCache::ReleaseCacheEntry(CachedPageBitmap* entry) {
    std::lock_guard<std::recursive_mutex> lock(bitmapLock);
    if (--entry->refs == 0) {
        delete entry->bitmap;
        delete entry;
    }
}

void RenderCache::DropCacheEntry(int index) {
    std::lock_guard<std::recursive_mutex> lock(bitmapLock);
    CachedPageBitmap* e = cache[index];
    cache.erase(cache.begin() + index);
    ReleaseCacheEntry(e);
}

bool RenderCache::Has(DisplayModel* dm, int pageNo, int rotation, float zoom, const TileCoord* tile) {
    CachedPageBitmap* e = Find(dm, pageNo, rotation, zoom, tile);
    if (!e) {
        return false;
    }
    ReleaseCacheEntry(e);
    return true;
}

void RenderCache::Store(const RenderJob& req, PageBitmap* bmp) {
    std::lock_guard<std::recursive_mutex> lock(bitmapLock);
    for (int i = (int)cache.size() - 1; i >= 0; i--) {
        const CachedPageBitmap* e = cache[i];
        if (e->dm == req.dm && e->pageNo == req.pageNo && e->tile == req.tile) {
            DropCacheEntry(i);
        }
    }
    if ((int)cache.size() >= MAX_BITMAPS_CACHED) {
        // Prefer pages of the same document far from the view.
        for (int i = 0; i < (int)cache.size(); i++) {
            if (cache[i]->dm == req.dm && !req.dm->PageInOrNearView(cache[i]->pageNo)) {
                DropCacheEntry(i);
                break;
            }
        }
    }
    if ((int)cache.size() >= MAX_BITMAPS_CACHED) {
        DropCacheEntry(0);
    }
    CachedPageBitmap* e = new CachedPageBitmap;
    e->dm = req.dm;
    e->pageNo = req.pageNo;
    e->rotation = req.rotation;
    e->zoom = req.zoom;
    e->tile = req.tile;
    e->bitmap = bmp;
    cache.push_back(e);
}

void RenderCache::FreeBitmaps(DisplayModel* dm, int pageNo, const TileCoord* tile) {
    std::lock_guard<std::recursive_mutex> lock(bitmapLock);
    for (int i = (int)cache.size() - 1; i >= 0; i--) {
        CachedPageBitmap* e = cache[i];
        bool drop = false;
        if (!dm) {
            drop = !e->dm->PageInOrNearView(e->pageNo) ||
                   (e->tile.res > 1 && e->tile.IsSet() && !TileIntersectsView(e->dm, e->pageNo, e->tile, 2.0f));
        } else if (e->dm != dm) {
            drop = false;
        } else if (pageNo == -1) {
            drop = true;
        } else if (e->pageNo == pageNo) {
            if (!tile) {
                drop = true;
            } else {
                drop = e->tile == *tile;
                if (tile->row == 0xFFFF) {
                    // Level-wide: the page's bitmaps of every other level,
                    // and a stale whole-page bitmap.
                    drop = drop || (e->tile.res != tile->res && e->tile.res != 0) || (e->tile.res == 0 && e->outOfDate);
                }
            }
        }
        if (drop) {
            DropCacheEntry(i);
        }
    }
}

void RenderCache::TransferBitmapsToModel(DisplayModel* oldDm, DisplayModel* newDm) {
    std::lock_guard<std::recursive_mutex> lock(bitmapLock);
    for (CachedPageBitmap* e : cache) {
        if (e->dm != oldDm) {
            continue;
        }
        if (oldDm->IsPageVisible(e->pageNo)) {
            e->dm = newDm;
        }
        e->zoom = INVALID_ZOOM;
        e->outOfDate = true;
    }
}

void RenderCache::Invalidate(DisplayModel* dm, int pageNo, DoubleRect rect) {
    {
        std::lock_guard<std::recursive_mutex> lock(requestLock);
        RemoveQueuedRequests(dm, pageNo);
        if (curReq && curReq->dm == dm && curReq->pageNo == pageNo) {
            AbortCurrentRequest();
        }
    }
    std::lock_guard<std::recursive_mutex> lock(bitmapLock);
    for (CachedPageBitmap* e : cache) {
        if (e->dm != dm || e->pageNo != pageNo) {
            continue;
        }
        DoubleRect box = PageBoxOf(dm, pageNo);
        DoubleRect area = e->tile.IsSet() && e->tile.res > 0 ? TileRectOnPage(box, e->tile) : box;
        if (!DoubleRect::Intersect(area, rect).IsEmpty()) {
            e->zoom = INVALID_ZOOM;
            e->outOfDate = true;
        }
    }
}

bool RenderCache::ShrinkMaxTileSize() {
    std::lock_guard<std::recursive_mutex> lock(requestLock);
    if (maxTileSize.dx < 200 || maxTileSize.dy < 200) {
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock2(bitmapLock);
    if (maxTileSize.dx > maxTileSize.dy) {
        maxTileSize.dx /= 2;
    } else {
        maxTileSize.dy /= 2;
    }
    while (!cache.empty()) {
        DropCacheEntry(0);
    }
    for (int i = 0; i < requestCount; i++) {
        if (requests[i].renderCb) {
            requests[i].renderCb->OnRendered(nullptr);
        }
    }
    requestCount = 0;
    AbortCurrentRequest();
    return true;
}

void RenderCache::RenderLoop(std::shared_ptr<Worker> w) {
    // The callback of the request being rendered passes to the render thread
    // once the result is there: from then on the request can no longer step
    // aside for a view (its callback is gone once called). Null when it has
    // stepped aside: its queued copy has the callback.
    auto takeCallback = [this, &w] {
        std::lock_guard<std::recursive_mutex> lock(requestLock);
        RenderingCallback* cb = w->job.renderCb;
        w->job.renderCb = nullptr;
        return cb;
    };
    // Around each call into the engine: false when the thread was abandoned
    // meanwhile. It then touches nothing of the cache or the model again,
    // and lets go of an engine it kept alive.
    auto enterEngine = [&w](BaseEngine* engine) {
        std::lock_guard<std::mutex> guard(WorkerLock());
        w->engine = engine;
    };
    auto leaveEngine = [&w]() {
        std::shared_ptr<BaseEngine> kept;
        std::lock_guard<std::mutex> guard(WorkerLock());
        w->engine = nullptr;
        if (!w->abandoned) {
            return true;
        }
        w->ended = true;
        kept = std::move(w->keepEngine);
        return false;
    };
    for (;;) {
        RenderJob req;
        {
            std::unique_lock<std::recursive_mutex> lock(requestLock);
            if (curReq == &w->job) {
                curReq = nullptr;
            }
            delete w->job.abortCookie;
            w->job.abortCookie = nullptr;
            workAvailable.wait(lock, [this] { return requestCount > 0 || workFinished; });
            if (workFinished) {
                return;
            }
            // Newest first, but a render for a callback (a thumbnail for the
            // start page) only when no page for a view waits: a document
            // opened on a slow first page shows it before its thumbnail
            // is made.
            int next = requestCount - 1;
            for (int i = requestCount - 1; i >= 0; i--) {
                if (!requests[i].renderCb) {
                    next = i;
                    break;
                }
            }
            req = requests[next];
            std::move(requests + next + 1, requests + requestCount, requests + next);
            requestCount--;
            w->job = req;
            w->returned = false;
            curReq = &w->job;
        }
        DisplayModel* dm = req.dm;
        if (!req.renderCb && !dm->PageInOrNearView(req.pageNo)) {
            continue;
        }
        if (dm->DontRender()) {
            if (RenderingCallback* cb = takeCallback()) {
                cb->OnRendered(nullptr);
            }
            continue;
        }
        FaultWhenTestAsks();
        BaseEngine* engine = dm->GetEngine();
        enterEngine(engine);
        PageBitmap* bmp = engine->RenderPageBitmap(req.pageNo, req.zoom, req.rotation, &req.pageRect,
                                                   RenderPurpose::View, &w->job.abortCookie);
        if (!leaveEngine()) {
            delete bmp;
            delete w->job.abortCookie;
            return;
        }
        bool aborted, yielded = false;
        {
            std::lock_guard<std::recursive_mutex> lock(requestLock);
            aborted = w->job.abort;
            req.renderCb = takeCallback();
            // The engine stops a drawing by itself when another thread needs
            // the document meanwhile: the page is asked for again.
            if (!aborted && !bmp) {
                AbortCookie* cookie = LoadCookie(w->job.abortCookie);
                yielded = cookie && cookie->WasAborted();
            }
            // A render that will store a bitmap is still on its way until it
            // is stored: a paint meanwhile must not render the page twice.
            w->returned = aborted || yielded || !bmp;
        }
        if (aborted || yielded) {
            delete bmp;
            if (yielded && req.renderCb) {
                std::lock_guard<std::recursive_mutex> lock(requestLock);
                RenderJob again = req;
                again.abort = false;
                again.abortCookie = nullptr;
                AddRequest(again);
            } else if (req.renderCb) {
                req.renderCb->OnRendered(nullptr);
            } else if (DisplayModelCallback* cb = yielded ? dm->GetCallback() : nullptr) {
                cb->RequestRepaint();
            }
            continue;
        }
        bool drawn = bmp != nullptr;
        if (req.renderCb) {
            req.renderCb->OnRendered(bmp);
        } else {
            if (bmp && !engine->HoldsOnlyImages()) {
                MapBitmapColorRange(textColor, backgroundColor, bmp->hbmp);
            }
            Store(req, bmp);
            {
                // Stored: a bitmap freed from now on is asked for anew.
                std::lock_guard<std::recursive_mutex> lock(requestLock);
                w->returned = true;
            }
            if (DisplayModelCallback* cb = dm->GetCallback()) {
                cb->RequestRepaint();
            }
        }
        // Selection and hit tests then find the page's text ready. Read
        // after the page is shown: the page is what the user waits for. A
        // page whose text another thread reads (a search) is left to it:
        // the next page to draw must not wait for that.
        if (drawn && dm->textStore && !dm->textStore->HasPageText(req.pageNo)) {
            dm->textStore->PrefetchPageText(req.pageNo);
        }
    }
}

int RenderCache::DrawCachedTile(HDC hdc,
                                DisplayModel* dm,
                                int pageNo,
                                TileCoord tile,
                                IntRect tileOnScreen,
                                IntRect area,
                                bool renderMissing,
                                bool* needScaling,
                                bool* renderOutOfDate) {
    int rotation = dm->GetRotation();
    float zoom = dm->ZoomRealOfPage(pageNo);
    CachedPageBitmap* entry = Find(dm, pageNo, rotation, zoom, &tile);
    bool exact = entry != nullptr;
    if (!entry && !isRemoteSession && renderMissing) {
        // A substitute of another zoom, scaled, until the exact one renders.
        *needScaling = true;
        entry = Find(dm, pageNo, rotation, INVALID_ZOOM, &tile);
    }
    int delay = TimeSinceRequest(dm, pageNo, tile);
    if (!exact && renderMissing && delay == -1) {
        bool full;
        {
            std::lock_guard<std::recursive_mutex> lock(requestLock);
            full = requestCount >= MAX_PAGE_REQUESTS;
        }
        EnqueueRequest(dm, pageNo, tile, !full);
    }
    if (entry && entry->bitmap && entry->bitmap->hbmp) {
        PageBitmap* bmp = entry->bitmap;
        HDC memDC = CreateCompatibleDC(hdc);
        HGDIOBJ old = SelectObject(memDC, bmp->hbmp);
        int xSrc = area.x - tileOnScreen.x, ySrc = area.y - tileOnScreen.y;
        float factor = std::min((float)bmp->width / tileOnScreen.dx, (float)bmp->height / tileOnScreen.dy);
        if (factor == 1.0f) {
            BitBlt(hdc, area.x, area.y, area.dx, area.dy, memDC, xSrc, ySrc, SRCCOPY);
        } else {
            StretchBlt(hdc, area.x, area.y, area.dx, area.dy, memDC, (int)(xSrc * factor), (int)(ySrc * factor),
                       (int)(area.dx * factor), (int)(area.dy * factor), SRCCOPY);
        }
        SelectObject(memDC, old);
        DeleteDC(memDC);
        if (entry->outOfDate && renderOutOfDate) {
            *renderOutOfDate = true;
        }
        ReleaseCacheEntry(entry);
        return 0;
    }
    if (entry) {
        bool noBitmap = !entry->bitmap;
        ReleaseCacheEntry(entry);
        if (noBitmap) {
            return -2;
        }
        // The bitmap object exists without its pixels: out of memory.
        if (ShrinkMaxTileSize()) {
            return delay;
        }
        return -2;
    }
    return delay == 0 ? 1 : delay;
}

int RenderCache::Paint(HDC hdc,
                       IntRect bounds,
                       DisplayModel* dm,
                       int pageNo,
                       IntRect pageOnScreen,
                       bool* renderOutOfDate) {
    if (!dm || !dm->PageLayoutAt(pageNo)) {
        return -1;
    }
    int rotation = dm->GetRotation();
    float zoom = dm->ZoomRealOfPage(pageNo);
    uint16_t target = ChooseTileRes(dm, pageNo);
    uint16_t maxRes = target;
    {
        std::lock_guard<std::recursive_mutex> lock(bitmapLock);
        for (CachedPageBitmap* e : cache) {
            if (e->dm == dm && e->pageNo == pageNo && e->rotation == rotation && e->tile.IsSet()) {
                maxRes = std::max(maxRes, e->tile.res);
            }
        }
    }
    bool needScaling = false;
    // Unset until a target-level tile reports; the smallest report wins
    // (failures and "nothing queued" are negative).
    int result = INT_MAX;
    std::vector<TileCoord> queue{TileCoord(0, 0, 0)};
    while (!queue.empty()) {
        TileCoord tile = queue.front();
        queue.erase(queue.begin());
        IntRect onScreen = TileScreenRect(dm, pageNo, rotation, zoom, tile);
        onScreen.x += pageOnScreen.x;
        onScreen.y += pageOnScreen.y;
        if (onScreen.IsEmpty()) {
            if (result == INT_MAX) {
                result = -2;
            }
            continue;
        }
        IntRect area = IntRect::Intersect(IntRect::Intersect(onScreen, pageOnScreen), bounds);
        if (area.IsEmpty()) {
            continue;
        }
        bool isTarget = tile.res == target;
        int delay = DrawCachedTile(hdc, dm, pageNo, tile, onScreen, area, isTarget, &needScaling, renderOutOfDate);
        if ((!isTarget || delay != 0) && tile.res < maxRes) {
            uint16_t r = tile.res + 1, row = tile.row * 2, col = tile.col * 2;
            queue.push_back(TileCoord(r, row, col));
            queue.push_back(TileCoord(r, row, col + 1));
            queue.push_back(TileCoord(r, row + 1, col));
            queue.push_back(TileCoord(r, row + 1, col + 1));
        }
        if (isTarget && delay != 0) {
            needScaling = true;
        }
        // Only the tiles at the target level tell whether the page is done:
        // a coarser or finer tile is drawn when cached and never requested,
        // so its "nothing queued" says nothing about the page.
        if (isTarget) {
            result = std::min(result, delay);
        }
        if (tile.res != 0 && !queue.empty() && queue.front().res > tile.res) {
            std::sort(queue.begin(), queue.end());
        }
    }
    if (!needScaling) {
        if (renderOutOfDate) {
            *renderOutOfDate = false;
        }
        TileCoord levelWide(target, 0xFFFF, 0xFFFF);
        FreeBitmaps(dm, pageNo, &levelWide);
    }
    FreeBitmaps(nullptr);
    return result == INT_MAX ? 0 : result;
}

std::vector<RenderJob> RenderCache::QueuedRequests() {
    std::lock_guard<std::recursive_mutex> lock(requestLock);
    return std::vector<RenderJob>(requests, requests + requestCount);
}

int RenderCache::CachedCount() {
    std::lock_guard<std::recursive_mutex> lock(bitmapLock);
    return (int)cache.size();
}

bool RenderCache::IsRendering(DisplayModel* dm, int pageNo) {
    std::lock_guard<std::recursive_mutex> lock(requestLock);
    return curReq && curReq->dm == dm && curReq->pageNo == pageNo;
}
