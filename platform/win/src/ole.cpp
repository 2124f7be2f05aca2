// BSTR, VARIANT, the task allocator, storage media, the interface ids of
// the embedded-browser pieces, and the process's internet session with its
// namespace handlers.
#include "win/ole.h"
#include "win/urlmon.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Builds an interface id whose first 32-bit field is d1 and whose remaining fields are the fixed
// values written here, so the ids below that share that tail need only their first field.
constexpr GUID OleGuid(uint32_t d1) {
    return {d1, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
}

}  // namespace

// Spelled out in full, though it has the same tail that OleGuid supplies.
const IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IOleWindow = OleGuid(0x00000114);
const IID IID_IOleInPlaceUIWindow = OleGuid(0x00000115);
const IID IID_IOleInPlaceFrame = OleGuid(0x00000116);
const IID IID_IOleInPlaceSite = OleGuid(0x00000119);
const IID IID_IOleInPlaceSiteEx = {0x9C2CAD80, 0x3424, 0x11CF, {0xB6, 0x70, 0x00, 0xAA, 0x00, 0x4C, 0xD6, 0xD8}};
const IID IID_IOleInPlaceSiteWindowless = {0x922EADA0,
                                           0x3424,
                                           0x11CF,
                                           {0xB6, 0x70, 0x00, 0xAA, 0x00, 0x4C, 0xD6, 0xD8}};
const IID IID_IOleClientSite = OleGuid(0x00000118);
const IID IID_IOleControlSite = {0xB196B289, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const IID IID_IOleCommandTarget = {0xB722BCCB, 0x4E68, 0x101B, {0xA2, 0xBC, 0x00, 0xAA, 0x00, 0x40, 0x47, 0x70}};
const IID IID_IParseDisplayName = OleGuid(0x0000011A);
const IID IID_IOleContainer = OleGuid(0x0000011B);
const IID IID_IOleItemContainer = OleGuid(0x0000011C);
const IID DIID_DWebBrowserEvents2 = {0x34A715A0, 0x6587, 0x11D0, {0x92, 0x4A, 0x00, 0x20, 0xAF, 0xC7, 0xAC, 0x4D}};
const IID IID_IAdviseSink = OleGuid(0x0000010F);
const IID IID_IAdviseSink2 = OleGuid(0x00000125);
const IID IID_IAdviseSinkEx = {0x3AF24290, 0x0C96, 0x11CE, {0xA0, 0xCF, 0x00, 0xAA, 0x00, 0x60, 0x0A, 0xB8}};
const IID IID_IDocHostUIHandler = {0xBD3F23C0, 0xD43E, 0x11CF, {0x89, 0x3B, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x1A}};
const IID IID_IDropTarget = OleGuid(0x00000122);
const IID IID_IServiceProvider = {0x6D5140C1, 0x7436, 0x11CE, {0x80, 0x34, 0x00, 0xAA, 0x00, 0x60, 0x09, 0xFA}};
const IID IID_IOleObject = OleGuid(0x00000112);
const IID IID_IOleInPlaceObject = OleGuid(0x00000113);
const IID IID_IViewObject = OleGuid(0x0000010D);
const IID IID_IViewObject2 = OleGuid(0x00000127);
const IID IID_IPersistStreamInit = {0x7FD52380, 0x4E07, 0x101B, {0xAE, 0x2D, 0x08, 0x00, 0x2B, 0x2E, 0xC7, 0x13}};
const IID IID_IConnectionPointContainer = {0xB196B284,
                                           0xBAB4,
                                           0x101A,
                                           {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const IID IID_IConnectionPoint = {0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const IID IID_IWebBrowser2 = {0xD30C1661, 0xCDAF, 0x11D0, {0x8A, 0x3E, 0x00, 0xC0, 0x4F, 0xC9, 0xE2, 0x6E}};
const IID IID_IDataObject = OleGuid(0x0000010E);
const IID IID_IMalloc = OleGuid(0x00000002);
const CLSID CLSID_WebBrowser = {0x8856F961, 0x340A, 0x11D0, {0xA9, 0x6B, 0x00, 0xC0, 0x4F, 0xD7, 0x05, 0xA2}};
// Used as a service id, and it holds the same value as IID_IDownloadManager further down, so a
// lookup for either matches the other.
const GUID SID_SDownloadManager = {0x988934A4, 0x064B, 0x11D3, {0xBB, 0x80, 0x00, 0x10, 0x4B, 0x35, 0xE7, 0xF9}};

const IID IID_IClassFactory = OleGuid(0x00000001);
const IID IID_IInternetProtocolRoot = {0x79EAC9E3, 0xBAF9, 0x11CE, {0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B}};
const IID IID_IInternetProtocol = {0x79EAC9E4, 0xBAF9, 0x11CE, {0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B}};
const IID IID_IInternetProtocolInfo = {0x79EAC9EC, 0xBAF9, 0x11CE, {0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B}};
const IID IID_IInternetProtocolSink = {0x79EAC9E5, 0xBAF9, 0x11CE, {0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B}};
const IID IID_IInternetSession = {0x79EAC9E7, 0xBAF9, 0x11CE, {0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B}};
const IID IID_IDownloadManager = {0x988934A4, 0x064B, 0x11D3, {0xBB, 0x80, 0x00, 0x10, 0x4B, 0x35, 0xE7, 0xF9}};
const IID IID_IMoniker = OleGuid(0x0000000F);

// BSTR and VARIANT come from oleauto.cpp.

void ReleaseStgMedium(STGMEDIUM* medium) {
    // A null medium is ignored, so callers may release unconditionally.
    if (!medium) {
        return;
    }
    // When the medium names a release object, that object owns the storage: only its reference is
    // dropped and the handle is not freed here, so the storage is never released twice.
    if (medium->pUnkForRelease) {
        medium->pUnkForRelease->Release();
    } else if (medium->tymed == TYMED_HGLOBAL && medium->hGlobal) {
        GlobalFree(medium->hGlobal);
    }
    // hGlobal shares a union with the other handle kinds, so this clears whichever one was set;
    // tymed itself is left unchanged.
    medium->hGlobal = nullptr;
    medium->pUnkForRelease = nullptr;
}

// --- The task allocator -------------------------------------------------------

namespace {

// The single task allocator handed out by CoGetMalloc; Alloc and Free hand the work straight to
// CoTaskMemAlloc and CoTaskMemFree, so blocks from either side can be freed by the other.
struct TaskMalloc : public IMalloc {
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) {
            return E_POINTER;
        }
        // Only IUnknown and IMalloc are answered; no reference is taken, because counting is not
        // done for this object.
        if (riid == IID_IUnknown || riid == IID_IMalloc) {
            *ppv = static_cast<IMalloc*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // A process-wide object: references are not counted.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    void* Alloc(size_t cb) override { return CoTaskMemAlloc(cb); }
    void Free(void* pv) override { CoTaskMemFree(pv); }
};

// Static storage, so the pointer CoGetMalloc returns stays valid for the life of the process.
TaskMalloc gTaskMalloc;

}  // namespace

// The first argument is ignored, and every call returns the same object without taking a
// reference, so a caller's later Release is harmless.
HRESULT CoGetMalloc(DWORD, IMalloc** malloc) {
    if (!malloc) {
        return E_INVALIDARG;
    }
    *malloc = &gTaskMalloc;
    return S_OK;
}

// --- The internet session ------------------------------------------------------

namespace {

// One registered handler: the scheme is copied into the entry, and the entry holds one factory
// reference taken at registration and dropped at unregistration.
struct NameSpace {
    std::wstring scheme;
    IClassFactory* factory;
};

// Guards the namespace list in every function that reads or changes it.
std::mutex gSessionLock;
// A function-local static, so the list is built on first use whatever order global objects are
// constructed in.
std::vector<NameSpace>& NameSpaces() {
    static std::vector<NameSpace> list;
    return list;
}

// Scheme matching ignores case.
bool SchemeEqual(const std::wstring& a, LPCWSTR b) {
    return wcscasecmp(a.c_str(), b) == 0;
}

// The process's one internet session; like the task allocator it does not count references.
struct Session : public IInternetSession {
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) {
            return E_POINTER;
        }
        if (riid == IID_IUnknown || riid == IID_IInternetSession) {
            *ppv = static_cast<IInternetSession*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }

    // The class id, pattern list and flags are ignored; only the factory and scheme are stored.
    HRESULT RegisterNameSpace(IClassFactory* factory, REFCLSID, LPCWSTR scheme, ULONG, const LPCWSTR*, DWORD) override {
        if (!factory || !scheme) {
            return E_INVALIDARG;
        }
        // The reference is taken before the lock and belongs to the new entry.
        factory->AddRef();
        std::lock_guard<std::mutex> guard(gSessionLock);
        // The newest registration of a scheme is the one asked first.
        NameSpaces().insert(NameSpaces().begin(), {scheme, factory});
        return S_OK;
    }

    // Removes one entry whose factory and scheme both match; since newer entries sit first, the
    // most recent matching registration goes.
    HRESULT UnregisterNameSpace(IClassFactory* factory, LPCWSTR scheme) override {
        if (!factory || !scheme) {
            return E_INVALIDARG;
        }
        IClassFactory* found = nullptr;
        {
            std::lock_guard<std::mutex> guard(gSessionLock);
            auto& list = NameSpaces();
            for (auto it = list.begin(); it != list.end(); ++it) {
                // Both the factory pointer and the scheme, compared without case, must match; the
                // same factory under another scheme is kept.
                if (it->factory == factory && SchemeEqual(it->scheme, scheme)) {
                    found = it->factory;
                    list.erase(it);
                    break;
                }
            }
        }
        // Nothing matched: no reference is dropped and the call fails.
        if (!found) {
            return E_INVALIDARG;
        }
        // Released after the lock is let go: if releasing the last reference ran code that came
        // back into the session, it would otherwise block on the non-recursive mutex this thread
        // already holds.
        found->Release();
        return S_OK;
    }
};

Session gSession;

}  // namespace

// The mode and reserved arguments are ignored; every call returns the same uncounted session
// object.
HRESULT CoInternetGetSession(DWORD, IInternetSession** session, DWORD) {
    if (!session) {
        return E_INVALIDARG;
    }
    *session = &gSession;
    return S_OK;
}

// Looks up the handler for a URL scheme, returning the newest registration that matches without
// case, or null when none does or scheme is null.
IClassFactory* UrlmonFindNameSpace(LPCWSTR scheme) {
    if (!scheme) {
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(gSessionLock);
    for (const NameSpace& ns : NameSpaces()) {
        if (SchemeEqual(ns.scheme, scheme)) {
            // The reference is taken while the lock is still held, so an unregistration on another
            // thread cannot drop the entry's reference between finding and returning it; the
            // caller must Release the result.
            ns.factory->AddRef();
            return ns.factory;
        }
    }
    return nullptr;
}
