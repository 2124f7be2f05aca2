// Checks under the verification of PDF signatures and seals: PKCS#7
// SignedData in its standard and SM forms (with the SM2 Z value where the SM2
// standard needs it), RFC 3161 timestamp tokens against the data they stamp,
// certificate chains against the trusted store mapped to status values, and
// ASN.1 times as seconds.
//
// Status values: 1 valid, 0 not verified, -20 chain error or unknown signer,
// -30 key usage, -40 not valid at the time, -50 revoked, -60 signer not in
// the seal, -100 invalid signature/digest. Lower is worse.
#pragma once

extern "C" {
#include <mupdf/fitz.h>
}

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <cstdint>
#include <ctime>

constexpr int SIG_STATUS_VALID = 1;
constexpr int SIG_STATUS_NOT_VERIFIED = 0;
constexpr int SIG_STATUS_UNSUPPORTED = -10;
constexpr int SIG_STATUS_REPAIRED = -15;
constexpr int SIG_STATUS_CHAIN = -20;
constexpr int SIG_STATUS_KEY_USAGE = -30;
constexpr int SIG_STATUS_TIME = -40;
constexpr int SIG_STATUS_REVOKED = -50;
constexpr int SIG_STATUS_NOT_LISTED = -60;
constexpr int SIG_STATUS_INVALID = -100;

// "worse of": a status of 0 takes the new value, otherwise the smaller.
int sig_status_worse(int status, int other);
// "at least" a bad value: 0 or anything above bad becomes bad.
int sig_status_at_least(int status, int bad);

// The purposes verify_certificate knows: 9 asks OpenSSL's timestamp-signing
// purpose; 128 is no OpenSSL purpose plus the signer key-usage rule.
constexpr int SIG_PURPOSE_TIMESTAMP = 9;
constexpr int SIG_PURPOSE_SIGNER = 128;

// Makes the SM object identifiers known (idempotent).
void seal_util_init(void);

// Decodes a DER ContentInfo holding SignedData, in the PKCS#7 form or under
// the SM signedData type. The SM form comes back as an ordinary PKCS7 of
// type signedData; *sm_form (when not null) tells which it was. Null on
// failure. A CMS signer named by subject key identifier comes back named
// by the issuer and serial number of the certificate it identifies.
PKCS7* vp_d2i_pkcs7(const unsigned char* der, long len, int* sm_form);
// The same without the subject-key-identifier rewrite.
PKCS7* vp_d2i_pkcs7_as_is(const unsigned char* der, long len, int* sm_form);

// 1 valid, 0 the signature or the message digest does not match, -1 any
// other failure. data must be given exactly when the signature is detached.
// Outputs: the signature value (owned by p7), the timestamp token attribute
// value (owned by p7), the signer certificate (a reference for the caller).
int PKCS7_verify_signature(const ASN1_OCTET_STRING** sig_value,
                           const ASN1_STRING** ts_token,
                           PKCS7* p7,
                           BIO* data,
                           X509** signer);

// The RSASSA-PSS parameters of a signature algorithm identifier: its hash,
// the hash of its MGF1 mask and its salt length (SHA-1, MGF1 with SHA-1 and
// 20 for the fields left out). 0 when the identifier is not RSASSA-PSS or
// its parameters are missing, unreadable, name an unknown digest or
// another mask generation, or a trailer other than 1.
int rsa_pss_params_get(const X509_ALGOR* alg, const EVP_MD** md, const EVP_MD** mgf1_md, int* salt_len);

// The octets of an embedded data, SM data or TSTInfo content; null when the
// content is absent or of another type. Borrowed from p7.
const ASN1_OCTET_STRING* PKCS7_get_content_octets(PKCS7* p7);

// Pushes a digest BIO of md_nid on b (which may be null for a sink); returns
// the new top or null.
BIO* bio_add_digest(BIO* b, int md_nid);

int is_sm2_key(EVP_PKEY* key);
// The SM2 Z value of the key with the default user ID; 1 on success.
int sm2_key_z_value(EVP_PKEY* key, unsigned char z[32]);

// DER SEQUENCE { r, s } to R||S (32 octets each); 0 when either number does
// not fit 32 octets or the DER is malformed.
int sm2_der_signature_to_rs(const unsigned char* der, long len, unsigned char rs[64]);
int bn_to_raw32(const BIGNUM* n, unsigned char out[32]);

// Timestamp status of a token (DER PKCS7, or a whole timestamp reply) over
// data. A token that is present but cannot be decoded is invalid (-100).
// *tsa gets a reference to the authority's certificate when found; *ts_time
// the token's genTime (0 when none). A token dated after this machine's
// clock (beyond TIMESTAMP_CLOCK_SKEW) vouches for nothing: it counts as no
// timestamp (0, no authority, no time) unless it is invalid anyway.
constexpr int64_t TIMESTAMP_CLOCK_SKEW = 300;
int Timestamp_check_token_data(fz_context* ctx,
                               const unsigned char* token,
                               size_t token_len,
                               const unsigned char* data,
                               size_t data_len,
                               X509_STORE* store,
                               X509** tsa,
                               int64_t* ts_time);
int Timestamp_verify_token(fz_context* ctx,
                           PKCS7* token,
                           X509_STORE* store,
                           const unsigned char* data,
                           size_t data_len,
                           X509** tsa,
                           int64_t* ts_time);
// 1 when the imprint equals the digest of data with md_nid (0: the
// imprint's own algorithm).
int Timestamp_check_msg_imprint(TS_TST_INFO* info, int md_nid, const unsigned char* data, size_t len);

// Chain status of cert at time t (0 or below: now). untrusted may be null.
// A null store is a chain error. Raises on internal OpenSSL failures.
int verify_certificate(fz_context* ctx,
                       X509_STORE* store,
                       STACK_OF(X509) * untrusted,
                       X509* cert,
                       int64_t t,
                       int purpose);
// The same where the store checks revocation (X509_V_FLAG_CRL_CHECK) and t
// is a past signing time: the chain and the certificates' validity are
// checked at t, the CRLs as of now. A revocation after t leaves the
// certificate valid only when a timestamp that verified gives t
// (attested); otherwise, and for one before t, it is revoked (-50).
int verify_certificate_at(fz_context* ctx,
                          X509_STORE* store,
                          STACK_OF(X509) * untrusted,
                          X509* cert,
                          int64_t t,
                          int purpose,
                          bool attested);

// Sets the SM2 default distinguishing ID on an SM2-signed certificate.
void vp_x509_set_sm2_id(X509* cert);

int asn1_time_parse_tm(const ASN1_TIME* t, struct tm* out);
// Seconds since 1970 UTC; 0 for null, unparseable or before 1970.
int64_t asn1_time_to_time_t(const ASN1_TIME* t);
// The time a signer's certificate is checked at when no verified timestamp
// gives one: the signature's own claim, unless that lies in the future (a
// time the signer writes cannot make a certificate that is not valid yet
// valid); then 0, the current time.
int64_t signer_claimed_check_time(int64_t claimed);

// The subject's commonName, else surname, organizationName,
// organizationalUnitName, as malloc'ed UTF-8; null when none.
char* x509_subject_display_name(X509* cert);

// The digest of everything read from b equals expected; raises on digest
// failures.
int check_data_hash(fz_context* ctx, int md_nid, const unsigned char* expected, size_t expected_len, BIO* b);

// Verifies a signature (DER for SM2/ECDSA, raw for RSA) over data with the
// signature algorithm named by alg (an OID such as SM2-with-SM3 or
// sha256WithRSAEncryption); SM2 keys use the default user ID. 1 valid.
int vp_verify_bytes(EVP_PKEY* key,
                    const ASN1_OBJECT* alg,
                    const unsigned char* sig,
                    size_t sig_len,
                    const unsigned char* data,
                    size_t data_len);
