// A stand-in for the browser control, registered in the layer's COM class
// table under CLSID_WebBrowser while a test wants one. It records every call
// the container makes (in order, as text), and lets the test fire the
// browser's events at the advised sink.
#pragma once

#include "win/ole.h"

#include <string>
#include <vector>

class FakeBrowser;

namespace fakebrowser {

// What CoCreateInstance(CLSID_WebBrowser) gives: nothing (the class is not
// there, as on this platform) or a new FakeBrowser.
inline bool gInstalled = false;
// Reported by GetMiscStatus for any aspect; Scope sets it on construction and resets it to zero on
// destruction.
inline DWORD gMiscStatus = 0;
// Points at the object Factory made most recently, and becomes null again when that object is
// destroyed, so a test can tell whether the container released its last reference.
inline FakeBrowser* gLast = nullptr;
// Set by tests that want a document to draw.
inline IDispatch* gDocument = nullptr;

// Declared here because the class body below calls it before its inline definition at the end of
// the file.
std::string Narrow(const wchar_t* s);

}  // namespace fakebrowser

class FakeBrowser final : public IOleObject,
                          public IOleInPlaceObject,
                          public IViewObject2,
                          public IPersistStreamInit,
                          public IWebBrowser2,
                          public IConnectionPointContainer,
                          public IConnectionPoint {
  public:
    // Each entry is one logged call, in the order the container made them, and is what tests
    // compare against.
    std::vector<std::string> calls;
    // Reference taken by Advise through QueryInterface and released by Unadvise; Fire and
    // FireCommandState send events through it.
    IDispatch* sink = nullptr;
    // Holds its own reference to the site last passed to SetClientSite.
    IOleClientSite* clientSite = nullptr;
    // GetWindow hands this out as is; nothing in the class sets it, so it stays null unless a test
    // assigns it.
    HWND window = nullptr;
    // Starts at 1 for the creator's reference, which Factory drops once the caller holds its own.
    long refs = 1;

    ~FakeBrowser() {
        // Clears gLast only when it still names this object, so destroying an older instance
        // leaves a newer one recorded.
        if (fakebrowser::gLast == this) {
            fakebrowser::gLast = nullptr;
        }
    }

    void Log(const std::string& s) { calls.push_back(s); }

    // IUnknown resolves to the IOleObject base and IDispatch to IWebBrowser2, so each of these
    // requests always returns the same pointer; on E_NOINTERFACE *ppv is left null and the count
    // is unchanged.
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        *ppv = nullptr;
        if (riid == IID_IUnknown || riid == IID_IOleObject) {
            *ppv = static_cast<IOleObject*>(this);
        } else if (riid == IID_IOleInPlaceObject) {
            *ppv = static_cast<IOleInPlaceObject*>(this);
        } else if (riid == IID_IViewObject || riid == IID_IViewObject2) {
            *ppv = static_cast<IViewObject2*>(this);
        } else if (riid == IID_IPersistStreamInit) {
            *ppv = static_cast<IPersistStreamInit*>(this);
        } else if (riid == IID_IWebBrowser2 || riid == IID_IDispatch) {
            *ppv = static_cast<IWebBrowser2*>(this);
        } else if (riid == IID_IConnectionPointContainer) {
            *ppv = static_cast<IConnectionPointContainer*>(this);
        } else if (riid == IID_IConnectionPoint) {
            *ppv = static_cast<IConnectionPoint*>(this);
        } else {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return (ULONG)++refs; }
    // Returns the count after the decrement, and deletes the object when it reaches zero.
    ULONG Release() override {
        long n = --refs;
        if (n == 0) {
            delete this;
        }
        return (ULONG)n;
    }

    // IOleObject
    HRESULT SetClientSite(IOleClientSite* site) override {
        Log(site ? "SetClientSite" : "SetClientSite(null)");
        // The new site is AddRef'd before the old one is released, so passing the current site
        // again cannot free it in between.
        if (site) {
            site->AddRef();
        }
        if (clientSite) {
            clientSite->Release();
        }
        clientSite = site;
        return S_OK;
    }
    HRESULT Close(DWORD opt) override {
        Log("Close " + std::to_string(opt));
        return S_OK;
    }
    HRESULT DoVerb(LONG verb, MSG*, IOleClientSite*, LONG, HWND, const RECT*) override {
        // Only the verb number is recorded; the message, site, window and rectangle are ignored.
        Log("DoVerb " + std::to_string(verb));
        return S_OK;
    }
    HRESULT GetMiscStatus(DWORD, DWORD* status) override {
        Log("GetMiscStatus");
        *status = fakebrowser::gMiscStatus;
        return S_OK;
    }
    // IOleWindow / IOleInPlaceObject
    HRESULT GetWindow(HWND* hwnd) override {
        Log("GetWindow");
        *hwnd = window;
        return S_OK;
    }
    HRESULT ContextSensitiveHelp(BOOL) override { return S_OK; }
    HRESULT InPlaceDeactivate() override {
        Log("InPlaceDeactivate");
        return S_OK;
    }
    HRESULT UIDeactivate() override {
        Log("UIDeactivate");
        return S_OK;
    }
    HRESULT SetObjectRects(const RECT* pos, const RECT*) override {
        // Records only the size of the position rectangle; for example left 10, top 20, right 110,
        // bottom 70 gives "SetObjectRects 100x50".
        Log("SetObjectRects " + std::to_string(pos->right - pos->left) + "x" + std::to_string(pos->bottom - pos->top));
        return S_OK;
    }
    // IViewObject
    HRESULT Draw(DWORD,
                 LONG,
                 void*,
                 DVTARGETDEVICE*,
                 HDC,
                 HDC,
                 const RECT*,
                 const RECT*,
                 BOOL (*)(ULONG_PTR),
                 ULONG_PTR) override {
        // Always fails, so any caller drawing through IViewObject gets E_FAIL and must cope
        // without a picture from the browser.
        return E_FAIL;
    }
    // IPersistStreamInit
    HRESULT InitNew() override {
        Log("InitNew");
        return S_OK;
    }
    // IDispatch (not used by the container)
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
    // IWebBrowser2
    HRESULT GoBack() override {
        Log("GoBack");
        // Going back disables the back command at once, by sending CommandStateChange to the sink
        // if one is advised.
        FireCommandState(CSC_NAVIGATEBACK, false);
        return S_OK;
    }
    HRESULT GoForward() override {
        Log("GoForward");
        return S_OK;
    }
    HRESULT get_Document(IDispatch** out) override {
        *out = fakebrowser::gDocument;
        if (*out) {
            (*out)->AddRef();
        }
        return *out ? S_OK : E_FAIL;
    }
    HRESULT put_Width(LONG w) override {
        Log("put_Width " + std::to_string(w));
        return S_OK;
    }
    HRESULT put_Height(LONG h) override {
        Log("put_Height " + std::to_string(h));
        return S_OK;
    }
    HRESULT Navigate2(VARIANT* url, VARIANT* flags, VARIANT* target, VARIANT* post, VARIANT* headers) override {
        // An address passed as a BSTR with every other argument null logs as "Navigate2
        // page.html"; anything else appends " (extra arguments)".
        bool bare = !flags && !target && !post && !headers && url && url->vt == VT_BSTR;
        Log("Navigate2 " + fakebrowser::Narrow(url->bstrVal) + (bare ? "" : " (extra arguments)"));
        return S_OK;
    }
    HRESULT ExecWB(OLECMDID cmd, OLECMDEXECOPT opt, VARIANT* in, VARIANT* out) override {
        // Command and option are logged as numbers, followed by the input's type and lVal when an
        // input is given, and "out" when an output slot is passed.
        std::string s = "ExecWB " + std::to_string((int)cmd) + " " + std::to_string((int)opt);
        if (in) {
            s += " in vt=" + std::to_string(in->vt) + " " + std::to_string(in->lVal);
        }
        if (out) {
            s += " out";
        }
        Log(s);
        return S_OK;
    }
    // Booleans are logged through Prop as ints, so VARIANT_TRUE shows as -1 and VARIANT_FALSE as
    // 0.
    HRESULT put_MenuBar(VARIANT_BOOL v) override { return Prop("MenuBar", v); }
    HRESULT put_AddressBar(VARIANT_BOOL v) override { return Prop("AddressBar", v); }
    HRESULT put_StatusBar(VARIANT_BOOL v) override { return Prop("StatusBar", v); }
    HRESULT put_ToolBar(int v) override { return Prop("ToolBar", v); }
    HRESULT put_Silent(VARIANT_BOOL v) override { return Prop("Silent", v); }
    HRESULT put_RegisterAsBrowser(VARIANT_BOOL v) override { return Prop("RegisterAsBrowser", v); }
    HRESULT put_RegisterAsDropTarget(VARIANT_BOOL v) override { return Prop("RegisterAsDropTarget", v); }
    // Connection points
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** out) override {
        // Only the DWebBrowserEvents2 point exists, and the object itself serves as it, with one
        // added reference.
        if (!(riid == DIID_DWebBrowserEvents2)) {
            return E_NOINTERFACE;
        }
        *out = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    HRESULT Advise(IUnknown* s, DWORD* cookie) override {
        Log("Advise");
        // The sink must answer QueryInterface for the events interface, or Advise fails; the
        // cookie is always 42.
        if (FAILED(s->QueryInterface(DIID_DWebBrowserEvents2, (void**)&sink))) {
            return E_FAIL;
        }
        *cookie = 42;
        return S_OK;
    }
    HRESULT Unadvise(DWORD cookie) override {
        // The cookie is only logged; whatever sink is held is released.
        Log("Unadvise " + std::to_string(cookie));
        if (sink) {
            sink->Release();
            sink = nullptr;
        }
        return S_OK;
    }

    // Events, with the arguments in DISPPARAMS order (last first).
    HRESULT Fire(DISPID id, std::vector<VARIANT> argsInCallOrder) {
        std::vector<VARIANT> rev(argsInCallOrder.rbegin(), argsInCallOrder.rend());
        DISPPARAMS p = {rev.data(), nullptr, (UINT)rev.size(), 0};
        return sink->Invoke(id, IID_IUnknown, 0, DISPATCH_METHOD, &p, nullptr, nullptr, nullptr);
    }
    void FireCommandState(LONG cmd, bool enable) {
        // Does nothing when no sink is advised, so GoBack can be called before Advise.
        if (!sink) {
            return;
        }
        VARIANT c, e;
        c.vt = VT_I4;
        c.lVal = cmd;
        e.vt = VT_BOOL;
        e.boolVal = enable ? VARIANT_TRUE : VARIANT_FALSE;
        Fire(DISPID_COMMANDSTATECHANGE, {c, e});
    }

  private:
    // Logs a property set as "put_<name> <value>" and always succeeds.
    HRESULT Prop(const char* name, int v) {
        Log(std::string("put_") + name + " " + std::to_string(v));
        return S_OK;
    }
};

namespace fakebrowser {

// Each wide character is cut to its low byte, so only ASCII text comes through unchanged; a null
// pointer gives an empty string.
inline std::string Narrow(const wchar_t* s) {
    std::string out;
    for (; s && *s; s++) {
        out += (char)*s;
    }
    return out;
}

inline HRESULT Factory(REFIID riid, void** ppv) {
    // While not installed the class looks unregistered, as on a platform that has no browser
    // control.
    if (!gInstalled) {
        return REGDB_E_CLASSNOTREG;
    }
    FakeBrowser* b = new FakeBrowser();
    gLast = b;
    HRESULT hr = b->QueryInterface(riid, ppv);
    // Drops the creation reference, so on success the caller holds the only one; if QueryInterface
    // failed, this deletes the object and the destructor clears gLast.
    b->Release();
    return hr;
}

// Puts the fake in place (or takes it away) for the life of the object.
class Scope {
  public:
    explicit Scope(bool installed, DWORD miscStatus = 0) {
        // Registers Factory on each construction; whether creation succeeds depends only on
        // gInstalled.
        RegisterComClass(CLSID_WebBrowser, Factory);
        gInstalled = installed;
        gMiscStatus = miscStatus;
    }
    ~Scope() {
        // The Factory registration is left in place; it simply reports the class as not registered
        // from here on.
        gInstalled = false;
        gMiscStatus = 0;
    }
};

}  // namespace fakebrowser
