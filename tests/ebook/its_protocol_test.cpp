// The "its" protocol bound the way the browser binds it (the session's
// factory, Start with a sink, Read), its MIME types, and the download
// manager.
#include "fake_browser.h"

#include "ebook/HtmlWindow.h"
#include "ebook/ItsProtocol.h"

#include "win/window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// MimeFromUrl returns a malloc'd wide string, which is freed once it has been narrowed for
// comparison.
std::string Mime(const wchar_t* path, const wchar_t* sniffed) {
    wchar_t* m = MimeFromUrl(path, sniffed);
    std::string s = fakebrowser::Narrow(m);
    free(m);
    return s;
}

TEST(ItsProtocol, MimeTypes) {
    // The extension after the last '.' picks the type, cut at a ';' that follows it. A sniffed
    // type replaces only image types, and only when the table knows it. With no usable extension
    // the type falls back to text/html.
    struct Case {
        const wchar_t* path;
        const wchar_t* sniffed;
        const char* want;
    } cases[] = {
        {L"images/logo.gif", L".png", "image/png"},  // the bytes win among images
        {L"images/logo.GIF", nullptr, "image/gif"},
        {L"a.png", L".tif", "image/png"},     // a sniffed type the table lacks
        {L"style.css", L".png", "text/css"},  // only image rows are re-typed
        {L"a.htm;x=1", nullptr, "text/html"},
        {L"a.txt;x=1.gif;y", nullptr, "image/gif"},  // cut at the ";" after the last "."
        {L"readme", nullptr, "text/html"},
        {L"data.xml", nullptr, "application/xml"},  // from /etc/mime.types
        {L"pic.SVG", nullptr, "image/svg+xml"},
        {L"a.nosuchextension", nullptr, "text/html"},
        {L"dir.svg/readme", nullptr, "text/html"},  // an "extension" holding a path is not looked up
    };
    // The path is streamed on failure to name the failing case.
    for (const Case& c : cases) {
        EXPECT_EQ(Mime(c.path, c.sniffed), c.want) << fakebrowser::Narrow(c.path);
    }
}

TEST(ItsProtocol, ParsesOnlyWholeItsUrls) {
    int id = 0;
    const wchar_t* path = nullptr;
    EXPECT_TRUE(ParseItsUrl(L"its://12/a/b.htm", &id, &path));
    EXPECT_EQ(id, 12);
    EXPECT_STREQ(path, L"a/b.htm");
    EXPECT_TRUE(ParseItsUrl(L"its://-1/x", &id, &path));
    EXPECT_EQ(id, -1);
    // The rejected inputs are: a non-numeric id, a URL with no path, another scheme, a single
    // slash, and an id too large for an int.
    for (const wchar_t* bad : {L"its://x/a.htm", L"its://7", L"http://0/a", L"its:/0/a", L"its://99999999999/a"}) {
        EXPECT_FALSE(ParseItsUrl(bad, &id, &path)) << fakebrowser::Narrow(bad);
    }
}

TEST(ItsProtocol, DownloadNamesAreOnlyBaseNames) {
    // DownloadFileName keeps the last segment after '/' or '\\', decodes percent escapes, drops
    // the query and fragment, turns '/' and ':' into '_' and strips leading dots. For example,
    // "..%2F..%2Fevil.sh" decodes to "../../evil.sh", becomes ".._.._evil.sh", then "_.._evil.sh".
    // A name left empty gives null.
    struct Case {
        const wchar_t* url;
        const wchar_t* want;  // null: no name to offer
    } cases[] = {
        {L"files/setup.zip", L"setup.zip"},
        {L"../../etc/passwd", L"passwd"},
        {L"a\\b\\..\\c.txt", L"c.txt"},
        {L"dir/..%2F..%2Fevil.sh", L"_.._evil.sh"},
        {L"dir/.hidden", L"hidden"},
        {L"dir/C:evil.exe", L"C_evil.exe"},
        {L"dir/report%20v2.pdf?x=1#top", L"report v2.pdf"},
        {L"dir/..", nullptr},
        {L"dir/", nullptr},
    };
    for (const Case& c : cases) {
        wchar_t* name = DownloadFileName(c.url);
        if (c.want) {
            EXPECT_STREQ(name, c.want) << fakebrowser::Narrow(c.url);
        } else {
            EXPECT_EQ(name, nullptr) << fakebrowser::Narrow(c.url);
        }
        // free(nullptr) does nothing, so the null cases need no branch.
        free(name);
    }
}

// This is the host callback the protocol reads from. ProvideUrlData serves bytes from files, keyed
// by the path part of the its URL, and SaveDownloadedData records each download as "path=data".
struct DataCallback : HtmlWindowCallback {
    std::map<std::wstring, std::string> files;
    std::vector<std::string> saved;
    bool WillNavigate(const wchar_t*, bool) override { return true; }
    void PageLoaded(const wchar_t*) override {}
    const unsigned char* ProvideUrlData(const wchar_t* url, size_t* size) override {
        auto it = files.find(url);
        if (it == files.end()) {
            return nullptr;
        }
        *size = it->second.size();
        // The pointer refers into the map's string, so it stays valid only while that entry is
        // left unchanged.
        return (const unsigned char*)it->second.data();
    }
    void MousePressed() override {}
    void SaveDownloadedData(const wchar_t* url, const unsigned char* data, size_t size) override {
        saved.push_back(fakebrowser::Narrow(url) + "=" + std::string((const char*)data, size));
    }
};

// A sink without real reference counting that logs each report as a line, so the whole sequence
// Start produces can be compared at once.
struct RecordingSink : IInternetProtocolSink {
    std::vector<std::string> log;
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT ReportProgress(ULONG status, LPCWSTR text) override {
        log.push_back("progress " + std::to_string(status) + " " + fakebrowser::Narrow(text));
        return S_OK;
    }
    HRESULT ReportData(DWORD flags, ULONG progress, ULONG max) override {
        log.push_back("data " + std::to_string(flags) + " " + std::to_string(progress) + " " + std::to_string(max));
        return S_OK;
    }
    HRESULT ReportResult(HRESULT hr, DWORD error, LPCWSTR text) override {
        log.push_back("result " + std::to_string(hr) + " " + std::to_string(error) + (text ? " text" : ""));
        return S_OK;
    }
};

// Creates an invisible popup parent for the hosts. The static flag makes the window class register
// once per process.
HWND Parent() {
    static bool registered = false;
    if (!registered) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = L"ItsProtocolTestParent";
        RegisterClassExW(&wc);
        registered = true;
    }
    return CreateWindowExW(0, L"ItsProtocolTestParent", L"", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr,
                           nullptr);
}

// Two hosts over one callback, as the browser would see them.
struct TwoHosts {
    // Members initialize in declaration order: the fake browser scope first, then the parent
    // window and the callback that both hosts are created with.
    fakebrowser::Scope scope{true};
    HWND parent = Parent();
    DataCallback cb;
    std::unique_ptr<BrowserHost> a{BrowserHost::Create(parent, &cb)};
    std::unique_ptr<BrowserHost> b{BrowserHost::Create(parent, &cb)};
    // The hosts are destroyed before their parent window, the reverse of creation.
    ~TwoHosts() {
        a.reset();
        b.reset();
        DestroyWindow(parent);
    }
    std::wstring Url(int id, const wchar_t* path) { return L"its://" + std::to_wstring(id) + L"/" + path; }
};

IInternetProtocol* NewProtocol() {
    // The protocol is reached through the namespace factory registered for "its". The factory
    // reference is released once an instance exists.
    IClassFactory* f = UrlmonFindNameSpace(L"its");
    if (!f) {
        return nullptr;
    }
    IInternetProtocol* p = nullptr;
    f->CreateInstance(nullptr, IID_IInternetProtocol, (void**)&p);
    f->Release();
    return p;
}

// These bytes are served under a .gif path, yet the reported type below is image/png, so the type
// is taken from the content.
const char kPng[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\1\0\0\0\1";

TEST(ItsProtocol, StartReportsProgressTypeDataAndResult) {
    TwoHosts h;
    ASSERT_TRUE(h.a && h.b);
    // sizeof counts the literal's closing NUL, hence the -1.
    h.cb.files[L"images/logo.gif"] = std::string(kPng, sizeof(kPng) - 1);
    IInternetProtocol* p = NewProtocol();
    ASSERT_TRUE(p);
    RecordingSink sink;
    std::wstring url = h.Url(h.b->id, L"images/logo.gif");
    // Start works synchronously, so every report is in the sink before it returns.
    EXPECT_EQ(p->Start(url.c_str(), &sink, nullptr, 0, 0), S_OK);
    std::string n = std::to_string(sizeof(kPng) - 1);
    // Expected sequence: three progress reports carrying the path, one carrying the MIME type, one
    // data report with the full size as both progress and maximum, then a result of S_OK with 200.
    std::vector<std::string> want = {"progress 1 images/logo.gif",  "progress 2 images/logo.gif",
                                     "progress 11 images/logo.gif", "progress 22 image/png",
                                     "data 13 " + n + " " + n,      "result 0 200"};
    EXPECT_EQ(sink.log, want);

    // A buffer smaller than the object: pieces, then S_FALSE.
    std::string got;
    // A 7-byte buffer against the 24-byte object yields reads of 7, 7, 7 and 3 bytes: four S_OK
    // reads before S_FALSE.
    char buf[7];
    ULONG read = 0;
    HRESULT hr;
    int pieces = 0;
    while ((hr = p->Read(buf, sizeof(buf), &read)) == S_OK) {
        got.append(buf, read);
        pieces++;
    }
    // At the end, Read returns S_FALSE and sets read to zero.
    EXPECT_EQ(hr, S_FALSE);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(got, std::string(kPng, sizeof(kPng) - 1));
    EXPECT_EQ(pieces, 4);
    // Seek is not implemented, and Terminate succeeds.
    EXPECT_EQ(p->Seek(LARGE_INTEGER{}, 0, nullptr), E_NOTIMPL);
    EXPECT_EQ(p->Terminate(0), S_OK);
    p->Release();
}

TEST(ItsProtocol, FailuresAreResultCodes) {
    TwoHosts h;
    ASSERT_TRUE(h.a && h.b);
    h.cb.files[L"a.htm"] = "<p>a</p>";
    struct Case {
        std::wstring url;
        HRESULT want;
        // This counts the sink lines before failing. A URL that parses gets three progress reports
        // before its host or data is looked up, and a malformed one gets none. No ReportResult
        // reaches the sink on failure: the return value alone carries it.
        size_t progressReports;
    } cases[] = {
        {h.Url(h.b->id + 5, L"a.htm"), INET_E_OBJECT_NOT_FOUND, 3},
        {L"its://-1/a.htm", INET_E_OBJECT_NOT_FOUND, 3},
        {L"its://x/a.htm", INET_E_INVALID_URL, 0},
        {h.Url(h.a->id, L"missing.htm"), INET_E_DATA_NOT_AVAILABLE, 3},
    };
    for (const Case& c : cases) {
        IInternetProtocol* p = NewProtocol();
        ASSERT_TRUE(p);
        RecordingSink sink;
        EXPECT_EQ(p->Start(c.url.c_str(), &sink, nullptr, 0, 0), c.want) << fakebrowser::Narrow(c.url.c_str());
        EXPECT_EQ(sink.log.size(), c.progressReports);
        char buf[4];
        ULONG read = 9;
        // Even after a failed Start, Read returns S_FALSE rather than an error.
        EXPECT_EQ(p->Read(buf, sizeof(buf), &read), S_FALSE);
        p->Release();
    }

    // The factory: no aggregation, two interfaces, protocol info defers to
    // the system.
    IClassFactory* f = UrlmonFindNameSpace(L"its");
    ASSERT_TRUE(f);
    void* out = nullptr;
    // Passing an outer unknown requests aggregation, which the factory refuses.
    EXPECT_EQ(f->CreateInstance((IUnknown*)f, IID_IInternetProtocol, &out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(f->CreateInstance(nullptr, IID_IOleObject, &out), E_NOINTERFACE);
    IInternetProtocolInfo* info = nullptr;
    // The same factory also creates IInternetProtocolInfo objects, whose methods return
    // INET_E_DEFAULT_ACTION so the system applies its own URL handling.
    ASSERT_EQ(f->CreateInstance(nullptr, IID_IInternetProtocolInfo, (void**)&info), S_OK);
    EXPECT_EQ(info->CompareUrl(L"its://0/a", L"its://0/b", 0), INET_E_DEFAULT_ACTION);
    EXPECT_EQ(info->ParseUrl(L"its://0/a", 0, 0, nullptr, 0, nullptr, 0), INET_E_DEFAULT_ACTION);
    info->Release();
    EXPECT_EQ(f->LockServer(TRUE), S_OK);
    f->Release();
}

// A moniker that only supplies a display name, allocated with CoTaskMemAlloc for the caller to
// free. Setting result to a failure makes GetDisplayName return that failure.
struct FakeMoniker : IMoniker {
    const wchar_t* name;
    HRESULT result = S_OK;
    explicit FakeMoniker(const wchar_t* name) : name(name) {}
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* out) override {
        if (FAILED(result)) {
            return result;
        }
        // The byte count includes the terminating NUL, so the copy is whole.
        size_t n = (wcslen(name) + 1) * sizeof(wchar_t);
        *out = (LPOLESTR)CoTaskMemAlloc(n);
        memcpy(*out, name, n);
        return S_OK;
    }
};

TEST(ItsProtocol, DownloadsGoToTheHostCallback) {
    TwoHosts h;
    ASSERT_TRUE(h.a && h.b);
    h.cb.files[L"files/setup.zip"] = "ZIPDATA";
    // The download manager reads the URL from the moniker's display name, fetches the data through
    // the host callback and hands it to SaveDownloadedData.
    IDownloadManager* dm = NewItsDownloadManager();
    std::wstring good = h.Url(h.a->id, L"files/setup.zip");
    std::wstring missing = h.Url(h.a->id, L"files/none.zip");
    std::wstring noHost = h.Url(h.b->id + 9, L"files/setup.zip");
    struct Case {
        const wchar_t* name;
        HRESULT moniker;
        HRESULT want;
    } cases[] = {
        {good.c_str(), S_OK, S_OK},
        {L"http://example.com/setup.zip", S_OK, INET_E_INVALID_URL},
        {noHost.c_str(), S_OK, INET_E_OBJECT_NOT_FOUND},
        {missing.c_str(), S_OK, INET_E_DATA_NOT_AVAILABLE},
        {good.c_str(), E_OUTOFMEMORY, E_OUTOFMEMORY},
    };
    for (const Case& c : cases) {
        FakeMoniker m(c.name);
        m.result = c.moniker;
        EXPECT_EQ(dm->Download(&m, nullptr, 0, 0, nullptr, nullptr, nullptr, 0), c.want) << fakebrowser::Narrow(c.name);
    }
    // Only the good case reaches SaveDownloadedData, so every failing case returns before anything
    // is saved.
    EXPECT_EQ(h.cb.saved, std::vector<std::string>{"files/setup.zip=ZIPDATA"});
    dm->Release();
}

}  // namespace
