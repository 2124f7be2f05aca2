// The signer the PDF signature core calls back when it has hashed the byte
// ranges of a saved document: it has the digest signed with the signer's key
// through the key providers, adds an RFC 3161 timestamp when timestamping is
// on, and hands back the DER PKCS#7 SignedData.
//
// Also the routine that signs one digest with a certificate handle's key
// (the handler table's "sign hash" entry), its forms by handle type, and the
// digest numbers' CryptoAPI hash ids.
#pragma once

#include "seal/pdf-sign.h"
#include "signing/SignHandlerTable.h"
#include "signlib/CertificateUtility.h"

// Digest numbers passed between the signing routines: OpenSSL's NIDs, with
// the program's own number for SM3.
constexpr int kNidMD5 = 4;
constexpr int kNidSHA1 = 64;
constexpr int kNidSHA256 = 672;
constexpr int kNidSHA384 = 673;
constexpr int kNidSHA512 = 674;
constexpr int kNidSM3 = 922;

// SubFilter kinds of the signature core.
enum SignSubFilterKind : int {
    SUBFILTER_ADBE_PKCS7_DETACHED = 1,
    SUBFILTER_ADBE_PKCS7_SHA1 = 2,
    SUBFILTER_NORV_SM2_DETACHED = 3,
    SUBFILTER_NORV_SM3 = 4,
    SUBFILTER_SM2_DETACHED = 5,
    SUBFILTER_SM2_SM3 = 6,
    SUBFILTER_GM_SM2CMS_DETACHED = 7,
};

// The digest SubFilters: the key provider is handed the digest as data and
// digests it once more.
inline bool IsDigestSubFilter(int kind) {
    return kind == 2 || kind == 4 || kind == 6;
}

// The CryptoAPI hash id of a digest number; 0 for any other number.
ALG_ID NidToAlgId(int nid);
// Bytes of the digest of a number (20 for unknown numbers).
DWORD DigestLengthOfNid(int nid);

// Slot 7 of the handler table (signing/SignHandlerTable.h), which the
// signer calls: restores the cached PIN, signs by the handle's type, and
// afterwards clears the PIN (handles marked for one use) or masks it again.
HRESULT ReaderDefaultHandler_SignHashPKCS1(CertHandle* handle,
                                           int nid,
                                           const BYTE* data,
                                           DWORD length,
                                           int kind,
                                           BYTE** signature,
                                           DWORD* signatureLength);
HRESULT SignHashPKCS1_RegCert(PCCERT_CONTEXT cert,
                              const char* pin,
                              int nid,
                              const BYTE* data,
                              DWORD length,
                              int kind,
                              BYTE** signature,
                              DWORD* signatureLength);
HRESULT SignHashPKCS1_UnRegCert(PUNREGISTERED_CERT_CONTEXT record,
                                const char* pin,
                                int nid,
                                const BYTE* data,
                                DWORD length,
                                int kind,
                                BYTE** signature,
                                DWORD* signatureLength);
HRESULT SignHashPKCS1_SM2SoftCert(SM2SoftCert* record,
                                  int nid,
                                  const BYTE* data,
                                  DWORD length,
                                  int kind,
                                  BYTE** signature,
                                  DWORD* signatureLength);
// Signs through an SKF key device: the hash forms for kinds 1 (RSA) and 3,
// 5 and 7 (SM2), the forms that digest the data first for kinds 2 (RSA)
// and 4 and 6 (SM2). Another kind fails with E_INVALIDARG: there is no
// signature to give.
HRESULT SignHashPKCS1_SKF(SKFCertEx* record,
                          const char* pin,
                          int nid,
                          const BYTE* data,
                          DWORD length,
                          int kind,
                          BYTE** signature,
                          DWORD* signatureLength);

// What the signature core needs of a signer.
class PKCS7Signer {
  public:
    PKCS7Signer() = default;
    PKCS7Signer(const PKCS7Signer&) = delete;
    PKCS7Signer& operator=(const PKCS7Signer&) = delete;
    virtual ~PKCS7Signer() = default;
    // The signer's certificate (borrowed), or null.
    virtual PCCERT_CONTEXT GetSignerCert() = 0;
    // The argument the core hands to signCallback.
    virtual void* GetCallbackParam() = 0;

    // 7 (GM.sm2cms.detached) for SM2 signers of family 2, 5/6 for family 1,
    // 3/4 for family 0; 2 (adbe.pkcs7.sha1) or 1 for the others.
    int GetSubFilter() const;
    // 922 (SM3) for SM2 signers, else hashNid.
    int GetHashNID() const;

    int hashNid = kNidSHA1;
    int sm2Family = 0;
    int useDigestSubFilter = 0;
    int isSM2 = 0;
    sig_sign_callback signCallback = nullptr;
};

// The signer of a certificate handle of this machine.
class LocalPKCS7Signer : public PKCS7Signer {
  public:
    // Takes the handle; the caller's variable becomes null.
    explicit LocalPKCS7Signer(CertHandle*& handle);
    ~LocalPKCS7Signer() override;
    PCCERT_CONTEXT GetSignerCert() override;
    void* GetCallbackParam() override { return certHandle; }

    CertHandle* certHandle = nullptr;
};

// The hash callback: arg is the CertHandle. On success *p7 is a malloc'ed
// DER SignedData the core frees. Any other result is the failure's code.
int LocalSignHashPKCS7(int nid,
                       const unsigned char* digest,
                       int digestLength,
                       int kind,
                       void* arg,
                       unsigned char** p7,
                       int* p7Length);
