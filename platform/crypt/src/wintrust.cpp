// WinVerifyTrust over a detached CMS signature beside the module file. The
// signature proves who published the bytes; the chain engine decides whether
// the ROOT view trusts that publisher for code signing.
#include "crypt/wintrust.h"

#include "crypt/wincrypt.h"
#include "win/file.h"
#include "win/kernel.h"
#include "win/utf8.h"
#include "win/winerror.h"
#include "wintrust_internal.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef ERROR_READ_FAULT
// Defined here only when the headers lack it; ReadWholeFile reports a failed read() with this
// code.
#define ERROR_READ_FAULT 30L
#endif

// This is the only action WinVerifyTrust accepts, and the whole GUID is compared with memcmp, so
// any other value gets TRUST_E_PROVIDER_UNKNOWN.
const GUID WINTRUST_ACTION_GENERIC_VERIFY_V2 = {0x00AAC56B,
                                                0xCD44,
                                                0x11D0,
                                                {0x8C, 0xC2, 0x00, 0xC0, 0x4F, 0xC2, 0x95, 0xEE}};

namespace wintrustimpl {

// Each wchar_t is encoded on its own as one code point into at most four bytes, and a null path
// gives an empty string.
std::string PathToUtf8(LPCWSTR path) {
    std::string out;
    if (!path)
        return out;
    char buf[4];
    for (const wchar_t* p = path; *p; p++) {
        size_t n = utf8::Encode((uint32_t)*p, buf);
        out.append(buf, n);
    }
    return out;
}

// Opens through OwnFile, then takes the descriptor with Release so that this function closes it on
// every path below; on any failure out is left empty.
HRESULT ReadWholeFile(const std::string& path, std::vector<BYTE>* out) {
    out->clear();
    // Through the checked opener: without blocking, so that a fifo named in
    // the module list, or put in place of a module's signature, cannot hold
    // the reader, and checked to be a regular file before anything is read.
    OwnFile file;
    if (!file.Open(path, kOwnRead)) {
        int e = file.Error();
        // A missing file or path component is an expected outcome and is not logged; other open
        // errors are logged with the opener's reason.
        if (e != ENOENT && e != ENOTDIR) {
            OutputDebugStringA(("module check: " + file.Why() + "\n").c_str());
        }
        // EACCES becomes ERROR_ACCESS_DENIED and every other open error becomes
        // ERROR_FILE_NOT_FOUND, which callers read as a missing file.
        return HRESULT_FROM_WIN32(e == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
    }
    int fd = file.Release();
    struct stat st;
    HRESULT hr = S_OK;
    // fstat works on the open descriptor, so the type and size checked are those of the file
    // actually opened, not of whatever the path names now.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        hr = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    } else if ((unsigned long long)st.st_size > kModuleFileLimit) {
        hr = HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
    } else {
        // Read to the end rather than trusting the size: the file may change
        // under us, and what we got is what is checked.
        BYTE chunk[65536];
        for (;;) {
            ssize_t n = read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                hr = HRESULT_FROM_WIN32(ERROR_READ_FAULT);
                break;
            }
            if (n == 0)
                break;
            // This is checked again for each chunk because the file can grow after fstat; a file
            // reported at the limit that then grows stops here with ERROR_FILE_TOO_LARGE.
            if (out->size() + (size_t)n > kModuleFileLimit) {
                hr = HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
                break;
            }
            out->insert(out->end(), chunk, chunk + n);
        }
    }
    close(fd);
    // A partial read must not reach the verifier, so a failure leaves nothing behind.
    if (FAILED(hr))
        out->clear();
    return hr;
}

}  // namespace wintrustimpl

using namespace wintrustimpl;

namespace {

// Whether the certificate names code signing in its extended key usage. A
// certificate without the extension is not taken as a code signer.
bool HasCodeSigningUsage(X509* x) {
    // The presence flag is tested first, so a missing extension alone decides false, whatever the
    // usage bits would report.
    uint32_t flags = X509_get_extension_flags(x);
    if (!(flags & EXFLAG_XKUSAGE))
        return false;
    return (X509_get_extended_key_usage(x) & XKU_CODE_SIGN) != 0;
}

// Maps the chain engine's error bits to one HRESULT by fixed precedence: a chain that is both
// untrusted at the root and expired yields CERT_E_UNTRUSTEDROOT, and bits not listed here yield
// TRUST_E_SUBJECT_NOT_TRUSTED.
HRESULT ChainResult(DWORD errors) {
    if (errors == CERT_TRUST_NO_ERROR)
        return S_OK;
    if (errors & CERT_TRUST_IS_NOT_SIGNATURE_VALID)
        return TRUST_E_CERT_SIGNATURE;
    if (errors & CERT_TRUST_IS_UNTRUSTED_ROOT)
        return CERT_E_UNTRUSTEDROOT;
    if (errors & CERT_TRUST_IS_PARTIAL_CHAIN)
        return CERT_E_CHAINING;
    if (errors & CERT_TRUST_IS_NOT_TIME_VALID)
        return CERT_E_EXPIRED;
    if (errors & CERT_TRUST_IS_NOT_VALID_FOR_USAGE)
        return CERT_E_WRONG_USAGE;
    return TRUST_E_SUBJECT_NOT_TRUSTED;
}

// Chain of one signer to the ROOT view for code signing; the certificates
// the signature carries are offered as intermediates only.
HRESULT CheckSigner(X509* signer, HCERTSTORE carried) {
    // Usage is checked on the OpenSSL certificate before any CryptoAPI work, and the chain engine
    // checks it again through RequestedUsage below.
    if (!HasCodeSigningUsage(signer))
        return CERT_E_WRONG_USAGE;
    unsigned char* der = nullptr;
    // The signer is re-encoded to DER so that the chain engine can take it as a certificate
    // context; the buffer is freed as soon as the context is made.
    int len = i2d_X509(signer, &der);
    if (len <= 0)
        return TRUST_E_SUBJECT_FORM_UNKNOWN;
    PCCERT_CONTEXT ctx = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der, (DWORD)len);
    OPENSSL_free(der);
    if (!ctx)
        return TRUST_E_SUBJECT_FORM_UNKNOWN;
    LPSTR usage[] = {(LPSTR)szOID_PKIX_KP_CODE_SIGNING};
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    // With AND matching and one identifier, the chain must be valid for code signing; a chain that
    // is not shows as CERT_TRUST_IS_NOT_VALID_FOR_USAGE.
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = usage;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    // Stays TRUST_E_SUBJECT_NOT_TRUSTED when the chain cannot be built at all.
    HRESULT hr = TRUST_E_SUBJECT_NOT_TRUSTED;
    if (CertGetCertificateChain(HCCE_CURRENT_USER, ctx, nullptr, carried, &para, 0, nullptr, &chain))
        hr = ChainResult(chain->TrustStatus.dwErrorStatus);
    CertFreeCertificateChain(chain);
    CertFreeCertificateContext(ctx);
    return hr;
}

HRESULT VerifyCms(CMS_ContentInfo* cms, const BYTE* data, size_t size) {
    // Only signed-data over plain data with detached content is accepted, because the module bytes
    // are supplied separately as the content.
    if (OBJ_obj2nid(CMS_get0_type(cms)) != NID_pkcs7_signed ||
        OBJ_obj2nid(CMS_get0_eContentType(cms)) != NID_pkcs7_data || CMS_is_detached(cms) != 1)
        return TRUST_E_SUBJECT_FORM_UNKNOWN;
    STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms);
    // A signature with no signer infos signs nothing and is reported as unsigned.
    if (!infos || sk_CMS_SignerInfo_num(infos) == 0)
        return TRUST_E_NOSIGNATURE;
    // For size 0 an empty literal is passed instead of data, which the caller may give as null.
    BIO* content = BIO_new_mem_buf(size ? data : (const BYTE*)"", (int)size);
    if (!content)
        return E_OUTOFMEMORY;
    // Signatures and digests only here; trust is the chain engine's call.
    int ok = CMS_verify(cms, nullptr, nullptr, content, nullptr, CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY);
    BIO_free(content);
    // Any failure of CMS_verify, whether a digest mismatch or a bad signature, is reported as
    // TRUST_E_BAD_DIGEST.
    if (ok != 1)
        return TRUST_E_BAD_DIGEST;

    HCERTSTORE carried = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    if (!carried)
        return E_OUTOFMEMORY;
    // Every certificate the signature carries is copied into a memory store; ones that fail to
    // encode are skipped, and CERT_STORE_ADD_USE_EXISTING keeps duplicates once.
    STACK_OF(X509)* certs = CMS_get1_certs(cms);
    for (int i = 0; certs && i < sk_X509_num(certs); i++) {
        unsigned char* der = nullptr;
        int len = i2d_X509(sk_X509_value(certs, i), &der);
        if (len > 0)
            CertAddEncodedCertificateToStore(carried, X509_ASN_ENCODING, der, (DWORD)len, CERT_STORE_ADD_USE_EXISTING,
                                             nullptr);
        OPENSSL_free(der);
    }
    sk_X509_pop_free(certs, X509_free);

    HRESULT hr = S_OK;
    // CMS_get0_signers lists the certificates matched to the signer infos during CMS_verify; a
    // count that differs means some signer info has no certificate, so the signature is refused.
    STACK_OF(X509)* signers = CMS_get0_signers(cms);
    if (!signers || sk_X509_num(signers) != sk_CMS_SignerInfo_num(infos))
        hr = TRUST_E_NOSIGNATURE;
    // Every signer must chain; the loop stops at the first failure and returns its result.
    for (int i = 0; hr == S_OK && i < sk_X509_num(signers); i++)
        hr = CheckSigner(sk_X509_value(signers, i), carried);
    // sk_X509_free frees only the stack, because the certificates belong to the CMS structure.
    sk_X509_free(signers);
    CertCloseStore(carried, 0);
    return hr;
}

}  // namespace

// Verifies data against the detached signature at the path plus .p7s; data may be null only when
// size is 0.
HRESULT VerifyModuleSignatureBytes(LPCWSTR path, const BYTE* data, size_t size) {
    if (!path || !*path || (!data && size))
        return E_INVALIDARG;
    std::vector<BYTE> p7s;
    HRESULT hr = ReadWholeFile(PathToUtf8(path) + ".p7s", &p7s);
    // A missing or empty signature file means the module is unsigned; a too-large one keeps its
    // own code, and any other read failure becomes TRUST_E_SUBJECT_FORM_UNKNOWN.
    if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || (SUCCEEDED(hr) && p7s.empty()))
        return TRUST_E_NOSIGNATURE;
    if (FAILED(hr))
        return hr == HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE) ? hr : TRUST_E_SUBJECT_FORM_UNKNOWN;
    const unsigned char* cursor = p7s.data();
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &cursor, (long)p7s.size());
    if (!cms) {
        // Parse errors are dropped from the OpenSSL error queue so they do not surface in a later,
        // unrelated OpenSSL call on this thread.
        ERR_clear_error();
        return TRUST_E_SUBJECT_FORM_UNKNOWN;
    }
    hr = VerifyCms(cms, data, size);
    CMS_ContentInfo_free(cms);
    ERR_clear_error();
    return hr;
}

// Handles only the generic verify action on a file: the module is read under the same size limit
// as its signature, then checked against it.
LONG WinVerifyTrust(HWND, const GUID* pgActionID, LPVOID pWVTData) {
    auto* data = static_cast<WINTRUST_DATA*>(pWVTData);
    if (!pgActionID || !data || data->cbStruct < sizeof(WINTRUST_DATA))
        return E_INVALIDARG;
    if (memcmp(pgActionID, &WINTRUST_ACTION_GENERIC_VERIFY_V2, sizeof(GUID)) != 0)
        return TRUST_E_PROVIDER_UNKNOWN;
    // No state is kept between calls, so closing only clears the handle.
    if (data->dwStateAction == WTD_STATEACTION_CLOSE) {
        data->hWVTStateData = nullptr;
        return S_OK;
    }
    if (data->dwStateAction != WTD_STATEACTION_VERIFY && data->dwStateAction != WTD_STATEACTION_IGNORE)
        return E_INVALIDARG;
    if (data->dwUnionChoice != WTD_CHOICE_FILE)
        return TRUST_E_SUBJECT_FORM_UNKNOWN;
    if (!data->pFile || !data->pFile->pcwszFilePath)
        return E_INVALIDARG;
    std::vector<BYTE> bytes;
    HRESULT hr = ReadWholeFile(PathToUtf8(data->pFile->pcwszFilePath), &bytes);
    if (FAILED(hr))
        return hr;
    return VerifyModuleSignatureBytes(data->pFile->pcwszFilePath, bytes.data(), bytes.size());
}
