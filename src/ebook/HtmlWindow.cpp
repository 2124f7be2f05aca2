/*
 * Hosts a web browser control inside a parent window and turns its events into calls on an
 * HtmlWindowCallback. FrameSite supplies the container-side OLE interfaces as one small object per
 * interface; all of them forward IUnknown to the site, so they share its reference count and its
 * state flags. BrowserHost::Create runs CreateBrowser, which builds the control and the site,
 * activates the control in place, connects the event sink, shows about:blank and subclasses the
 * parent window. Browser events reach HW_DWebBrowserEvents2::Invoke, which calls OnBeforeNavigate
 * and OnDocumentComplete on the host. Each host also sits in a global list under its id, which
 * "its" URLs use to find it. The destructor undoes these steps in reverse.
 */
#include "ebook/HtmlWindow.h"

#include "base/Geometry.h"
#include "base/TextOps.h"
#include "ebook/ItsProtocol.h"

#include "win/dragdrop.h"
#include "win/gdiplus.h"
#include "win/metrics.h"

#include <cstdlib>
#include <vector>

namespace {

// Hosts by id; a deleted host leaves a null entry, so ids are never reused.
std::vector<BrowserHost*>& HostList() {
    // Function-local static, so it is built on first use; it holds raw pointers and owns none of
    // the hosts.
    static std::vector<BrowserHost*> list;
    return list;
}

// A null URL counts as not blank; the comparison ignores case.
bool IsAboutBlank(const wchar_t* url) {
    return url && text::EqualIW(url, L"about:blank");
}

// The path of an "its" URL, else the whole URL.
const wchar_t* PathOfUrl(const wchar_t* url) {
    // When ParseItsUrl fails, the URL is returned unchanged, so ordinary web URLs pass through as
    // written.
    int id;
    const wchar_t* path;
    return ParseItsUrl(url, &id, &path) ? path : url;
}

// The innermost window of the browser: the first child of the first child
// of the first child of the parent.
HWND BrowserDocumentWindow(HWND parent) {
    // Each level is checked before descending, so a missing child at any depth yields null instead
    // of calling GetWindow on a null handle.
    HWND w = GetWindow(parent, GW_CHILD);
    w = w ? GetWindow(w, GW_CHILD) : nullptr;
    return w ? GetWindow(w, GW_CHILD) : nullptr;
}

// The base of the site's interface objects: IUnknown goes to the site.
template <typename I>
class SiteObject : public I {
  public:
    // The site owns these objects and deletes them in its own destructor, so they must live
    // exactly as long as the site; that is why their reference counting goes to the site.
    explicit SiteObject(FrameSite* site) : site(site) {}
    virtual ~SiteObject() = default;
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return site->QueryInterface(riid, ppv); }
    ULONG AddRef() override { return site->AddRef(); }
    ULONG Release() override { return site->Release(); }

  protected:
    FrameSite* site;
};

// Shared by both GetWindow implementations: the frame and the in-place site both report the parent
// window the site was created with.
HRESULT GetParentWindow(FrameSite* site, HWND* hwnd) {
    if (!hwnd) {
        return E_INVALIDARG;
    }
    *hwnd = site->parent;
    return S_OK;
}

// Serves as the in-place frame and, through FrameSite::QueryInterface, also as IOleWindow and
// IOleInPlaceUIWindow. It refuses all tool space and ignores menus and status text, so the control
// gets no frame UI.
class HW_IOleInPlaceFrame : public SiteObject<IOleInPlaceFrame> {
  public:
    using SiteObject::SiteObject;
    HRESULT GetWindow(HWND* hwnd) override { return GetParentWindow(site, hwnd); }
    HRESULT ContextSensitiveHelp(BOOL) override { return S_OK; }
    // A non-null rectangle gets INPLACE_E_NOTOOLSPACE and is left untouched; only a null one is an
    // argument error.
    HRESULT GetBorder(RECT* border) override { return border ? INPLACE_E_NOTOOLSPACE : E_INVALIDARG; }
    HRESULT RequestBorderSpace(const BORDERWIDTHS* widths) override {
        return widths ? INPLACE_E_NOTOOLSPACE : E_INVALIDARG;
    }
    HRESULT SetBorderSpace(const BORDERWIDTHS*) override { return S_OK; }
    HRESULT SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) override { return S_OK; }
    HRESULT InsertMenus(HMENU, OLEMENUGROUPWIDTHS*) override { return S_OK; }
    HRESULT SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
    HRESULT RemoveMenus(HMENU) override { return S_OK; }
    HRESULT SetStatusText(LPCOLESTR) override { return S_OK; }
    HRESULT EnableModeless(BOOL) override { return S_OK; }
    HRESULT TranslateAccelerator(MSG*, WORD) override { return E_NOTIMPL; }
};

// Records the control's activation state in the site's flags; the remaining calls are accepted or
// declined without doing anything.
class HW_IOleInPlaceSiteWindowless : public SiteObject<IOleInPlaceSiteWindowless> {
  public:
    using SiteObject::SiteObject;
    HRESULT GetWindow(HWND* hwnd) override { return GetParentWindow(site, hwnd); }
    HRESULT ContextSensitiveHelp(BOOL) override { return S_OK; }
    HRESULT CanInPlaceActivate() override { return S_OK; }
    HRESULT OnInPlaceActivate() override {
        site->inPlaceActive = true;
        return S_OK;
    }
    HRESULT OnUIActivate() override {
        site->uiActive = true;
        return S_OK;
    }
    HRESULT GetWindowContext(IOleInPlaceFrame** frame,
                             IOleInPlaceUIWindow** doc,
                             RECT* posRect,
                             RECT* clipRect,
                             OLEINPLACEFRAMEINFO* frameInfo) override {
        // If any pointer is missing, whichever of frame and doc were supplied are set to null, so
        // the caller never releases an uninitialized pointer.
        if (!frame || !doc || !posRect || !clipRect || !frameInfo) {
            if (frame) {
                *frame = nullptr;
            }
            if (doc) {
                *doc = nullptr;
            }
            return E_INVALIDARG;
        }
        *frame = site->inPlaceFrame;
        *doc = site->inPlaceFrame;
        // One AddRef for each out pointer, since frame and doc are the same object; both
        // increments land on the FrameSite count.
        site->inPlaceFrame->AddRef();
        site->inPlaceFrame->AddRef();
        frameInfo->fMDIApp = FALSE;
        // The frame window is the parent, and no accelerator table is offered.
        frameInfo->hwndFrame = site->parent;
        frameInfo->haccel = nullptr;
        frameInfo->cAccelEntries = 0;
        return S_OK;
    }
    HRESULT Scroll(SIZE) override { return S_OK; }
    HRESULT OnUIDeactivate(BOOL) override {
        site->uiActive = false;
        return S_OK;
    }
    HRESULT OnInPlaceDeactivate() override {
        site->inPlaceActive = false;
        return S_OK;
    }
    HRESULT DiscardUndoState() override { return S_OK; }
    HRESULT DeactivateAndUndo() override { return S_OK; }
    HRESULT OnPosRectChange(const RECT*) override { return S_OK; }
    HRESULT OnInPlaceActivateEx(BOOL* noRedraw, DWORD) override {
        if (noRedraw) {
            *noRedraw = FALSE;
        }
        return S_OK;
    }
    HRESULT OnInPlaceDeactivateEx(BOOL) override { return S_OK; }
    // Declines the control's request to become UI-active.
    HRESULT RequestUIActivate() override { return S_FALSE; }
    // Windowless activation is allowed only when the site's flag says so.
    HRESULT CanWindowlessActivate() override { return site->supportsWindowlessActivation ? S_OK : S_FALSE; }
    HRESULT GetCapture() override { return S_FALSE; }
    HRESULT SetCapture(BOOL) override { return S_FALSE; }
    HRESULT GetFocus() override { return S_OK; }
    HRESULT SetFocus(BOOL) override { return S_OK; }
    HRESULT GetDC(const RECT*, DWORD, HDC* dc) override { return dc ? E_NOTIMPL : E_INVALIDARG; }
    HRESULT ReleaseDC(HDC) override { return E_NOTIMPL; }
    // The rectangle is ignored; the whole client area of the parent is invalidated, erased or not
    // as the caller asks.
    HRESULT InvalidateRect(const RECT*, BOOL erase) override {
        ::InvalidateRect(site->parent, nullptr, erase);
        return S_OK;
    }
    HRESULT InvalidateRgn(HRGN, BOOL) override { return E_NOTIMPL; }
    HRESULT ScrollRect(INT, INT, const RECT*, const RECT*) override { return E_NOTIMPL; }
    HRESULT AdjustRect(RECT*) override { return E_NOTIMPL; }
    HRESULT OnDefWindowMessage(UINT, WPARAM, LPARAM, LRESULT*) override { return E_NOTIMPL; }
};

class HW_IOleClientSite : public SiteObject<IOleClientSite> {
  public:
    using SiteObject::SiteObject;
    HRESULT SaveObject() override { return S_OK; }
    HRESULT GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
    // The item container is handed out through the site's QueryInterface, which also AddRefs the
    // site for the caller.
    HRESULT GetContainer(IOleContainer** out) override {
        if (!out) {
            return E_INVALIDARG;
        }
        return site->QueryInterface(IID_IOleContainer, (void**)out);
    }
    HRESULT ShowObject() override { return S_OK; }
    HRESULT OnShowWindow(BOOL) override { return S_OK; }
    HRESULT RequestNewObjectLayout() override { return E_NOTIMPL; }
};

class HW_IOleControlSite : public SiteObject<IOleControlSite> {
  public:
    using SiteObject::SiteObject;
    HRESULT OnControlInfoChanged() override { return S_OK; }
    HRESULT LockInPlaceActive(BOOL lock) override {
        // Only the exact value TRUE locks; any other nonzero BOOL is stored as false.
        site->inPlaceLocked = lock == TRUE;
        return S_OK;
    }
    HRESULT GetExtendedControl(IDispatch**) override { return E_NOTIMPL; }
    HRESULT TransformCoords(POINT* himetric, POINTF* container, DWORD) override {
        // Only the pointers are checked; neither point is changed.
        return himetric && container ? S_OK : E_INVALIDARG;
    }
    HRESULT TranslateAccelerator(MSG*, DWORD) override { return E_NOTIMPL; }
    HRESULT OnFocus(BOOL) override { return S_OK; }
    HRESULT ShowPropertyFrame() override { return E_NOTIMPL; }
};

class HW_IOleCommandTarget : public SiteObject<IOleCommandTarget> {
  public:
    using SiteObject::SiteObject;
    HRESULT QueryStatus(const GUID*, ULONG, OLECMD* cmds, OLECMDTEXT*) override {
        // Every command group is reported as unknown whenever a command array is given.
        return cmds ? OLECMDERR_E_UNKNOWNGROUP : E_INVALIDARG;
    }
    HRESULT Exec(const GUID*, DWORD, DWORD, VARIANT*, VARIANT*) override { return OLECMDERR_E_NOTSUPPORTED; }
};

class HW_IOleItemContainer : public SiteObject<IOleItemContainer> {
  public:
    using SiteObject::SiteObject;
    HRESULT ParseDisplayName(IBindCtx*, LPOLESTR, ULONG*, IMoniker**) override { return E_NOTIMPL; }
    HRESULT EnumObjects(DWORD, IEnumUnknown**) override { return E_NOTIMPL; }
    HRESULT LockContainer(BOOL) override { return S_OK; }
    // The out pointer is cleared before reporting that no such object exists.
    HRESULT GetObject(LPOLESTR item, DWORD, IBindCtx* ctx, REFIID, void** out) override {
        if (!item || !ctx || !out) {
            return E_INVALIDARG;
        }
        *out = nullptr;
        return MK_E_NOOBJECT;
    }
    HRESULT GetObjectStorage(LPOLESTR item, IBindCtx* ctx, REFIID, void** out) override {
        if (!item || !ctx || !out) {
            return E_INVALIDARG;
        }
        *out = nullptr;
        return MK_E_NOOBJECT;
    }
    HRESULT IsRunning(LPOLESTR item) override { return item ? MK_E_NOOBJECT : E_INVALIDARG; }
};

// The URL argument of an event: a BSTR, possibly behind a reference.
const wchar_t* UrlArg(VARIANT* v) {
    // Follows any chain of by-reference variants; for example, VT_BYREF|VT_VARIANT pointing at a
    // VT_BSTR yields that BSTR. Any other final type yields null.
    while (v && v->vt == (VT_BYREF | VT_VARIANT)) {
        v = v->pvarVal;
    }
    if (!v) {
        return nullptr;
    }
    if (v->vt == VT_BSTR) {
        return v->bstrVal;
    }
    if (v->vt == (VT_BYREF | VT_BSTR) && v->pbstrVal) {
        return *v->pbstrVal;
    }
    return nullptr;
}

void SetCancel(VARIANT* v, VARIANT_BOOL cancel) {
    // Writes only into a by-reference VT_BOOL with a target; any other argument is left unchanged.
    if (v && v->vt == (VT_BYREF | VT_BOOL) && v->pboolVal) {
        *v->pboolVal = cancel;
    }
}

// Argument i in call order (DISPPARAMS keeps them last first), or null.
VARIANT* Arg(DISPPARAMS* params, UINT i) {
    // Example: with cArgs 7, call-order argument 1 is rgvarg[5] and argument 6 is rgvarg[0].
    // Missing parameters or an index at or beyond cArgs give null.
    if (!params || !params->rgvarg || i >= params->cArgs) {
        return nullptr;
    }
    return &params->rgvarg[params->cArgs - 1 - i];
}

// The event sink; Invoke serves both ambient property reads and DWebBrowserEvents2 events.
class HW_DWebBrowserEvents2 : public SiteObject<IDispatch> {
  public:
    using SiteObject::SiteObject;
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }

    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*, UINT*)
        override {
        // Any property get is answered as an ambient property, whatever its DISPID, before the
        // event switch is consulted.
        if (flags & DISPATCH_PROPERTYGET) {
            return AmbientProperty(id, result);
        }
        BrowserHost* host = site->host;
        switch (id) {
            case DISPID_COMMANDSTATECHANGE: {
                VARIANT* cmd = Arg(params, 0);
                VARIANT* enable = Arg(params, 1);
                if (!cmd || !enable) {
                    break;
                }
                // A VT_BOOL enable flag is read through boolVal and any other type through lVal;
                // the command is always read as lVal.
                bool on = enable->vt == VT_BOOL ? enable->boolVal != 0 : enable->lVal != 0;
                if (cmd->lVal == CSC_NAVIGATEFORWARD) {
                    host->canGoForward = on;
                } else if (cmd->lVal == CSC_NAVIGATEBACK) {
                    host->canGoBack = on;
                }
                break;
            }
            case DISPID_BEFORENAVIGATE2: {
                // (pDisp, URL, Flags, TargetFrameName, PostData, Headers, Cancel)
                bool allow = host->OnBeforeNavigate(UrlArg(Arg(params, 1)), false);
                SetCancel(Arg(params, 6), allow ? VARIANT_FALSE : VARIANT_TRUE);
                break;
            }
            case DISPID_NEWWINDOW2:
                // (ppDisp, Cancel)
                SetCancel(Arg(params, 1), VARIANT_FALSE);
                break;
            case DISPID_DOCUMENTCOMPLETE:
                // (pDisp, URL)
                host->OnDocumentComplete(UrlArg(Arg(params, 1)));
                break;
            case DISPID_NEWWINDOW3: {
                // (ppDisp, Cancel, dwFlags, bstrUrlContext, bstrUrl)
                if (!host->OnBeforeNavigate(UrlArg(Arg(params, 4)), true)) {
                    SetCancel(Arg(params, 1), VARIANT_TRUE);
                }
                break;
            }
            default:
                break;
        }
        // Every event gets S_OK, including unknown ones and those whose arguments were missing.
        return S_OK;
    }

  private:
    // Answers from the site's ambient fields; an unknown DISPID is reported as not found and
    // leaves result unchanged.
    HRESULT AmbientProperty(DISPID id, VARIANT* result) {
        if (!result) {
            return E_INVALIDARG;
        }
        // Each lambda returns S_OK, so every case of the switch is a single return.
        auto setBool = [result](bool b) {
            result->vt = VT_BOOL;
            result->boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
            return S_OK;
        };
        auto setI4 = [result](LONG v) {
            result->vt = VT_I4;
            result->lVal = v;
            return S_OK;
        };
        switch (id) {
            case DISPID_AMBIENT_APPEARANCE:
                return setBool(site->ambientAppearance);
            case DISPID_AMBIENT_SHOWHATCHING:
                return setBool(site->ambientShowHatching);
            case DISPID_AMBIENT_SHOWGRABHANDLES:
                return setBool(site->ambientShowGrabHandles);
            case DISPID_AMBIENT_USERMODE:
                return setBool(site->ambientUserMode);
            case DISPID_AMBIENT_LOCALEID:
                // The locale and both colors are stored unsigned and passed as VT_I4.
                return setI4((LONG)site->ambientLocale);
            case DISPID_AMBIENT_FORECOLOR:
                return setI4((LONG)site->ambientForeColor);
            case DISPID_AMBIENT_BACKCOLOR:
                return setI4((LONG)site->ambientBackColor);
            default:
                return DISP_E_MEMBERNOTFOUND;
        }
    }
};

class HW_IAdviseSink2 : public SiteObject<IAdviseSinkEx> {
  public:
    using SiteObject::SiteObject;
    void OnDataChange(FORMATETC*, STGMEDIUM*) override {}
    // A view change invalidates the whole parent client area without erasing it; all other
    // notifications are ignored.
    void OnViewChange(DWORD, LONG) override { ::InvalidateRect(site->parent, nullptr, FALSE); }
    void OnRename(IMoniker*) override {}
    void OnSave() override {}
    void OnClose() override {}
    void OnLinkSrcChange(IMoniker*) override {}
    void OnViewStatusChange(DWORD) override {}
};

class HW_IDocHostUIHandler : public SiteObject<IDocHostUIHandler> {
  public:
    using SiteObject::SiteObject;
    // S_FALSE from ShowContextMenu and ShowUI leaves the context menu and the UI to the browser.
    HRESULT ShowContextMenu(DWORD, POINT*, IUnknown*, IDispatch*) override { return S_FALSE; }
    HRESULT GetHostInfo(DOCHOSTUIINFO*) override { return E_NOTIMPL; }
    HRESULT ShowUI(DWORD,
                   IOleInPlaceActiveObject*,
                   IOleCommandTarget*,
                   IOleInPlaceFrame*,
                   IOleInPlaceUIWindow*) override {
        return S_FALSE;
    }
    HRESULT HideUI() override { return E_NOTIMPL; }
    HRESULT UpdateUI() override { return E_NOTIMPL; }
    HRESULT EnableModeless(BOOL) override { return E_NOTIMPL; }
    HRESULT OnDocWindowActivate(BOOL) override { return E_NOTIMPL; }
    HRESULT OnFrameWindowActivate(BOOL) override { return E_NOTIMPL; }
    HRESULT ResizeBorder(const RECT*, IOleInPlaceUIWindow*, BOOL) override { return E_NOTIMPL; }
    HRESULT TranslateAccelerator(MSG*, const GUID*, DWORD) override { return S_FALSE; }
    HRESULT GetOptionKeyPath(LPOLESTR*, DWORD) override { return S_FALSE; }
    // The drop target the browser offers is ignored; the site's own HW_IDropTarget is returned
    // instead, so drops end up at the parent window.
    HRESULT GetDropTarget(IDropTarget*, IDropTarget** out) override {
        if (!out) {
            return E_INVALIDARG;
        }
        return site->QueryInterface(IID_IDropTarget, (void**)out);
    }
    HRESULT GetExternal(IDispatch** out) override {
        // There is no external object; the out pointer is cleared when one is given.
        if (out) {
            *out = nullptr;
        }
        return S_FALSE;
    }
    HRESULT TranslateUrl(DWORD, LPOLESTR, LPOLESTR*) override { return S_FALSE; }
    HRESULT FilterDataObject(IDataObject*, IDataObject** out) override {
        if (out) {
            *out = nullptr;
        }
        return S_FALSE;
    }
};

FORMATETC HdropFormat() {
    // The dropped-file-list format, with any index (-1) and delivered in global memory.
    return FORMATETC{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
}

class HW_IDropTarget : public SiteObject<IDropTarget> {
  public:
    using SiteObject::SiteObject;
    // Accepts a drag only if its data can be delivered as a file list; the medium is fetched just
    // as a test and released at once. Otherwise it returns E_FAIL and leaves effect unchanged.
    HRESULT DragEnter(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
        if (!data) {
            return E_INVALIDARG;
        }
        FORMATETC fmt = HdropFormat();
        STGMEDIUM medium = {};
        if (FAILED(data->GetData(&fmt, &medium))) {
            return E_FAIL;
        }
        ReleaseStgMedium(&medium);
        if (effect) {
            *effect = DROPEFFECT_COPY;
        }
        return S_OK;
    }
    HRESULT DragOver(DWORD, POINTL, DWORD* effect) override {
        if (effect) {
            *effect = DROPEFFECT_COPY;
        }
        return S_OK;
    }
    HRESULT DragLeave() override { return S_OK; }
    HRESULT Drop(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
        // The effect is reported as copy before the data is checked, so it is set even on failure.
        if (effect) {
            *effect = DROPEFFECT_COPY;
        }
        if (!data) {
            return E_INVALIDARG;
        }
        FORMATETC fmt = HdropFormat();
        STGMEDIUM medium = {};
        HRESULT hr = data->GetData(&fmt, &medium);
        if (FAILED(hr)) {
            return hr;
        }
        // SendMessageW is synchronous, so the memory stays locked until the parent has handled
        // WM_DROPFILES; it is unlocked and released only afterwards. BrowserHostWndProc passes
        // that message to the parent's previous window procedure.
        void* locked = GlobalLock(medium.hGlobal);
        if (!locked) {
            ReleaseStgMedium(&medium);
            return E_FAIL;
        }
        SendMessageW(site->parent, WM_DROPFILES, (WPARAM)locked, 1);
        GlobalUnlock(medium.hGlobal);
        ReleaseStgMedium(&medium);
        return S_OK;
    }
};

class HW_IServiceProvider : public SiteObject<IServiceProvider> {
  public:
    using SiteObject::SiteObject;
    // Only the download manager service is offered, and a new manager is made for each request.
    // The Release drops this function's reference, leaving the caller with the one from
    // QueryInterface.
    HRESULT QueryService(REFGUID service, REFIID riid, void** out) override {
        if (!out) {
            return E_INVALIDARG;
        }
        *out = nullptr;
        if (service == SID_SDownloadManager) {
            IDownloadManager* dm = NewItsDownloadManager();
            if (!dm) {
                return E_OUTOFMEMORY;
            }
            HRESULT hr = dm->QueryInterface(riid, out);
            dm->Release();
            return hr;
        }
        return E_NOINTERFACE;
    }
};

// Installed on the parent window by CreateBrowser. Until GWLP_USERDATA holds the host, and after
// the destructor clears it, every message goes to DefWindowProcW. Unhandled messages also go to
// DefWindowProcW rather than to the previous procedure; only WM_DROPFILES goes there.
LRESULT BrowserHostWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    BrowserHost* host = (BrowserHost*)GetWindowLongPtrW(hwnd, GWLP_USERDATA);
    if (!host) {
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    switch (msg) {
        case WM_SIZE:
            // Minimized sizes are skipped, so the browser keeps its last size while the window is
            // minimized.
            if (wParam != SIZE_MINIMIZED) {
                host->OnSize(LOWORD(lParam), HIWORD(lParam));
            }
            return 0;
        // Wheel messages are swallowed without reaching the default handling.
        case WM_MOUSEWHEEL:
        case WM_MOUSEHWHEEL:
            return 0;
        // Vertical scrolling is sent on to the browser's innermost window.
        case WM_VSCROLL:
            host->ForwardToBrowser(msg, wParam, lParam);
            return 0;
        case WM_PARENTNOTIFY:
            // A left click in any child window is reported to the callback, and the message then
            // gets default handling.
            if (LOWORD(wParam) == WM_LBUTTONDOWN && host->callback) {
                host->callback->MousePressed();
            }
            return DefWindowProcW(hwnd, msg, wParam, lParam);
        case WM_DROPFILES:
            return CallWindowProcW(host->wndProcBrowserPrev, hwnd, msg, wParam, lParam);
        default:
            return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

// Safe on null, and the pointer is cleared so a later call does nothing.
template <typename T>
void ReleaseAndClear(T*& p) {
    if (p) {
        p->Release();
        p = nullptr;
    }
}

}  // namespace

// --- FrameSite ---------------------------------------------------------------

FrameSite::FrameSite(BrowserHost* host, HWND parent)
    : host(host),
      parent(parent),
      ambientForeColor(GetSysColor(COLOR_WINDOWTEXT)),
      ambientBackColor(GetSysColor(COLOR_WINDOW)) {
    // All interface objects are created together with the site; QueryInterface returns these
    // pointers without creating anything.
    inPlaceFrame = new HW_IOleInPlaceFrame(this);
    inPlaceSite = new HW_IOleInPlaceSiteWindowless(this);
    clientSite = new HW_IOleClientSite(this);
    controlSite = new HW_IOleControlSite(this);
    commandTarget = new HW_IOleCommandTarget(this);
    itemContainer = new HW_IOleItemContainer(this);
    events = new HW_DWebBrowserEvents2(this);
    adviseSink = new HW_IAdviseSink2(this);
    docHostUIHandler = new HW_IDocHostUIHandler(this);
    dropTarget = new HW_IDropTarget(this);
    serviceProvider = new HW_IServiceProvider(this);
}

FrameSite::~FrameSite() {
    // Each object is deleted through its concrete type. This runs when Release drops the shared
    // count to zero.
    delete static_cast<HW_IOleInPlaceFrame*>(inPlaceFrame);
    delete static_cast<HW_IOleInPlaceSiteWindowless*>(inPlaceSite);
    delete static_cast<HW_IOleClientSite*>(clientSite);
    delete static_cast<HW_IOleControlSite*>(controlSite);
    delete static_cast<HW_IOleCommandTarget*>(commandTarget);
    delete static_cast<HW_IOleItemContainer*>(itemContainer);
    delete static_cast<HW_DWebBrowserEvents2*>(events);
    delete static_cast<HW_IAdviseSink2*>(adviseSink);
    delete static_cast<HW_IDocHostUIHandler*>(docHostUIHandler);
    delete static_cast<HW_IDropTarget*>(dropTarget);
    delete static_cast<HW_IServiceProvider*>(serviceProvider);
}

// Several IIDs map to one object; for example, IOleInPlaceSite, IOleInPlaceSiteEx and
// IOleInPlaceSiteWindowless all give inPlaceSite. The AddRef is always on the site, since every
// object shares its count. A null member gives E_OUTOFMEMORY.
HRESULT FrameSite::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) {
        return E_INVALIDARG;
    }
    *ppv = nullptr;
    IUnknown* obj = nullptr;
    if (riid == IID_IUnknown) {
        obj = this;
    } else if (riid == IID_IOleWindow || riid == IID_IOleInPlaceUIWindow || riid == IID_IOleInPlaceFrame) {
        obj = inPlaceFrame;
    } else if (riid == IID_IOleInPlaceSite || riid == IID_IOleInPlaceSiteEx || riid == IID_IOleInPlaceSiteWindowless) {
        obj = inPlaceSite;
    } else if (riid == IID_IOleClientSite) {
        obj = clientSite;
    } else if (riid == IID_IOleControlSite) {
        obj = controlSite;
    } else if (riid == IID_IOleCommandTarget) {
        obj = commandTarget;
    } else if (riid == IID_IOleItemContainer || riid == IID_IOleContainer || riid == IID_IParseDisplayName) {
        obj = itemContainer;
    } else if (riid == IID_IDispatch || riid == DIID_DWebBrowserEvents2) {
        obj = events;
    } else if (riid == IID_IAdviseSink || riid == IID_IAdviseSink2 || riid == IID_IAdviseSinkEx) {
        obj = adviseSink;
    } else if (riid == IID_IDocHostUIHandler) {
        obj = docHostUIHandler;
    } else if (riid == IID_IDropTarget) {
        obj = dropTarget;
    } else if (riid == IID_IServiceProvider) {
        obj = serviceProvider;
    } else {
        return E_NOINTERFACE;
    }
    if (!obj) {
        return E_OUTOFMEMORY;
    }
    *ppv = obj;
    AddRef();
    return S_OK;
}

ULONG FrameSite::AddRef() {
    return (ULONG)__atomic_add_fetch(&refCount, 1, __ATOMIC_SEQ_CST);
}

ULONG FrameSite::Release() {
    // The result is kept in a local, so after delete this it is returned without touching the
    // freed object.
    long n = __atomic_sub_fetch(&refCount, 1, __ATOMIC_SEQ_CST);
    if (n == 0) {
        delete this;
    }
    return (ULONG)n;
}

// --- BrowserHost -------------------------------------------------------------

BrowserHost* FindBrowserHostById(int id) {
    // Negative or out-of-range ids, the null slot of a deleted host, and a host without a callback
    // all give null.
    auto& list = HostList();
    if (id < 0 || (size_t)id >= list.size()) {
        return nullptr;
    }
    BrowserHost* host = list[(size_t)id];
    return host && host->callback ? host : nullptr;
}

BrowserHost::BrowserHost(HWND parent, HtmlWindowCallback* callback) : parent(parent), callback(callback) {
    // Each host registers the "its" namespace; the destructor unregisters it, keeping the calls
    // balanced. The id is the index of the new list entry.
    RegisterItsNamespace();
    id = (int)HostList().size();
    HostList().push_back(this);
}

BrowserHost* BrowserHost::Create(HWND parent, HtmlWindowCallback* callback) {
    // On failure the host is deleted, which clears its list slot; the id stays used.
    BrowserHost* host = new BrowserHost(parent, callback);
    if (!host->CreateBrowser()) {
        delete host;
        return nullptr;
    }
    return host;
}

// The order follows the control's misc status. With OLEMISC_SETCLIENTSITEFIRST the client site is
// set before InitNew and activation, otherwise after activation. Any failing step breaks out of
// the do-while to the shared cleanup; member interfaces already obtained are kept and released by
// the destructor.
bool BrowserHost::CreateBrowser() {
    IUnknown* browserUnk = nullptr;
    HRESULT hr =
        CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER,
                         IID_IUnknown, (void**)&browserUnk);
    if (FAILED(hr) || !browserUnk) {
        return false;
    }
    FrameSite* site = nullptr;
    IPersistStreamInit* persist = nullptr;
    IConnectionPointContainer* cpContainer = nullptr;
    bool ok = false;
    do {
        if (FAILED(browserUnk->QueryInterface(IID_IViewObject, (void**)&viewObject)) ||
            FAILED(browserUnk->QueryInterface(IID_IOleObject, (void**)&oleObject))) {
            break;
        }
        site = new FrameSite(this, parent);
        DWORD status = 0;
        if (FAILED(oleObject->GetMiscStatus(DVASPECT_CONTENT, &status))) {
            break;
        }
        bool setClientSiteFirst = (status & OLEMISC_SETCLIENTSITEFIRST) != 0;
        bool invisibleAtRuntime = (status & OLEMISC_INVISIBLEATRUNTIME) != 0;
        if (setClientSiteFirst && FAILED(oleObject->SetClientSite(site->clientSite))) {
            break;
        }
        // InitNew runs only if the control supports IPersistStreamInit; without it this step is
        // skipped rather than failing.
        if (SUCCEEDED(browserUnk->QueryInterface(IID_IPersistStreamInit, (void**)&persist)) && persist) {
            if (FAILED(persist->InitNew())) {
                break;
            }
        }
        if (FAILED(browserUnk->QueryInterface(IID_IOleInPlaceObject, (void**)&oleInPlaceObject)) ||
            FAILED(oleInPlaceObject->GetWindow(&oleObjectHwnd))) {
            break;
        }
        SetActiveWindow(oleObjectHwnd);
        RECT rc = {};
        GetClientRect(parent, &rc);
        // The control is placed over the parent's whole client area, which is also its clip
        // rectangle.
        if (FAILED(oleInPlaceObject->SetObjectRects(&rc, &rc))) {
            break;
        }
        // Controls that are invisible at run time are not activated in place.
        if (!invisibleAtRuntime &&
            FAILED(oleObject->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site->clientSite, 0, parent, &rc))) {
            break;
        }
        if (!setClientSiteFirst && FAILED(oleObject->SetClientSite(site->clientSite))) {
            break;
        }
        // Connects the site's event sink to the browser's DWebBrowserEvents2 connection point; the
        // cookie is used by Unadvise in the destructor.
        if (FAILED(browserUnk->QueryInterface(IID_IWebBrowser2, (void**)&webBrowser)) ||
            FAILED(browserUnk->QueryInterface(IID_IConnectionPointContainer, (void**)&cpContainer)) ||
            FAILED(cpContainer->FindConnectionPoint(DIID_DWebBrowserEvents2, &connectionPoint)) ||
            FAILED(connectionPoint->Advise(site->events, &adviseCookie))) {
            break;
        }
        // The browser's own bars are hidden and its dialogs silenced; it stays registered as a
        // drop target, so drops go through GetDropTarget to the site.
        webBrowser->put_MenuBar(VARIANT_FALSE);
        webBrowser->put_AddressBar(VARIANT_FALSE);
        webBrowser->put_StatusBar(VARIANT_FALSE);
        webBrowser->put_ToolBar(FALSE);
        webBrowser->put_Silent(VARIANT_TRUE);
        webBrowser->put_RegisterAsBrowser(VARIANT_FALSE);
        webBrowser->put_RegisterAsDropTarget(VARIANT_TRUE);
        // OnDocumentComplete sets this flag when about:blank finishes loading.
        if (!blankWasShown) {
            NavigateToUrl(L"about:blank");
        }
        // The previous procedure is saved so the destructor can restore it and WM_DROPFILES can be
        // passed to it. The user data is set after the swap, so messages in between see no host.
        wndProcBrowserPrev = (WNDPROC)SetWindowLongPtrW(parent, GWLP_WNDPROC, (LONG_PTR)BrowserHostWndProc);
        SetWindowLongPtrW(parent, GWLP_USERDATA, (LONG_PTR)this);
        subclassed = true;
        ok = true;
    } while (false);
    ReleaseAndClear(cpContainer);
    ReleaseAndClear(persist);
    ReleaseAndClear(browserUnk);
    // Drops this function's reference to the site.
    if (site) {
        // The control keeps its own references to the site.
        site->Release();
    }
    return ok;
}

BrowserHost::~BrowserHost() {
    // The window procedure is restored first, so no later message reaches a host being torn down.
    if (subclassed) {
        SetWindowLongPtrW(parent, GWLP_WNDPROC, (LONG_PTR)wndProcBrowserPrev);
        SetWindowLongPtrW(parent, GWLP_USERDATA, 0);
    }
    if (oleInPlaceObject) {
        // Deactivation comes before unadvising, closing and detaching the client site.
        oleInPlaceObject->InPlaceDeactivate();
        oleInPlaceObject->UIDeactivate();
        ReleaseAndClear(oleInPlaceObject);
    }
    if (connectionPoint) {
        connectionPoint->Unadvise(adviseCookie);
        ReleaseAndClear(connectionPoint);
    }
    if (oleObject) {
        oleObject->Close(OLECLOSE_NOSAVE);
        oleObject->SetClientSite(nullptr);
        ReleaseAndClear(oleObject);
    }
    ReleaseAndClear(viewObject);
    ReleaseAndClear(webBrowser);
    // The slot is cleared but kept, so ids are never reused and FindBrowserHostById returns null
    // for this one.
    if (id >= 0 && (size_t)id < HostList().size()) {
        HostList()[(size_t)id] = nullptr;
    }
    UnregisterItsNamespace();
    free(currentURL);
}

void BrowserHost::NavigateToUrl(const wchar_t* url) {
    // The current URL is cleared even when nothing is navigated, that is, when there is no browser
    // or the URL is null.
    free(currentURL);
    currentURL = nullptr;
    if (!webBrowser || !url) {
        return;
    }
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    // The BSTR copy is freed again by VariantClear.
    v.bstrVal = SysAllocString(url);
    webBrowser->Navigate2(&v, nullptr, nullptr, nullptr, nullptr);
    VariantClear(&v);
}

void BrowserHost::NavigateToItsUrl(const wchar_t* path) {
    wchar_t* url = text::FormatW(L"its://%d/%s", id, path ? path : L"");
    NavigateToUrl(url);
    free(url);
}

LRESULT BrowserHost::ForwardToBrowser(UINT msg, WPARAM wParam, LPARAM lParam) {
    HWND w = BrowserDocumentWindow(parent);
    // Returns 0 when the chain of browser windows is missing.
    return w ? SendMessageW(w, msg, wParam, lParam) : 0;
}

// Both the browser's size properties and the in-place object rectangles are updated, with the
// origin at 0,0.
void BrowserHost::OnSize(int dx, int dy) {
    if (webBrowser) {
        webBrowser->put_Width(dx);
        webBrowser->put_Height(dy);
    }
    if (oleInPlaceObject) {
        RECT r = {0, 0, dx, dy};
        oleInPlaceObject->SetObjectRects(&r, &r);
    }
}

bool BrowserHost::OnBeforeNavigate(const wchar_t* url, bool newWindow) {
    // Clears the current URL before every navigation, whether it is allowed or not.
    free(currentURL);
    currentURL = nullptr;
    // about:blank is always allowed, and so is everything when there is no callback. The callback
    // sees the path of "its" URLs and null for a null URL.
    if (!callback || IsAboutBlank(url)) {
        return true;
    }
    return callback->WillNavigate(url ? PathOfUrl(url) : nullptr, newWindow);
}

void BrowserHost::OnDocumentComplete(const wchar_t* url) {
    // about:blank only sets the flag; it neither replaces currentURL nor reaches the callback.
    if (IsAboutBlank(url)) {
        blankWasShown = true;
        return;
    }
    free(currentURL);
    // currentURL is an owned copy, freed on the next navigation or in the destructor.
    currentURL = url ? text::DupW(PathOfUrl(url)) : nullptr;
    if (callback) {
        callback->PageLoaded(currentURL);
    }
}

// Renders the whole document at the parent window's size into a 24-bit bitmap, then scales the
// source rectangle (x, y, dx, dy) to newDx by newDy. Example: a 800x600 window with source
// 0,0,800,600 and target 200x150 gives a quarter-size image. Returns null on any failure; the
// caller owns the returned bitmap.
HBITMAP BrowserHost::CaptureArea(int x, int y, int dx, int dy, int newDx, int newDy) {
    if (!webBrowser || newDx <= 0 || newDy <= 0) {
        return nullptr;
    }
    IDispatch* doc = nullptr;
    if (FAILED(webBrowser->get_Document(&doc)) || !doc) {
        return nullptr;
    }
    IViewObject2* view = nullptr;
    HRESULT hr = doc->QueryInterface(IID_IViewObject2, (void**)&view);
    doc->Release();
    if (FAILED(hr) || !view) {
        return nullptr;
    }
    IntRect r = GetWindowIntRect(parent);
    HBITMAP result = nullptr;
    if (r.dx > 0 && r.dy > 0) {
        Gdiplus::Bitmap page(r.dx, r.dy, PixelFormat24bppRGB);
        HRESULT drawn = E_FAIL;
        {
            Gdiplus::Graphics g(&page);
            HDC dc = g.GetHDC();
            RECT bounds = {0, 0, r.dx, r.dy};
            if (dc) {
                // Index -1 draws the whole content; the same DC serves as target and as
                // information context.
                drawn = view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, dc, dc, &bounds, nullptr, nullptr, 0);
                g.ReleaseHDC(dc);
            }
        }
        if (SUCCEEDED(drawn)) {
            Gdiplus::Bitmap scaled(newDx, newDy, PixelFormat24bppRGB);
            Gdiplus::Graphics g(&scaled);
            g.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
            Gdiplus::Status st =
                g.DrawImage(&page, Gdiplus::Rect(0, 0, newDx, newDy), x, y, dx, dy, Gdiplus::UnitPixel);
            // White is the background for the HBITMAP; a failed draw or conversion gives null.
            if (st != Gdiplus::Ok || scaled.GetHBITMAP(Gdiplus::Color(0xFFFFFFFF), &result) != Gdiplus::Ok) {
                result = nullptr;
            }
        }
    }
    // The view is released on every path once obtained.
    view->Release();
    return result;
}
