// Blocking HTTP clients (see HttpUtil.h).

#include "base/HttpUtil.h"

#include "base/GrowArray.h"
#include "base/Log.h"
#include "base/TextOps.h"
#include "crypt/wincrypt.h"
#include "crypt/x509_conv.h"
#include "win/kernel.h"
#include "win/thread.h"
#include "win/winerror.h"

#include "win/dynlibs.h"
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <utility>
#include <strings.h>

// libssl is there once libcurl is: it is loaded with it.
namespace ssl_dyn {
DYNLIB_FUNCTION(kSsl,
                void,
                void(),
                SSL_CTX_set_cert_verify_callback,
                (SSL_CTX * c, int (*cb)(X509_STORE_CTX*, void*), void* arg),
                (c, cb, arg))
}  // namespace ssl_dyn

uint32_t gHttpConnectTimeoutMs = 5000;
uint32_t gHttpGetTimeoutMs = 60000;
uint32_t gHttpPostTimeoutMs = 30000;
uint32_t gHttpStallSeconds = 10;

namespace {

// The result for an HTTP status outside 200 to 299; callers know it as
// libcurl's number 55.
constexpr int kHttpStatusNotOk = CURLE_SEND_ERROR;

// A test's replacement of a limit, or the limit itself.
long LimitFromEnvironment(const char* name, long value) {
    const char* text = getenv(name);
    if (text && *text) {
        char* end = nullptr;
        long v = strtol(text, &end, 10);
        if (*end == '\0' && v >= 0) {
            return v;
        }
    }
    return value;
}

// The conversion's progress lines go to the debug log.
void LogConversionLine(const char* line, void*) {
    LogF("%s", line);
}

}  // namespace

int cert_verify_callback(X509_STORE_CTX* ctx, void*) {
    X509* cert = ctx ? X509_STORE_CTX_get0_cert(ctx) : nullptr;
    if (!cert) {
        LogFW(L"cert_verify_callback() invalid parameter!");
        return 0;
    }
    char subject[512] = "";
    X509_NAME_oneline(X509_get_subject_name(cert), subject, sizeof(subject));
    LogF("Server cert subject=[%s]", subject);

    PCCERT_CONTEXT certCtx = nullptr;
    HRESULT hr = X509ToCertContext(cert, &certCtx);
    if (hr != S_OK) {
        X509_STORE_CTX_set_error(ctx, X509_V_ERR_APPLICATION_VERIFICATION);
        LogF("cert_verify_callback() X509ToCERT_CONTEXT error:0x%08x", hr);
        return 0;
    }

    HCERTSTORE additional = nullptr;
    STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(ctx);
    if (sent && sk_X509_num(sent) > 0) {
        hr = X509StackToCertStore(sent, &additional, LogConversionLine, nullptr);
        LogF("cert_verify_callback() X509StackToCertStore hResult:0x%08x", hr);
    }

    static const char* const kServerUsages[] = {"1.3.6.1.5.5.7.3.1", "1.3.6.1.4.1.311.10.3.3", "2.16.840.1.113730.4.1"};
    CERT_CHAIN_PARA para = {};
    para.cbSize = sizeof(para);
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
    para.RequestedUsage.Usage.cUsageIdentifier = 3;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = const_cast<LPSTR*>(kServerUsages);
    para.dwUrlRetrievalTimeout = gHttpConnectTimeoutMs;

    PCCERT_CHAIN_CONTEXT chain = nullptr;
    SetLastError(0);
    BOOL built = CertGetCertificateChain(nullptr, certCtx, nullptr, additional, &para, 0, nullptr, &chain);
    LogF("CertGetCertificateChain GetLastError():0x%08x", GetLastError());

    int accept = 0;
    if (!built || !chain) {
        X509_STORE_CTX_set_error(ctx, X509_V_ERR_APPLICATION_VERIFICATION);
    } else {
        DWORD status = chain->TrustStatus.dwErrorStatus;
        LogF("CertGetCertificateChain dwErrorStatus:0x%08x", status);
        LogF("CertGetCertificateChain dwInfoStatus:0x%08x", chain->TrustStatus.dwInfoStatus);
        // First match wins: an expired certificate under an unknown root
        // reports the expiry.
        int error;
        if (status == CERT_TRUST_NO_ERROR) {
            error = X509_V_OK;
            accept = 1;
        } else if (status & (CERT_TRUST_IS_NOT_TIME_VALID | CERT_TRUST_IS_NOT_TIME_NESTED)) {
            error = X509_V_ERR_CERT_HAS_EXPIRED;
        } else if (status & (CERT_TRUST_IS_REVOKED | CERT_TRUST_IS_OFFLINE_REVOCATION)) {
            error = X509_V_ERR_CERT_REVOKED;
        } else if (status & CERT_TRUST_IS_NOT_SIGNATURE_VALID) {
            error = X509_V_ERR_CERT_SIGNATURE_FAILURE;
        } else if (status & CERT_TRUST_IS_UNTRUSTED_ROOT) {
            error = X509_V_ERR_INVALID_CA;
        } else if (status & CERT_TRUST_IS_PARTIAL_CHAIN) {
            error = X509_V_ERR_CERT_UNTRUSTED;
        } else {
            error = X509_V_ERR_APPLICATION_VERIFICATION;
        }
        X509_STORE_CTX_set_error(ctx, error);
    }

    if (additional) {
        CertCloseStore(additional, 0);
    }
    CertFreeCertificateContext(certCtx);
    if (chain) {
        CertFreeCertificateChain(chain);
    }
    return accept;
}

size_t write_response_callback(void* data, size_t size, size_t count, void* response) {
    auto* resp = static_cast<HttpResponseData*>(response);
    size_t n = size * count;
    if (n == 0 || (size != 0 && n / size != count)) {
        return 0;
    }
    if (n > SIZE_MAX - resp->len - 1) {
        return 0;
    }
    if (resp->len + n > resp->limit) {
        // A server that sends without end must not fill the memory.
        if (!resp->tooLarge) {
            LogF("response larger than %u bytes", (unsigned)resp->limit);
        }
        resp->tooLarge = true;
        return 0;
    }
    char* grown = static_cast<char*>(realloc(resp->data, resp->len + n + 1));
    if (!grown) {
        LogFW(L"realloc response data buffer failed!");
        return 0;
    }
    resp->data = grown;
    memcpy(resp->data + resp->len, data, n);
    resp->len += n;
    resp->data[resp->len] = '\0';
    return n;
}

static CURLcode InstallServerCheck(CURL*, void* sslctx, void* arg) {
    // Without libssl's hook the server would be checked by libcurl's rules
    // alone: no connection then.
    if (!dynlib::Loads(dynlib::kSsl)) {
        LogF("TLS server check: %s", dynlib::MissingText(dynlib::kSsl).c_str());
        return CURLE_SSL_ENGINE_INITFAILED;
    }
    ssl_dyn::SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(sslctx), cert_verify_callback, arg);
    return CURLE_OK;
}

// Only http and https, and no way back from https to plain http: the
// server check would not follow a redirect into the clear.
static void RestrictProtocols(CURL* curl, const char* url) {
    dyncurl::easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    bool https = strncasecmp(url, "https://", 8) == 0;
    dyncurl::easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
}

// Watches one transfer for the caller's cancel and for a stall: less than
// one byte a second moved (either way) over the last stall time. libcurl's
// own low-speed check judges a speed it averages over several seconds, so a
// server that stops after sending quickly is taken as still sending for a
// while and given up only some seconds after the stall time; this looks at
// the bytes themselves.
struct TransferWatch {
    using Clock = std::chrono::steady_clock;
    const std::atomic<bool>* cancel = nullptr;
    Clock::duration stallTime{};
    curl_off_t stallBytes = 0;  // the bytes the stall time must see moved
    Clock::time_point start;
    // (time, bytes moved so far), one every 100 ms or more and one at the
    // latest change, back to the last one at or before the stall time ago.
    std::deque<std::pair<Clock::time_point, curl_off_t>> samples;
    bool stalled = false;
    // When the count last changed, and the look before the latest one: a
    // stall is traced with both, so that how long the transfer had been
    // quiet when it was given up, and at the look before, can be read on
    // the clock that decided, however late a busy machine let it look.
    Clock::time_point lastChange;
    Clock::time_point lastLook;
    Clock::time_point previousLook;

    TransferWatch(const std::atomic<bool>* cancel, long stallSeconds) : cancel(cancel) {
        if (stallSeconds > 0) {
            stallTime = std::chrono::seconds(stallSeconds);
            stallBytes = stallSeconds;
        }
        start = Clock::now();
        lastChange = lastLook = previousLook = start;
        samples.emplace_back(start, 0);
    }

    // Asked by libcurl now and then while the transfer runs, at least about
    // once a second, also while it waits for the server: true ends it.
    bool ShouldEnd(curl_off_t moved) {
        if (cancel && cancel->load()) {
            return true;
        }
        if (stallTime == Clock::duration::zero()) {
            return false;
        }
        Clock::time_point now = Clock::now();
        previousLook = lastLook;
        lastLook = now;
        if (moved != samples.back().second) {
            lastChange = now;
        }
        if (now - samples.back().first >= std::chrono::milliseconds(100)) {
            samples.emplace_back(now, moved);
        } else if (moved != samples.back().second) {
            // Bytes that came in since: the latest sample moves up to now,
            // so that a stall is timed from the last byte.
            samples.back() = {now, moved};
        }
        Clock::time_point since = now - stallTime;
        while (samples.size() > 1 && samples[1].first <= since) {
            samples.pop_front();
        }
        if (now - start >= stallTime && moved - samples.front().second < stallBytes) {
            stalled = true;
            return true;
        }
        return false;
    }
};

static int WatchTransfer(void* arg, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    return static_cast<TransferWatch*>(arg)->ShouldEnd(dlnow + ulnow) ? 1 : 0;
}

// The limits every request has: the whole transfer within deadlineMs, an
// answer no larger than its cap (a declared length over it refused before
// anything is read). Perform adds the stall and the caller's way to cancel.
static void ApplyLimits(CURL* curl, uint32_t deadlineMs, const HttpLimits& limits) {
    dyncurl::easy_setopt(curl, CURLOPT_TIMEOUT_MS, LimitFromEnvironment("VPDF_HTTP_TIMEOUT_MS", (long)deadlineMs));
    // libcurl's own stall check stays as a second line: it fires only after
    // the transfer's watch would have.
    dyncurl::easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    dyncurl::easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                         LimitFromEnvironment("VPDF_HTTP_STALL_S", (long)gHttpStallSeconds));
    if (limits.maxBytes <= (size_t)INT64_MAX) {
        dyncurl::easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t)limits.maxBytes);
    }
}

static int Perform(CURL* curl, curl_slist* headers, const HttpLimits& limits, char** data, size_t* len) {
    HttpResponseData resp;
    resp.limit = limits.maxBytes;
    dyncurl::easy_setopt(curl, CURLOPT_WRITEDATA, &resp);
    dyncurl::easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_response_callback);
    resp.data = static_cast<char*>(malloc(1));
    if (resp.data) {
        resp.data[0] = '\0';
    } else {
        LogFW(L"init response data buffer failed!");
    }

    TransferWatch watch(limits.cancel, LimitFromEnvironment("VPDF_HTTP_STALL_S", (long)gHttpStallSeconds));
    dyncurl::easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, WatchTransfer);
    dyncurl::easy_setopt(curl, CURLOPT_XFERINFODATA, &watch);
    dyncurl::easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

    int result;
    CURLcode rc = dyncurl::easy_perform(curl);
    if (rc == CURLE_WRITE_ERROR && resp.tooLarge) {
        // Reported as the server declaring too much would be.
        rc = CURLE_FILESIZE_EXCEEDED;
    }
    if (rc == CURLE_ABORTED_BY_CALLBACK && watch.stalled) {
        // Reported as libcurl reports a stall.
        using std::chrono::duration_cast;
        using std::chrono::milliseconds;
        LogF("transfer stalled: less than 1 byte a second for %d s (no byte for %d ms, %d ms at the look before)",
             (int)watch.stallBytes, (int)duration_cast<milliseconds>(watch.lastLook - watch.lastChange).count(),
             (int)duration_cast<milliseconds>(watch.previousLook - watch.lastChange).count());
        rc = CURLE_OPERATION_TIMEDOUT;
    }
    if (rc != CURLE_OK) {
        LogF("curl_easy_perform() failed[%d]:%s.", (int)rc, dyncurl::easy_strerror(rc));
        result = (int)rc;
    } else {
        LogF("curl_easy_perform() success!");
        long status = 0;
        dyncurl::easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        LogF("response code:%d", (int)status);
        if (status < 200 || status > 299) {
            result = kHttpStatusNotOk;
        } else if (!resp.data) {
            // An empty body and no buffer: nothing can be handed over.
            result = CURLE_OUT_OF_MEMORY;
        } else {
            *data = resp.data;
            *len = resp.len;
            resp.data = nullptr;
            result = CURLE_OK;
        }
    }
    dyncurl::slist_free_all(headers);
    dyncurl::easy_cleanup(curl);
    free(resp.data);
    return result;
}

int http_get(const char* url, char** data, size_t* len, const HttpLimits& limits) {
    CURL* curl = dyncurl::easy_init();
    if (!curl) {
        LogF("curl_easy_init() failed!");
        if (!dynlib::Loads(dynlib::kCurl)) {
            LogF("HTTP request: %s", dynlib::MissingText(dynlib::kCurl).c_str());
        }
        return CURLE_FAILED_INIT;
    }
    dyncurl::easy_setopt(curl, CURLOPT_URL, url);
    RestrictProtocols(curl, url);
    dyncurl::easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, (long)gHttpConnectTimeoutMs);
    ApplyLimits(curl, gHttpGetTimeoutMs, limits);
    curl_slist* headers = nullptr;
    dyncurl::easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    dyncurl::easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    dyncurl::easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    dyncurl::easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, InstallServerCheck);
    dyncurl::easy_setopt(curl, CURLOPT_SSL_CTX_DATA, nullptr);
    return Perform(curl, headers, limits, data, len);
}

int http_post(const char* url, const char* body, size_t bodyLen, char** data, size_t* len, const HttpLimits& limits) {
    CURL* curl = dyncurl::easy_init();
    if (!curl) {
        LogF("curl_easy_init() failed!");
        if (!dynlib::Loads(dynlib::kCurl)) {
            LogF("HTTP request: %s", dynlib::MissingText(dynlib::kCurl).c_str());
        }
        return CURLE_FAILED_INIT;
    }
    dyncurl::easy_setopt(curl, CURLOPT_URL, url);
    RestrictProtocols(curl, url);
    dyncurl::easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, (long)gHttpConnectTimeoutMs);
    // The signing waits on this answer with the document locked.
    ApplyLimits(curl, gHttpPostTimeoutMs, limits);
    dyncurl::easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, InstallServerCheck);
    dyncurl::easy_setopt(curl, CURLOPT_SSL_CTX_DATA, nullptr);
    curl_slist* headers = dyncurl::slist_append(nullptr, "Content-Type: application/timestamp-query");
    dyncurl::easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    dyncurl::easy_setopt(curl, CURLOPT_POSTFIELDS, body);
    dyncurl::easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)bodyLen);
    return Perform(curl, headers, limits, data, len);
}

namespace {

// WinINet's error numbers for what libcurl reports, so that the update
// check's message reads as it would for the same failure elsewhere.
DWORD WinInetErrorOf(int curlCode) {
    switch (curlCode) {
        case 6:  // host not resolved
            return 12007;
        case 7:  // no connection
            return 12029;
        case 28:  // timed out or stalled
            return 12002;
        case 35:  // TLS handshake
            return 12157;
        case 60:  // certificate not trusted
            return 12045;
        case 51:  // host name does not match
            return 12038;
        case 1:  // protocol refused (a redirect off https)
            return 12042;
        default:
            return 12029;
    }
}

}  // namespace

HttpGetRequest::HttpGetRequest(const wchar_t* url, HttpReqCallback* callback, size_t maxBytes, bool httpsOnly)
    : callback(callback),
      url(text::DupW(url ? url : L"")),
      data(new StrBuilder(256)),
      maxBytes(maxBytes),
      httpsOnly(httpsOnly) {
    if (!callback) {
        error = Download();
        return;
    }
    startLock.lock();
    hThread = CreateThread(nullptr, 0, DownloadThread, this, 0, nullptr);
    bool started = hThread != nullptr;
    startLock.unlock();
    if (!started) {
        // No thread: the request ends here, as one that failed.
        error = 12029;
        callback->OnDone(this);
    }
}

HttpGetRequest::~HttpGetRequest() {
    if (hThread) {
        CloseHandle(hThread);
    }
    free(url);
    delete data;
}

DWORD HttpGetRequest::DownloadThread(void* param) {
    auto* req = static_cast<HttpGetRequest*>(param);
    { std::lock_guard<std::mutex> started(req->startLock); }
    req->error = req->Download();
    req->callback->OnDone(req);
    return 0;
}

DWORD HttpGetRequest::Download() {
    if (!url) {
        return 12029;
    }
    if (httpsOnly && !text::StartsWithIW(url, L"https://")) {
        return 12006;  // the address's scheme is not accepted
    }
    char* utf8 = text::WideToUtf8(url);
    if (!utf8) {
        return 12029;
    }
    HttpLimits limits;
    limits.maxBytes = maxBytes;
    char* answer = nullptr;
    size_t len = 0;
    int rc = http_get(utf8, &answer, &len, limits);
    free(utf8);
    if (rc != 0) {
        LogF("HttpGetRequest: transfer failed (%d)", rc);
        return WinInetErrorOf(rc);
    }
    data->Append(answer, len);
    free(answer);
    return 0;
}
