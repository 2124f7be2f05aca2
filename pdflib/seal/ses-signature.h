// Electronic seal signatures in the GB/T 38540 and GM/T 0031 structures:
// the ASN.1 types (OpenSSL templates), decoding, and the full verification
// of a seal signature and of the seal inside it.
//
// The parts that are signed (the seal signature's to-be-signed data and the
// seal information the maker signed) keep the DER bytes they were decoded
// from, so a signer's encoding that is valid but not canonical still
// verifies.
#pragma once

#include "seal/seal-util.h"

#include <openssl/asn1t.h>
#include <openssl/safestack.h>
#include <openssl/x509v3.h>

// Lists of DER certificates inside seals.
DEFINE_STACK_OF(ASN1_OCTET_STRING)

struct SES_Header {
    ASN1_IA5STRING* id;
    ASN1_INTEGER* version;
    ASN1_IA5STRING* vid;
};

struct SES_ESPictrueInfo {
    ASN1_IA5STRING* type;
    ASN1_OCTET_STRING* data;
    ASN1_INTEGER* width;
    ASN1_INTEGER* height;
};

struct CertDigestObj {
    ASN1_PRINTABLESTRING* type;
    ASN1_OCTET_STRING* value;
};
DEFINE_STACK_OF(CertDigestObj)

struct GB_SES_ESPropertyInfo {
    // OpenSSL clears the field at offset 0 when it sets up the selected
    // list; this slot keeps that from dropping a decoded field.
    void* adb_slot;
    ASN1_INTEGER* type;
    ASN1_UTF8STRING* name;
    ASN1_INTEGER* certListType;
    union {
        STACK_OF(ASN1_OCTET_STRING) * certs;        // certListType 1 (and unknown)
        STACK_OF(CertDigestObj) * certDigestList;  // certListType 2
    } certList;
    ASN1_TIME* createDate;
    ASN1_TIME* validStart;
    ASN1_TIME* validEnd;
};

struct GB_SES_SealInfo {
    SES_Header* header;
    ASN1_IA5STRING* esID;
    GB_SES_ESPropertyInfo* property;
    SES_ESPictrueInfo* picture;
    STACK_OF(X509_EXTENSION) * extDatas;
    ASN1_ENCODING enc;
};

struct GB_SESeal {
    GB_SES_SealInfo* eSealInfo;
    ASN1_OCTET_STRING* cert;
    ASN1_OBJECT* signAlgID;
    ASN1_BIT_STRING* signedValue;
};

struct GB_TBS_Sign {
    ASN1_INTEGER* version;
    GB_SESeal* eseal;
    ASN1_TIME* timeInfo;
    ASN1_BIT_STRING* dataHash;
    ASN1_IA5STRING* propertyInfo;
    STACK_OF(X509_EXTENSION) * extDatas;
    ASN1_ENCODING enc;
};

struct Timestamp_union {
    int type;  // 0: [0] EXPLICIT, 1: plain BIT STRING
    union {
        ASN1_BIT_STRING* d0;
        ASN1_BIT_STRING* d1;
    } value;
};

struct GB_SES_Signature {
    GB_TBS_Sign* toSign;
    ASN1_OCTET_STRING* cert;
    ASN1_OBJECT* signatureAlgID;
    ASN1_BIT_STRING* signature;
    Timestamp_union* timeStamp;
};

struct GM_SES_Cert {
    int type;  // 0: DER bytes, 1: certificate
    union {
        ASN1_OCTET_STRING* data;
        X509* x509;
    } value;
};
DEFINE_STACK_OF(GM_SES_Cert)

struct GM_SES_ESPropertyInfo {
    ASN1_INTEGER* type;
    ASN1_UTF8STRING* name;
    STACK_OF(GM_SES_Cert) * certList;
    ASN1_TIME* createDate;
    ASN1_TIME* validStart;
    ASN1_TIME* validEnd;
};

struct GM_SES_SealInfo {
    SES_Header* header;
    ASN1_IA5STRING* esID;
    GM_SES_ESPropertyInfo* property;
    SES_ESPictrueInfo* picture;
    STACK_OF(X509_EXTENSION) * extDatas;
    ASN1_ENCODING enc;
};

struct GM_SES_SignInfo {
    ASN1_OCTET_STRING* cert;
    ASN1_OBJECT* signatureAlgorithm;
    ASN1_BIT_STRING* signData;
};

struct GM_SESeal {
    GM_SES_SealInfo* eSealInfo;
    GM_SES_SignInfo* signInfo;
};

// What a GM seal maker signs; built for verification, never decoded.
struct GM_SES_SignData {
    GM_SES_SealInfo* eSealInfo;
    ASN1_OCTET_STRING* cert;
    ASN1_OBJECT* signatureAlgorithm;
};

struct GM_TBS_Sign {
    ASN1_INTEGER* version;
    GM_SESeal* eseal;
    ASN1_BIT_STRING* timeInfo;
    ASN1_BIT_STRING* dataHash;
    ASN1_IA5STRING* propertyInfo;
    ASN1_OCTET_STRING* cert;
    ASN1_OBJECT* signatureAlgorithm;
    ASN1_ENCODING enc;
};

struct GM_SES_Signature {
    GM_TBS_Sign* toSign;
    ASN1_BIT_STRING* signature;
};

DECLARE_ASN1_ITEM(SES_Header)
DECLARE_ASN1_ITEM(SES_ESPictrueInfo)
DECLARE_ASN1_ITEM(CertDigestObj)
DECLARE_ASN1_ITEM(GB_SES_ESPropertyInfo)
DECLARE_ASN1_ITEM(GB_SES_SealInfo)
DECLARE_ASN1_ITEM(GB_SESeal)
DECLARE_ASN1_ITEM(GB_TBS_Sign)
DECLARE_ASN1_ITEM(Timestamp_union)
DECLARE_ASN1_ITEM(GB_SES_Signature)
DECLARE_ASN1_ITEM(GM_SES_Cert)
DECLARE_ASN1_ITEM(GM_SES_ESPropertyInfo)
DECLARE_ASN1_ITEM(GM_SES_SealInfo)
DECLARE_ASN1_ITEM(GM_SES_SignInfo)
DECLARE_ASN1_ITEM(GM_SESeal)
DECLARE_ASN1_ITEM(GM_SES_SignData)
DECLARE_ASN1_ITEM(GM_TBS_Sign)
DECLARE_ASN1_ITEM(GM_SES_Signature)

// Kinds of a seal and of a verification result.
constexpr int SES_KIND_GB = 1;
constexpr int SES_KIND_GM = 2;
constexpr int SES_KIND_PKCS7 = 3;

// The seal part of a seal signature's verification.
struct SESeal {
    int kind;  // SES_KIND_GB or SES_KIND_GM
    void* seal;  // GB_SESeal* or GM_SESeal*
    int owns_seal;
    X509* maker;  // decoded on first use
    int seal_status;
    int maker_cert_status;
};

// The verification result of one PDF signature of any kind.
struct SES_Signature {
    int kind;  // 1 GB seal, 2 GM seal, 3 PKCS#7, 0 unsupported
    void* sig;  // GB_SES_Signature*, GM_SES_Signature* or PKCS7*
    X509* signer;
    SESeal* seal;
    int signature_status;
    int cert_status;
    X509* tsa;
    int64_t ts_time;
    int ts_status;
    int64_t signing_time;
    int sm_form;  // PKCS#7 in the SM signedData form
    // Why the signature is not valid when a rule rather than the
    // cryptography refused it (a static text), or null.
    const char* problem;
};

// Decodes GB first, then GM; raises "decode SES_Signature failed!".
SES_Signature* SES_Signature_decode(fz_context* ctx, const unsigned char* der, size_t len);
// A result for a PKCS#7 signature, taking p7 and the certificates.
SES_Signature* SES_Signature_new_pkcs7(fz_context* ctx,
                                       PKCS7* p7,
                                       int sm_form,
                                       int signature_status,
                                       X509* signer,
                                       int cert_status,
                                       X509* tsa,
                                       int ts_status,
                                       int64_t ts_time,
                                       int64_t signing_time);
void SES_Signature_free(fz_context* ctx, SES_Signature* s);
void SESeal_free(SESeal* seal);

// The one verdict that every view of a result shows (the signatures panel
// and its banner, tooltips, the properties dialog, the tools): the worst of
// the signature status, the certificate status, the timestamp's status when
// a token is there, and for seal signatures the seal status and the seal
// maker's certificate status. "Not verified" (0) is worse than valid. 0 for
// a null result.
int SES_Signature_overall_status(const SES_Signature* s);

// Fills the statuses of s and of its seal. data: the signed byte ranges.
void SES_Signature_verify(fz_context* ctx, SES_Signature* s, X509_STORE* store, BIO* data);

const ASN1_OCTET_STRING* SES_Signature_get_signer_cert_data(SES_Signature* s);
const ASN1_BIT_STRING* SES_Signature_get_signature_value(SES_Signature* s);
const ASN1_BIT_STRING* SES_Signature_get_timestamp_token(SES_Signature* s);
// Seal signatures: the dataHash and (out) the digest it was made with.
const ASN1_BIT_STRING* SES_Signature_get_data_hash(SES_Signature* s, int* md_nid);
// GB signatureAlgID, GM toSign.signatureAlgorithm; PKCS#7: the signer's
// digest-encryption algorithm and (out) its digest algorithm.
const ASN1_OBJECT* SES_Signature_get_signature_alg(SES_Signature* s, const ASN1_OBJECT** digest_alg);
int64_t SES_Signature_get_signing_time(SES_Signature* s);
X509* SES_Signature_get_signer_x509(SES_Signature* s);
// 0 when there is no token, else the timestamp status.
int SES_Signature_check_timestamp(fz_context* ctx, SES_Signature* s, X509_STORE* store);

const ASN1_OCTET_STRING* SESeal_get_maker_cert_data(SESeal* seal);
const ASN1_OBJECT* SESeal_get_sign_alg(SESeal* seal);
const ASN1_BIT_STRING* SESeal_get_signed_value(SESeal* seal);
X509* SESeal_get_maker_x509(SESeal* seal);
int SESeal_check_signer_cert(fz_context* ctx, SESeal* seal, const ASN1_OCTET_STRING* cert);
int SESeal_check_validity(SESeal* seal, int64_t t);
int SESeal_verify(fz_context* ctx, SESeal* seal, X509_STORE* store, int64_t t);

// The digest NID a data hash of this length stands for (SM3 for 32 octets
// under SM2-with-SM3).
int ses_digest_nid_for_hash(int hash_len, const ASN1_OBJECT* sig_alg);
// "SHA-256" -> "SHA256"; at most 127 characters.
void digest_name_without_hyphens(const char* in, char out[128]);
