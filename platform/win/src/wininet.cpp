// WinINet's URL download over libcurl (see win/wininet.h).

#include "win/wininet.h"

#include "win/kernel.h"
#include "win/utf8.h"
#include "win/winerror.h"

#include "win/dynlibs.h"

#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace {

// Session handles come from InternetOpenW and carry settings; Url handles come from
// InternetOpenUrlW and carry a downloaded body. Each function checks that it was given the kind it
// expects.
enum class HandleKind { Session, Url };

// One struct serves both kinds; a field marked session or URL is used only by that kind.
struct InternetHandle {
    HandleKind kind;
    std::string agent;          // session
    long connectTimeoutMs = 0;  // session; 0: libcurl's default
    long receiveTimeoutMs = 0;  // session; 0: none
    std::string body;           // URL
    // This is the offset in body of the next byte InternetReadFile returns; it only grows, up to
    // body.size().
    size_t readPos = 0;         // URL
};

// Handles handed out and not yet closed, so that a stale or foreign pointer
// is refused instead of being used.
std::mutex gHandlesLock;
// The set holds owning raw pointers; a handle is deleted only by InternetCloseHandle, after it has
// been erased here.
std::set<InternetHandle*> gHandles;

// The handle is allocated before the lock is taken; only the insertion into the set is guarded.
InternetHandle* NewHandle(HandleKind kind) {
    auto* h = new InternetHandle{kind};
    std::lock_guard<std::mutex> lock(gHandlesLock);
    gHandles.insert(h);
    return h;
}

// On failure this writes the error code to *err and returns null, so err must not be null. The
// pointer is only compared as a key, never dereferenced here, so any value can be passed.
InternetHandle* FindHandle(HINTERNET hInternet, HandleKind kind, DWORD* err) {
    std::lock_guard<std::mutex> lock(gHandlesLock);
    auto it = gHandles.find(static_cast<InternetHandle*>(hInternet));
    if (it == gHandles.end()) {
        *err = ERROR_INVALID_HANDLE;
        return nullptr;
    }
    if ((*it)->kind != kind) {
        *err = ERROR_INTERNET_INCORRECT_HANDLE_TYPE;
        return nullptr;
    }
    return *it;
}

// A null pointer gives an empty string. Units are converted one at a time, except that a high
// surrogate followed by a low surrogate is joined into one code point.
std::string ToUtf8(LPCWSTR s) {
    std::string out;
    for (; s && *s; s++) {
        uint32_t cp = *s;
        // A UTF-16 surrogate pair, should one arrive split into units.
        if (cp >= 0xD800 && cp < 0xDC00 && s[1] >= 0xDC00 && s[1] < 0xE000) {
            // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (uint32_t)(s[1] - 0xDC00);
            s++;
        }
        char buf[4];
        // The count Encode returns is how many bytes of buf are appended.
        out.append(buf, utf8::Encode(cp, buf));
    }
    return out;
}

bool StartsWithI(const std::string& s, const char* prefix) {
    size_t n = strlen(prefix);
    return s.size() >= n && strncasecmp(s.c_str(), prefix, n) == 0;
}

// This is libcurl's write callback. It appends each block to the std::string given as
// CURLOPT_WRITEDATA and returns the full count, which tells libcurl the data was taken.
size_t AppendBody(char* data, size_t size, size_t count, void* userdata) {
    size_t n = size * count;
    static_cast<std::string*>(userdata)->append(data, n);
    return n;
}

// https tells whether the original URL was https, which decides the error reported when a
// redirect's scheme is refused.
DWORD MapCurlError(CURLcode rc, bool https) {
    switch (rc) {
        case CURLE_UNSUPPORTED_PROTOCOL:
            // The URL's own scheme was checked before; this is a redirect to a
            // scheme that is not allowed.
            return https ? ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR : ERROR_HTTP_REDIRECT_FAILED;
        case CURLE_TOO_MANY_REDIRECTS:
            return ERROR_HTTP_REDIRECT_FAILED;
        case CURLE_URL_MALFORMAT:
            return ERROR_INTERNET_INVALID_URL;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return ERROR_INTERNET_NAME_NOT_RESOLVED;
        case CURLE_COULDNT_CONNECT:
            return ERROR_INTERNET_CANNOT_CONNECT;
        case CURLE_OPERATION_TIMEDOUT:
            return ERROR_INTERNET_TIMEOUT;
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
            return ERROR_INTERNET_CONNECTION_RESET;
        case CURLE_PEER_FAILED_VERIFICATION:
            return ERROR_INTERNET_SEC_CERT_ERRORS;
        case CURLE_SSL_CONNECT_ERROR:
            return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
        case CURLE_OUT_OF_MEMORY:
            return ERROR_NOT_ENOUGH_MEMORY;
        default:
            return ERROR_INTERNET_INTERNAL_ERROR;
    }
}

}  // namespace

// Any nonzero dwFlags fails; the access type and the proxy strings are ignored.
HINTERNET InternetOpenW(LPCWSTR lpszAgent, DWORD dwAccessType, LPCWSTR, LPCWSTR, DWORD dwFlags) {
    if (dwFlags != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    static std::once_flag once;
    // libcurl's global initialisation runs once per process, on the first session, even when
    // several threads open sessions at the same time.
    std::call_once(once, [] { dyncurl::global_init(CURL_GLOBAL_DEFAULT); });
    InternetHandle* h = NewHandle(HandleKind::Session);
    // A null or empty agent leaves the agent string empty, and then no User-Agent option is set.
    h->agent = ToUtf8(lpszAgent);
    (void)dwAccessType;
    return h;
}

BOOL InternetSetOptionW(HINTERNET hInternet, DWORD dwOption, LPVOID lpBuffer, DWORD dwBufferLength) {
    DWORD err = 0;
    InternetHandle* h = FindHandle(hInternet, HandleKind::Session, &err);
    if (!h) {
        SetLastError(err);
        return FALSE;
    }
    // Only the two timeouts are accepted, each read as a DWORD of milliseconds.
    if (dwOption != INTERNET_OPTION_CONNECT_TIMEOUT && dwOption != INTERNET_OPTION_RECEIVE_TIMEOUT) {
        SetLastError(ERROR_INTERNET_INVALID_OPTION);
        return FALSE;
    }
    if (!lpBuffer || dwBufferLength < sizeof(DWORD)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD ms;
    // memcpy avoids assuming that the caller's buffer is aligned for a DWORD.
    memcpy(&ms, lpBuffer, sizeof(ms));
    (dwOption == INTERNET_OPTION_CONNECT_TIMEOUT ? h->connectTimeoutMs : h->receiveTimeoutMs) = (long)ms;
    return TRUE;
}

// The whole body is downloaded before the handle is returned, so the call blocks until the
// transfer ends. Extra headers with a nonzero length are refused; the flags and context are
// ignored.
HINTERNET InternetOpenUrlW(HINTERNET hInternet,
                           LPCWSTR lpszUrl,
                           LPCWSTR lpszHeaders,
                           DWORD dwHeadersLength,
                           DWORD,
                           DWORD_PTR) {
    DWORD err = 0;
    InternetHandle* session = FindHandle(hInternet, HandleKind::Session, &err);
    if (!session) {
        SetLastError(err);
        return nullptr;
    }
    if (!lpszUrl || (lpszHeaders && dwHeadersLength != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string url = ToUtf8(lpszUrl);
    // The scheme is checked up front, so an unsupported one gets
    // ERROR_INTERNET_UNRECOGNIZED_SCHEME rather than a libcurl error.
    bool https = StartsWithI(url, "https://");
    if (!https && !StartsWithI(url, "http://")) {
        SetLastError(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
        return nullptr;
    }
    CURL* curl = dyncurl::easy_init();
    if (!curl) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    std::string body;
    dyncurl::easy_setopt(curl, CURLOPT_URL, url.c_str());
    dyncurl::easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // A download that began on https never continues in the clear.
    dyncurl::easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
    dyncurl::easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    dyncurl::easy_setopt(curl, CURLOPT_MAXREDIRS, 30L);
    // Keeps libcurl from using signals for its timeouts, which matters when it is called from more
    // than one thread.
    dyncurl::easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    if (!session->agent.empty()) {
        dyncurl::easy_setopt(curl, CURLOPT_USERAGENT, session->agent.c_str());
    }
    if (session->connectTimeoutMs > 0) {
        dyncurl::easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, session->connectTimeoutMs);
    }
    if (session->receiveTimeoutMs > 0) {
        // Nothing received for that long ends the transfer.
        dyncurl::easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        // The timeout is rounded up to whole seconds, the unit LOW_SPEED_TIME takes: 1500 ms gives
        // 2 s, and 1 ms gives 1 s.
        dyncurl::easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, (session->receiveTimeoutMs + 999) / 1000);
    }
    dyncurl::easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendBody);
    dyncurl::easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    CURLcode rc = dyncurl::easy_perform(curl);
    // The easy handle is freed before the result is checked, so it is released on both paths; the
    // body stays in the local string.
    dyncurl::easy_cleanup(curl);
    if (rc != CURLE_OK) {
        SetLastError(MapCurlError(rc, https));
        return nullptr;
    }
    // Any transfer libcurl completes yields a Url handle; the HTTP status is not examined here.
    InternetHandle* h = NewHandle(HandleKind::Url);
    h->body = std::move(body);
    return h;
}

BOOL InternetReadFile(HINTERNET hFile, LPVOID lpBuffer, DWORD dwNumberOfBytesToRead, DWORD* lpdwNumberOfBytesRead) {
    DWORD err = 0;
    InternetHandle* h = FindHandle(hFile, HandleKind::Url, &err);
    if (!h) {
        SetLastError(err);
        return FALSE;
    }
    if (!lpdwNumberOfBytesRead || (!lpBuffer && dwNumberOfBytesToRead > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // n is the number of bytes left, cut to the caller's size. Example: a 10-byte body, readPos 8
    // and a request of 5 give 2. At the end n is 0 and the call still succeeds, reporting 0 bytes
    // read.
    size_t n = h->body.size() - h->readPos;
    if (n > dwNumberOfBytesToRead) {
        n = dwNumberOfBytesToRead;
    }
    if (n > 0) {
        memcpy(lpBuffer, h->body.data() + h->readPos, n);
    }
    h->readPos += n;
    *lpdwNumberOfBytesRead = (DWORD)n;
    return TRUE;
}

// Both kinds are closed here. The handle is erased from the set under the lock first, so closing
// the same pointer again fails with ERROR_INVALID_HANDLE instead of deleting it twice.
BOOL InternetCloseHandle(HINTERNET hInternet) {
    InternetHandle* h = static_cast<InternetHandle*>(hInternet);
    {
        std::lock_guard<std::mutex> lock(gHandlesLock);
        if (gHandles.erase(h) == 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
    }
    delete h;
    return TRUE;
}
