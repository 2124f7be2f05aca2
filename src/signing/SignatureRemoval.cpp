#include "signing/SignatureRemoval.h"
#include "mupdf-fence.h"

#include "base/FileUtil.h"
#include "base/Log.h"
#include "base/TextOps.h"
#include "engines/EngineElements.h"
#include "engines/PdfEngine.h"
#include "seal/ses-signature.h"
#include "signing/PKCS7Signer.h"
#include "signing/SignHandlerTable.h"
#include "signing/SignatureVerify.h"
#include "signlib/CertificateUtility.h"
#include "signlib/DataSigning.h"
#include "signlib/PKCS7SignedDataOperations.h"
#include "signlib/SMFileCertOperations.h"
#include "signlib/StepTrace.h"
#include "win/winerror.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

static const wchar_t kStepSource[] = L"SignatureHandler";

namespace {

constexpr HRESULT kOpenFailed = (HRESULT)0x8007006E;
constexpr HRESULT kBadPosition = (HRESULT)0x800701E7;
constexpr HRESULT kBadPositionAll = (HRESULT)0x800720CE;
constexpr HRESULT kNotFound = (HRESULT)0x80070490;
constexpr HRESULT kNotAuthenticated = (HRESULT)0x800704DC;

// Whether the file on disk is still the one the document was loaded from:
// same size, and the same bytes as far as the document's stream holds them.
bool FileIsAsLoaded(PdfEngineImpl* engine, const std::string& path) {
    fz_context* ctx = engine->Ctx();
    pdf_document* doc = engine->GetPdfDocument();
    struct stat st;
    if (!ctx || !doc || !doc->file || stat(path.c_str(), &st) != 0 || (int64_t)st.st_size != doc->file_size) {
        return false;
    }
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) {
        return true;  // opening for the cut reports it
    }
    std::lock_guard<ContextLock> guard(engine->contextLock);
    unsigned char* a = (unsigned char*)malloc(65536);
    unsigned char* b = (unsigned char*)malloc(65536);
    bool same = a && b;
    fz_var(same);
    fz_try(ctx) {
        fz_seek(ctx, doc->file, 0, SEEK_SET);
        while (same) {
            size_t n0 = fz_read(ctx, doc->file, a, 65536);
            size_t n1 = fread(b, 1, 65536, f);
            if (n0 != n1 || memcmp(a, b, n0) != 0) {
                same = false;
            }
            if (n0 == 0) {
                break;
            }
        }
    }
    fz_catch(ctx) {
        same = false;
    }
    free(a);
    free(b);
    fclose(f);
    return same;
}

// Just past the "%%EOF" ending within the 10 bytes before position; 0 when
// there is none.
int64_t EofBefore(PdfEngineImpl* engine, int64_t position) {
    fz_context* ctx = engine->Ctx();
    std::lock_guard<ContextLock> guard(engine->contextLock);
    int64_t eof = 0;
    fz_var(eof);
    fz_try(ctx) {
        eof = pdf_find_eof_before(ctx, engine->GetPdfDocument(), position);
    }
    fz_catch(ctx) {
        eof = 0;
    }
    return eof;
}

// Whether position ends a revision: an "%%EOF" ends within the 10 bytes
// before it.
bool EndsRevision(PdfEngineImpl* engine, int64_t position) {
    int64_t eof = EofBefore(engine, position);
    return eof > 0 && eof <= position && position - eof <= kRevisionGapTolerance;
}

int64_t LoadedLength(PdfEngineImpl* engine) {
    std::lock_guard<ContextLock> guard(engine->contextLock);
    return engine->GetPdfDocument() ? engine->GetPdfDocument()->file_size : 0;
}

std::string PathOf(PdfEngineImpl* engine) {
    char* p = text::WideToUtf8(engine->GetFilePath());
    std::string s = p ? p : "";
    free(p);
    return s;
}

// The digest number for the proof: the PKCS#7 signer's digest, or what the
// seal's data hash length implies; 64 when neither tells.
int ProofDigestNid(SES_Signature* result) {
    int nid = 0;
    if (result->kind == SES_KIND_PKCS7) {
        const ASN1_OBJECT* digestAlg = nullptr;
        SES_Signature_get_signature_alg(result, &digestAlg);
        int n = digestAlg ? OBJ_obj2nid(digestAlg) : NID_undef;
        nid = n == NID_sm3 ? kNidSM3 : NidToAlgId(n) ? n : 0;
    } else {
        int md = 0;
        const ASN1_BIT_STRING* hash = SES_Signature_get_data_hash(result, &md);
        switch (hash ? ASN1_STRING_length(hash) : 0) {
            case 16:
                nid = kNidMD5;
                break;
            case 20:
                nid = kNidSHA1;
                break;
            case 32:
                nid = md == NID_sm3 ? kNidSM3 : kNidSHA256;
                break;
            case 48:
                nid = kNidSHA384;
                break;
            case 64:
                nid = kNidSHA512;
                break;
            default:
                nid = 0;
        }
    }
    return nid ? nid : kNidSHA1;
}

// Checks the provider's signature over the challenge with the signer's key.
bool SignatureVerifies(EVP_PKEY* key,
                       int nid,
                       int kind,
                       const BYTE* challenge,
                       DWORD length,
                       const BYTE* sig,
                       DWORD sigLength) {
    const bool hashed = IsDigestSubFilter(kind);
    if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA) {
        const EVP_MD* md = EVP_get_digestbynid(nid);
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int digestLength = length;
        if (!md) {
            return false;
        }
        if (hashed) {
            if (!EVP_Digest(challenge, length, digest, &digestLength, md, nullptr)) {
                return false;
            }
        } else {
            memcpy(digest, challenge, length);
        }
        EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(key, nullptr);
        bool ok = pctx && EVP_PKEY_verify_init(pctx) > 0 && EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) > 0 &&
                  EVP_PKEY_CTX_set_signature_md(pctx, md) > 0 &&
                  EVP_PKEY_verify(pctx, sig, sigLength, digest, digestLength) == 1;
        EVP_PKEY_CTX_free(pctx);
        return ok;
    }
    // SM2: r || s over e, which is the challenge itself or SM3(Z || challenge).
    if (sigLength != 64) {
        return false;
    }
    unsigned char e[SM3_DIGEST_SIZE];
    const unsigned char* value = challenge;
    size_t valueLength = length;
    if (hashed) {
        unsigned char x[SM2_COORDINATE_SIZE], y[SM2_COORDINATE_SIZE];
        size_t pubLength = 0;
        unsigned char pub[65];
        if (!EVP_PKEY_get_octet_string_param(key, "encoded-pub-key", pub, sizeof(pub), &pubLength) || pubLength != 65) {
            return false;
        }
        memcpy(x, pub + 1, 32);
        memcpy(y, pub + 33, 32);
        if (CalculateSM3Hash(x, y, challenge, length, e) != NORV_OK) {
            return false;
        }
        value = e;
        valueLength = sizeof(e);
    }
    unsigned char* q1 = nullptr;
    uint32_t q1Length = 0;
    if (Encode_SM2Q1(sig, sigLength, &q1, &q1Length) != NORV_OK) {
        return false;
    }
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(key, nullptr);
    bool ok = pctx && EVP_PKEY_verify_init(pctx) > 0 && EVP_PKEY_verify(pctx, q1, q1Length, value, valueLength) == 1;
    EVP_PKEY_CTX_free(pctx);
    delete[] q1;
    return ok;
}

}  // namespace

HRESULT ChangeFileSize(const wchar_t* path, int64_t length, int64_t expectedSize) {
    TraceHelper trace(L"ChangeFileSize");
    // The shorter file is built whole beside the original and replaces it
    // only once complete, so an interrupted cut leaves the signed file as it
    // was. A file the user may not write is refused as opening it for update
    // would be.
    FileReplacer cut;
    if (!path || !cut.Begin(path) || !cut.TargetExists()) {
        STEP_FAILED(L"_wfopen()", L"NULL == fp", kOpenFailed);
        return kOpenFailed;
    }
    cut.RefuseIfChanged();
    // The caller compared the file with the loaded document before the
    // lock; a signer that held the lock meanwhile appended to it.
    if (expectedSize >= 0 && (int64_t)cut.TargetStat().st_size != expectedSize) {
        STEP_FAILED(L"_wfopen()", L"file changed", kOpenFailed);
        return kOpenFailed;
    }
    if (length < 0 || length >= (int64_t)cut.TargetStat().st_size || !cut.CopyTarget(length) || !cut.Commit()) {
        STEP_FAILED(L"_chsize_s()", L"0 != err", kOpenFailed);
        return kOpenFailed;
    }
    // Cut and in place: said as every writer says it when the write went
    // unlocked or the folder's sync failed after the rename.
    std::string warnings = cut.WarningText(std::string(cut.Target()) + " is cut back to its earlier revision");
    if (!warnings.empty()) {
        fputs(warnings.c_str(), stderr);
    }
    STEP_DONE(L"_chsize_s()");
    return S_OK;
}

HRESULT RemoveAllSignatures(PdfSignature* element, PdfEngineImpl* engine) {
    TraceHelper trace(L"RemoveAllSignatures");
    if (!engine && element) {
        engine = element->engine;
    }
    if (!engine || !engine->GetPdfDocument()) {
        STEP_FAILED(L"Check element exist.", L"NULL == doc", kNotFound);
        return kNotFound;
    }
    if (!element) {
        GrowArray<PdfSignature*>* signedFields = engine->GetSignedSignatures();
        if (!signedFields || signedFields->Len() == 0) {
            STEP_FAILED(L"Check element exist.", L"signedFields->Count() == 0", kNotFound);
            return kNotFound;
        }
        element = signedFields->At(0);
    }
    int64_t fileLength = LoadedLength(engine);
    // Where the revision the signature signs begins, as the file's own
    // structure bounds it (never an offset a section lists): the cut keeps
    // every revision before it, unsigned edits too.
    int64_t start = std::min<int64_t>(element->GetFieldRevisionStart(), fileLength);
    int64_t position = start > 0 ? EofBefore(engine, start) : 0;
    std::string path = PathOf(engine);
    if (position <= 0 || position >= fileLength || !FileIsAsLoaded(engine, path)) {
        STEP_FAILED(L"Check pos validity", L"0 == pos || pos >= doc->file_size", kBadPositionAll);
        return kBadPositionAll;
    }
    return ChangeFileSize(engine->GetFilePath(), position, fileLength);
}

HRESULT RemoveSignature(PdfSignature* element) {
    TraceHelper trace(L"RemoveSignature");
    PdfEngineImpl* engine = element ? element->engine : nullptr;
    if (!engine || !engine->GetPdfDocument()) {
        STEP_FAILED(L"Check parameter.", L"NULL == doc", E_INVALIDARG);
        return E_INVALIDARG;
    }
    // The older signatures are chained to this one once every page's
    // fields are read.
    engine->LoadStructure();
    int own = element->GetRevisionSize();
    int64_t fileLength = LoadedLength(engine);
    std::string path = PathOf(engine);
    // Only the signature that ends the file is removed: an unsigned update
    // after it would be lost silently with it.
    if (own <= 0 || fileLength - own > kRevisionGapTolerance || fileLength < own || !FileIsAsLoaded(engine, path)) {
        STEP_FAILED(L"Check pos validity", L"0 == pos || pos >= doc->file_size", kBadPosition);
        return kBadPosition;
    }
    for (PdfSignature* older = element->prev; older; older = older->prev) {
        int c = older->GetRevisionSize();
        if (c == own) {
            continue;  // the same signing (a volume seal's widgets)
        }
        // The file ends with the older signature's revision when that is
        // the one before this signature's; an unsigned update between the
        // two stays, and the cut is where this signature's revision begins
        // (just after the "%%EOF" before it).
        int64_t start = element->GetFieldRevisionStart();
        if (c <= 0 || c >= fileLength || !EndsRevision(engine, c) || start < 0 || c > start) {
            STEP_FAILED(L"Check pos validity", L"0 == pos || pos >= doc->file_size", kBadPosition);
            return kBadPosition;
        }
        int64_t cut = start - c <= kRevisionGapTolerance ? c : EofBefore(engine, start);
        if (cut <= 0 || cut >= fileLength) {
            STEP_FAILED(L"Check pos validity", L"0 == pos || pos >= doc->file_size", kBadPosition);
            return kBadPosition;
        }
        return ChangeFileSize(engine->GetFilePath(), cut, fileLength);
    }
    return RemoveAllSignatures(element, engine);
}

HRESULT ProveKeyPossession(PdfSignature* element, HWND owner) {
    TraceHelper trace(L"ProveKeyPossession");
    vpdf_signature_info* own = nullptr;
    vpdf_signature_info* info = element ? element->info : nullptr;
    if (element && !info && SUCCEEDED(VerifyPdfSignature(element, &own))) {
        info = own;
    }
    struct Drop {
        PdfSignature* e;
        vpdf_signature_info* i;
        ~Drop() {
            if (i) {
                std::lock_guard<ContextLock> guard(e->engine->contextLock);
                pdf_drop_signature_info(e->engine->Ctx(), i);
            }
        }
    } drop{element, own};
    SES_Signature* result = info ? info->ses_signature : nullptr;
    X509* signer = result ? result->signer : nullptr;
    if (!result || !result->sig || !signer) {
        STEP_FAILED(L"Check parameter.", L"(!sig || !sig->sigInfo || !sig->sigInfo->ses_signature)", E_INVALIDARG);
        return E_INVALIDARG;
    }
    unsigned char* der = nullptr;
    int derLength = i2d_X509(signer, &der);
    PCCERT_CONTEXT cert =
        derLength > 0 ? CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der, (DWORD)derLength)
                      : nullptr;
    OPENSSL_free(der);
    if (!cert) {
        HRESULT hr = ResultFromLastError(GetLastError());
        STEP_FAILED(L"CertCreateCertificateContext", L"NULL == pstCert", hr);
        return hr;
    }
    WCHAR *subject = nullptr, *issuer = nullptr, *serial = nullptr, *alg = nullptr;
    GetCertInfo(L"SubjectDN", cert, &subject);
    GetCertInfo(L"IssuerDN", cert, &issuer);
    GetCertInfo(L"SerialNumber", cert, &serial);
    GetCertInfo(L"CertAlgorithm", cert, &alg);
    CertHandle* handle = nullptr;
    HRESULT hr = SelectSignCert(subject, issuer, serial, owner, alg, nullptr, &handle);
    delete[] subject;
    delete[] issuer;
    delete[] serial;
    delete[] alg;
    CertFreeCertificateContext(cert);
    if (FAILED(hr) || !handle) {
        STEP_FAILED(L"SelectSignCert", L"FAILED(hResult)", kNotAuthenticated);
        DeleteCertHandle(handle);
        return kNotAuthenticated;
    }
    // The certificate chosen must carry the signer's own key: names and a
    // serial number can be copied into any certificate.
    PCCERT_CONTEXT chosen = GetCertContextFromHandle(handle);
    const unsigned char* p = chosen ? chosen->pbCertEncoded : nullptr;
    X509* mine = p ? d2i_X509(nullptr, &p, (long)chosen->cbCertEncoded) : nullptr;
    EVP_PKEY* key = X509_get0_pubkey(signer);
    bool sameKey = mine && key && EVP_PKEY_eq(X509_get0_pubkey(mine), key) == 1;
    X509_free(mine);
    if (!sameKey) {
        DeleteCertHandle(handle);
        STEP_FAILED(L"Check public key", L"FALSE == bSameKey", kNotAuthenticated);
        return kNotAuthenticated;
    }
    int nid = ProofDigestNid(result);
    DWORD length = DigestLengthOfNid(nid);
    unsigned char challenge[64];
    RAND_bytes(challenge, sizeof(challenge));
    BYTE* sig = nullptr;
    DWORD sigLength = 0;
    hr = gSigningHandlers.SignHashPKCS1
             ? gSigningHandlers.SignHashPKCS1(handle, nid, challenge, length, info->kind, &sig, &sigLength)
             : E_NOTIMPL;
    DeleteCertHandle(handle);
    std::unique_ptr<BYTE[]> sigOwner(sig);
    if (FAILED(hr)) {
        STEP_FAILED(L"SignHashPKCS1", L"FAILED(hResult)", kNotAuthenticated);
        return kNotAuthenticated;
    }
    if (!SignatureVerifies(key, nid, info->kind, challenge, length, sig, sigLength)) {
        STEP_FAILED(L"Verify signature", L"FALSE == bResult", kNotAuthenticated);
        return kNotAuthenticated;
    }
    STEP_DONE(L"SignHashPKCS1");
    return S_OK;
}

HRESULT RemoveLastSignatureWithProof(PdfSignature* element, HWND owner) {
    TraceHelper trace(L"ReaderDefaultHandler_OnRemoveSignature");
    HRESULT hr = ProveKeyPossession(element, owner);
    if (FAILED(hr)) {
        return hr;
    }
    hr = RemoveSignature(element);
    if (FAILED(hr)) {
        STEP_FAILED(L"RemoveLastSignature", L"FAILED(hResult)", hr);
    }
    return hr;
}
