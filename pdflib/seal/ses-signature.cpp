// Seal signature structures and their verification.
//
// Functions that raise keep no C++ object with a destructor alive: MuPDF
// raises by longjmp.

#include "seal/ses-signature.h"

#include "signlib/ObjectIdentifiers.h"

#include <openssl/err.h>
#include <openssl/objects.h>

#include <cstdlib>
#include <cstring>

// ---- Templates ---------------------------------------------------------------

ASN1_SEQUENCE(SES_Header) = {
    ASN1_SIMPLE(SES_Header, id, ASN1_IA5STRING),
    ASN1_SIMPLE(SES_Header, version, ASN1_INTEGER),
    ASN1_SIMPLE(SES_Header, vid, ASN1_IA5STRING),
} ASN1_SEQUENCE_END(SES_Header)

ASN1_SEQUENCE(SES_ESPictrueInfo) = {
    ASN1_SIMPLE(SES_ESPictrueInfo, type, ASN1_IA5STRING),
    ASN1_SIMPLE(SES_ESPictrueInfo, data, ASN1_OCTET_STRING),
    ASN1_SIMPLE(SES_ESPictrueInfo, width, ASN1_INTEGER),
    ASN1_SIMPLE(SES_ESPictrueInfo, height, ASN1_INTEGER),
} ASN1_SEQUENCE_END(SES_ESPictrueInfo)

ASN1_SEQUENCE(CertDigestObj) = {
    ASN1_SIMPLE(CertDigestObj, type, ASN1_PRINTABLESTRING),
    ASN1_SIMPLE(CertDigestObj, value, ASN1_OCTET_STRING),
} ASN1_SEQUENCE_END(CertDigestObj)

// The certificate list of a GB seal, chosen by certListType: 2 is a list of
// certificate digests, anything else a list of DER certificates.
ASN1_ADB_TEMPLATE(gb_cert_list_default) = ASN1_SEQUENCE_OF(GB_SES_ESPropertyInfo, certList.certs, ASN1_OCTET_STRING);

// certListType decides how certList is read: 1 as DER certificate octet strings, 2 as
// CertDigestObj digests, and any other value by the default template, which also reads octet
// strings; SESeal_check_signer_cert accepts only types 1 and 2.
ASN1_ADB(GB_SES_ESPropertyInfo) = {
    ADB_ENTRY(1, ASN1_SEQUENCE_OF(GB_SES_ESPropertyInfo, certList.certs, ASN1_OCTET_STRING)),
    ADB_ENTRY(2, ASN1_SEQUENCE_OF(GB_SES_ESPropertyInfo, certList.certDigestList, CertDigestObj)),
} ASN1_ADB_END(GB_SES_ESPropertyInfo, 0, certListType, 0, &gb_cert_list_default_tt, NULL);

// The selector certListType comes before the ADB field in the sequence, so it is decoded before
// the list it chooses.
ASN1_SEQUENCE(GB_SES_ESPropertyInfo) = {
    ASN1_SIMPLE(GB_SES_ESPropertyInfo, type, ASN1_INTEGER),
    ASN1_SIMPLE(GB_SES_ESPropertyInfo, name, ASN1_UTF8STRING),
    ASN1_SIMPLE(GB_SES_ESPropertyInfo, certListType, ASN1_INTEGER),
    ASN1_ADB_INTEGER(GB_SES_ESPropertyInfo),
    ASN1_SIMPLE(GB_SES_ESPropertyInfo, createDate, ASN1_TIME),
    ASN1_SIMPLE(GB_SES_ESPropertyInfo, validStart, ASN1_TIME),
    ASN1_SIMPLE(GB_SES_ESPropertyInfo, validEnd, ASN1_TIME),
} ASN1_SEQUENCE_END(GB_SES_ESPropertyInfo)

ASN1_SEQUENCE_enc(GB_SES_SealInfo, enc, 0) = {
    ASN1_SIMPLE(GB_SES_SealInfo, header, SES_Header),
    ASN1_SIMPLE(GB_SES_SealInfo, esID, ASN1_IA5STRING),
    ASN1_SIMPLE(GB_SES_SealInfo, property, GB_SES_ESPropertyInfo),
    ASN1_SIMPLE(GB_SES_SealInfo, picture, SES_ESPictrueInfo),
    ASN1_SEQUENCE_OF_OPT(GB_SES_SealInfo, extDatas, X509_EXTENSION),
} ASN1_SEQUENCE_END_enc(GB_SES_SealInfo, GB_SES_SealInfo)

ASN1_SEQUENCE(GB_SESeal) = {
    ASN1_SIMPLE(GB_SESeal, eSealInfo, GB_SES_SealInfo),
    ASN1_SIMPLE(GB_SESeal, cert, ASN1_OCTET_STRING),
    ASN1_SIMPLE(GB_SESeal, signAlgID, ASN1_OBJECT),
    ASN1_SIMPLE(GB_SESeal, signedValue, ASN1_BIT_STRING),
} ASN1_SEQUENCE_END(GB_SESeal)

ASN1_SEQUENCE_enc(GB_TBS_Sign, enc, 0) = {
    ASN1_SIMPLE(GB_TBS_Sign, version, ASN1_INTEGER),
    ASN1_SIMPLE(GB_TBS_Sign, eseal, GB_SESeal),
    ASN1_SIMPLE(GB_TBS_Sign, timeInfo, ASN1_TIME),
    ASN1_SIMPLE(GB_TBS_Sign, dataHash, ASN1_BIT_STRING),
    ASN1_SIMPLE(GB_TBS_Sign, propertyInfo, ASN1_IA5STRING),
    ASN1_EXP_SEQUENCE_OF_OPT(GB_TBS_Sign, extDatas, X509_EXTENSION, 0),
} ASN1_SEQUENCE_END_enc(GB_TBS_Sign, GB_TBS_Sign)

ASN1_CHOICE(Timestamp_union) = {
    ASN1_EXP(Timestamp_union, value.d0, ASN1_BIT_STRING, 0),
    ASN1_SIMPLE(Timestamp_union, value.d1, ASN1_BIT_STRING),
} ASN1_CHOICE_END(Timestamp_union)

ASN1_SEQUENCE(GB_SES_Signature) = {
    ASN1_SIMPLE(GB_SES_Signature, toSign, GB_TBS_Sign),
    ASN1_SIMPLE(GB_SES_Signature, cert, ASN1_OCTET_STRING),
    ASN1_SIMPLE(GB_SES_Signature, signatureAlgID, ASN1_OBJECT),
    ASN1_SIMPLE(GB_SES_Signature, signature, ASN1_BIT_STRING),
    ASN1_OPT(GB_SES_Signature, timeStamp, Timestamp_union),
} ASN1_SEQUENCE_END(GB_SES_Signature)

ASN1_CHOICE(GM_SES_Cert) = {
    ASN1_SIMPLE(GM_SES_Cert, value.data, ASN1_OCTET_STRING),
    ASN1_SIMPLE(GM_SES_Cert, value.x509, X509),
} ASN1_CHOICE_END(GM_SES_Cert)

ASN1_SEQUENCE(GM_SES_ESPropertyInfo) = {
    ASN1_SIMPLE(GM_SES_ESPropertyInfo, type, ASN1_INTEGER),
    ASN1_SIMPLE(GM_SES_ESPropertyInfo, name, ASN1_UTF8STRING),
    ASN1_SEQUENCE_OF(GM_SES_ESPropertyInfo, certList, GM_SES_Cert),
    ASN1_SIMPLE(GM_SES_ESPropertyInfo, createDate, ASN1_TIME),
    ASN1_SIMPLE(GM_SES_ESPropertyInfo, validStart, ASN1_TIME),
    ASN1_SIMPLE(GM_SES_ESPropertyInfo, validEnd, ASN1_TIME),
} ASN1_SEQUENCE_END(GM_SES_ESPropertyInfo)

ASN1_SEQUENCE_enc(GM_SES_SealInfo, enc, 0) = {
    ASN1_SIMPLE(GM_SES_SealInfo, header, SES_Header),
    ASN1_SIMPLE(GM_SES_SealInfo, esID, ASN1_IA5STRING),
    ASN1_SIMPLE(GM_SES_SealInfo, property, GM_SES_ESPropertyInfo),
    ASN1_SIMPLE(GM_SES_SealInfo, picture, SES_ESPictrueInfo),
    ASN1_SEQUENCE_OF_OPT(GM_SES_SealInfo, extDatas, X509_EXTENSION),
} ASN1_SEQUENCE_END_enc(GM_SES_SealInfo, GM_SES_SealInfo)

ASN1_SEQUENCE(GM_SES_SignInfo) = {
    ASN1_SIMPLE(GM_SES_SignInfo, cert, ASN1_OCTET_STRING),
    ASN1_SIMPLE(GM_SES_SignInfo, signatureAlgorithm, ASN1_OBJECT),
    ASN1_SIMPLE(GM_SES_SignInfo, signData, ASN1_BIT_STRING),
} ASN1_SEQUENCE_END(GM_SES_SignInfo)

ASN1_SEQUENCE(GM_SESeal) = {
    ASN1_SIMPLE(GM_SESeal, eSealInfo, GM_SES_SealInfo),
    ASN1_SIMPLE(GM_SESeal, signInfo, GM_SES_SignInfo),
} ASN1_SEQUENCE_END(GM_SESeal)

// What a GM seal maker signs. Only encoded, from the parts of a decoded
// seal: eSealInfo then comes out as the bytes it was read from.
ASN1_SEQUENCE(GM_SES_SignData) = {
    ASN1_SIMPLE(GM_SES_SignData, eSealInfo, GM_SES_SealInfo),
    ASN1_SIMPLE(GM_SES_SignData, cert, ASN1_OCTET_STRING),
    ASN1_SIMPLE(GM_SES_SignData, signatureAlgorithm, ASN1_OBJECT),
} ASN1_SEQUENCE_END(GM_SES_SignData)

ASN1_SEQUENCE_enc(GM_TBS_Sign, enc, 0) = {
    ASN1_SIMPLE(GM_TBS_Sign, version, ASN1_INTEGER),
    ASN1_SIMPLE(GM_TBS_Sign, eseal, GM_SESeal),
    ASN1_SIMPLE(GM_TBS_Sign, timeInfo, ASN1_BIT_STRING),
    ASN1_SIMPLE(GM_TBS_Sign, dataHash, ASN1_BIT_STRING),
    ASN1_SIMPLE(GM_TBS_Sign, propertyInfo, ASN1_IA5STRING),
    ASN1_SIMPLE(GM_TBS_Sign, cert, ASN1_OCTET_STRING),
    ASN1_SIMPLE(GM_TBS_Sign, signatureAlgorithm, ASN1_OBJECT),
} ASN1_SEQUENCE_END_enc(GM_TBS_Sign, GM_TBS_Sign)

ASN1_SEQUENCE(GM_SES_Signature) = {
    ASN1_SIMPLE(GM_SES_Signature, toSign, GM_TBS_Sign),
    ASN1_SIMPLE(GM_SES_Signature, signature, ASN1_BIT_STRING),
} ASN1_SEQUENCE_END(GM_SES_Signature)

// ---- Helpers -----------------------------------------------------------------

namespace {

// Gb, Gm, GbSeal and GmSeal return the typed structure only when kind matches, and null for a null
// record or another kind, so each getter below can test the forms in turn without casting the
// wrong one.
GB_SES_Signature* Gb(SES_Signature* s) {
    return s && s->kind == SES_KIND_GB ? (GB_SES_Signature*)s->sig : nullptr;
}
GM_SES_Signature* Gm(SES_Signature* s) {
    return s && s->kind == SES_KIND_GM ? (GM_SES_Signature*)s->sig : nullptr;
}
GB_SESeal* GbSeal(SESeal* s) {
    return s && s->kind == SES_KIND_GB ? (GB_SESeal*)s->seal : nullptr;
}
GM_SESeal* GmSeal(SESeal* s) {
    return s && s->kind == SES_KIND_GM ? (GM_SESeal*)s->seal : nullptr;
}

// Decodes DER held in an octet string into a new X509 owned by the caller; null for a null string
// or bad DER.
X509* DecodeCert(const ASN1_STRING* s) {
    if (!s) {
        return nullptr;
    }
    const unsigned char* p = ASN1_STRING_get0_data(s);
    return d2i_X509(nullptr, &p, ASN1_STRING_length(s));
}

// The DER of an item (for the signed parts, the bytes they were read from).
int ItemDer(const void* v, const ASN1_ITEM* it, unsigned char** out) {
    *out = nullptr;
    // ASN1_item_i2d allocates *out; a null item gives -1 with *out still null, so callers can free
    // *out on every path.
    return v ? ASN1_item_i2d((const ASN1_VALUE*)v, out, it) : -1;
}

// The DER of what a GM seal maker signs: GM_SES_SignData over the seal's
// own parts (borrowed, not freed). OPENSSL_malloc'ed; length in *len.
unsigned char* GmSignData(GM_SESeal* seal, size_t* len) {
    // Each of the three parts is a required field of GM_SES_SignData; a missing one gives null,
    // which SESeal_verify counts as an invalid seal signature.
    if (!seal->eSealInfo || !seal->signInfo || !seal->signInfo->cert || !seal->signInfo->signatureAlgorithm) {
        return nullptr;
    }
    // A stack struct holding the seal's own pointers; it is only encoded and never freed, since
    // freeing it would free the seal's parts.
    GM_SES_SignData data = {seal->eSealInfo, seal->signInfo->cert, seal->signInfo->signatureAlgorithm};
    unsigned char* out = nullptr;
    int n = ItemDer(&data, ASN1_ITEM_rptr(GM_SES_SignData), &out);
    // An empty or failed encoding counts as no data; out is freed in case the encoder left a
    // buffer behind.
    if (n <= 0) {
        OPENSSL_free(out);
        return nullptr;
    }
    *len = (size_t)n;
    return out;
}

int VerifyItem(EVP_PKEY* key, const ASN1_OBJECT* alg, const ASN1_BIT_STRING* sig, const unsigned char* der,
               size_t len) {
    if (!sig) {
        return 0;
    }
    // The bit string's bytes are passed as the signature exactly as stored; a missing signature
    // value fails verification.
    return vp_verify_bytes(key, alg, ASN1_STRING_get0_data(sig), (size_t)ASN1_STRING_length(sig), der, len);
}

// ValidStart, ValidEnd and CreateDate read the same property fields from either seal form; a
// missing level gives null, which asn1_time_to_time_t turns into 0.
const ASN1_TIME* ValidStart(SESeal* s) {
    if (GB_SESeal* g = GbSeal(s)) {
        return g->eSealInfo && g->eSealInfo->property ? g->eSealInfo->property->validStart : nullptr;
    }
    if (GM_SESeal* m = GmSeal(s)) {
        return m->eSealInfo && m->eSealInfo->property ? m->eSealInfo->property->validStart : nullptr;
    }
    return nullptr;
}
const ASN1_TIME* ValidEnd(SESeal* s) {
    if (GB_SESeal* g = GbSeal(s)) {
        return g->eSealInfo && g->eSealInfo->property ? g->eSealInfo->property->validEnd : nullptr;
    }
    if (GM_SESeal* m = GmSeal(s)) {
        return m->eSealInfo && m->eSealInfo->property ? m->eSealInfo->property->validEnd : nullptr;
    }
    return nullptr;
}
const ASN1_TIME* CreateDate(SESeal* s) {
    if (GB_SESeal* g = GbSeal(s)) {
        return g->eSealInfo && g->eSealInfo->property ? g->eSealInfo->property->createDate : nullptr;
    }
    if (GM_SESeal* m = GmSeal(s)) {
        return m->eSealInfo && m->eSealInfo->property ? m->eSealInfo->property->createDate : nullptr;
    }
    return nullptr;
}

// True only for a non-null string of exactly n bytes equal to p, so a digest of another length
// never matches.
bool SameBytes(const ASN1_STRING* a, const unsigned char* p, int n) {
    return a && ASN1_STRING_length(a) == n && memcmp(ASN1_STRING_get0_data(a), p, (size_t)n) == 0;
}

}  // namespace

// Chooses a digest from the data hash length alone. 32 bytes is ambiguous, so SM3 is chosen only
// when the signature algorithm is SM2-with-SM3 and SHA-256 otherwise; an unknown length gives 0,
// which SES_Signature_verify treats as an invalid hash.
int ses_digest_nid_for_hash(int hash_len, const ASN1_OBJECT* sig_alg) {
    switch (hash_len) {
    case 16:
        return NID_md5;
    case 20:
        return NID_sha1;
    case 28:
        return NID_sha224;
    case 32:
        return sig_alg && OBJ_obj2nid(sig_alg) == NID_SM2_with_SM3 ? NID_sm3 : NID_sha256;
    case 48:
        return NID_sha384;
    case 64:
        return NID_sha512;
    default:
        return 0;
    }
}

// Copies in without hyphens, so SHA-256 becomes SHA256; output stops at 127 characters and is
// always NUL-terminated, and a null in gives an empty string.
void digest_name_without_hyphens(const char* in, char out[128]) {
    size_t k = 0;
    for (; in && *in && k < 127; in++) {
        if (*in != '-') {
            out[k++] = *in;
        }
    }
    out[k] = 0;
}

// ---- Records -----------------------------------------------------------------

void SESeal_free(SESeal* seal) {
    if (!seal) {
        return;
    }
    // The seal structure is freed only when owns_seal is set; a seal made by SES_Signature_decode
    // points into the signature's own toSign and is freed with it, so freeing it here as well
    // would free it twice.
    if (seal->owns_seal) {
        if (seal->kind == SES_KIND_GB) {
            ASN1_item_free((ASN1_VALUE*)seal->seal, ASN1_ITEM_rptr(GB_SESeal));
        } else if (seal->kind == SES_KIND_GM) {
            ASN1_item_free((ASN1_VALUE*)seal->seal, ASN1_ITEM_rptr(GM_SESeal));
        }
    }
    // The cached maker certificate belongs to the wrapper and is freed whatever owns_seal says.
    X509_free(seal->maker);
    free(seal);
}

int SES_Signature_overall_status(const SES_Signature* s) {
    if (!s) {
        return SIG_STATUS_NOT_VERIFIED;
    }
    // Worst of all, with 0 counted as a status of its own (below 1): a part
    // that could not be verified never reads as valid.
    int overall = s->signature_status;
    // Keeps the minimum: signature 1, cert -20 and seal -40 give -40, and signature 1 with cert 0
    // gives 0.
    auto add = [&overall](int status) {
        if (status < overall) {
            overall = status;
        }
    };
    add(s->cert_status);
    // A token that is there counts whether or not its authority was found
    // (0 means there is none).
    if (s->tsa || s->ts_status != 0) {
        add(s->ts_status);
    }
    // Seal statuses count only when the record has a seal; records built by
    // SES_Signature_new_pkcs7 have none.
    if (s->seal) {
        add(s->seal->seal_status);
        add(s->seal->maker_cert_status);
    }
    return overall;
}

void SES_Signature_free(fz_context* ctx, SES_Signature* s) {
    if (!s) {
        return;
    }
    // Frees the decoded structure according to kind; a kind of 0 frees no structure. The seal
    // wrapper goes through SESeal_free, which leaves the embedded seal to this free.
    if (s->kind == SES_KIND_GB) {
        ASN1_item_free((ASN1_VALUE*)s->sig, ASN1_ITEM_rptr(GB_SES_Signature));
    } else if (s->kind == SES_KIND_GM) {
        ASN1_item_free((ASN1_VALUE*)s->sig, ASN1_ITEM_rptr(GM_SES_Signature));
    } else if (s->kind == SES_KIND_PKCS7) {
        PKCS7_free((PKCS7*)s->sig);
    }
    // The signer and TSA certificates are references the record owns.
    X509_free(s->signer);
    X509_free(s->tsa);
    SESeal_free(s->seal);
    fz_free(ctx, s);
}

SES_Signature* SES_Signature_decode(fz_context* ctx, const unsigned char* der, size_t len) {
    // fz_calloc raises on failure; from here on, every failure must release the record before
    // raising.
    SES_Signature* s = (SES_Signature*)fz_calloc(ctx, 1, sizeof(SES_Signature));
    const unsigned char* p = der;
    // The GB form is tried first. p is reset before the GM attempt so it starts at the first byte
    // again, and a null or empty input skips both attempts and raises.
    void* v = der && len ? ASN1_item_d2i(nullptr, &p, (long)len, ASN1_ITEM_rptr(GB_SES_Signature)) : nullptr;
    if (v) {
        s->kind = SES_KIND_GB;
    } else if (der && len) {
        p = der;
        v = ASN1_item_d2i(nullptr, &p, (long)len, ASN1_ITEM_rptr(GM_SES_Signature));
        if (v) {
            s->kind = SES_KIND_GM;
        }
    }
    // The wrapper comes from calloc to match the free in SESeal_free, while the record uses the
    // MuPDF allocator.
    SESeal* seal = v ? (SESeal*)calloc(1, sizeof(SESeal)) : nullptr;
    if (!v || !seal) {
        // When decoding worked but the wrapper allocation failed, the structure is attached so
        // that SES_Signature_free releases it together with the record.
        if (v) {
            s->sig = v;
            SES_Signature_free(ctx, s);
        } else {
            fz_free(ctx, s);
        }
        fz_throw(ctx, FZ_ERROR_GENERIC, "decode SES_Signature failed!");
    }
    s->sig = v;
    // The wrapper borrows toSign->eseal and owns_seal stays 0 from calloc, so the seal is freed
    // only along with the signature.
    seal->kind = s->kind;
    seal->seal = s->kind == SES_KIND_GB ? (void*)((GB_SES_Signature*)v)->toSign->eseal
                                        : (void*)((GM_SES_Signature*)v)->toSign->eseal;
    s->seal = seal;
    return s;
}

// Wraps a PKCS#7 signature whose statuses are already known. The record takes over p7, signer and
// tsa and frees them in SES_Signature_free; it has no seal, so its overall status comes from the
// given statuses alone.
SES_Signature* SES_Signature_new_pkcs7(fz_context* ctx,
                                       PKCS7* p7,
                                       int sm_form,
                                       int signature_status,
                                       X509* signer,
                                       int cert_status,
                                       X509* tsa,
                                       int ts_status,
                                       int64_t ts_time,
                                       int64_t signing_time) {
    SES_Signature* s = (SES_Signature*)fz_calloc(ctx, 1, sizeof(SES_Signature));
    s->kind = SES_KIND_PKCS7;
    s->sig = p7;
    s->sm_form = sm_form;
    s->signature_status = signature_status;
    s->signer = signer;
    s->cert_status = cert_status;
    s->tsa = tsa;
    s->ts_status = ts_status;
    s->ts_time = ts_time;
    s->signing_time = signing_time;
    return s;
}

// ---- Getters -----------------------------------------------------------------

const ASN1_OCTET_STRING* SES_Signature_get_signer_cert_data(SES_Signature* s) {
    // In the GB form the signer certificate lies outside the signed toSign part; in the GM form it
    // is inside toSign and so covered by the signature.
    if (GB_SES_Signature* g = Gb(s)) {
        return g->cert;
    }
    if (GM_SES_Signature* m = Gm(s)) {
        return m->toSign->cert;
    }
    return nullptr;
}

const ASN1_BIT_STRING* SES_Signature_get_signature_value(SES_Signature* s) {
    if (GB_SES_Signature* g = Gb(s)) {
        return g->signature;
    }
    if (GM_SES_Signature* m = Gm(s)) {
        return m->signature;
    }
    return nullptr;
}

// A GB token sits in either branch of its choice (explicit [0] or plain). The GM form keeps it in
// timeInfo, which may instead hold a time text; SES_Signature_check_timestamp tells the two apart.
const ASN1_BIT_STRING* SES_Signature_get_timestamp_token(SES_Signature* s) {
    if (GB_SES_Signature* g = Gb(s)) {
        if (!g->timeStamp) {
            return nullptr;
        }
        return g->timeStamp->type == 0 ? g->timeStamp->value.d0 : g->timeStamp->value.d1;
    }
    if (GM_SES_Signature* m = Gm(s)) {
        return m->toSign->timeInfo;
    }
    return nullptr;
}

// *digest_alg is cleared first and set only for PKCS7 records, from the first signer's digest
// algorithm; GB and GM give just the signature algorithm.
const ASN1_OBJECT* SES_Signature_get_signature_alg(SES_Signature* s, const ASN1_OBJECT** digest_alg) {
    if (digest_alg) {
        *digest_alg = nullptr;
    }
    if (GB_SES_Signature* g = Gb(s)) {
        return g->signatureAlgID;
    }
    if (GM_SES_Signature* m = Gm(s)) {
        return m->toSign->signatureAlgorithm;
    }
    if (s && s->kind == SES_KIND_PKCS7 && s->sig) {
        PKCS7* p7 = (PKCS7*)s->sig;
        STACK_OF(PKCS7_SIGNER_INFO)* sis = PKCS7_get_signer_info(p7);
        // Only the first signer is read; a PKCS7 with no signers gives null.
        PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(sis, 0);
        if (!si) {
            return nullptr;
        }
        X509_ALGOR* dig = nullptr;
        X509_ALGOR* enc = nullptr;
        PKCS7_SIGNER_INFO_get0_algs(si, nullptr, &dig, &enc);
        if (digest_alg && dig) {
            *digest_alg = dig->algorithm;
        }
        return enc ? enc->algorithm : nullptr;
    }
    return nullptr;
}

// PKCS7 records have no data hash here, so they give null with *md_nid set to 0.
const ASN1_BIT_STRING* SES_Signature_get_data_hash(SES_Signature* s, int* md_nid) {
    const ASN1_BIT_STRING* h = nullptr;
    if (GB_SES_Signature* g = Gb(s)) {
        h = g->toSign->dataHash;
    } else if (GM_SES_Signature* m = Gm(s)) {
        h = m->toSign->dataHash;
    }
    if (md_nid) {
        *md_nid = h ? ses_digest_nid_for_hash(ASN1_STRING_length(h), SES_Signature_get_signature_alg(s, nullptr)) : 0;
    }
    return h;
}

// Decoded once and cached in s->signer, which the record owns; the caller gets a borrowed pointer.
// A failed decode leaves it null, and the next call tries again.
X509* SES_Signature_get_signer_x509(SES_Signature* s) {
    if (s && !s->signer) {
        s->signer = DecodeCert(SES_Signature_get_signer_cert_data(s));
    }
    return s ? s->signer : nullptr;
}

int64_t SES_Signature_get_signing_time(SES_Signature* s) {
    if (!s) {
        return 0;
    }
    // A positive cached value is returned as is, and PKCS7 records return whatever they were
    // given, even 0. For GB and GM, a result of 0 is recomputed on every call.
    if (s->signing_time > 0 || s->kind == SES_KIND_PKCS7) {
        return s->signing_time;
    }
    int64_t t = 0;
    if (GB_SES_Signature* g = Gb(s)) {
        t = asn1_time_to_time_t(g->toSign->timeInfo);
    } else if (GM_SES_Signature* m = Gm(s)) {
        const ASN1_BIT_STRING* ti = m->toSign->timeInfo;
        int n = ti ? ASN1_STRING_length(ti) : 0;
        // Only texts of up to 23 bytes are read as times; a longer timeInfo is a timestamp token
        // and gives no signing time.
        if (n > 0 && n <= 23) {
            // A time text such as "2023-05-06 07:08:09": keep the digits and
            // zone, read it at UTC+08:00 when it names no zone.
            const unsigned char* p = ASN1_STRING_get0_data(ti);
            char text[40];
            int k = 0;
            bool zone = false;
            // Spaces, apostrophes, hyphens, slashes, colons and every D are dropped, and at most
            // 28 characters are kept. D:20230506070809+08'00' becomes 20230506070809+0800, and its
            // + marks a zone, so no zone is added.
            for (int i = 0; i < n && k < 28; i++) {
                char c = (char)p[i];
                if (c == ' ' || c == '\'' || c == '-' || c == '/' || c == ':' || c == 'D') {
                    continue;
                }
                zone = zone || c == '+' || c == 'Z';
                text[k++] = c;
            }
            text[k] = 0;
            if (!zone) {
                strcat(text, "+0800");
            }
            ASN1_TIME* at = ASN1_TIME_new();
            // UTCTime is tried first, then GeneralizedTime; if neither accepts the text, t stays
            // 0.
            if (at && (ASN1_UTCTIME_set_string(at, text) || ASN1_GENERALIZEDTIME_set_string(at, text))) {
                t = asn1_time_to_time_t(at);
            }
            ASN1_TIME_free(at);
        }
    }
    s->signing_time = t;
    return t;
}

int SES_Signature_check_timestamp(fz_context* ctx, SES_Signature* s, X509_STORE* store) {
    const ASN1_BIT_STRING* token = SES_Signature_get_timestamp_token(s);
    // No token, or an empty one, gives 0, the status for no timestamp.
    if (!token || ASN1_STRING_length(token) == 0) {
        return 0;
    }
    const ASN1_STRING* data = nullptr;
    // The stamped data differs by form: a GB token covers the signature value, and a GM token
    // covers the data hash.
    if (GB_SES_Signature* g = Gb(s)) {
        data = g->signature;
    } else if (GM_SES_Signature* m = Gm(s)) {
        if (ASN1_STRING_length(token) <= 23) {
            return 0;  // a time text, not a token
        }
        data = m->toSign->dataHash;
    }
    if (!data) {
        return 0;
    }
    // Any authority left from an earlier call is released first so its reference is not lost when
    // the pointer is overwritten.
    X509_free(s->tsa);
    s->tsa = nullptr;
    return Timestamp_check_token_data(ctx, ASN1_STRING_get0_data(token), (size_t)ASN1_STRING_length(token),
                                      ASN1_STRING_get0_data(data), (size_t)ASN1_STRING_length(data), store, &s->tsa,
                                      &s->ts_time);
}

// A GB seal keeps this at its top level and a GM seal in signInfo; a GM seal without signInfo
// gives null. The same holds for the two getters that follow.
const ASN1_OCTET_STRING* SESeal_get_maker_cert_data(SESeal* seal) {
    if (GB_SESeal* g = GbSeal(seal)) {
        return g->cert;
    }
    if (GM_SESeal* m = GmSeal(seal)) {
        return m->signInfo ? m->signInfo->cert : nullptr;
    }
    return nullptr;
}

const ASN1_OBJECT* SESeal_get_sign_alg(SESeal* seal) {
    if (GB_SESeal* g = GbSeal(seal)) {
        return g->signAlgID;
    }
    if (GM_SESeal* m = GmSeal(seal)) {
        return m->signInfo ? m->signInfo->signatureAlgorithm : nullptr;
    }
    return nullptr;
}

const ASN1_BIT_STRING* SESeal_get_signed_value(SESeal* seal) {
    if (GB_SESeal* g = GbSeal(seal)) {
        return g->signedValue;
    }
    if (GM_SESeal* m = GmSeal(seal)) {
        return m->signInfo ? m->signInfo->signData : nullptr;
    }
    return nullptr;
}

// Decoded once and cached in seal->maker, which SESeal_free releases; the caller borrows it.
X509* SESeal_get_maker_x509(SESeal* seal) {
    if (seal && !seal->maker) {
        seal->maker = DecodeCert(SESeal_get_maker_cert_data(seal));
    }
    return seal ? seal->maker : nullptr;
}

// ---- Checks ------------------------------------------------------------------

int SESeal_check_signer_cert(fz_context* ctx, SESeal* seal, const ASN1_OCTET_STRING* cert) {
    // Returns 1 when the signer certificate's DER is in the seal's certificate list. GM lists are
    // searched entry by entry, and GB lists according to certListType.
    if (!cert) {
        return 0;
    }
    const unsigned char* c = ASN1_STRING_get0_data(cert);
    const int n = ASN1_STRING_length(cert);
    if (GM_SESeal* m = GmSeal(seal)) {
        STACK_OF(GM_SES_Cert)* list = m->eSealInfo && m->eSealInfo->property ? m->eSealInfo->property->certList : nullptr;
        for (int i = 0; i < sk_GM_SES_Cert_num(list); i++) {
            GM_SES_Cert* e = sk_GM_SES_Cert_value(list, i);
            // Choice index 1 is the parsed X509 form, re-encoded so it can be compared with the
            // DER; index 0 holds raw octets that are compared directly.
            if (e->type == 1) {
                unsigned char* der = nullptr;
                int len = i2d_X509(e->value.x509, &der);
                bool same = len == n && memcmp(der, c, (size_t)n) == 0;
                OPENSSL_free(der);
                if (same) {
                    return 1;
                }
            } else if (ASN1_OCTET_STRING_cmp(e->value.data, cert) == 0) {
                return 1;
            }
        }
        return 0;
    }
    GB_SESeal* g = GbSeal(seal);
    GB_SES_ESPropertyInfo* prop = g && g->eSealInfo ? g->eSealInfo->property : nullptr;
    if (!prop) {
        return 0;
    }
    long type = ASN1_INTEGER_get(prop->certListType);
    // Type 1 compares whole certificates and type 2 compares digests; any other type matches
    // nothing, even though its list was decoded.
    if (type == 1) {
        for (int i = 0; i < sk_ASN1_OCTET_STRING_num(prop->certList.certs); i++) {
            if (ASN1_OCTET_STRING_cmp(sk_ASN1_OCTET_STRING_value(prop->certList.certs, i), cert) == 0) {
                return 1;
            }
        }
        return 0;
    }
    if (type != 2) {
        return 0;
    }
    STACK_OF(CertDigestObj)* list = prop->certList.certDigestList;
    for (int i = 0; i < sk_CertDigestObj_num(list); i++) {
        CertDigestObj* d = sk_CertDigestObj_value(list, i);
        // The digest name is copied into a 128-byte buffer and cut at 127 so it stays
        // NUL-terminated; a null type gives an empty name.
        char name[128] = {0};
        char raw[128] = {0};
        if (d->type) {
            int len = ASN1_STRING_length(d->type);
            len = len > 127 ? 127 : len;
            memcpy(raw, ASN1_STRING_get0_data(d->type), (size_t)len);
        }
        // The name is looked up first without hyphens, then as dotted OID text through its NID,
        // and SM3 is used as the last resort with a warning.
        digest_name_without_hyphens(raw, name);
        const EVP_MD* md = EVP_get_digestbyname(name);
        if (!md && IsValidOidText(raw)) {
            ASN1_OBJECT* o = OBJ_txt2obj(raw, 1);
            if (o) {
                md = EVP_get_digestbyname(OBJ_nid2sn(OBJ_obj2nid(o)));
                ASN1_OBJECT_free(o);
            }
        }
        if (!md) {
            fz_warn(ctx, "EVP_get_digestbyname(%s) failed, fall back to SM3.", raw);
            md = EVP_sm3();
        }
        unsigned char dig[EVP_MAX_MD_SIZE];
        unsigned int dlen = 0;
        // Matches when digesting the signer DER gives exactly the stored value; a failed digest
        // just moves on to the next entry.
        if (EVP_Digest(c, (size_t)n, dig, &dlen, md, nullptr) && SameBytes(d->value, dig, (int)dlen)) {
            return 1;
        }
    }
    return 0;
}

// Both bounds must parse to positive seconds. The window is inclusive, so a t equal to validEnd
// still passes.
int SESeal_check_validity(SESeal* seal, int64_t t) {
    int64_t start = asn1_time_to_time_t(ValidStart(seal));
    int64_t end = asn1_time_to_time_t(ValidEnd(seal));
    // An unreadable bound does not widen the window to the epoch.
    if (start <= 0 || end <= 0) {
        return 0;
    }
    return start <= t && t <= end;
}

// Raises before setting any status when the maker certificate or its key is missing. Otherwise it
// sets seal_status from the seal signature and the validity window at t, and maker_cert_status
// from the maker's chain at the creation date, and returns the worse of the two.
int SESeal_verify(fz_context* ctx, SESeal* seal, X509_STORE* store, int64_t t) {
    X509* maker = SESeal_get_maker_x509(seal);
    if (!maker) {
        fz_throw(ctx, FZ_ERROR_GENERIC, "SESeal_get_maker_x509() failed!");
    }
    EVP_PKEY* key = X509_get_pubkey(maker);
    if (!key) {
        fz_throw(ctx, FZ_ERROR_GENERIC, "X509_get_pubkey() failed!");
    }
    // Starts at valid and is only lowered through sig_status_at_least, so each failing check can
    // only make it worse.
    seal->seal_status = 1;
    unsigned char* der = nullptr;
    size_t len = 0;
    if (GB_SESeal* g = GbSeal(seal)) {
        // A GB seal signs the encoding of eSealInfo, and a GM seal signs the GM_SES_SignData built
        // from its parts.
        int n = ItemDer(g->eSealInfo, ASN1_ITEM_rptr(GB_SES_SealInfo), &der);
        len = n > 0 ? (size_t)n : 0;
    } else if (GM_SESeal* m = GmSeal(seal)) {
        der = GmSignData(m, &len);
    }
    int ok = der && VerifyItem(key, SESeal_get_sign_alg(seal), SESeal_get_signed_value(seal), der, len);
    OPENSSL_free(der);
    EVP_PKEY_free(key);
    if (!ok) {
        seal->seal_status = sig_status_at_least(seal->seal_status, SIG_STATUS_INVALID);
        fz_warn(ctx, "Verify SESeal signature failed!");
    }
    // The maker is checked at createDate; an absent or unreadable date gives 0, which
    // verify_certificate takes as the current time.
    seal->maker_cert_status =
        verify_certificate(ctx, store, nullptr, maker, asn1_time_to_time_t(CreateDate(seal)), SIG_PURPOSE_SIGNER);
    // A seal outside its window gets -40 unless it is already lower: at_least(1, -40) gives -40,
    // and at_least(-100, -40) keeps -100.
    if (!SESeal_check_validity(seal, t)) {
        seal->seal_status = sig_status_at_least(seal->seal_status, SIG_STATUS_TIME);
    }
    return sig_status_worse(seal->seal_status, seal->maker_cert_status);
}

// Fills every status of a GB or GM record in this order: the signature over toSign, the data hash
// against data, the signer's listing in the seal, the timestamp, then the seal and certificate
// checks at one chosen time. Raises before setting anything when the signer certificate or its key
// is missing.
void SES_Signature_verify(fz_context* ctx, SES_Signature* s, X509_STORE* store, BIO* data) {
    X509* signer = SES_Signature_get_signer_x509(s);
    if (!signer) {
        fz_throw(ctx, FZ_ERROR_GENERIC, "SES_Signature_get_signer_x509() failed!");
    }
    EVP_PKEY* key = X509_get_pubkey(signer);
    if (!key) {
        fz_throw(ctx, FZ_ERROR_GENERIC, "X509_get_pubkey() failed!");
    }
    s->signature_status = 1;
    unsigned char* der = nullptr;
    // n stays -1 for a record of any other kind, which counts as an invalid signature.
    int n = -1;
    if (GB_SES_Signature* g = Gb(s)) {
        n = ItemDer(g->toSign, ASN1_ITEM_rptr(GB_TBS_Sign), &der);
    } else if (GM_SES_Signature* m = Gm(s)) {
        n = ItemDer(m->toSign, ASN1_ITEM_rptr(GM_TBS_Sign), &der);
    }
    int ok = n > 0 && VerifyItem(key, SES_Signature_get_signature_alg(s, nullptr), SES_Signature_get_signature_value(s),
                                 der, (size_t)n);
    OPENSSL_free(der);
    EVP_PKEY_free(key);
    if (!ok) {
        s->signature_status = sig_status_at_least(s->signature_status, SIG_STATUS_INVALID);
        fz_warn(ctx, "Verify SES_Signature signature failed!");
    } else {
        // The data hash is checked only after the signature has verified; data is read to its end,
        // so the BIO is used up.
        int md_nid = 0;
        const ASN1_BIT_STRING* h = SES_Signature_get_data_hash(s, &md_nid);
        // An unknown digest for the hash length, a missing hash, a mismatch or a failed read each
        // mark the signature invalid.
        if (!md_nid || !h ||
            !check_data_hash(ctx, md_nid, ASN1_STRING_get0_data(h), (size_t)ASN1_STRING_length(h), data)) {
            s->signature_status = sig_status_at_least(s->signature_status, SIG_STATUS_INVALID);
            fz_warn(ctx, "check_data_hash() failed!");
        } else if (md_nid == NID_md5) {
            // MD5 collisions are cheap: its digest proves nothing.
            s->signature_status = sig_status_at_least(s->signature_status, SIG_STATUS_INVALID);
            s->problem = "the document digest is MD5, which is not accepted";
            fz_warn(ctx, "%s", s->problem);
        }
    }
    // cert_status starts at valid, drops to -60 when the signer is not in the seal, and later
    // takes the worse of that and the chain result.
    s->cert_status = 1;
    if (!SESeal_check_signer_cert(ctx, s->seal, SES_Signature_get_signer_cert_data(s))) {
        s->cert_status = sig_status_at_least(s->cert_status, SIG_STATUS_NOT_LISTED);
        fz_warn(ctx, "SESeal_check_signer_cert() failed!");
    }
    // 0 here means there is no token, or that the GM timeInfo holds a time text.
    s->ts_status = SES_Signature_check_timestamp(ctx, s, store);
    // The time of a timestamp that did not verify proves nothing.
    int64_t t = (s->ts_status == 1 && s->ts_time > 0) ? s->ts_time
                                                      : signer_claimed_check_time(SES_Signature_get_signing_time(s));
    // The return value is not needed, because SESeal_verify stores its statuses in the seal, where
    // SES_Signature_overall_status reads them.
    SESeal_verify(ctx, s->seal, store, t);
    // The signer's chain is checked at the same t that was used for the seal's validity window.
    s->cert_status =
        sig_status_worse(s->cert_status, verify_certificate(ctx, store, nullptr, signer, t, SIG_PURPOSE_SIGNER));
}
