// The process-wide store of rendered page bitmaps and the queue of pages
// waiting to be rendered, served by one render thread.
//
// The UI thread queues pages, paints from whatever is cached (scaling a
// bitmap of another zoom or a coarser tile while the exact one renders) and
// frees bitmaps that are no longer useful. The render thread takes the
// newest request, has the engine render it outside every lock and stores
// the bitmap or hands it to the request's callback. It never touches a
// window: it asks the model's window for a repaint through the callback,
// which posts to the UI thread.
//
// Locks: requestLock (queue and current request) is always taken before
// bitmapLock (entries and their reference counts). A painter holds a
// reference to an entry while it draws, so the render thread may drop the
// entry meanwhile without freeing the bitmap under it.
//
// A render that does not end soon after it was asked to stop (a page stuck
// inside one drawing call that never looks at the abort request) is
// abandoned when someone must wait for it: its thread is left to finish on
// its own, touching nothing of the cache or the model any more, and a fresh
// render thread serves the queue. The model's engine then stays alive until
// that thread comes back (AdoptEngine).
#pragma once

#include "engines/BaseEngine.h"
#include "engines/PageBitmap.h"
#include "shell/DisplayModel.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// At level res a page is cut into 2^res x 2^res tiles; row 0 is the top.
struct TileCoord {
    uint16_t res = 0xFFFF, row = 0xFFFF, col = 0xFFFF;
    TileCoord() = default;
    TileCoord(uint16_t res, uint16_t row, uint16_t col) : res(res), row(row), col(col) {}
    bool operator==(const TileCoord&) const = default;
    bool operator<(const TileCoord& o) const {
        if (res != o.res) {
            return res < o.res;
        }
        if (row != o.row) {
            return row < o.row;
        }
        return col < o.col;
    }
    bool IsSet() const { return res != 0xFFFF; }
};

// Receives the result of a request made with a callback; owns the bitmap,
// which is null when the render failed, was aborted or dropped.
class RenderingCallback {
  public:
    virtual ~RenderingCallback() = default;
    virtual void OnRendered(PageBitmap* bmp) = 0;
};

struct CachedPageBitmap {
    DisplayModel* dm = nullptr;
    int pageNo = 0;
    int rotation = 0;
    float zoom = 0;  // INVALID_ZOOM: matches any zoom (out of date)
    TileCoord tile;
    PageBitmap* bitmap = nullptr;  // null when rendering failed
    bool outOfDate = false;
    int refs = 1;
};

struct RenderJob {
    DisplayModel* dm = nullptr;
    int pageNo = 0;
    int rotation = 0;
    float zoom = 0;
    TileCoord tile;
    DoubleRect pageRect;
    bool abort = false;
    DWORD abortTime = 0;  // when abort was set
    AbortCookie* abortCookie = nullptr;
    DWORD timestamp = 0;
    RenderingCallback* renderCb = nullptr;
};

constexpr int MAX_BITMAPS_CACHED = 64;
constexpr int kAbandonsBeforeGivingUp = 2;
constexpr int MAX_PAGE_REQUESTS = 8;

class RenderCache {
  public:
    RenderCache();
    // Stops the render thread after the render in progress (aborted);
    // queued requests with a callback get null.
    ~RenderCache();
    RenderCache(const RenderCache&) = delete;
    RenderCache& operator=(const RenderCache&) = delete;

    // The colour range rendered pages are mapped to.
    COLORREF textColor = RGB(0, 0, 0);
    COLORREF backgroundColor = RGB(0xFF, 0xFF, 0xFF);

    void QueuePage(DisplayModel* dm, int pageNo);
    void EnqueueRequest(DisplayModel* dm, int pageNo, TileCoord tile, bool clearQueueForPage = true);
    bool RenderWithCallback(DisplayModel* dm,
                            int pageNo,
                            int rotation,
                            float zoom,
                            const TileCoord* tile,
                            const DoubleRect* pageRect,
                            RenderingCallback* callback);
    void RenderThumbnail(DisplayModel* dm, float zoom, DoubleRect pageRect, RenderingCallback* callback);
    // zoom INVALID_ZOOM matches any zoom; tile null any tile.
    bool Has(DisplayModel* dm, int pageNo, int rotation, float zoom = INVALID_ZOOM, const TileCoord* tile = nullptr);
    // 0 all painted at the target level; the milliseconds a needed render
    // has been waiting; -1 nothing available and nothing queued; -2 a
    // render failed.
    int Paint(HDC hdc, IntRect bounds, DisplayModel* dm, int pageNo, IntRect pageOnScreen, bool* renderOutOfDate);
    // Removes the model's requests and waits until it is not being
    // rendered; after this the model may be destroyed. A render of it that
    // does not stop within abandonAfterMs of the abort is abandoned.
    void CancelQueued(DisplayModel* dm, int abandonAfterMs = 500);
    // Before a model's engine is deleted: true when an abandoned render
    // still runs in it. The engine then belongs to the cache, which deletes
    // it once the last such render has come back (if ever); the caller must
    // not delete it.
    bool AdoptEngine(BaseEngine* engine);
    // Asks the render in progress to stop and waits up to timeoutMs for the
    // render thread to be idle; false when a render still runs (the process
    // may then end without waiting for it).
    bool StopRendering(int timeoutMs);
    // Renders abandoned and not come back yet.
    int AbandonedCount();
    void FreeBitmaps(DisplayModel* dm, int pageNo = -1, const TileCoord* tile = nullptr);
    // After a reload: the new model shows the old bitmaps (out of date)
    // until fresh ones arrive.
    void TransferBitmapsToModel(DisplayModel* oldDm, DisplayModel* newDm);
    void Invalidate(DisplayModel* dm, int pageNo, DoubleRect rect);
    int TimeSinceRequest(DisplayModel* dm, int pageNo, TileCoord tile);
    // What painting the view does for its pages, for a caller that waits
    // for them without painting: every tile of the target level in view
    // (the whole page at level 0) that is neither cached nor queued nor
    // being rendered is asked for. A render that ends without a bitmap and
    // without a failure (aborted, or stopped because another thread needed
    // the document) leaves nothing queued; a window's next paint asks again,
    // and such a caller must ask again through this. Returns the first page
    // in view still waiting for a tile, 0 when every tile in view is cached
    // (a failed render counts); *refused gets a page in view that the cache
    // will not render (its renders were abandoned, or the model renders
    // nothing), else 0.
    int RequestViewRenders(DisplayModel* dm, int* refused);
    uint16_t ChooseTileRes(DisplayModel* dm, int pageNo);
    bool ShrinkMaxTileSize();

    IntSize MaxTileSize() const;
    bool IsRemoteSession() const { return isRemoteSession; }

    // For tests and diagnosis: the queue (oldest first), the number of
    // entries, and whether a page is being rendered now.
    std::vector<RenderJob> QueuedRequests();
    int CachedCount();
    bool IsRendering(DisplayModel* dm, int pageNo);

    struct Worker;

  private:
    void StartWorker();
    void WatchLoop();
    void RenderLoop(std::shared_ptr<Worker> w);
    // requestLock held: the current render thread is left to itself and a
    // new one takes the queue.
    void AbandonWorker();
    CachedPageBitmap* Find(DisplayModel* dm, int pageNo, int rotation, float zoom, const TileCoord* tile);
    void ReleaseCacheEntry(CachedPageBitmap* entry);
    void DropCacheEntry(int index);
    void Store(const RenderJob& req, PageBitmap* bmp);
    void RemoveQueuedRequests(DisplayModel* dm, int pageNo = -1, const TileCoord* tile = nullptr);
    void AbortCurrentRequest();
    // requestLock held: a render asked to stop abandonAfterMs ago or more
    // that has not come back out of the engine is abandoned.
    bool AbandonIfStuck(int abandonAfterMs);
    // The view asks for a page on screen while the render thread draws one
    // that is not (the user moved on): that render stops, so that the pages
    // shown come first. The other page is queued again when it is near.
    void AbortOffscreenRender(DisplayModel* dm, int pageNo);
    void AddRequest(const RenderJob& job);
    int DrawCachedTile(HDC hdc,
                       DisplayModel* dm,
                       int pageNo,
                       TileCoord tile,
                       IntRect tileOnScreen,
                       IntRect area,
                       bool renderMissing,
                       bool* needScaling,
                       bool* renderOutOfDate);

    std::vector<CachedPageBitmap*> cache;
    std::recursive_mutex bitmapLock;
    RenderJob requests[MAX_PAGE_REQUESTS];
    int requestCount = 0;
    // The render thread serving the queue, and the request it renders (in
    // the worker's own copy) while it does.
    std::shared_ptr<Worker> renderThread;
    RenderJob* curReq = nullptr;
    std::vector<std::shared_ptr<Worker>> abandoned;
    // How often each page's render was abandoned (under requestLock). A
    // page abandoned kAbandonsBeforeGivingUp times is not rendered again for
    // its model: it keeps "Please wait - rendering..." rather than leaving
    // one more stuck thread behind at each visit.
    struct AbandonedPage {
        DisplayModel* dm;
        int pageNo;
        int count;
    };
    std::vector<AbandonedPage> abandonedPages;
    bool GivenUp(DisplayModel* dm, int pageNo);
    std::recursive_mutex requestLock;
    std::condition_variable_any workAvailable;
    // Wakes the watchdog, which abandons a render stuck after an abort while
    // pages wait.
    std::condition_variable_any watchWake;
    std::thread watchdog;
    bool workFinished = false;
    IntSize maxTileSize;
    bool isRemoteSession = false;
};

// Geometry of tiles: the tile's part of the page box (page coordinates grow
// upward, rows count from the top), its rectangle in whole pixels relative
// to the page's top left at a zoom and rotation, and the page area that
// rectangle covers.
DoubleRect TileRectOnPage(DoubleRect pageBox, TileCoord tile);
IntRect TileScreenRect(DisplayModel* dm, int pageNo, int rotation, float zoom, TileCoord tile);
DoubleRect TilePageRect(DisplayModel* dm, int pageNo, int rotation, float zoom, TileCoord tile);
// The tile's screen rectangle, grown by fuzz around its centre, meets the
// viewport.
bool TileIntersectsView(DisplayModel* dm, int pageNo, TileCoord tile, float fuzz);
