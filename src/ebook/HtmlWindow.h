// The host of an embedded web browser control: BrowserHost creates the
// control in a parent window and acts as its container through FrameSite,
// navigates it to "its" URLs (ItsProtocol.h), reports navigation to an
// HtmlWindowCallback, takes screenshots and passes dropped files on.
//
// Everything runs on the UI thread that created the host. On this platform
// no browser control is installed, so BrowserHost::Create returns null
// unless a browser class has been registered with RegisterComClass.
#pragma once

#include "win/ole.h"
#include "win/window.h"

#include <cstddef>

// What the browser host reports to its owner (the CHM engine).
class HtmlWindowCallback {
  public:
    // True lets the browser navigate to url (the path of an "its" URL, or
    // the whole URL).
    virtual bool WillNavigate(const wchar_t* url, bool newWindow) = 0;
    virtual void PageLoaded(const wchar_t* url) = 0;
    // The object's bytes (owned by the callback, valid while it lives) or
    // null.
    virtual const unsigned char* ProvideUrlData(const wchar_t* url, size_t* sizeOut) = 0;
    virtual void MousePressed() = 0;
    virtual void SaveDownloadedData(const wchar_t* url, const unsigned char* data, size_t size) = 0;
    virtual ~HtmlWindowCallback() = default;
};

class FrameSite;

class BrowserHost {
  public:
    // New host (caller) or null when the browser cannot be created.
    static BrowserHost* Create(HWND parent, HtmlWindowCallback* callback);
    ~BrowserHost();
    BrowserHost(const BrowserHost&) = delete;
    BrowserHost& operator=(const BrowserHost&) = delete;

    void NavigateToUrl(const wchar_t* url);
    // Navigates to "its://<id>/<path>".
    void NavigateToItsUrl(const wchar_t* path);
    // The area (x, y, dx, dy) of the shown page scaled to newDx x newDy, or
    // null.
    HBITMAP CaptureArea(int x, int y, int dx, int dy, int newDx, int newDy);
    // Sends the message to the browser's document window.
    LRESULT ForwardToBrowser(UINT msg, WPARAM wParam, LPARAM lParam);
    void OnSize(int dx, int dy);

    bool OnBeforeNavigate(const wchar_t* url, bool newWindow);
    void OnDocumentComplete(const wchar_t* url);

    int id = -1;
    HWND parent = nullptr;
    IWebBrowser2* webBrowser = nullptr;
    IOleObject* oleObject = nullptr;
    IOleInPlaceObject* oleInPlaceObject = nullptr;
    IViewObject* viewObject = nullptr;
    IConnectionPoint* connectionPoint = nullptr;
    HWND oleObjectHwnd = nullptr;
    DWORD adviseCookie = 0;
    bool blankWasShown = false;
    wchar_t* currentURL = nullptr;
    bool canGoBack = false;
    bool canGoForward = false;
    WNDPROC wndProcBrowserPrev = nullptr;
    bool subclassed = false;
    HtmlWindowCallback* callback = nullptr;

  private:
    BrowserHost(HWND parent, HtmlWindowCallback* callback);
    bool CreateBrowser();
};

// The host with the given id (its index in the process's list of hosts) that
// has a callback; null for ids outside the list (negative ones included),
// deleted hosts and hosts without callback.
BrowserHost* FindBrowserHostById(int id);

// The container object: one reference-counted site handing out one small
// object per container interface.
class FrameSite final : public IUnknown {
  public:
    FrameSite(BrowserHost* host, HWND parent);
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    BrowserHost* host;
    HWND parent;
    bool supportsWindowlessActivation = true;
    bool inPlaceLocked = false;
    bool inPlaceActive = false;
    bool uiActive = false;
    LCID ambientLocale = 0;
    COLORREF ambientForeColor;
    COLORREF ambientBackColor;
    bool ambientShowHatching = true;
    bool ambientShowGrabHandles = true;
    bool ambientUserMode = true;
    bool ambientAppearance = true;

    IOleInPlaceFrame* inPlaceFrame = nullptr;
    IOleInPlaceSiteWindowless* inPlaceSite = nullptr;
    IOleClientSite* clientSite = nullptr;
    IOleControlSite* controlSite = nullptr;
    IOleCommandTarget* commandTarget = nullptr;
    IOleItemContainer* itemContainer = nullptr;
    IDispatch* events = nullptr;
    IAdviseSinkEx* adviseSink = nullptr;
    IDocHostUIHandler* docHostUIHandler = nullptr;
    IDropTarget* dropTarget = nullptr;
    IServiceProvider* serviceProvider = nullptr;

  private:
    ~FrameSite();
    long refCount = 1;
};
