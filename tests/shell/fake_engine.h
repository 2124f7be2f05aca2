// A document engine for the display model and render cache tests: pages of
// given sizes, the page transform of a PDF engine (zoom, then rotation about
// the page's top left), renders that are logged and can be held at a gate
// until the test opens it or the render is aborted. Thread-safe.
#pragma once

#include "engines/BaseEngine.h"
#include "engines/PageBitmap.h"
#include "shell/DisplayModel.h"
#include "shell/RenderCache.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <vector>

struct RenderCall {
    int pageNo;
    float zoom;
    int rotation;
};

class FakeEngine : public BaseEngine {
  public:
    explicit FakeEngine(std::vector<DoubleRect> mediaBoxes, std::vector<DoubleRect> contentBoxes = {})
        : media(std::move(mediaBoxes)), content(std::move(contentBoxes)) {}
    // n pages of dx x dy.
    FakeEngine(int n, double dx, double dy) : media(n, DoubleRect(0, 0, dx, dy)) {}
    ~FakeEngine() override {
        if (destroyed) {
            destroyed->store(true);
        }
    }

    // Set when the engine is deleted.
    std::atomic<bool>* destroyed = nullptr;
    // Renders held at the gate do not hear aborts: a drawing call that never
    // looks at the request.
    std::atomic<bool> deaf{false};
    // When set, only renders of this page wait at the gate.
    std::atomic<int> gatePage{0};
    // When set, the next render of this page ends without a bitmap, its
    // cookie stopped: as a drawing that gives way to another thread needing
    // the document.
    std::atomic<int> interruptPage{0};
    int preferredLayout = 0;
    bool onlyImages = false;
    float nativeDpi = 96.0f;

    // --- render control ---
    void CloseGate() {
        std::lock_guard<std::mutex> l(mu);
        gateOpen = false;
    }
    void OpenGate() {
        std::lock_guard<std::mutex> l(mu);
        gateOpen = true;
        cv.notify_all();
    }
    // Waits until n renders have started; false after 10 s.
    bool WaitStarted(int n) {
        std::unique_lock<std::mutex> l(mu);
        return cv.wait_for(l, std::chrono::seconds(10), [&] { return (int)started.size() >= n; });
    }
    std::vector<RenderCall> Started() {
        std::lock_guard<std::mutex> l(mu);
        return started;
    }
    int AbortedCount() const { return aborted.load(); }
    // The pages whose size or transform was asked for: what a PDF engine
    // would have to resolve.
    std::set<int> PagesTouched() {
        std::lock_guard<std::mutex> l(mu);
        return touched;
    }

    // --- BaseEngine ---
    BaseEngine* Duplicate() override { return nullptr; }
    const wchar_t* GetFilePath() const override { return L"fake.pdf"; }
    int GetPageCount() const override { return (int)media.size(); }
    DoubleRect GetPageMediaBox(int pageNo) override {
        Touch(pageNo);
        return media.at(pageNo - 1);
    }
    DoubleRect GetPageContentBox(int pageNo, RenderPurpose) override {
        if ((int)content.size() >= pageNo) {
            return content[pageNo - 1];
        }
        return media.at(pageNo - 1);
    }
    PageBitmap* RenderPageBitmap(int pageNo,
                                 float zoom,
                                 int rotation,
                                 const DoubleRect* pageRect,
                                 RenderPurpose,
                                 AbortCookie** cookieOut) override {
        auto* cookie = new Cookie(this);
        if (cookieOut) {
            std::atomic_ref<AbortCookie*>(*cookieOut).store(cookie, std::memory_order_release);
        } else {
            delete cookie;
            cookie = nullptr;
        }
        {
            std::unique_lock<std::mutex> l(mu);
            started.push_back(RenderCall{pageNo, zoom, rotation});
            cv.notify_all();
            bool held = gatePage == 0 || gatePage == pageNo;
            cv.wait(l, [&] { return !held || gateOpen || (!deaf && cookie && cookie->abort.load()); });
        }
        if (cookie && cookie->abort.load()) {
            aborted++;
            return nullptr;
        }
        if (int want = pageNo; cookie && interruptPage.compare_exchange_strong(want, 0)) {
            cookie->abort = true;
            return nullptr;
        }
        DoubleRect r = pageRect ? *pageRect : media.at(pageNo - 1);
        r = ConvertRect(r, pageNo, zoom, rotation, false);
        int w = std::max(1, (int)(r.dx + 0.5)), h = std::max(1, (int)(r.dy + 0.5));
        BITMAPINFO bmi = TopDownBitmapInfo32(w, h);
        void* bits = nullptr;
        HBITMAP hbmp = CreateDIBSection(nullptr, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
        return new PageBitmap(hbmp, w, h);
    }
    bool DrawPageToDC(HDC, IntRect, int, float, int, const DoubleRect*, RenderPurpose, AbortCookie**) override {
        return false;
    }
    // Zoom, then rotation clockwise; the rotated page's top left is (0, 0).
    DoublePoint ConvertPoint(DoublePoint pt, int pageNo, float zoom, int rotation, bool inverse) override {
        Touch(pageNo);
        DoubleRect box = media.at(pageNo - 1);
        double W = box.dx * zoom, H = box.dy * zoom;
        rotation = NormalizeRotation(rotation);
        if (!inverse) {
            double x = (pt.x - box.x) * zoom, y = (pt.y - box.y) * zoom;
            switch (rotation) {
                case 90:
                    return DoublePoint(H - y, x);
                case 180:
                    return DoublePoint(W - x, H - y);
                case 270:
                    return DoublePoint(y, W - x);
                default:
                    return DoublePoint(x, y);
            }
        }
        double x = pt.x, y = pt.y, ux, uy;
        switch (rotation) {
            case 90:
                ux = y, uy = H - x;
                break;
            case 180:
                ux = W - x, uy = H - y;
                break;
            case 270:
                ux = W - y, uy = x;
                break;
            default:
                ux = x, uy = y;
        }
        return DoublePoint(ux / zoom + box.x, uy / zoom + box.y);
    }
    DoubleRect ConvertRect(DoubleRect rect, int pageNo, float zoom, int rotation, bool inverse) override {
        DoublePoint a = ConvertPoint(DoublePoint(rect.x, rect.y), pageNo, zoom, rotation, inverse);
        DoublePoint b = ConvertPoint(DoublePoint(rect.x + rect.dx, rect.y + rect.dy), pageNo, zoom, rotation, inverse);
        return DoubleRect::FromXY(std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y));
    }
    unsigned char* LoadFileBytes(size_t*) override { return nullptr; }
    bool SaveCopyAs(const wchar_t*) override { return false; }
    wchar_t* GetPageText(int, const wchar_t*, IntRect**, RenderPurpose) override { return nullptr; }
    bool BenefitsFromClipping(int) override { return true; }
    int GetPreferredLayout() override { return preferredLayout; }
    bool HoldsOnlyImages() const override { return onlyImages; }
    wchar_t* GetDocProperty(DocPropertyId) override { return nullptr; }
    bool CanSaveUserAnnotations(bool) override { return false; }
    void SetUserAnnotations(GrowArray<UserAnnotation>*) override {}
    float GetNativeDpi() const override { return nativeDpi; }
    const wchar_t* GetFileExtension() const override { return L".pdf"; }
    GrowArray<PageElement*>* GetPageElements(int) override { return nullptr; }
    PageElement* GetElementAt(int, DoublePoint) override { return nullptr; }
    bool TryLoadPage(int) override { return true; }

  private:
    void Touch(int pageNo) {
        std::lock_guard<std::mutex> l(mu);
        touched.insert(pageNo);
    }
    struct Cookie : AbortCookie {
        explicit Cookie(FakeEngine* e) : engine(e) {}
        void RequestAbort() override {
            std::lock_guard<std::mutex> l(engine->mu);
            abort = true;
            engine->cv.notify_all();
        }
        bool WasAborted() override { return abort.load(); }
        FakeEngine* engine;
        std::atomic<bool> abort{false};
    };

    std::vector<DoubleRect> media, content;
    std::mutex mu;
    std::condition_variable cv;
    bool gateOpen = true;
    std::vector<RenderCall> started;
    std::atomic<int> aborted{0};
    std::set<int> touched;
};

// Records what the model reports; with a cache it behaves like the
// window: renders are queued there and the cache lets go of the model when
// it is destroyed.
class RecordingCallback : public DisplayModelCallback {
  public:
    explicit RecordingCallback(RenderCache* cache = nullptr, bool forwardRenders = false)
        : cache(cache), forwardRenders(forwardRenders) {}
    void NotifyPageChanged(int pageNo) override { pageChanges.push_back(pageNo); }
    void RequestRepaint() override {
        std::lock_guard<std::mutex> l(mu);
        repaints++;
        cv.notify_all();
    }
    void SetScrollbars(IntSize size) override { lastCanvas = size; }
    void QueuePageRender(int pageNo) override {
        queued.push_back(pageNo);
        if (cache && forwardRenders && dm) {
            cache->QueuePage(dm, pageNo);
        }
    }
    void ReleasePageCache(DisplayModel* model) override {
        if (cache) {
            cache->CancelQueued(model);
            cache->FreeBitmaps(model);
        }
    }
    bool AdoptEngine(BaseEngine* engine) override { return cache && cache->AdoptEngine(engine); }
    // Waits until at least n repaints were asked for; false after 10 s.
    bool WaitRepaints(int n) {
        std::unique_lock<std::mutex> l(mu);
        return cv.wait_for(l, std::chrono::seconds(10), [&] { return repaints >= n; });
    }
    int Repaints() {
        std::lock_guard<std::mutex> l(mu);
        return repaints;
    }

    RenderCache* cache;
    bool forwardRenders;
    DisplayModel* dm = nullptr;
    std::vector<int> pageChanges;
    std::vector<int> queued;
    IntSize lastCanvas;

  private:
    std::mutex mu;
    std::condition_variable cv;
    int repaints = 0;
};
