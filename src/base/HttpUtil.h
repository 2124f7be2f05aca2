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

#include <cstddef>
#include <cstdint>

struct x509_store_ctx_st;

// Connect time-out of both clients and of the chain building of the server
// check (URL retrieval).
extern uint32_t gHttpConnectTimeoutMs;
// The whole of an http_get transfer (libcurl's 28 when it runs out); 0 for
// no limit.
extern uint32_t gHttpGetTimeoutMs;

// 0 on success: *data is a malloc buffer (free it with free) holding *len
// bytes and one zero byte after them. Otherwise a libcurl result code and
// nothing handed over: 2 when no handle could be made, 55 for an HTTP status
// outside 200 to 299, 47 after more than 10 redirects, 60 for a server that
// failed the certificate check.
int http_get(const char* url, char** data, size_t* len);
// POSTs the body with "Content-Type: application/timestamp-query"; follows
// no redirect. Results as http_get.
int http_post(const char* url, const char* body, size_t bodyLen, char** data, size_t* len);

// The TLS server check (OpenSSL's certificate-verify callback): 1 accepts,
// 0 rejects; the context's error is set to the X509_V_ERR_* the chain's
// status maps to. arg is not used.
int cert_verify_callback(x509_store_ctx_st* ctx, void* arg);

// The response buffer the write callback fills.
struct HttpResponseData {
    char* data = nullptr;  // malloc buffer, zero byte after the data
    size_t len = 0;
};
// libcurl's write callback: appends size * count bytes; 0 when the buffer
// cannot grow (libcurl then ends the transfer with a write error).
size_t write_response_callback(void* data, size_t size, size_t count, void* response);
