#include "ebook/ItsProtocol.h"

#include "base/ImageUtil.h"
#include "base/TextOps.h"
#include "ebook/HtmlWindow.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Identifies the namespace handler when it is registered with the session.
const CLSID CLSID_ItsProtocol = {0xF1EC293F, 0xDBBD, 0x4A4B, {0x94, 0xF4, 0xFA, 0x52, 0xBA, 0x0B, 0xA6, 0xEE}};

namespace {

// A COM object whose reference count starts at 1 and that deletes itself.
template <typename I>
class RefCounted : public I {
  public:
    virtual ~RefCounted() = default;
    // The count changes atomically, so references may be added and dropped from more than one
    // thread.
    ULONG AddRef() override { return (ULONG)__atomic_add_fetch(&refCount, 1, __ATOMIC_SEQ_CST); }
    // Returns the new count. The object deletes itself at 0, so a caller must not touch it after
    // its last Release.
    ULONG Release() override {
        long n = __atomic_sub_fetch(&refCount, 1, __ATOMIC_SEQ_CST);
        if (n == 0) {
            delete this;
        }
        return (ULONG)n;
    }

  protected:
    // QueryInterface helper: IUnknown and each listed IID all get the same pointer plus a
    // reference; anything else clears *ppv and returns E_NOINTERFACE.
    HRESULT Answer(REFIID riid, void** ppv, std::initializer_list<const IID*> iids) {
        if (!ppv) {
            return E_POINTER;
        }
        *ppv = nullptr;
        if (riid == IID_IUnknown) {
            *ppv = static_cast<I*>(this);
        } else {
            for (const IID* iid : iids) {
                if (riid == *iid) {
                    *ppv = static_cast<I*>(this);
                }
            }
        }
        if (!*ppv) {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }

  private:
    long refCount = 1;
};

class HW_IInternetProtocol : public RefCounted<IInternetProtocol> {
  public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        return Answer(riid, ppv, {&IID_IInternetProtocol, &IID_IInternetProtocolRoot});
    }

    HRESULT Start(LPCWSTR url, IInternetProtocolSink* sink, IInternetBindInfo*, DWORD, HANDLE_PTR) override {
        int id;
        const wchar_t* path;
        if (!ParseItsUrl(url, &id, &path)) {
            return INET_E_INVALID_URL;
        }
        if (sink) {
            sink->ReportProgress(BINDSTATUS_FINDINGRESOURCE, path);
            sink->ReportProgress(BINDSTATUS_CONNECTING, path);
            sink->ReportProgress(BINDSTATUS_SENDINGREQUEST, path);
        }
        // Only hosts with a callback are returned, so the callback call below has a target.
        BrowserHost* host = FindBrowserHostById(id);
        if (!host) {
            return INET_E_OBJECT_NOT_FOUND;
        }
        size_t size = 0;
        const unsigned char* bytes = host->callback->ProvideUrlData(path, &size);
        if (!bytes) {
            return INET_E_DATA_NOT_AVAILABLE;
        }
        data = bytes;
        dataLen = size;
        dataCurrPos = 0;
        if (sink) {
            // The type comes from the path's extension, but an image type yields to the extension
            // sniffed from the bytes. The string is released with free once reported.
            wchar_t* mime = MimeFromUrl(path, GetImageFileExt(size, bytes));
            sink->ReportProgress(BINDSTATUS_VERIFIEDMIMETYPEAVAILABLE, mime);
            free(mime);
            // First and last notification in one: the sink may now Read until S_FALSE.
            sink->ReportData(BSCF_FIRSTDATANOTIFICATION | BSCF_LASTDATANOTIFICATION | BSCF_DATAFULLYAVAILABLE,
                             (ULONG)size, (ULONG)size);
            sink->ReportResult(S_OK, 200, nullptr);
        }
        return S_OK;
    }
    HRESULT Continue(PROTOCOLDATA*) override { return S_OK; }
    HRESULT Abort(HRESULT, DWORD) override { return S_OK; }
    HRESULT Terminate(DWORD) override { return S_OK; }
    HRESULT Suspend() override { return E_NOTIMPL; }
    HRESULT Resume() override { return E_NOTIMPL; }

    // Copies at most count of the remaining bytes and advances the cursor; once all are read it
    // returns S_FALSE with *read 0. Example: 10 bytes read with count 4 give 4, 4 and 2, then
    // S_FALSE.
    HRESULT Read(void* buffer, ULONG count, ULONG* read) override {
        if (read) {
            *read = 0;
        }
        if (!data || dataCurrPos >= dataLen) {
            return S_FALSE;
        }
        size_t n = dataLen - dataCurrPos;
        if (n > count) {
            n = count;
        }
        if (n && buffer) {
            memcpy(buffer, data + dataCurrPos, n);
        }
        dataCurrPos += n;
        if (read) {
            *read = (ULONG)n;
        }
        return S_OK;
    }
    HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT LockRequest(DWORD) override { return S_OK; }
    HRESULT UnlockRequest() override { return S_OK; }

  private:
    // Borrowed from the CHM engine's cache, which outlives the request.
    const unsigned char* data = nullptr;
    size_t dataLen = 0;
    size_t dataCurrPos = 0;
};

class HW_IInternetProtocolInfo : public RefCounted<IInternetProtocolInfo> {
  public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return Answer(riid, ppv, {&IID_IInternetProtocolInfo}); }
    // Each query answers INET_E_DEFAULT_ACTION, leaving URL parsing, combining and comparison to
    // the session's default handling.
    HRESULT ParseUrl(LPCWSTR, DWORD, DWORD, LPWSTR, DWORD, DWORD*, DWORD) override { return INET_E_DEFAULT_ACTION; }
    HRESULT CombineUrl(LPCWSTR, LPCWSTR, DWORD, LPWSTR, DWORD, DWORD*, DWORD) override { return INET_E_DEFAULT_ACTION; }
    HRESULT CompareUrl(LPCWSTR, LPCWSTR, DWORD) override { return INET_E_DEFAULT_ACTION; }
    HRESULT QueryInfo(LPCWSTR, DWORD, DWORD, LPVOID, DWORD, DWORD*, DWORD) override { return INET_E_DEFAULT_ACTION; }
};

class HW_IInternetProtocolFactory : public RefCounted<IClassFactory> {
  public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return Answer(riid, ppv, {&IID_IClassFactory}); }
    // Creates the object for the requested interface and queries it. The Release after the query
    // drops the creation reference, so on success the caller holds the only one.
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
        if (!out) {
            return E_POINTER;
        }
        *out = nullptr;
        if (outer) {
            return CLASS_E_NOAGGREGATION;
        }
        IUnknown* obj = nullptr;
        if (riid == IID_IInternetProtocol) {
            obj = new HW_IInternetProtocol();
        } else if (riid == IID_IInternetProtocolInfo) {
            obj = new HW_IInternetProtocolInfo();
        } else {
            return E_NOINTERFACE;
        }
        HRESULT hr = obj->QueryInterface(riid, out);
        obj->Release();
        return hr;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
};

class HW_IDownloadManager : public RefCounted<IDownloadManager> {
  public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return Answer(riid, ppv, {&IID_IDownloadManager}); }
    // Turns a download of an its URL into a SaveDownloadedData call with the bytes the host's
    // callback provides, with no transfer of its own.
    HRESULT Download(IMoniker* moniker, IBindCtx* ctx, DWORD, LONG, BINDINFO*, LPCOLESTR, LPCOLESTR, UINT) override {
        if (!moniker) {
            return E_INVALIDARG;
        }
        LPOLESTR name = nullptr;
        HRESULT hr = moniker->GetDisplayName(ctx, nullptr, &name);
        if (FAILED(hr)) {
            return hr;
        }
        int id = -1;
        const wchar_t* pathInName = nullptr;
        bool parsed = ParseItsUrl(name, &id, &pathInName);
        // The path points into name, so it is copied before name is freed below.
        wchar_t* path = parsed ? text::DupW(pathInName) : nullptr;
        IMalloc* malloc = nullptr;
        // The display name comes from the COM task allocator. It is freed through IMalloc when one
        // is obtained, and with CoTaskMemFree otherwise.
        if (SUCCEEDED(CoGetMalloc(1, &malloc)) && malloc) {
            malloc->Free(name);
            malloc->Release();
        } else {
            CoTaskMemFree(name);
        }
        if (!parsed) {
            return INET_E_INVALID_URL;
        }
        BrowserHost* host = FindBrowserHostById(id);
        size_t size = 0;
        const unsigned char* data = host ? host->callback->ProvideUrlData(path, &size) : nullptr;
        // Example: an unknown id gives INET_E_OBJECT_NOT_FOUND, and a known host whose callback
        // returns null gives INET_E_DATA_NOT_AVAILABLE.
        hr = !host ? INET_E_OBJECT_NOT_FOUND : !data ? INET_E_DATA_NOT_AVAILABLE : S_OK;
        if (hr == S_OK) {
            host->callback->SaveDownloadedData(path, data, size);
        }
        free(path);
        return hr;
    }
};

// gRegistrations counts nested RegisterItsNamespace calls. gFactory is created by the first of
// them and released by the matching last UnregisterItsNamespace.
long gRegistrations = 0;
IClassFactory* gFactory = nullptr;

// The type /etc/mime.types gives the extension (without its dot), or empty.
// The extension is only ever compared with the table's words, never used to
// build a path or key.
std::wstring SystemMimeType(const wchar_t* ext) {
    // Empty extensions and ones holding a path separator get no lookup.
    if (!ext || !*ext || wcschr(ext, L'/') || wcschr(ext, L'\\')) {
        return {};
    }
    char* wanted = text::WideToUtf8(ext);
    std::string want = wanted ? wanted : "";
    free(wanted);
    std::ifstream in("/etc/mime.types");
    std::string line;
    // Each non-comment line is a type followed by its extensions, and the first line listing ext
    // in any letter case wins. Example: a line "text/css css" maps "CSS" to text/css. A missing
    // file reads no lines and yields empty.
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream words(line);
        std::string type, word;
        words >> type;
        while (words >> word) {
            if (strcasecmp(word.c_str(), want.c_str()) == 0) {
                wchar_t* w = text::Utf8ToWide(type.c_str());
                std::wstring result = w ? w : L"";
                free(w);
                return result;
            }
        }
    }
    return {};
}

}  // namespace

bool ParseItsUrl(const wchar_t* url, int* idOut, const wchar_t** pathOut) {
    if (!url || wcsncmp(url, L"its://", 6) != 0) {
        return false;
    }
    const wchar_t* s = url + 6;
    bool negative = false;
    if (*s == L'-' || *s == L'+') {
        negative = *s == L'-';
        s++;
    }
    if (!iswdigit(*s)) {
        return false;
    }
    long long v = 0;
    while (iswdigit(*s)) {
        v = v * 10 + (*s - L'0');
        if (v > 0x7FFFFFFF) {
            return false;
        }
        s++;
    }
    if (*s != L'/') {
        return false;
    }
    *idOut = (int)(negative ? -v : v);
    *pathOut = s + 1;
    return true;
}

// Returns a newly allocated string, released with free by the callers here. Extensions not in the
// table go to the system table, then fall back to text/html, as does a path without a dot.
wchar_t* MimeFromUrl(const wchar_t* path, const wchar_t* sniffedExt) {
    static const struct {
        const wchar_t* ext;
        const wchar_t* type;
    } kTable[] = {
        {L".html", L"text/html"}, {L".htm", L"text/html"},  {L".gif", L"image/gif"},
        {L".png", L"image/png"},  {L".jpg", L"image/jpeg"}, {L".jpeg", L"image/jpeg"},
        {L".bmp", L"image/bmp"},  {L".css", L"text/css"},   {L".txt", L"text/plain"},
    };
    if (!path) {
        return text::DupW(L"text/html");
    }
    std::wstring p = path;
    std::wstring ext;
    // Takes the last extension, cutting off anything after a semicolon inside it and trying again.
    // Example: a.htm;foo first gives .htm;foo, is cut to a.htm, and then yields .htm.
    for (;;) {
        size_t dot = p.rfind(L'.');
        if (dot == std::wstring::npos) {
            return text::DupW(L"text/html");
        }
        ext = p.substr(dot);
        size_t semi = ext.find(L';');
        if (semi == std::wstring::npos) {
            break;
        }
        p.resize(dot + semi);
    }
    for (const auto& row : kTable) {
        if (!text::EqualIW(row.ext, ext.c_str())) {
            continue;
        }
        // Only image types yield to the sniffed extension, which must equal one of the table's
        // dotted extensions; a sniffed extension not in the table keeps the path's type. Example:
        // x.gif sniffed as .png gives image/png.
        if (sniffedExt && !text::EqualIW(sniffedExt, row.ext) && text::StartsWithW(row.type, L"image/")) {
            for (const auto& other : kTable) {
                if (text::EqualIW(other.ext, sniffedExt)) {
                    return text::DupW(other.type);
                }
            }
        }
        return text::DupW(row.type);
    }
    // Skips the dot, since the system table lists bare extensions.
    std::wstring type = SystemMimeType(ext.c_str() + 1);
    return text::DupW(type.empty() ? L"text/html" : type.c_str());
}

wchar_t* DownloadFileName(const wchar_t* url) {
    if (!url) {
        return nullptr;
    }
    std::wstring s = url;
    size_t cut = s.find_first_of(L"#?");
    if (cut != std::wstring::npos) {
        s.resize(cut);
    }
    size_t sep = s.find_last_of(L"/\\");
    if (sep != std::wstring::npos) {
        s = s.substr(sep + 1);
    }
    std::vector<wchar_t> buf(s.begin(), s.end());
    buf.push_back(0);
    text::UrlDecodeInPlaceW(buf.data());
    std::wstring name = buf.data();
    for (wchar_t& c : name) {
        if (c == L'/' || c == L'\\' || c == L':' || c < 0x20 || c == 0x7F) {
            c = L'_';
        }
    }
    size_t start = name.find_first_not_of(L'.');
    if (start == std::wstring::npos) {
        return nullptr;
    }
    return text::DupW(name.c_str() + start);
}

// The caller receives the creation reference.
IDownloadManager* NewItsDownloadManager() {
    return new HW_IDownloadManager();
}

// Only the first of nested calls creates and registers the factory; gFactory keeps the creation
// reference until the matching unregister.
void RegisterItsNamespace() {
    if (__atomic_add_fetch(&gRegistrations, 1, __ATOMIC_SEQ_CST) != 1) {
        return;
    }
    gFactory = new HW_IInternetProtocolFactory();
    IInternetSession* session = nullptr;
    if (SUCCEEDED(CoInternetGetSession(0, &session, 0)) && session) {
        session->RegisterNameSpace(gFactory, CLSID_ItsProtocol, L"its", 0, nullptr, 0);
        session->Release();
    }
}

// Only the call that brings the count back to 0 unregisters and releases the factory; earlier
// calls just decrement.
void UnregisterItsNamespace() {
    if (__atomic_sub_fetch(&gRegistrations, 1, __ATOMIC_SEQ_CST) != 0) {
        return;
    }
    IInternetSession* session = nullptr;
    if (SUCCEEDED(CoInternetGetSession(0, &session, 0)) && session) {
        session->UnregisterNameSpace(gFactory, L"its");
        session->Release();
    }
    gFactory->Release();
    gFactory = nullptr;
}
