// Blocking HTTP clients.
//
// http_get and http_post (libcurl) serve the signing side: the HTTPS lookup
// of a legal entity and RFC 3161 timestamp queries. Their TLS server check
// hands the server's certificate, and the certificates it sent, to the
// certificate chain engine, whose verdict over the ROOT view decides; the
// host-name check stays on. Only http and https are spoken; a transfer that
// starts on https is redirected to https only. The update check downloads
// its version text with http_get too, so that its server is checked the
// same way.
#pragma once

#include "win/types.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

struct x509_store_ctx_st;

// Connect time-out of both clients and of the chain building of the server
// check (URL retrieval).
extern uint32_t gHttpConnectTimeoutMs;
// The whole of an http_get transfer (libcurl's 28 when it runs out); 0 for
// no limit. 60 s: a record or a version text, however slow the line.
extern uint32_t gHttpGetTimeoutMs;
// The whole of an http_post transfer: a timestamp server that has not
// answered in 30 s is not going to, and the signing waits for it.
extern uint32_t gHttpPostTimeoutMs;
// A transfer that moves less than one byte a second for this long has
// stalled and ends (28), whatever is left of its overall time.
extern uint32_t gHttpStallSeconds;
// Tests shorten the limits without waiting for the real ones: when set,
// VPDF_HTTP_TIMEOUT_MS replaces both overall limits and VPDF_HTTP_STALL_S
// the stall time, for every request of the process.

// What an answer may hold when the caller names no purpose, and the caps
// the callers use for theirs. A bigger answer ends the transfer with
// kHttpAnswerTooLarge and nothing handed over.
constexpr size_t kHttpMaxAnswerBytes = 1u << 20;
// libcurl's CURLE_FILESIZE_EXCEEDED: the answer is larger than its cap
// (declared so by the server or found so while reading).
constexpr int kHttpAnswerTooLarge = 63;
// libcurl's CURLE_ABORTED_BY_CALLBACK: the caller cancelled the request.
constexpr int kHttpCancelled = 42;

// How much one request may take, beyond the time limits above.
struct HttpLimits {
    // The answer's cap in bytes.
    size_t maxBytes = kHttpMaxAnswerBytes;
    // Set from any thread to end the transfer early (kHttpCancelled); null
    // when the request cannot be cancelled.
    const std::atomic<bool>* cancel = nullptr;
};

// 0 on success: *data is a malloc buffer (free it with free) holding *len
// bytes and one zero byte after them. Otherwise a libcurl result code and
// nothing handed over: 2 when no handle could be made, 55 for an HTTP status
// outside 200 to 299, 47 after more than 10 redirects, 60 for a server that
// failed the certificate check, 28 when the overall time ran out or the
// transfer stalled, 63 for an answer over the cap, 42 when cancelled.
int http_get(const char* url, char** data, size_t* len, const HttpLimits& limits = HttpLimits());
// POSTs the body with "Content-Type: application/timestamp-query"; follows
// no redirect. Results as http_get.
int http_post(const char* url,
              const char* body,
              size_t bodyLen,
              char** data,
              size_t* len,
              const HttpLimits& limits = HttpLimits());

// The TLS server check (OpenSSL's certificate-verify callback): 1 accepts,
// 0 rejects; the context's error is set to the X509_V_ERR_* the chain's
// status maps to. arg is not used.
int cert_verify_callback(x509_store_ctx_st* ctx, void* arg);

// The response buffer the write callback fills.
struct HttpResponseData {
    char* data = nullptr;  // malloc buffer, zero byte after the data
    size_t len = 0;
    // The most the buffer takes; more sets tooLarge and ends the transfer.
    size_t limit = kHttpMaxAnswerBytes;
    bool tooLarge = false;
};
class StrBuilder;
class HttpGetRequest;

// Told when an HttpGetRequest with a callback has finished.
class HttpReqCallback {
  public:
    // Runs on the request's download thread, with the finished request.
    // The thread touches the request no more once this returns, so the
    // callback may hand it to another thread, which deletes it.
    virtual void OnDone(HttpGetRequest* request) = 0;

  protected:
    ~HttpReqCallback() = default;
};

// One GET of a small text (the update check's version text), by http_get
// with its time limits, an answer cap of maxBytes, and, with httpsOnly, no
// transfer at all for an address that is not https. The outcome is a
// WinINet error number: 0 on success with the answer in data; 12006 for an
// address refused by httpsOnly; 12007 host not found, 12029 no connection
// (and any other failure), 12002 timed out or stalled, 12157 TLS handshake,
// 12045 certificate not trusted, 12038 host name not the certificate's,
// 12042 a redirect off https, and 12029 for any other failure (an HTTP
// status outside 200 to 299 or an answer over its cap among them).
class HttpGetRequest {
  public:
    // With a callback the download runs on a thread of its own, which calls
    // callback->OnDone(this) when it has finished; without one it runs at
    // once on the calling thread and the constructor returns when it is
    // done. The callback is not owned.
    HttpGetRequest(const wchar_t* url,
                   HttpReqCallback* callback,
                   size_t maxBytes = kHttpMaxAnswerBytes,
                   bool httpsOnly = false);
    // Closes the thread's handle and frees the address and the answer. An
    // asynchronous request is deleted only once OnDone has been called.
    ~HttpGetRequest();
    HttpGetRequest(const HttpGetRequest&) = delete;
    HttpGetRequest& operator=(const HttpGetRequest&) = delete;

    HANDLE hThread = nullptr;                // null for a synchronous request
    HttpReqCallback* callback = nullptr;     // null for a synchronous request
    wchar_t* url = nullptr;                  // own copy
    StrBuilder* data = nullptr;              // the answer's bytes
    DWORD error = 0;                         // see above; 0 on success

  private:
    static DWORD DownloadThread(void* param);
    DWORD Download();

    size_t maxBytes;
    bool httpsOnly;
    // Held while the constructor starts the thread, so that the thread
    // (and a callback that deletes the request) waits for it to finish.
    std::mutex startLock;
};

// libcurl's write callback: appends size * count bytes; 0 when the buffer
// cannot grow or would pass its limit (libcurl then ends the transfer with
// a write error).
size_t write_response_callback(void* data, size_t size, size_t count, void* response);
