/*
 * Opens a CHM file as an engine whose pages are urls rather than drawn pages. Load reads a ChmDoc,
 * makes its home path page 1 and lets a ChmTocBuilder add every new local url the table of
 * contents names, while recording each entry in a flat trace that GetOutline later turns into a
 * tree. Display is left to a browser window created by AttachToWindow. The engine feeds that
 * window object bytes through ProvideUrlData and follows its navigation callbacks to keep the
 * shown page number. Page numbers are an index into pages plus one.
 */
#include "ebook/ChmEngine.h"

#include "base/Allocator.h"
#include "base/Dict.h"
#include "base/FileUtil.h"
#include "base/Log.h"
#include "base/PerfTimer.h"
#include "base/StrArray.h"
#include "base/TextOps.h"
#include "ebook/ChmDoc.h"
#include "ebook/HtmlWindow.h"
#include "engines/PageBitmap.h"

#include "win/codepage.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

// Prefixes are matched ignoring case; a null url counts as local.
bool IsExternalUrl(const wchar_t* url) {
    return url && (text::StartsWithIW(url, L"http://") || text::StartsWithIW(url, L"https://") ||
                   text::StartsWithIW(url, L"mailto:"));
}

// Title and url are borrowed, not copied: for outline items they point into the engine's pool, so
// the items must not outlive the engine.
ChmTocItem::ChmTocItem(const wchar_t* title, const wchar_t* url, int pageNo)
    : DocTocItem(const_cast<wchar_t*>(title), pageNo), url(url) {}

ChmTocItem::~ChmTocItem() {
    // The title is the engine's.
    title = nullptr;
}

DestinationKind ChmTocItem::GetDestinationKind() {
    return IsExternalUrl(url) ? DestinationKind::LaunchURL : DestinationKind::ScrollTo;
}

// No position inside the page is known, so every coordinate is unset.
DoubleRect ChmTocItem::GetTargetRect() {
    return DoubleRect(kUnsetCoord, kUnsetCoord, kUnsetCoord, kUnsetCoord);
}

wchar_t* ChmTocItem::GetTargetValue() {
    return IsExternalUrl(url) ? text::DupW(url) : nullptr;
}

// A named destination has no title; it owns a copy of the name as its url, freed by its
// destructor.
ChmNamedDest::ChmNamedDest(const wchar_t* name, int pageNo) : ChmTocItem(nullptr, text::DupW(name), pageNo) {}

ChmNamedDest::~ChmNamedDest() {
    free(const_cast<wchar_t*>(url));
}

namespace {

// Strings live in the engine's pool allocator; pageNo is 0 for entries without a url or with an
// external one.
struct ChmTocTraceItem {
    const wchar_t* title;
    const wchar_t* url;
    int level;
    int pageNo;
};

// url is a normalised, pool-owned copy; data comes from ChmDoc::GetData and is freed only in the
// engine's destructor, so pointers handed out stay valid until then.
struct UrlDataCacheEntry {
    const wchar_t* url;
    unsigned char* data;
    size_t size;
};

// The url cut at its first "#" or "?" and %XX-decoded.
wchar_t* NormalizedUrl(const wchar_t* url) {
    wchar_t* s = text::DupW(url);
    if (s) {
        // Turning '#' and '?' into terminators cuts the string at the first of them, before
        // decoding, so an encoded "%23" does not cut it: "a%20b.htm#top" becomes "a b.htm".
        text::TransCharsW(s, L"#?", L"\0\0");
        text::UrlDecodeInPlaceW(s);
    }
    return s;
}

// Numbers each url the table of contents visits, appending the urls not yet in the page list; the
// constructor seeds the map so that existing page i gets number i + 1.
class ChmTocBuilder : public EbookTocVisitor {
  public:
    ChmTocBuilder(HashedWStrList* pages, std::vector<ChmTocTraceItem>* trace, Allocator* pool)
        : pages(pages), trace(trace), pool(pool) {
        for (int i = 0; i < pages->Count(); i++) {
            urlsSet.Insert(pages->At((size_t)i), i + 1);
        }
    }

    void Visit(const wchar_t* name, const wchar_t* url, int level) override {
        int page = PageNumberForUrl(url);
        trace->push_back({Allocator::DupW(pool, name), url ? Allocator::DupW(pool, url) : nullptr, level, page});
    }

  private:
    // Insert offers Count() + 1 as the number; when the key is already mapped it fails and the
    // earlier number is returned. Otherwise the key is appended, so Count() now equals the number
    // stored. Example: with only the home page, the first new url becomes page 2 and a repeat of
    // it also yields 2.
    int PageNumberForUrl(const wchar_t* url) {
        if (!url || IsExternalUrl(url)) {
            return 0;
        }
        std::unique_ptr<wchar_t, decltype(&free)> key(text::UrlDecodedPathW(url), free);
        if (!key) {
            return 0;
        }
        int existing = 0;
        if (!urlsSet.Insert(key.get(), pages->Count() + 1, &existing)) {
            return existing;
        }
        // The page list takes ownership of the key that the map also points at.
        pages->Append(key.release());
        return pages->Count();
    }

    HashedWStrList* pages;
    std::vector<ChmTocTraceItem>* trace;
    Allocator* pool;
    dict::WStrKeyIntMap urlsSet;
};

class ChmEngineImpl : public ChmEngine, public HtmlWindowCallback {
  public:
    ChmEngineImpl() : poolAlloc(4096, 8) {}
    ~ChmEngineImpl() override;
    bool Load(const wchar_t* path);

    // BaseEngine
    BaseEngine* Duplicate() override { return OpenFromFile(fileName); }
    const wchar_t* GetFilePath() const override { return fileName; }
    int GetPageCount() const override { return pages.Count(); }
    DoubleRect GetPageMediaBox(int) override { return DoubleRect(); }
    PageBitmap* RenderPageBitmap(int, float, int, const DoubleRect*, RenderPurpose, AbortCookie**) override {
        return nullptr;
    }
    bool DrawPageToDC(HDC, IntRect, int, float, int, const DoubleRect*, RenderPurpose, AbortCookie**) override {
        return false;
    }
    // Pages have no coordinate system of their own, so conversions leave values unchanged.
    DoubleRect ConvertRect(DoubleRect rect, int, float, int, bool) override { return rect; }
    DoublePoint ConvertPoint(DoublePoint pt, int, float, int, bool) override { return pt; }
    unsigned char* LoadFileBytes(size_t* cbCount) override { return (unsigned char*)FileReadAll(fileName, cbCount); }
    bool SaveCopyAs(const wchar_t* path) override;
    wchar_t* GetPageText(int, const wchar_t*, IntRect**, RenderPurpose) override { return nullptr; }
    bool BenefitsFromClipping(int) override { return false; }
    wchar_t* GetDocProperty(DocPropertyId prop) override { return doc->GetProperty(prop); }
    bool CanSaveUserAnnotations(bool) override { return false; }
    void SetUserAnnotations(GrowArray<UserAnnotation>*) override {}
    float GetNativeDpi() const override { return 96.0f; }
    const wchar_t* GetFileExtension() const override { return L".chm"; }
    GrowArray<PageElement*>* GetPageElements(int) override { return nullptr; }
    PageElement* GetElementAt(int, DoublePoint) override { return nullptr; }
    PageDestination* FindNamedDest(const wchar_t* name) override;
    // True when the table of contents produced at least one entry during Load.
    bool HasOutline() override { return !tocTrace.empty(); }
    DocTocItem* GetOutline() override;
    bool TryLoadPage(int) override { return true; }

    // ChmEngine
    bool AttachToWindow(HWND parent) override;
    void ShowPage(int pageNo) override;
    void SetNavigationHandler(ChmNavigationCallback* cb) override { navCb = cb; }
    void GoToDestination(PageDestination* destination) override;
    PageBitmap* CaptureBitmap(int x, int y, int dx, int dy, int newDx, int newDy) override;
    void PrintShownPage(bool showUI) override {
        Exec(OLECMDID_PRINT, showUI ? OLECMDEXECOPT_PROMPTUSER : OLECMDEXECOPT_DONTPROMPTUSER);
    }
    void FindInShownPage() override { Exec(OLECMDID_FIND, OLECMDEXECOPT_PROMPTUSER); }
    bool CanGoInHistory(int direction) override;
    void GoInHistory(int steps) override;
    void SetZoomPercent(float zoom) override;
    void SelectAllText() override { Exec(OLECMDID_SELECTALL, OLECMDEXECOPT_DODEFAULT); }
    void CopySelectedText() override { Exec(OLECMDID_COPY, OLECMDEXECOPT_DODEFAULT); }
    int GetShownPageNo() override { return currentPageNo; }
    LRESULT ForwardUIMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
        return htmlWindow ? htmlWindow->ForwardToBrowser(msg, wParam, lParam) : 0;
    }

    // HtmlWindowCallback
    bool WillNavigate(const wchar_t* url, bool newWindow) override;
    void PageLoaded(const wchar_t* url) override;
    const unsigned char* ProvideUrlData(const wchar_t* url, size_t* sizeOut) override;
    void MousePressed() override {
        if (navCb) {
            navCb->ActivateFrameWindow(true);
        }
    }
    void SaveDownloadedData(const wchar_t* url, const unsigned char* data, size_t size) override {
        if (navCb) {
            navCb->SaveEmbeddedDownload(url, data, size);
        }
    }

  private:
    void DisplayPage(const wchar_t* url);
    // Index in the page list of the normalised url, or -1.
    int FindPage(const wchar_t* url) const;
    // Does nothing until a window with a browser is attached.
    void Exec(OLECMDID cmd, OLECMDEXECOPT opt) {
        if (htmlWindow && htmlWindow->webBrowser) {
            htmlWindow->webBrowser->ExecWB(cmd, opt, nullptr, nullptr);
        }
    }

    wchar_t* fileName = nullptr;
    ChmDoc* doc = nullptr;
    std::vector<ChmTocTraceItem> tocTrace;
    HashedWStrList pages;
    // Starts on the home page.
    int currentPageNo = 1;
    BrowserHost* htmlWindow = nullptr;
    ChmNavigationCallback* navCb = nullptr;
    std::vector<UrlDataCacheEntry> urlDataCache;
    PoolAllocator poolAlloc;
};

ChmEngineImpl::~ChmEngineImpl() {
    delete htmlWindow;
    delete doc;
    free(fileName);
    for (UrlDataCacheEntry& e : urlDataCache) {
        free(e.data);
    }
}

// The home path goes in first so that it is page 1; the table of contents result is ignored, so a
// file without one still loads. Load succeeds only when at least one page exists.
bool ChmEngineImpl::Load(const wchar_t* path) {
    fileName = text::DupW(path);
    PerfTimer t;
    doc = ChmDoc::CreateFromFile(path);
    LogF("ChmDoc::CreateFromFile(): %.2f ms", t.ElapsedMs());
    if (!doc) {
        return false;
    }
    // Paths are converted with the system ANSI code page.
    wchar_t* home = text::CodePageToWide(doc->HomePath(), CP_ACP);
    if (home) {
        pages.Append(home);
    }
    t.Start();
    ChmTocBuilder builder(&pages, &tocTrace, &poolAlloc);
    doc->ParseToc(&builder);
    LogF("doc->ParseToc(): %.2f ms", t.ElapsedMs());
    return pages.Count() > 0;
}

bool ChmEngineImpl::SaveCopyAs(const wchar_t* path) {
    if (!path) {
        return false;
    }
    size_t len = 0;
    char* bytes = FileReadAll(fileName, &len);
    bool ok = bytes && FileWriteAll(path, bytes, len);
    free(bytes);
    return ok;
}

int ChmEngineImpl::FindPage(const wchar_t* url) const {
    std::unique_ptr<wchar_t, decltype(&free)> plain(NormalizedUrl(url), free);
    return plain ? pages.Find(plain.get()) : -1;
}

PageDestination* ChmEngineImpl::FindNamedDest(const wchar_t* name) {
    if (!name) {
        return nullptr;
    }
    int idx = FindPage(name);
    if (idx < 0) {
        return nullptr;
    }
    return new ChmNamedDest(name, idx + 1);
}

// levels[k] holds the first item at depth k + 1 on the current branch, and pending is the child
// slot of the last item. A deeper entry fills that slot, so a jump from level 1 to 3 still nests
// only one step down. An equal or shallower entry trims levels and is linked after head's last
// sibling, tracked in head->lastSibling. Example: levels 1, 2, 2, 1 give A, B as child of A, C
// after B, D after A.
DocTocItem* ChmEngineImpl::GetOutline() {
    DocTocItem* root = nullptr;
    DocTocItem** pending = &root;
    std::vector<DocTocItem*> levels;
    int id = 0;
    for (const ChmTocTraceItem& e : tocTrace) {
        ChmTocItem* item = new ChmTocItem(e.title, e.url, e.pageNo);
        item->id = ++id;
        // Levels of 0 or below are treated as 1.
        size_t level = e.level > 0 ? (size_t)e.level : 1;
        if (levels.size() < level) {
            *pending = item;
            levels.push_back(item);
        } else {
            levels.resize(level);
            DocTocItem* head = levels[level - 1];
            DocTocItem* last = head->lastSibling ? head->lastSibling : head;
            last->next = item;
            head->lastSibling = item;
        }
        pending = &item->child;
    }
    // When there are at most two top entries, they are shown expanded.
    if (root && (!root->next || !root->next->next)) {
        root->open = true;
        if (root->next) {
            root->next->open = true;
        }
    }
    return root;
}

bool ChmEngineImpl::AttachToWindow(HWND parent) {
    // Any earlier window is destroyed and replaced.
    delete htmlWindow;
    htmlWindow = BrowserHost::Create(parent, this);
    return htmlWindow != nullptr;
}

// External links go to the navigation callback instead of the browser. The page number changes
// only when the url is in the page list, and it is set before navigation starts.
void ChmEngineImpl::DisplayPage(const wchar_t* url) {
    if (!url) {
        return;
    }
    if (IsExternalUrl(url)) {
        if (navCb) {
            navCb->OpenLinkInBrowser(url);
        }
        return;
    }
    int idx = FindPage(url);
    if (idx >= 0) {
        currentPageNo = idx + 1;
    }
    // A leading "..\" and then a leading "/" are removed before the window resolves the url.
    if (text::StartsWithW(url, L"..\\")) {
        url += 3;
    }
    if (*url == L'/') {
        url++;
    }
    if (htmlWindow) {
        htmlWindow->NavigateToItsUrl(url);
    }
}

void ChmEngineImpl::ShowPage(int pageNo) {
    // Valid page numbers run from 1 to Count().
    if (pageNo < 1 || pageNo > pages.Count()) {
        return;
    }
    DisplayPage(pages.At((size_t)pageNo - 1));
}

void ChmEngineImpl::GoToDestination(PageDestination* destination) {
    if (!destination) {
        return;
    }
    // Only outline items and named destinations lead anywhere; outline headings without a url do
    // nothing.
    if (ChmTocItem* item = dynamic_cast<ChmTocItem*>(destination)) {
        if (item->url) {
            DisplayPage(item->url);
        }
    }
}

PageBitmap* ChmEngineImpl::CaptureBitmap(int x, int y, int dx, int dy, int newDx, int newDy) {
    if (!htmlWindow) {
        return nullptr;
    }
    HBITMAP hbmp = htmlWindow->CaptureArea(x, y, dx, dy, newDx, newDy);
    // The bitmap is reported at the scaled size newDx by newDy.
    return hbmp ? new PageBitmap(hbmp, newDx, newDy) : nullptr;
}

bool ChmEngineImpl::CanGoInHistory(int direction) {
    if (!htmlWindow) {
        return false;
    }
    return direction < 0 ? htmlWindow->canGoBack : htmlWindow->canGoForward;
}

// Negative steps go back and positive steps go forward; each loop ends early as soon as the
// window's flag says no further history exists.
void ChmEngineImpl::GoInHistory(int steps) {
    if (!htmlWindow || !htmlWindow->webBrowser) {
        return;
    }
    for (; steps < 0 && htmlWindow->canGoBack; steps++) {
        htmlWindow->webBrowser->GoBack();
    }
    for (; steps > 0 && htmlWindow->canGoForward; steps--) {
        htmlWindow->webBrowser->GoForward();
    }
}

void ChmEngineImpl::SetZoomPercent(float zoom) {
    if (!htmlWindow || !htmlWindow->webBrowser) {
        return;
    }
    VARIANT in;
    VariantInit(&in);
    in.vt = VT_I4;
    // The zoom is truncated to a whole percent.
    in.lVal = (LONG)zoom;
    htmlWindow->webBrowser->ExecWB(OLECMDID_OPTICAL_ZOOM, OLECMDEXECOPT_DONTPROMPTUSER, &in, nullptr);
}

// Navigation in the same window proceeds; a request for a new window is handed to the callback as
// an external link and cancelled.
bool ChmEngineImpl::WillNavigate(const wchar_t* url, bool newWindow) {
    if (navCb) {
        navCb->ActivateFrameWindow(false);
    }
    if (!newWindow) {
        return true;
    }
    if (url && navCb) {
        navCb->OpenLinkInBrowser(url);
    }
    return false;
}

// Loads of urls outside the page list leave the current page unchanged and notify nobody.
void ChmEngineImpl::PageLoaded(const wchar_t* url) {
    if (!url) {
        return;
    }
    if (*url == L'/') {
        url++;
    }
    int idx = FindPage(url);
    if (idx < 0) {
        return;
    }
    currentPageNo = idx + 1;
    if (navCb) {
        navCb->OnChmPageChanged(idx + 1);
    }
}

// Looks the normalised url up in a linear cache first. Misses are fetched from the document as a
// UTF-8 object path, and only successful fetches are cached, so a missing object is looked up
// again on every request. The returned bytes belong to the engine.
const unsigned char* ChmEngineImpl::ProvideUrlData(const wchar_t* url, size_t* sizeOut) {
    std::unique_ptr<wchar_t, decltype(&free)> plain(NormalizedUrl(url), free);
    if (!plain) {
        return nullptr;
    }
    for (const UrlDataCacheEntry& e : urlDataCache) {
        if (text::EqualW(e.url, plain.get())) {
            if (sizeOut) {
                *sizeOut = e.size;
            }
            return e.data;
        }
    }
    std::unique_ptr<char, decltype(&free)> utf8(text::WideToUtf8(plain.get()), free);
    size_t size = 0;
    unsigned char* data = utf8 ? doc->GetData(utf8.get(), &size) : nullptr;
    if (!data) {
        return nullptr;
    }
    urlDataCache.push_back({Allocator::DupW(&poolAlloc, plain.get()), data, size});
    if (sizeOut) {
        *sizeOut = size;
    }
    return data;
}

}  // namespace

// Returns a new engine, or null when the file gives no page at all.
ChmEngine* ChmEngine::OpenFromFile(const wchar_t* path) {
    if (!path) {
        return nullptr;
    }
    ChmEngineImpl* engine = new ChmEngineImpl();
    if (!engine->Load(path)) {
        delete engine;
        return nullptr;
    }
    return engine;
}
