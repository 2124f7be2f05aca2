// The browser host against a fake browser control: the creation sequence,
// the container's interface table and method results, the browser events,
// the parent window's messages, drag and drop, host ids and the "its"
// registration. Without a browser class the host is not created.
#include "fake_browser.h"

#include "ebook/HtmlWindow.h"
#include "ebook/ItsProtocol.h"

#include "win/dragdrop.h"
#include "win/gdi.h"
#include "win/metrics.h"
#include "win/heap.h"
#include "win/window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// Records every callback call as one string in log so a test can compare the whole sequence at
// once. allow is what WillNavigate returns, so flipping it turns the next navigations into
// refusals. ProvideUrlData answers null and SaveDownloadedData ignores its input, so no page data
// ever comes from here.
struct RecordingCallback : HtmlWindowCallback {
    std::vector<std::string> log;
    bool allow = true;
    bool WillNavigate(const wchar_t* url, bool newWindow) override {
        log.push_back("WillNavigate " + fakebrowser::Narrow(url) + (newWindow ? " new" : ""));
        return allow;
    }
    void PageLoaded(const wchar_t* url) override { log.push_back("PageLoaded " + fakebrowser::Narrow(url)); }
    const unsigned char* ProvideUrlData(const wchar_t*, size_t*) override { return nullptr; }
    void MousePressed() override { log.push_back("MousePressed"); }
    void SaveDownloadedData(const wchar_t*, const unsigned char*, size_t) override {}
};

// Global because ParentProc is a plain window procedure with no per-window state; the drop test
// clears it right before the drop so only that drop's messages are compared.
std::vector<std::string> gParentMessages;

// Logs WM_DROPFILES with its lParam and hands every other message to DefWindowProcW. Tests compare
// GWLP_WNDPROC with this function to tell whether the host has put its own procedure in front of
// it.
LRESULT ParentProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_DROPFILES) {
        gParentMessages.push_back("WM_DROPFILES " + std::to_string(lParam));
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

HWND NewParent() {
    // The class is registered once per process; registering the same class name a second time
    // fails, and every test calls NewParent.
    static bool registered = false;
    if (!registered) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = ParentProc;
        wc.lpszClassName = L"BrowserHostTestParent";
        RegisterClassExW(&wc);
        registered = true;
    }
    // The 400 x 300 size is the one the creation sequence reports as "SetObjectRects 400x300" and
    // the one the capture test expects the document to be drawn at.
    return CreateWindowExW(0, L"BrowserHostTestParent", L"", WS_POPUP, 0, 0, 400, 300, nullptr, nullptr, nullptr,
                           nullptr);
}

// Only vt and bstrVal are set. The caller owns the string and frees it with VariantClear.
VARIANT Bstr(const wchar_t* s) {
    VARIANT v;
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(s);
    return v;
}

// The host writes its cancel answer through pboolVal, so the test reads it back from the caller's
// own VARIANT_BOOL.
VARIANT ByRefBool(VARIANT_BOOL* b) {
    VARIANT v;
    v.vt = VT_BYREF | VT_BOOL;
    v.pboolVal = b;
    return v;
}

VARIANT Empty() {
    VARIANT v;
    VariantInit(&v);
    return v;
}

struct HostFixture {
    // Members are built in declaration order. The scope comes first so a browser class exists when
    // Create runs, and gLast is read after host so it names the fake that this Create made.
    fakebrowser::Scope scope{true};
    HWND parent = NewParent();
    RecordingCallback cb;
    std::unique_ptr<BrowserHost> host{BrowserHost::Create(parent, &cb)};
    FakeBrowser* fake = fakebrowser::gLast;
    // The host is destroyed explicitly before the parent window, so its teardown still finds the
    // parent alive and can put the parent's procedure back. The destructor body runs before the
    // members are destroyed, so scope outlives the host.
    ~HostFixture() {
        host.reset();
        DestroyWindow(parent);
    }
};

TEST(BrowserHost, WithoutABrowserClassNothingIsCreated) {
    fakebrowser::Scope scope(false);
    HWND parent = NewParent();
    RecordingCallback cb;
    // Create gives null, and the checks below show it leaves no trace: neither the parent's
    // procedure nor the scheme registration is changed.
    EXPECT_EQ(BrowserHost::Create(parent, &cb), nullptr);
    // The parent keeps its own window procedure.
    EXPECT_EQ((WNDPROC)GetWindowLongPtrW(parent, GWLP_WNDPROC), ParentProc);
    // The scheme is registered only while a host exists.
    IClassFactory* f = UrlmonFindNameSpace(L"its");
    EXPECT_EQ(f, nullptr);
    if (f) {
        f->Release();
    }
    DestroyWindow(parent);
}

// Each case pairs the value handed to the scope with the calls expected before the property
// settings. In the second case the client site is set before InitNew, and there is no DoVerb step.
TEST(BrowserHost, CreationFollowsTheContainerSequence) {
    struct Case {
        DWORD misc;
        std::vector<std::string> head;
    } cases[] = {
        {0,
         {"GetMiscStatus", "InitNew", "GetWindow", "SetObjectRects 400x300", "DoVerb -5", "SetClientSite", "Advise"}},
        {OLEMISC_SETCLIENTSITEFIRST | OLEMISC_INVISIBLEATRUNTIME,
         {"GetMiscStatus", "SetClientSite", "InitNew", "GetWindow", "SetObjectRects 400x300", "Advise"}},
    };
    for (const Case& c : cases) {
        // c.misc goes into the scope, and the expected head changes with it.
        fakebrowser::Scope scope(true, c.misc);
        HWND parent = NewParent();
        RecordingCallback cb;
        std::unique_ptr<BrowserHost> host(BrowserHost::Create(parent, &cb));
        ASSERT_TRUE(host);
        FakeBrowser* fake = fakebrowser::gLast;
        ASSERT_TRUE(fake);
        std::vector<std::string> want = c.head;
        // Both cases share this tail: the browser bars are switched off, silent mode and
        // drop-target registration are set to VARIANT_TRUE (-1), and the first page is
        // about:blank.
        for (const char* s : {"put_MenuBar 0", "put_AddressBar 0", "put_StatusBar 0", "put_ToolBar 0", "put_Silent -1",
                              "put_RegisterAsBrowser 0", "put_RegisterAsDropTarget -1", "Navigate2 about:blank"}) {
            want.push_back(s);
        }
        EXPECT_EQ(fake->calls, want) << c.misc;
        // The host takes over the parent: the window procedure is no longer ParentProc, and the
        // user data points to the host so the new procedure can find it.
        EXPECT_EQ((WNDPROC)GetWindowLongPtrW(parent, GWLP_WNDPROC) == ParentProc, false);
        EXPECT_EQ((BrowserHost*)GetWindowLongPtrW(parent, GWLP_USERDATA), host.get());

        // Destruction undoes it in order and gives the parent its procedure back.
        fake->AddRef();
        fake->calls.clear();
        host.reset();
        // Teardown runs the activation steps in reverse, then drops the event connection, closes
        // the object and clears its site.
        std::vector<std::string> down = {"InPlaceDeactivate", "UIDeactivate", "Unadvise 42", "Close 1",
                                         "SetClientSite(null)"};
        EXPECT_EQ(fake->calls, down);
        EXPECT_EQ(fake->refs, 1);
        fake->Release();
        EXPECT_EQ((WNDPROC)GetWindowLongPtrW(parent, GWLP_WNDPROC), ParentProc);
        EXPECT_EQ(GetWindowLongPtrW(parent, GWLP_USERDATA), 0);
        DestroyWindow(parent);
    }
}

// Ids come from a counter that only grows. After a and b are deleted, c gets firstId + 2, not a
// freed id.
TEST(BrowserHost, IdsAreNeverReusedAndTheSchemeStaysWhileAHostLives) {
    fakebrowser::Scope scope(true);
    HWND parent = NewParent();
    RecordingCallback cb;
    BrowserHost* a = BrowserHost::Create(parent, &cb);
    BrowserHost* b = BrowserHost::Create(parent, &cb);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(b->id, a->id + 1);
    EXPECT_EQ(FindBrowserHostById(a->id), a);
    int firstId = a->id;
    delete b;
    // b is gone but a still lives, so the scheme must still be registered; the lookup in capitals
    // is expected to find it as well.
    IClassFactory* f = UrlmonFindNameSpace(L"ITS");
    EXPECT_NE(f, nullptr);
    if (f) {
        f->Release();
    }
    // Deleting the last host removes the registration, and its id no longer resolves.
    delete a;
    f = UrlmonFindNameSpace(L"its");
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(FindBrowserHostById(firstId), nullptr);
    BrowserHost* c = BrowserHost::Create(parent, &cb);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->id, firstId + 2);
    // -1 is never handed out as an id, so the lookup finds nothing.
    EXPECT_EQ(FindBrowserHostById(-1), nullptr);
    delete c;
    DestroyWindow(parent);
}

TEST(BrowserHost, NavigationEvents) {
    HostFixture f;
    ASSERT_TRUE(f.host && f.fake);
    std::wstring its = L"its://" + std::to_wstring(f.host->id) + L"/";

    // about:blank in capitals: the flag only.
    VARIANT_BOOL cancel = VARIANT_TRUE;
    // The about:blank match ignores case. The host clears cancel but does not ask the callback,
    // and blankWasShown stays false until the document is complete.
    VARIANT blank = Bstr(L"ABOUT:BLANK");
    f.fake->Fire(DISPID_BEFORENAVIGATE2, {Empty(), blank, Empty(), Empty(), Empty(), Empty(), ByRefBool(&cancel)});
    EXPECT_EQ(cancel, VARIANT_FALSE);
    EXPECT_FALSE(f.host->blankWasShown);
    // The completed URL arrives as a by-reference VARIANT here, so the host has to follow the
    // reference to reach the string.
    VARIANT ref;
    ref.vt = VT_BYREF | VT_VARIANT;
    ref.pvarVal = &blank;
    f.fake->Fire(DISPID_DOCUMENTCOMPLETE, {Empty(), ref});
    EXPECT_TRUE(f.host->blankWasShown);
    EXPECT_TRUE(f.cb.log.empty());
    VariantClear(&blank);

    // An its URL reaches the callback as its path; a refusal cancels.
    VARIANT page = Bstr((its + L"topics/a.htm").c_str());
    // With allow still true, the its page is let through, and the callback sees "topics/a.htm".
    f.fake->Fire(DISPID_BEFORENAVIGATE2, {Empty(), page, Empty(), Empty(), Empty(), Empty(), ByRefBool(&cancel)});
    EXPECT_EQ(cancel, VARIANT_FALSE);
    f.cb.allow = false;
    // A URL that is not an its URL reaches the callback whole. With allow false, the host sets
    // cancel to VARIANT_TRUE.
    VARIANT other = Bstr(L"http://example.com/x");
    f.fake->Fire(DISPID_BEFORENAVIGATE2, {Empty(), other, Empty(), Empty(), Empty(), Empty(), ByRefBool(&cancel)});
    EXPECT_EQ(cancel, VARIANT_TRUE);

    // The new-window request is let through; the third form asks with
    // newWindow set and is refused.
    cancel = VARIANT_TRUE;
    // The older new-window event is answered with cancel cleared and no callback entry.
    f.fake->Fire(DISPID_NEWWINDOW2, {Empty(), ByRefBool(&cancel)});
    EXPECT_EQ(cancel, VARIANT_FALSE);
    VARIANT dwFlags;
    dwFlags.vt = VT_I4;
    dwFlags.lVal = 0;
    // The third form is passed to the callback with newWindow set. allow is still false, so cancel
    // ends up VARIANT_TRUE.
    f.fake->Fire(DISPID_NEWWINDOW3, {Empty(), ByRefBool(&cancel), dwFlags, Empty(), other});
    EXPECT_EQ(cancel, VARIANT_TRUE);

    // A plain BSTR URL is accepted as well. currentURL keeps the stripped path, and PageLoaded
    // gets the same path.
    f.fake->Fire(DISPID_DOCUMENTCOMPLETE, {Empty(), page});
    EXPECT_STREQ(f.host->currentURL, L"topics/a.htm");
    std::vector<std::string> want = {"WillNavigate topics/a.htm", "WillNavigate http://example.com/x",
                                     "WillNavigate http://example.com/x new", "PageLoaded topics/a.htm"};
    EXPECT_EQ(f.cb.log, want);
    VariantClear(&page);
    VariantClear(&other);

    // History flags follow the command-state events.
    f.fake->FireCommandState(CSC_NAVIGATEBACK, true);
    f.fake->FireCommandState(CSC_NAVIGATEFORWARD, true);
    f.fake->FireCommandState(7, false);
    EXPECT_TRUE(f.host->canGoBack);
    EXPECT_TRUE(f.host->canGoForward);
    f.fake->FireCommandState(CSC_NAVIGATEFORWARD, false);
    EXPECT_FALSE(f.host->canGoForward);

    // NavigateToItsUrl builds the URL from the id.
    f.fake->calls.clear();
    // Exactly one Navigate2 goes out, to the prefix plus "b.htm". currentURL is reset to null
    // until a completed page sets it again.
    f.host->NavigateToItsUrl(L"b.htm");
    ASSERT_EQ(f.fake->calls.size(), 1u);
    EXPECT_EQ(f.fake->calls[0], "Navigate2 " + fakebrowser::Narrow(its.c_str()) + "b.htm");
    EXPECT_EQ(f.host->currentURL, nullptr);
}

TEST(BrowserHost, AmbientPropertiesAndTheInterfaceTable) {
    HostFixture f;
    ASSERT_TRUE(f.host && f.fake && f.fake->clientSite);
    IUnknown* site = nullptr;
    ASSERT_EQ(f.fake->clientSite->QueryInterface(IID_IUnknown, (void**)&site), S_OK);
    // The site's IUnknown is the FrameSite object itself, which lets the test reach the
    // sub-objects it exposes.
    FrameSite* fs = static_cast<FrameSite*>(site);

    struct Row {
        const IID* iid;
        IUnknown* want;
    } rows[] = {
        {&IID_IUnknown, site},
        {&IID_IOleWindow, fs->inPlaceFrame},
        {&IID_IOleInPlaceUIWindow, fs->inPlaceFrame},
        {&IID_IOleInPlaceFrame, fs->inPlaceFrame},
        {&IID_IOleInPlaceSite, fs->inPlaceSite},
        {&IID_IOleInPlaceSiteEx, fs->inPlaceSite},
        {&IID_IOleInPlaceSiteWindowless, fs->inPlaceSite},
        {&IID_IOleClientSite, fs->clientSite},
        {&IID_IOleControlSite, fs->controlSite},
        {&IID_IOleCommandTarget, fs->commandTarget},
        {&IID_IOleItemContainer, fs->itemContainer},
        {&IID_IOleContainer, fs->itemContainer},
        {&IID_IParseDisplayName, fs->itemContainer},
        {&IID_IDispatch, fs->events},
        {&DIID_DWebBrowserEvents2, fs->events},
        {&IID_IAdviseSink, fs->adviseSink},
        {&IID_IAdviseSink2, fs->adviseSink},
        {&IID_IAdviseSinkEx, fs->adviseSink},
        {&IID_IDocHostUIHandler, fs->docHostUIHandler},
        {&IID_IDropTarget, fs->dropTarget},
        {&IID_IServiceProvider, fs->serviceProvider},
        {&IID_IWebBrowser2, nullptr},
    };
    for (const Row& r : rows) {
        // out starts as a non-null value, so the refused IWebBrowser2 row proves that a failed
        // query writes null.
        void* out = (void*)1;
        HRESULT hr = site->QueryInterface(*r.iid, &out);
        EXPECT_EQ(hr, r.want ? S_OK : E_NOINTERFACE);
        EXPECT_EQ(out, (void*)r.want);
        // Each successful query adds a reference, which is given back here.
        if (r.want) {
            site->Release();
        }
    }
    // A null out pointer is rejected before any interface lookup.
    EXPECT_EQ(site->QueryInterface(IID_IUnknown, nullptr), E_INVALIDARG);

    // Ambient properties answer a property get.
    struct Ambient {
        DISPID id;
        VARTYPE vt;
        LONG value;
    } ambients[] = {
        {DISPID_AMBIENT_APPEARANCE, VT_BOOL, VARIANT_TRUE},
        {DISPID_AMBIENT_USERMODE, VT_BOOL, VARIANT_TRUE},
        {DISPID_AMBIENT_SHOWHATCHING, VT_BOOL, VARIANT_TRUE},
        {DISPID_AMBIENT_LOCALEID, VT_I4, 0},
        {DISPID_AMBIENT_FORECOLOR, VT_I4, (LONG)GetSysColor(COLOR_WINDOWTEXT)},
    };
    for (const Ambient& a : ambients) {
        VARIANT v = Empty();
        // Ambient properties are answered by the events object's Invoke as a property get. The
        // fore colour follows the system window-text colour.
        EXPECT_EQ(fs->events->Invoke(a.id, IID_IUnknown, 0, DISPATCH_PROPERTYGET, nullptr, &v, nullptr, nullptr), S_OK);
        EXPECT_EQ(v.vt, a.vt);
        EXPECT_EQ(a.vt == VT_BOOL ? v.boolVal : v.lVal, a.value);
    }
    VARIANT v = Empty();
    // An id that is not in the ambient table gives DISP_E_MEMBERNOTFOUND.
    EXPECT_EQ(fs->events->Invoke(-799, IID_IUnknown, 0, DISPATCH_PROPERTYGET, nullptr, &v, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
    // A missing result VARIANT is rejected even for a known id.
    EXPECT_EQ(fs->events->Invoke(DISPID_AMBIENT_USERMODE, IID_IUnknown, 0, DISPATCH_PROPERTYGET, nullptr, nullptr,
                                 nullptr, nullptr),
              E_INVALIDARG);
    EXPECT_EQ(fs->events->GetTypeInfoCount(nullptr), E_NOTIMPL);

    // Method results of the container objects.
    HWND w = nullptr;
    EXPECT_EQ(fs->inPlaceFrame->GetWindow(&w), S_OK);
    EXPECT_EQ(w, f.parent);
    EXPECT_EQ(fs->inPlaceFrame->GetWindow(nullptr), E_INVALIDARG);
    RECT rc{};
    EXPECT_EQ(fs->inPlaceFrame->GetBorder(&rc), INPLACE_E_NOTOOLSPACE);
    EXPECT_EQ(fs->inPlaceFrame->RequestBorderSpace(nullptr), E_INVALIDARG);
    EXPECT_EQ(fs->inPlaceFrame->TranslateAccelerator(nullptr, 0), E_NOTIMPL);
    EXPECT_EQ(fs->inPlaceSite->OnInPlaceActivate(), S_OK);
    // OnInPlaceActivate also records the state in the site's inPlaceActive flag.
    EXPECT_TRUE(fs->inPlaceActive);
    // S_FALSE refuses UI activation, while windowless activation is allowed.
    EXPECT_EQ(fs->inPlaceSite->RequestUIActivate(), S_FALSE);
    EXPECT_EQ(fs->inPlaceSite->CanWindowlessActivate(), S_OK);
    HDC dc = nullptr;
    EXPECT_EQ(fs->inPlaceSite->GetDC(nullptr, 0, &dc), E_NOTIMPL);
    EXPECT_EQ(fs->inPlaceSite->GetDC(nullptr, 0, nullptr), E_INVALIDARG);
    IOleInPlaceFrame* frame = nullptr;
    IOleInPlaceUIWindow* doc = nullptr;
    RECT pos{}, clip{};
    OLEINPLACEFRAMEINFO info{};
    // The frame object serves as both the frame and the document window, and the frame info names
    // the parent. The two out references are released afterwards.
    EXPECT_EQ(fs->inPlaceSite->GetWindowContext(&frame, &doc, &pos, &clip, &info), S_OK);
    EXPECT_EQ(frame, fs->inPlaceFrame);
    EXPECT_EQ((IUnknown*)doc, (IUnknown*)fs->inPlaceFrame);
    EXPECT_EQ(info.hwndFrame, f.parent);
    frame->Release();
    doc->Release();
    // A missing position rectangle fails the whole call, and frame is reset to null instead of
    // keeping the old pointer.
    EXPECT_EQ(fs->inPlaceSite->GetWindowContext(&frame, &doc, nullptr, &clip, &info), E_INVALIDARG);
    EXPECT_EQ(frame, nullptr);
    EXPECT_EQ(fs->controlSite->LockInPlaceActive(TRUE), S_OK);
    EXPECT_TRUE(fs->inPlaceLocked);
    EXPECT_EQ(fs->controlSite->TransformCoords(nullptr, nullptr, 0), E_INVALIDARG);
    OLECMD cmd{};
    EXPECT_EQ(fs->commandTarget->QueryStatus(nullptr, 1, &cmd, nullptr), OLECMDERR_E_UNKNOWNGROUP);
    EXPECT_EQ(fs->commandTarget->QueryStatus(nullptr, 0, nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(fs->commandTarget->Exec(nullptr, 1, 0, nullptr, nullptr), OLECMDERR_E_NOTSUPPORTED);
    EXPECT_EQ(fs->itemContainer->IsRunning((LPOLESTR)L"x"), MK_E_NOOBJECT);
    EXPECT_EQ(fs->itemContainer->LockContainer(TRUE), S_OK);
    IOleContainer* container = nullptr;
    EXPECT_EQ(fs->clientSite->GetContainer(&container), S_OK);
    EXPECT_EQ((IUnknown*)container, (IUnknown*)fs->itemContainer);
    container->Release();
    EXPECT_EQ(fs->docHostUIHandler->ShowContextMenu(0, nullptr, nullptr, nullptr), S_FALSE);
    EXPECT_EQ(fs->docHostUIHandler->GetHostInfo(nullptr), E_NOTIMPL);
    IDispatch* ext = (IDispatch*)1;
    // There is no external object: the call gives S_FALSE and writes null over the preset value.
    EXPECT_EQ(fs->docHostUIHandler->GetExternal(&ext), S_FALSE);
    EXPECT_EQ(ext, nullptr);

    // The download manager is the only service.
    IDownloadManager* dm = nullptr;
    EXPECT_EQ(fs->serviceProvider->QueryService(SID_SDownloadManager, IID_IDownloadManager, (void**)&dm), S_OK);
    ASSERT_TRUE(dm);
    dm->Release();
    void* none = nullptr;
    EXPECT_EQ(fs->serviceProvider->QueryService(IID_IOleObject, IID_IUnknown, &none), E_NOINTERFACE);
    site->Release();
}

// A data object holding files (CF_HDROP) or only text.
struct FakeData : IDataObject {
    // Chooses whether GetData offers a file list or fails, which is how the drop test gets a
    // text-only and a file source.
    bool hasFiles;
    explicit FakeData(bool hasFiles) : hasFiles(hasFiles) {}
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // The reference count is constant because these objects live on the test's stack and are never
    // freed through Release.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    // Only CF_HDROP in global memory succeeds, with a zero-filled 16-byte block. pUnkForRelease is
    // null, so the receiver frees the memory itself.
    HRESULT GetData(FORMATETC* fmt, STGMEDIUM* medium) override {
        if (!hasFiles || fmt->cfFormat != CF_HDROP || fmt->tymed != TYMED_HGLOBAL) {
            return E_FAIL;
        }
        medium->tymed = TYMED_HGLOBAL;
        medium->hGlobal = GlobalAlloc(GHND, 16);
        medium->pUnkForRelease = nullptr;
        return S_OK;
    }
};

// A shown document that paints its left half red and its right half blue.
struct FakeDocument : IDispatch, IViewObject2 {
    // Both view interfaces go to the IViewObject2 base, while IUnknown and IDispatch go to the
    // IDispatch base, so every IUnknown request gives the same pointer.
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
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
    HRESULT Draw(DWORD aspect,
                 LONG index,
                 void*,
                 DVTARGETDEVICE*,
                 HDC,
                 HDC draw,
                 const RECT* bounds,
                 const RECT*,
                 BOOL (*)(ULONG_PTR),
                 ULONG_PTR) override {
        // Only content drawing of the whole object (index -1) is accepted, and it needs a target
        // DC and bounds.
        if (aspect != DVASPECT_CONTENT || index != -1 || !draw || !bounds) {
            return E_INVALIDARG;
        }
        drawnBounds = *bounds;
        // For bounds 0..400 the middle is 200, so x 0-199 is red and x 200-399 is blue.
        int mid = (bounds->left + bounds->right) / 2;
        RECT left = {bounds->left, bounds->top, mid, bounds->bottom};
        RECT right = {mid, bounds->top, bounds->right, bounds->bottom};
        HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
        HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
        FillRect(draw, &left, red);
        FillRect(draw, &right, blue);
        DeleteObject(red);
        DeleteObject(blue);
        return S_OK;
    }
    RECT drawnBounds{};
};

TEST(BrowserHost, CaptureScalesTheDrawnArea) {
    HostFixture f;
    ASSERT_TRUE(f.host);
    // Without a shown document there is nothing to draw, so the capture gives null.
    EXPECT_EQ(f.host->CaptureArea(0, 0, 10, 10, 5, 5), nullptr);  // no document yet
    FakeDocument doc;
    // The document is set only around the capture and cleared right after, before the stack object
    // goes away.
    fakebrowser::gDocument = &doc;
    // The right half of the parent (400 x 300) shrunk to 50 x 75: all blue.
    HBITMAP bmp = f.host->CaptureArea(200, 0, 200, 300, 50, 75);
    fakebrowser::gDocument = nullptr;
    ASSERT_TRUE(bmp);
    EXPECT_EQ(doc.drawnBounds.right, 400);
    EXPECT_EQ(doc.drawnBounds.bottom, 300);
    BITMAP info{};
    ASSERT_TRUE(GetObjectW(bmp, sizeof(info), &info));
    EXPECT_EQ(info.bmWidth, 50);
    EXPECT_EQ(info.bmHeight, 75);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bmp);
    EXPECT_EQ(GetPixel(dc, 25, 37), RGB(0, 0, 255));
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bmp);
}

TEST(BrowserHost, ParentMessagesAndDrops) {
    HostFixture f;
    ASSERT_TRUE(f.host && f.fake && f.fake->clientSite);
    f.fake->calls.clear();
    // A minimized size notice does not touch the browser.
    SendMessageW(f.parent, WM_SIZE, SIZE_MINIMIZED, MAKELPARAM(0, 0));
    EXPECT_TRUE(f.fake->calls.empty());
    // A real size is sent as width, height and then object rectangles, in that order.
    SendMessageW(f.parent, WM_SIZE, 0, MAKELPARAM(640, 480));
    std::vector<std::string> want = {"put_Width 640", "put_Height 480", "SetObjectRects 640x480"};
    EXPECT_EQ(f.fake->calls, want);
    // The wheel message is answered with 0.
    EXPECT_EQ(SendMessageW(f.parent, WM_MOUSEWHEEL, 0, 0), 0);
    // A left-button press in a child window is reported to the callback as MousePressed.
    SendMessageW(f.parent, WM_PARENTNOTIFY, WM_LBUTTONDOWN, 0);
    EXPECT_EQ(f.cb.log, std::vector<std::string>{"MousePressed"});

    IUnknown* site = nullptr;
    ASSERT_EQ(f.fake->clientSite->QueryInterface(IID_IUnknown, (void**)&site), S_OK);
    IDropTarget* drop = static_cast<FrameSite*>(site)->dropTarget;
    FakeData text(false), files(true);
    DWORD effect = DROPEFFECT_NONE;
    // Data without files is refused with E_FAIL, and the effect is left at none.
    EXPECT_EQ(drop->DragEnter(&text, 0, POINTL{}, &effect), E_FAIL);
    EXPECT_EQ(effect, (DWORD)DROPEFFECT_NONE);
    EXPECT_EQ(drop->DragEnter(nullptr, 0, POINTL{}, &effect), E_INVALIDARG);
    // A file list is accepted as a copy.
    EXPECT_EQ(drop->DragEnter(&files, 0, POINTL{}, &effect), S_OK);
    EXPECT_EQ(effect, (DWORD)DROPEFFECT_COPY);
    gParentMessages.clear();
    // The drop comes out as WM_DROPFILES sent to the parent, where the host's procedure passes it
    // on to ParentProc.
    EXPECT_EQ(drop->Drop(&files, 0, POINTL{}, &effect), S_OK);
    // Through the host's procedure to the parent's own one, once, lParam 1.
    EXPECT_EQ(gParentMessages, std::vector<std::string>{"WM_DROPFILES 1"});
    site->Release();
}

}  // namespace
