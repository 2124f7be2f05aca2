// The OLE pieces an embedded browser control and its container speak: BSTR
// and VARIANT, IDispatch, the in-place activation and client-site
// interfaces, connection points, drag and drop, the service provider, the
// task allocator, and the browser's own interface. No browser control
// exists on this platform (CoCreateInstance of CLSID_WebBrowser fails with
// REGDB_E_CLASSNOTREG unless a test registers one), so only the methods the
// container calls or implements are declared; the vtable order matters only
// between the program and such a test browser.
#pragma once

#include "win/clipboard.h"
#include "win/errors.h"
#include "win/com.h"
#include "win/gdi.h"
#include "win/heap.h"
#include "win/message.h"
#include "win/oleauto.h"
#include "win/resource.h"
#include "win/types.h"

// --- Strings and variants -------------------------------------------------

typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
// A signed LONG, so the ambient property ids below fit as the negative numbers they are.
typedef LONG DISPID;
typedef DWORD OLE_COLOR;
// The same type as VARIANT, so a VARIANT array can be passed as rgvarg with no conversion.
typedef VARIANT VARIANTARG;

// Arguments come last first: rgvarg[0] is the last argument.
struct DISPPARAMS {
    // With the three arguments a, b, c, cArgs is 3, rgvarg[2] holds a and rgvarg[0] holds c.
    VARIANTARG* rgvarg;
    // cNamedArgs ids of named arguments; under the usual OLE rule the named ones take the first
    // cNamedArgs entries of rgvarg, and a property put names DISPID_PROPERTYPUT here.
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};

// Declared only: pointers to them pass through Invoke and GetTypeInfo, but no code here can look
// inside them.
struct EXCEPINFO;
struct ITypeInfo;

// Bits that may be combined: DISPATCH_METHOD | DISPATCH_PROPERTYGET is 0x3, for a member that a
// caller may either call or read.
#define DISPATCH_METHOD 0x1
#define DISPATCH_PROPERTYGET 0x2
#define DISPATCH_PROPERTYPUT 0x4

// The usual Invoke answer for a DISPID the object does not handle, such as an ambient property the
// container does not supply.
#define DISP_E_MEMBERNOTFOUND ((HRESULT)0x80020003)

// The control reads these through the container's IDispatch::Invoke with DISPATCH_PROPERTYGET; the
// values are negative, so a switch on the id must cover signed cases.
#define DISPID_AMBIENT_BACKCOLOR (-701)
#define DISPID_AMBIENT_LOCALEID (-705)
#define DISPID_AMBIENT_FORECOLOR (-704)
#define DISPID_AMBIENT_USERMODE (-709)
#define DISPID_AMBIENT_SHOWGRABHANDLES (-711)
#define DISPID_AMBIENT_SHOWHATCHING (-712)
#define DISPID_AMBIENT_APPEARANCE (-716)

// The browser's events.
#define DISPID_COMMANDSTATECHANGE 105
// Events arrive as DISPATCH_METHOD calls to the Invoke of the sink advised on
// DIID_DWebBrowserEvents2, with the event's arguments in reversed order.
#define DISPID_BEFORENAVIGATE2 250
#define DISPID_NEWWINDOW2 251
#define DISPID_DOCUMENTCOMPLETE 259
#define DISPID_NEWWINDOW3 273
// The first argument of DISPID_COMMANDSTATECHANGE: which of the back and forward buttons the
// accompanying enable flag applies to.
#define CSC_NAVIGATEFORWARD 1
#define CSC_NAVIGATEBACK 2

// --- Result codes -----------------------------------------------------------

#define INPLACE_E_NOTOOLSPACE ((HRESULT)0x800401A1)
// IOleCommandTarget answers for a command id it does not know and for a group GUID it does not
// know.
#define OLECMDERR_E_NOTSUPPORTED ((HRESULT)0x80040100)
#define OLECMDERR_E_UNKNOWNGROUP ((HRESULT)0x80040104)
#define MK_E_NOOBJECT ((HRESULT)0x800401E5)

// --- Interface ids ----------------------------------------------------------

extern const IID IID_IDispatch;
// Only declared here; QueryInterface implementations compare the requested riid with these values
// to decide which interface pointer to hand out.
extern const IID IID_IOleWindow;
extern const IID IID_IOleInPlaceUIWindow;
extern const IID IID_IOleInPlaceFrame;
extern const IID IID_IOleInPlaceSite;
extern const IID IID_IOleInPlaceSiteEx;
extern const IID IID_IOleInPlaceSiteWindowless;
extern const IID IID_IOleClientSite;
extern const IID IID_IOleControlSite;
extern const IID IID_IOleCommandTarget;
extern const IID IID_IParseDisplayName;
extern const IID IID_IOleContainer;
extern const IID IID_IOleItemContainer;
// The id passed to FindConnectionPoint to get the connection point of the browser's events; the
// sink then receives them through IDispatch::Invoke.
extern const IID DIID_DWebBrowserEvents2;
extern const IID IID_IAdviseSink;
extern const IID IID_IAdviseSink2;
extern const IID IID_IAdviseSinkEx;
extern const IID IID_IDocHostUIHandler;
extern const IID IID_IDropTarget;
extern const IID IID_IServiceProvider;
extern const IID IID_IOleObject;
extern const IID IID_IOleInPlaceObject;
extern const IID IID_IViewObject;
extern const IID IID_IViewObject2;
extern const IID IID_IPersistStreamInit;
extern const IID IID_IConnectionPointContainer;
extern const IID IID_IConnectionPoint;
extern const IID IID_IWebBrowser2;
extern const IID IID_IDataObject;
extern const IID IID_IMalloc;
extern const CLSID CLSID_WebBrowser;
// The service id under which a browser asks its container for a download
// manager.
extern const GUID SID_SDownloadManager;

// --- Task allocator ---------------------------------------------------------

struct IMalloc : public IUnknown {
    // Memory from Alloc is given back with Free of the same allocator; as CoGetMalloc says, this
    // is the memory of CoTaskMemAlloc, so strings a browser returns that way are freed here.
    virtual void* Alloc(size_t cb) = 0;
    virtual void Free(void* pv) = 0;

  protected:
    // Protected and non-virtual: an object is freed through Release, never by delete through an
    // interface pointer, and a virtual destructor would add a vtable slot and shift every method
    // after it.
    ~IMalloc() = default;
};
// The process's task allocator (the same memory as CoTaskMemAlloc); one
// reference for the caller.
HRESULT CoGetMalloc(DWORD memContext, IMalloc** malloc);

// --- IDispatch ----------------------------------------------------------------

struct IDispatch : public IUnknown {
    virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
    virtual HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
    virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) = 0;
    // The container's own IDispatch gets both ambient property reads and browser events here;
    // result may be null when the caller wants no value back.
    virtual HRESULT Invoke(DISPID id,
                           REFIID riid,
                           LCID lcid,
                           WORD flags,
                           DISPPARAMS* params,
                           VARIANT* result,
                           EXCEPINFO* excep,
                           UINT* argErr) = 0;

  protected:
    ~IDispatch() = default;
};

// --- Container-side interfaces ------------------------------------------------

struct IOleInPlaceActiveObject;
struct IMoniker;
struct IBindCtx;
struct IEnumUnknown;
struct IStorage;
// The four fields hold border widths on the left, top, right and bottom, not coordinates.
typedef RECT BORDERWIDTHS;

struct OLEMENUGROUPWIDTHS {
    // Menu counts of the six groups of a shared menu, alternating between the container's groups
    // and the object's.
    LONG width[6];
};
typedef HANDLE HOLEMENU;

// Filled by IOleInPlaceSite::GetWindowContext; haccel and cAccelEntries tell the object which
// frame accelerators to pass back through TranslateAccelerator.
struct OLEINPLACEFRAMEINFO {
    UINT cb;
    BOOL fMDIApp;
    HWND hwndFrame;
    HACCEL haccel;
    UINT cAccelEntries;
};

struct IOleWindow : public IUnknown {
    // The window the object or site lives in; in-place objects parent their own windows to the
    // site's window.
    virtual HRESULT GetWindow(HWND* hwnd) = 0;
    virtual HRESULT ContextSensitiveHelp(BOOL enterMode) = 0;

  protected:
    ~IOleWindow() = default;
};

struct IOleInPlaceUIWindow : public IOleWindow {
    // Border space is negotiated in order: GetBorder for the room, RequestBorderSpace to ask,
    // which may fail with INPLACE_E_NOTOOLSPACE, then SetBorderSpace to take it.
    virtual HRESULT GetBorder(RECT* border) = 0;
    virtual HRESULT RequestBorderSpace(const BORDERWIDTHS* widths) = 0;
    virtual HRESULT SetBorderSpace(const BORDERWIDTHS* widths) = 0;
    virtual HRESULT SetActiveObject(IOleInPlaceActiveObject* object, LPCOLESTR name) = 0;

  protected:
    ~IOleInPlaceUIWindow() = default;
};

struct IOleInPlaceFrame : public IOleInPlaceUIWindow {
    virtual HRESULT InsertMenus(HMENU shared, OLEMENUGROUPWIDTHS* widths) = 0;
    virtual HRESULT SetMenu(HMENU shared, HOLEMENU oleMenu, HWND activeObject) = 0;
    virtual HRESULT RemoveMenus(HMENU shared) = 0;
    virtual HRESULT SetStatusText(LPCOLESTR text) = 0;
    virtual HRESULT EnableModeless(BOOL enable) = 0;
    // S_OK means the frame handled the keystroke and the object must not process it further.
    virtual HRESULT TranslateAccelerator(MSG* msg, WORD id) = 0;

  protected:
    ~IOleInPlaceFrame() = default;
};

struct IOleInPlaceSite : public IOleWindow {
    virtual HRESULT CanInPlaceActivate() = 0;
    virtual HRESULT OnInPlaceActivate() = 0;
    virtual HRESULT OnUIActivate() = 0;
    // frame and doc come back with a reference each that the caller releases; posRect and clipRect
    // are in the site window's client coordinates.
    virtual HRESULT GetWindowContext(IOleInPlaceFrame** frame,
                                     IOleInPlaceUIWindow** doc,
                                     RECT* posRect,
                                     RECT* clipRect,
                                     OLEINPLACEFRAMEINFO* frameInfo) = 0;
    virtual HRESULT Scroll(SIZE extent) = 0;
    virtual HRESULT OnUIDeactivate(BOOL undoable) = 0;
    virtual HRESULT OnInPlaceDeactivate() = 0;
    virtual HRESULT DiscardUndoState() = 0;
    virtual HRESULT DeactivateAndUndo() = 0;
    virtual HRESULT OnPosRectChange(const RECT* posRect) = 0;

  protected:
    ~IOleInPlaceSite() = default;
};

struct IOleInPlaceSiteEx : public IOleInPlaceSite {
    // noRedraw lets the object skip repainting when the container has already drawn it in place.
    virtual HRESULT OnInPlaceActivateEx(BOOL* noRedraw, DWORD flags) = 0;
    virtual HRESULT OnInPlaceDeactivateEx(BOOL noRedraw) = 0;
    virtual HRESULT RequestUIActivate() = 0;

  protected:
    ~IOleInPlaceSiteEx() = default;
};

// Offered by a site that can host an object without a window of its own; the capture, focus, DC
// and invalidation methods stand in for the window calls such an object cannot make.
struct IOleInPlaceSiteWindowless : public IOleInPlaceSiteEx {
    virtual HRESULT CanWindowlessActivate() = 0;
    virtual HRESULT GetCapture() = 0;
    virtual HRESULT SetCapture(BOOL capture) = 0;
    virtual HRESULT GetFocus() = 0;
    virtual HRESULT SetFocus(BOOL focus) = 0;
    virtual HRESULT GetDC(const RECT* rect, DWORD flags, HDC* dc) = 0;
    virtual HRESULT ReleaseDC(HDC dc) = 0;
    virtual HRESULT InvalidateRect(const RECT* rect, BOOL erase) = 0;
    virtual HRESULT InvalidateRgn(HRGN rgn, BOOL erase) = 0;
    virtual HRESULT ScrollRect(INT dx, INT dy, const RECT* scroll, const RECT* clip) = 0;
    virtual HRESULT AdjustRect(RECT* rect) = 0;
    // The object passes on messages it did not handle, and result receives what default processing
    // returns.
    virtual HRESULT OnDefWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) = 0;

  protected:
    ~IOleInPlaceSiteWindowless() = default;
};

struct IParseDisplayName : public IUnknown {
    virtual HRESULT ParseDisplayName(IBindCtx* ctx, LPOLESTR name, ULONG* eaten, IMoniker** out) = 0;

  protected:
    ~IParseDisplayName() = default;
};

// The container side of GetContainer; LockContainer(TRUE) keeps the container running until a
// matching LockContainer(FALSE).
struct IOleContainer : public IParseDisplayName {
    virtual HRESULT EnumObjects(DWORD flags, IEnumUnknown** out) = 0;
    virtual HRESULT LockContainer(BOOL lock) = 0;

  protected:
    ~IOleContainer() = default;
};

struct IOleItemContainer : public IOleContainer {
    virtual HRESULT GetObject(LPOLESTR item, DWORD speedNeeded, IBindCtx* ctx, REFIID riid, void** out) = 0;
    virtual HRESULT GetObjectStorage(LPOLESTR item, IBindCtx* ctx, REFIID riid, void** out) = 0;
    virtual HRESULT IsRunning(LPOLESTR item) = 0;

  protected:
    ~IOleItemContainer() = default;
};

struct IOleClientSite : public IUnknown {
    virtual HRESULT SaveObject() = 0;
    virtual HRESULT GetMoniker(DWORD assign, DWORD which, IMoniker** out) = 0;
    // Returns a reference the caller releases, or an error when the site has no container to
    // offer.
    virtual HRESULT GetContainer(IOleContainer** out) = 0;
    virtual HRESULT ShowObject() = 0;
    virtual HRESULT OnShowWindow(BOOL show) = 0;
    virtual HRESULT RequestNewObjectLayout() = 0;

  protected:
    ~IOleClientSite() = default;
};

// Container coordinates for TransformCoords, which converts between them and HIMETRIC points.
struct POINTF {
    float x;
    float y;
};

struct IOleControlSite : public IUnknown {
    virtual HRESULT OnControlInfoChanged() = 0;
    virtual HRESULT LockInPlaceActive(BOOL lock) = 0;
    virtual HRESULT GetExtendedControl(IDispatch** out) = 0;
    virtual HRESULT TransformCoords(POINT* himetric, POINTF* container, DWORD flags) = 0;
    virtual HRESULT TranslateAccelerator(MSG* msg, DWORD modifiers) = 0;
    virtual HRESULT OnFocus(BOOL gotFocus) = 0;
    virtual HRESULT ShowPropertyFrame() = 0;

  protected:
    ~IOleControlSite() = default;
};

struct OLECMD {
    // The caller fills cmdID; QueryStatus writes the command's state flags into cmdf.
    ULONG cmdID;
    DWORD cmdf;
};
struct OLECMDTEXT;

// Values match the standard command ids, since Exec receives them as a plain DWORD.
enum OLECMDID {
    OLECMDID_PRINT = 6,
    OLECMDID_COPY = 12,
    OLECMDID_SELECTALL = 17,
    OLECMDID_FIND = 32,
    OLECMDID_OPTICAL_ZOOM = 63,
};
enum OLECMDEXECOPT {
    OLECMDEXECOPT_DODEFAULT = 0,
    OLECMDEXECOPT_PROMPTUSER = 1,
    OLECMDEXECOPT_DONTPROMPTUSER = 2,
};

struct IOleCommandTarget : public IUnknown {
    // group null selects the standard OLECMDID commands; cmds holds count entries, each of whose
    // cmdf is filled.
    virtual HRESULT QueryStatus(const GUID* group, ULONG count, OLECMD* cmds, OLECMDTEXT* text) = 0;
    virtual HRESULT Exec(const GUID* group, DWORD id, DWORD opt, VARIANT* in, VARIANT* out) = 0;

  protected:
    ~IOleCommandTarget() = default;
};

struct FORMATETC {
    // A clipboard format id; dwAspect DVASPECT_CONTENT and tymed TYMED_HGLOBAL select the one
    // shape this code handles.
    WORD cfFormat;
    void* ptd;
    DWORD dwAspect;
    LONG lindex;
    DWORD tymed;
};
struct STGMEDIUM {
    DWORD tymed;
    // The only storage member, so a medium can carry only a TYMED_HGLOBAL block; pUnkForRelease,
    // when set, is what ReleaseStgMedium releases instead of freeing that block.
    HGLOBAL hGlobal;
    IUnknown* pUnkForRelease;
};
#define DVASPECT_CONTENT 1
#define TYMED_HGLOBAL 1
// Frees the medium's memory (or releases its owner).
void ReleaseStgMedium(STGMEDIUM* medium);

struct IAdviseSink : public IUnknown {
    // Notifications return nothing, so a sink cannot report failure to the sender.
    virtual void OnDataChange(FORMATETC* format, STGMEDIUM* medium) = 0;
    virtual void OnViewChange(DWORD aspect, LONG index) = 0;
    virtual void OnRename(IMoniker* moniker) = 0;
    virtual void OnSave() = 0;
    virtual void OnClose() = 0;

  protected:
    ~IAdviseSink() = default;
};
struct IAdviseSink2 : public IAdviseSink {
    virtual void OnLinkSrcChange(IMoniker* moniker) = 0;

  protected:
    ~IAdviseSink2() = default;
};
// Here the extended sink builds on IAdviseSink2, so that one object answers
// both.
struct IAdviseSinkEx : public IAdviseSink2 {
    virtual void OnViewStatusChange(DWORD viewStatus) = 0;

  protected:
    ~IAdviseSinkEx() = default;
};

struct IDataObject : public IUnknown {
    // The caller owns the filled medium and must pass it to ReleaseStgMedium.
    virtual HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) = 0;

  protected:
    ~IDataObject() = default;
};

#define DROPEFFECT_NONE 0
#define DROPEFFECT_COPY 1
struct POINTL {
    // Screen coordinates of the pointer during a drag.
    LONG x;
    LONG y;
};

struct IDropTarget : public IUnknown {
    // DragEnter begins, DragOver repeats, and DragLeave or Drop ends each drag; each of these that
    // takes effect writes the allowed effect back, DROPEFFECT_NONE to refuse.
    virtual HRESULT DragEnter(IDataObject* data, DWORD keyState, POINTL pt, DWORD* effect) = 0;
    virtual HRESULT DragOver(DWORD keyState, POINTL pt, DWORD* effect) = 0;
    virtual HRESULT DragLeave() = 0;
    virtual HRESULT Drop(IDataObject* data, DWORD keyState, POINTL pt, DWORD* effect) = 0;

  protected:
    ~IDropTarget() = default;
};

struct DOCHOSTUIINFO;
struct IOleInPlaceActiveObject;

struct IDocHostUIHandler : public IUnknown {
    // Under the usual rule, S_OK means the host showed its own menu and the browser shows none.
    virtual HRESULT ShowContextMenu(DWORD id, POINT* pt, IUnknown* target, IDispatch* object) = 0;
    virtual HRESULT GetHostInfo(DOCHOSTUIINFO* info) = 0;
    virtual HRESULT ShowUI(DWORD id,
                           IOleInPlaceActiveObject* active,
                           IOleCommandTarget* target,
                           IOleInPlaceFrame* frame,
                           IOleInPlaceUIWindow* doc) = 0;
    virtual HRESULT HideUI() = 0;
    virtual HRESULT UpdateUI() = 0;
    virtual HRESULT EnableModeless(BOOL enable) = 0;
    virtual HRESULT OnDocWindowActivate(BOOL activate) = 0;
    virtual HRESULT OnFrameWindowActivate(BOOL activate) = 0;
    virtual HRESULT ResizeBorder(const RECT* border, IOleInPlaceUIWindow* window, BOOL frameWindow) = 0;
    virtual HRESULT TranslateAccelerator(MSG* msg, const GUID* group, DWORD cmdId) = 0;
    virtual HRESULT GetOptionKeyPath(LPOLESTR* key, DWORD reserved) = 0;
    // The host may return its own target wrapping browserTarget, or hand browserTarget back to
    // keep the browser's behaviour.
    virtual HRESULT GetDropTarget(IDropTarget* browserTarget, IDropTarget** out) = 0;
    virtual HRESULT GetExternal(IDispatch** out) = 0;
    virtual HRESULT TranslateUrl(DWORD translate, LPOLESTR url, LPOLESTR* out) = 0;
    virtual HRESULT FilterDataObject(IDataObject* in, IDataObject** out) = 0;

  protected:
    ~IDocHostUIHandler() = default;
};

struct IServiceProvider : public IUnknown {
    // The service id selects what is asked for, such as SID_SDownloadManager; riid the interface
    // wanted from it.
    virtual HRESULT QueryService(REFGUID service, REFIID riid, void** out) = 0;

  protected:
    ~IServiceProvider() = default;
};

// --- Control-side interfaces (what a container calls) -----------------------

#define OLEMISC_INVISIBLEATRUNTIME 0x400
// A GetMiscStatus bit telling the container to call SetClientSite before InitNew.
#define OLEMISC_SETCLIENTSITEFIRST 0x20000
// The verb that activates the object in place without UI activation.
#define OLEIVERB_INPLACEACTIVATE (-5)
#define OLECLOSE_NOSAVE 1

struct IOleObject : public IUnknown {
    virtual HRESULT SetClientSite(IOleClientSite* site) = 0;
    virtual HRESULT Close(DWORD saveOption) = 0;
    virtual HRESULT DoVerb(LONG verb, MSG* msg, IOleClientSite* site, LONG index, HWND parent, const RECT* pos) = 0;
    virtual HRESULT GetMiscStatus(DWORD aspect, DWORD* status) = 0;

  protected:
    ~IOleObject() = default;
};

// SetObjectRects takes the new position and clip in the container window's client coordinates.
struct IOleInPlaceObject : public IOleWindow {
    virtual HRESULT InPlaceDeactivate() = 0;
    virtual HRESULT UIDeactivate() = 0;
    virtual HRESULT SetObjectRects(const RECT* pos, const RECT* clip) = 0;

  protected:
    ~IOleInPlaceObject() = default;
};

struct DVTARGETDEVICE;
struct IViewObject : public IUnknown {
    // cont, when not null, is called with contArg during a long draw; a FALSE return stops
    // drawing.
    virtual HRESULT Draw(DWORD aspect,
                         LONG index,
                         void* aspectInfo,
                         DVTARGETDEVICE* target,
                         HDC targetDev,
                         HDC draw,
                         const RECT* bounds,
                         const RECT* wBounds,
                         BOOL (*cont)(ULONG_PTR),
                         ULONG_PTR contArg) = 0;

  protected:
    ~IViewObject() = default;
};
// Adds no methods here, so a pointer asked for by IID_IViewObject2 is used only through Draw.
struct IViewObject2 : public IViewObject {
  protected:
    ~IViewObject2() = default;
};

struct IPersistStreamInit : public IUnknown {
    // Puts a newly created object into its default state; a browser control expects it once,
    // before it is used.
    virtual HRESULT InitNew() = 0;

  protected:
    ~IPersistStreamInit() = default;
};

struct IConnectionPoint : public IUnknown {
    // The cookie written here is the only way to Unadvise that sink later.
    virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;
    virtual HRESULT Unadvise(DWORD cookie) = 0;

  protected:
    ~IConnectionPoint() = default;
};

struct IConnectionPointContainer : public IUnknown {
    // With DIID_DWebBrowserEvents2 this gives the point on which the container advises its event
    // sink.
    virtual HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** out) = 0;

  protected:
    ~IConnectionPointContainer() = default;
};

// Methods follow IDispatch in this order, and a test browser must declare the same order.
struct IWebBrowser2 : public IDispatch {
    virtual HRESULT GoBack() = 0;
    virtual HRESULT GoForward() = 0;
    virtual HRESULT get_Document(IDispatch** out) = 0;
    virtual HRESULT put_Width(LONG width) = 0;
    virtual HRESULT put_Height(LONG height) = 0;
    // url carries the address; the other VARIANTs may be left empty.
    virtual HRESULT Navigate2(VARIANT* url, VARIANT* flags, VARIANT* target, VARIANT* postData, VARIANT* headers) = 0;
    virtual HRESULT ExecWB(OLECMDID cmd, OLECMDEXECOPT opt, VARIANT* in, VARIANT* out) = 0;
    virtual HRESULT put_MenuBar(VARIANT_BOOL value) = 0;
    virtual HRESULT put_AddressBar(VARIANT_BOOL value) = 0;
    virtual HRESULT put_StatusBar(VARIANT_BOOL value) = 0;
    // Takes an int, where the other bar setters take a VARIANT_BOOL.
    virtual HRESULT put_ToolBar(int value) = 0;
    virtual HRESULT put_Silent(VARIANT_BOOL value) = 0;
    virtual HRESULT put_RegisterAsBrowser(VARIANT_BOOL value) = 0;
    virtual HRESULT put_RegisterAsDropTarget(VARIANT_BOOL value) = 0;

  protected:
    ~IWebBrowser2() = default;
};

// Lets code that looks an interface's id up by type through ComIid find IID_IWebBrowser2.
template <>
struct ComIid<IWebBrowser2> {
    static const IID& Get() { return IID_IWebBrowser2; }
};
