// The URL moniker pieces a pluggable protocol and a download manager speak:
// the internet session with its temporary namespace handlers, the protocol
// and its sink, protocol info, class factories, monikers (display names
// only) and the download manager. The session is this process's own: it
// keeps a scheme -> class factory map that UrlmonFindNameSpace reads, so a
// test can play the browser's part and bind a URL itself.
#pragma once

#include "win/ole.h"

#define INET_E_INVALID_URL ((HRESULT)0x800C0002)
#define INET_E_OBJECT_NOT_FOUND ((HRESULT)0x800C0006)
#define INET_E_DATA_NOT_AVAILABLE ((HRESULT)0x800C0007)
#define INET_E_DEFAULT_ACTION ((HRESULT)0x800C0011)

enum BINDSTATUS {
    BINDSTATUS_FINDINGRESOURCE = 1,
    BINDSTATUS_CONNECTING = 2,
    BINDSTATUS_SENDINGREQUEST = 11,
    BINDSTATUS_VERIFIEDMIMETYPEAVAILABLE = 22,
};
enum BSCF {
    BSCF_FIRSTDATANOTIFICATION = 0x1,
    BSCF_LASTDATANOTIFICATION = 0x4,
    BSCF_DATAFULLYAVAILABLE = 0x8,
};

extern const IID IID_IClassFactory;
extern const IID IID_IInternetProtocolRoot;
extern const IID IID_IInternetProtocol;
extern const IID IID_IInternetProtocolInfo;
extern const IID IID_IInternetProtocolSink;
extern const IID IID_IInternetSession;
extern const IID IID_IDownloadManager;
extern const IID IID_IMoniker;

struct IClassFactory : public IUnknown {
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** out) = 0;
    virtual HRESULT LockServer(BOOL lock) = 0;

  protected:
    ~IClassFactory() = default;
};

struct IInternetProtocolSink : public IUnknown {
    virtual HRESULT ReportProgress(ULONG status, LPCWSTR text) = 0;
    virtual HRESULT ReportData(DWORD flags, ULONG progress, ULONG progressMax) = 0;
    virtual HRESULT ReportResult(HRESULT result, DWORD error, LPCWSTR text) = 0;

  protected:
    ~IInternetProtocolSink() = default;
};

struct IInternetBindInfo;
struct PROTOCOLDATA;
typedef ULONG_PTR HANDLE_PTR;

struct IInternetProtocolRoot : public IUnknown {
    virtual HRESULT Start(LPCWSTR url,
                          IInternetProtocolSink* sink,
                          IInternetBindInfo* bindInfo,
                          DWORD flags,
                          HANDLE_PTR reserved) = 0;
    virtual HRESULT Continue(PROTOCOLDATA* data) = 0;
    virtual HRESULT Abort(HRESULT reason, DWORD options) = 0;
    virtual HRESULT Terminate(DWORD options) = 0;
    virtual HRESULT Suspend() = 0;
    virtual HRESULT Resume() = 0;

  protected:
    ~IInternetProtocolRoot() = default;
};

struct IInternetProtocol : public IInternetProtocolRoot {
    virtual HRESULT Read(void* buffer, ULONG count, ULONG* read) = 0;
    virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) = 0;
    virtual HRESULT LockRequest(DWORD options) = 0;
    virtual HRESULT UnlockRequest() = 0;

  protected:
    ~IInternetProtocol() = default;
};

struct IInternetProtocolInfo : public IUnknown {
    virtual HRESULT ParseUrl(LPCWSTR url,
                             DWORD action,
                             DWORD flags,
                             LPWSTR result,
                             DWORD resultSize,
                             DWORD* resultLen,
                             DWORD reserved) = 0;
    virtual HRESULT CombineUrl(LPCWSTR base,
                               LPCWSTR relative,
                               DWORD flags,
                               LPWSTR result,
                               DWORD resultSize,
                               DWORD* resultLen,
                               DWORD reserved) = 0;
    virtual HRESULT CompareUrl(LPCWSTR url1, LPCWSTR url2, DWORD flags) = 0;
    virtual HRESULT
    QueryInfo(LPCWSTR url, DWORD option, DWORD flags, LPVOID buffer, DWORD size, DWORD* sizeOut, DWORD reserved) = 0;

  protected:
    ~IInternetProtocolInfo() = default;
};

struct IInternetSession : public IUnknown {
    virtual HRESULT RegisterNameSpace(IClassFactory* factory,
                                      REFCLSID clsid,
                                      LPCWSTR scheme,
                                      ULONG patternCount,
                                      const LPCWSTR* patterns,
                                      DWORD reserved) = 0;
    virtual HRESULT UnregisterNameSpace(IClassFactory* factory, LPCWSTR scheme) = 0;

  protected:
    ~IInternetSession() = default;
};
// The process's session; one reference for the caller.
HRESULT CoInternetGetSession(DWORD mode, IInternetSession** session, DWORD reserved);
// The factory registered for the scheme (compared ignoring case), with one
// reference for the caller; null when none is.
IClassFactory* UrlmonFindNameSpace(LPCWSTR scheme);

struct IMoniker : public IUnknown {
    // *name is allocated with the task allocator.
    virtual HRESULT GetDisplayName(IBindCtx* ctx, IMoniker* left, LPOLESTR* name) = 0;

  protected:
    ~IMoniker() = default;
};

struct BINDINFO;
struct IBindStatusCallback;
struct IDownloadManager : public IUnknown {
    virtual HRESULT Download(IMoniker* moniker,
                             IBindCtx* ctx,
                             DWORD bindVerb,
                             LONG grfBINDF,
                             BINDINFO* bindInfo,
                             LPCOLESTR headers,
                             LPCOLESTR redir,
                             UINT codePage) = 0;

  protected:
    ~IDownloadManager() = default;
};
