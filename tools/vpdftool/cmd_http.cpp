// http-get, http-post: the foundation's libcurl clients, printing their
// result code and the size of the body, which --out writes to a file.
// http-store-add: puts a certificate into one of the current user's system
// certificate stores (ROOT, CA), so the HTTPS tests can trust a test CA.

#include "base/HttpUtil.h"
#include "base/Log.h"
#include "commands.h"
#include "win/registry.h"

#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Shared tail of both clients: prints the result and writes the body.
int Report(int result, char* data, size_t len, const char* outPath) {
    printf("result: %d\n", result);
    if (result != 0) {
        return 1;
    }
    printf("size: %zu\n", len);
    int rc = 0;
    if (outPath) {
        if (!WriteFileBytes(outPath, (const unsigned char*)data, len)) {
            rc = Fail("cannot write %s", outPath);
        }
    }
    free(data);
    return rc;
}

// Takes "--out FILE" out of the arguments.
bool TakeOut(int& argc, char** argv, const char** out) {
    *out = nullptr;
    for (int i = 0; i < argc; i++) {
        if (strcmp(argv[i], "--out") == 0) {
            if (i + 1 >= argc) {
                return false;
            }
            *out = argv[i + 1];
            for (int j = i; j + 2 < argc; j++) {
                argv[j] = argv[j + 2];
            }
            argc -= 2;
            return true;
        }
    }
    return true;
}

int CmdHttpGet(int argc, char** argv) {
    const char* out;
    if (!TakeOut(argc, argv, &out) || argc != 1) {
        return Usage(*FindCommand("http-get"));
    }
    RegisterTraceProvider();
    char* data = nullptr;
    size_t len = 0;
    int result = http_get(argv[0], &data, &len);
    UnregisterTraceProvider();
    return Report(result, data, len, out);
}

int CmdHttpPost(int argc, char** argv) {
    const char* out;
    if (!TakeOut(argc, argv, &out) || argc != 2) {
        return Usage(*FindCommand("http-post"));
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        return Fail("cannot read %s", argv[1]);
    }
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    RegisterTraceProvider();
    char* data = nullptr;
    size_t len = 0;
    int result = http_post(argv[0], body.data(), body.size(), &data, &len);
    UnregisterTraceProvider();
    return Report(result, data, len, out);
}

// Writes the store entry as the certificate stores keep it in the registry:
// key ...\SystemCertificates\<STORE>\Certificates\<SHA-1 in upper-case hex>,
// value "Blob" holding the certificate property record (id 32, 1, length,
// DER).
int CmdHttpStoreAdd(int argc, char** argv) {
    if (argc != 2) {
        return Usage(*FindCommand("http-store-add"));
    }
    FILE* f = fopen(argv[1], "rb");
    X509* cert = f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
    if (f) {
        fclose(f);
    }
    if (!cert) {
        return Fail("cannot read a PEM certificate from %s", argv[1]);
    }
    unsigned char* der = nullptr;
    int derLen = i2d_X509(cert, &der);
    X509_free(cert);
    if (derLen <= 0) {
        return Fail("cannot encode the certificate of %s", argv[1]);
    }
    unsigned char sha1[SHA_DIGEST_LENGTH];
    SHA1(der, (size_t)derLen, sha1);
    std::wstring key = L"Software\\Microsoft\\SystemCertificates\\";
    for (const char* p = argv[0]; *p; p++) {
        key += (wchar_t)(unsigned char)*p;
    }
    key += L"\\Certificates\\";
    static const wchar_t hex[] = L"0123456789ABCDEF";
    for (unsigned char b : sha1) {
        key += hex[b >> 4];
        key += hex[b & 15];
    }
    std::vector<BYTE> blob(12);
    const uint32_t header[3] = {32, 1, (uint32_t)derLen};
    for (int i = 0; i < 3; i++) {
        for (int k = 0; k < 4; k++) {
            blob[(size_t)(i * 4 + k)] = (BYTE)(header[i] >> (8 * k));
        }
    }
    blob.insert(blob.end(), der, der + derLen);
    OPENSSL_free(der);
    LSTATUS st = SHSetValueW(HKEY_CURRENT_USER, key.c_str(), L"Blob", REG_BINARY, blob.data(), (DWORD)blob.size());
    if (st != 0) {
        return Fail("cannot write the store entry (error %ld)", (long)st);
    }
    printf("store: %s\n", argv[0]);
    return 0;
}

}  // namespace

VPDF_COMMAND(http_get,
             "http-get",
             "http-get URL [--out FILE]",
             "GET a URL with the libcurl client (trace with VPDF_TRACE, VPDF_TRACE_FLAGS=4)",
             CmdHttpGet);
VPDF_COMMAND(http_post,
             "http-post",
             "http-post URL FILE [--out FILE]",
             "POST a file as a timestamp query with the libcurl client",
             CmdHttpPost);
VPDF_COMMAND(http_store_add,
             "http-store-add",
             "http-store-add STORE CERT.pem",
             "add a certificate to the current user's system store STORE (ROOT, CA) in the registry",
             CmdHttpStoreAdd);
