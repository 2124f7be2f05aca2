// The certificate side of CryptoAPI over OpenSSL: certificate contexts with
// their property bags, certificate stores (memory, PKCS#7 bundles and the
// system stores kept in the registry), certificate names as text, the few
// extension decoders the program uses, and chain building.
//
// Contexts. A context owns the certificate's DER bytes and a CERT_INFO whose
// blobs point into them: the serial number is the INTEGER's content octets
// in reverse (least significant first, a leading 00 sign octet kept), the
// names are the encoded Name slices, times are FILETIME (UTC). Duplicates are
// references to one context and share its properties; the context goes when
// the last reference is freed.
//
// System stores live in the registry as Windows keeps them:
//   HKCU|HKLM\Software\Microsoft\SystemCertificates\<STORE>\Certificates\<SHA-1>
// where <SHA-1> is the certificate's thumbprint in upper-case hexadecimal and
// the key's value "Blob" (REG_BINARY) is the serialized certificate: a
// sequence of property records
//     u32 LE property id | u32 LE 1 | u32 LE data length | data
// with the DER certificate as property 32 (CERT_CERT_PROP_ID), always the
// last record. We write the SHA-1 hash (3) and the persistent properties we
// hold, in increasing id order, before it. CERT_KEY_PROV_INFO_PROP_ID (2) is
// stored in its self-relative form: seven u32 fields (offset of the container
// name, offset of the provider name, provider type, flags, parameter count,
// offset of the parameters, dwKeySpec), offsets from the start of the
// property, followed by the parameters ({param, data offset, length, flags},
// 16 bytes each, then their data) and the names as terminated UTF-16LE.
// The friendly name (11) is terminated UTF-16LE text. Readers take the low 24
// bits of id and length, as Windows does.
// A key may also hold the value "Order" (REG_QWORD), the position in which
// the certificate was added: stores enumerate by it (keys without it come
// after, in key order), so enumeration follows insertion order.
//
// Views. Current-user "ROOT" and "CA" show the user's certificates followed
// by the machine's (read-only through the user's handle: deleting one fails
// with ERROR_ACCESS_DENIED). The ROOT views also show the distribution's CA
// bundle (/etc/ssl/certs/ca-certificates.crt) read-only, unless the
// environment sets VPDF_SYSTEM_ROOTS=0. Additions go to the opened
// location's own store. Predefined store names (MY, ROOT, CA, TRUST, ...)
// always exist; a read-only or CERT_STORE_OPEN_EXISTING_FLAG open of another
// name fails with ERROR_FILE_NOT_FOUND unless its key exists. A writable open
// of a machine store that the process may not change fails with
// ERROR_ACCESS_DENIED. Stores read the registry when opened.
//
// Chains are built with OpenSSL against the ROOT view (anchors), with the CA
// view, the certificate's own store and the additional store as
// intermediates. SM2 certificates are checked with the distinguishing ID
// "1234567812345678", as SM2 CAs sign them.
#pragma once

#include "win/errors.h"
#include "win/file.h"
#include "win/types.h"

#include <string>

// ---- errors -----------------------------------------------------------------

// The other CRYPT_E_*, NTE_* and SCARD_* codes are in win/errors.h.
#define CRYPT_E_UNEXPECTED_MSG_TYPE ((HRESULT)0x8009100A)
#define CRYPT_E_ASN1_ERROR ((HRESULT)0x80093100)

// ---- blobs and certificate information --------------------------------------

struct CRYPTOAPI_BLOB {
    DWORD cbData;
    BYTE* pbData;
};
typedef CRYPTOAPI_BLOB CRYPT_INTEGER_BLOB, *PCRYPT_INTEGER_BLOB;
typedef CRYPTOAPI_BLOB CRYPT_OBJID_BLOB, *PCRYPT_OBJID_BLOB;
typedef CRYPTOAPI_BLOB CERT_NAME_BLOB, *PCERT_NAME_BLOB;
typedef CRYPTOAPI_BLOB CRYPT_DATA_BLOB, *PCRYPT_DATA_BLOB;
typedef CRYPTOAPI_BLOB CRYPT_HASH_BLOB, *PCRYPT_HASH_BLOB;
typedef CRYPTOAPI_BLOB CERT_RDN_VALUE_BLOB, *PCERT_RDN_VALUE_BLOB;

struct CRYPT_BIT_BLOB {
    DWORD cbData;
    BYTE* pbData;
    DWORD cUnusedBits;
};
typedef CRYPT_BIT_BLOB* PCRYPT_BIT_BLOB;

struct CRYPT_ALGORITHM_IDENTIFIER {
    LPSTR pszObjId;
    CRYPT_OBJID_BLOB Parameters;
};

struct CERT_PUBLIC_KEY_INFO {
    CRYPT_ALGORITHM_IDENTIFIER Algorithm;
    CRYPT_BIT_BLOB PublicKey;
};

struct CERT_EXTENSION {
    LPSTR pszObjId;
    BOOL fCritical;
    CRYPT_OBJID_BLOB Value;
};
typedef CERT_EXTENSION* PCERT_EXTENSION;

#define CERT_V1 0
#define CERT_V2 1
#define CERT_V3 2

struct CERT_INFO {
    DWORD dwVersion;
    CRYPT_INTEGER_BLOB SerialNumber;
    CRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm;
    CERT_NAME_BLOB Issuer;
    FILETIME NotBefore;
    FILETIME NotAfter;
    CERT_NAME_BLOB Subject;
    CERT_PUBLIC_KEY_INFO SubjectPublicKeyInfo;
    CRYPT_BIT_BLOB IssuerUniqueId;
    CRYPT_BIT_BLOB SubjectUniqueId;
    DWORD cExtension;
    PCERT_EXTENSION rgExtension;
};
typedef CERT_INFO* PCERT_INFO;

typedef void* HCERTSTORE;
typedef ULONG_PTR HCRYPTPROV;
typedef ULONG_PTR HCRYPTPROV_LEGACY;

struct CERT_CONTEXT {
    DWORD dwCertEncodingType;
    BYTE* pbCertEncoded;
    DWORD cbCertEncoded;
    PCERT_INFO pCertInfo;
    HCERTSTORE hCertStore;
};
typedef CERT_CONTEXT* PCERT_CONTEXT;
typedef const CERT_CONTEXT* PCCERT_CONTEXT;

#define X509_ASN_ENCODING 0x00000001
#define PKCS_7_ASN_ENCODING 0x00010000

// ---- contexts ---------------------------------------------------------------

// One DER certificate (exactly cbCertEncoded bytes). Fails with
// E_INVALIDARG without X509_ASN_ENCODING, CRYPT_E_ASN1_* for bad DER.
PCCERT_CONTEXT CertCreateCertificateContext(DWORD dwCertEncodingType, const BYTE* pbCertEncoded, DWORD cbCertEncoded);
PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext);
// Drops one reference; null is accepted. Always TRUE.
BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext);

// ---- properties ---------------------------------------------------------------

#define CERT_KEY_PROV_HANDLE_PROP_ID 1
#define CERT_KEY_PROV_INFO_PROP_ID 2
#define CERT_SHA1_HASH_PROP_ID 3
#define CERT_MD5_HASH_PROP_ID 4
#define CERT_HASH_PROP_ID CERT_SHA1_HASH_PROP_ID
#define CERT_FRIENDLY_NAME_PROP_ID 11
#define CERT_CERT_PROP_ID 32

struct CRYPT_KEY_PROV_PARAM {
    DWORD dwParam;
    BYTE* pbData;
    DWORD cbData;
    DWORD dwFlags;
};
typedef CRYPT_KEY_PROV_PARAM* PCRYPT_KEY_PROV_PARAM;

struct CRYPT_KEY_PROV_INFO {
    LPWSTR pwszContainerName;
    LPWSTR pwszProvName;
    DWORD dwProvType;
    DWORD dwFlags;
    DWORD cProvParam;
    PCRYPT_KEY_PROV_PARAM rgProvParam;
    DWORD dwKeySpec;
};
typedef CRYPT_KEY_PROV_INFO* PCRYPT_KEY_PROV_INFO;

// The size protocol: null pvData asks for the size; a buffer that is too
// small gives ERROR_MORE_DATA with the size in *pcbData. A missing property
// gives CRYPT_E_NOT_FOUND. The hashes are computed when not set.
// CERT_KEY_PROV_INFO_PROP_ID delivers a CRYPT_KEY_PROV_INFO with its texts
// and parameters behind it in the same buffer; CERT_FRIENDLY_NAME_PROP_ID a
// terminated WCHAR text; other properties their bytes.
BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId, void* pvData, DWORD* pcbData);
// pvData: CRYPT_KEY_PROV_INFO* for the key property, otherwise a
// CRYPT_DATA_BLOB* (for the friendly name, a WCHAR text and its byte count);
// null deletes the property. A context in a writable system store writes its
// Blob again.
BOOL CertSetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId, DWORD dwFlags, const void* pvData);

// ---- stores -------------------------------------------------------------------

#define CERT_STORE_PROV_MEMORY ((LPCSTR)2)
#define CERT_STORE_PROV_PKCS7 ((LPCSTR)5)
#define CERT_STORE_PROV_SYSTEM_W ((LPCSTR)10)
#define CERT_STORE_PROV_SYSTEM CERT_STORE_PROV_SYSTEM_W

#define CERT_STORE_NO_CRYPT_RELEASE_FLAG 0x00000001
#define CERT_STORE_DEFER_CLOSE_UNTIL_LAST_FREE_FLAG 0x00000004
#define CERT_STORE_CREATE_NEW_FLAG 0x00002000
#define CERT_STORE_OPEN_EXISTING_FLAG 0x00004000
#define CERT_STORE_READONLY_FLAG 0x00008000
#define CERT_SYSTEM_STORE_LOCATION_MASK 0x00FF0000
#define CERT_SYSTEM_STORE_CURRENT_USER 0x00010000
#define CERT_SYSTEM_STORE_LOCAL_MACHINE 0x00020000

#define CERT_CLOSE_STORE_FORCE_FLAG 0x00000001
#define CERT_CLOSE_STORE_CHECK_FLAG 0x00000002

#define CERT_STORE_ADD_NEW 1
#define CERT_STORE_ADD_USE_EXISTING 2
#define CERT_STORE_ADD_REPLACE_EXISTING 3
#define CERT_STORE_ADD_ALWAYS 4
#define CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES 5

// Providers: CERT_STORE_PROV_MEMORY (pvPara unused);
// CERT_STORE_PROV_SYSTEM_W (pvPara the store name, dwFlags a location, and
// optionally CERT_STORE_READONLY_FLAG / CERT_STORE_OPEN_EXISTING_FLAG);
// CERT_STORE_PROV_PKCS7 (pvPara a CRYPT_DATA_BLOB* holding a DER PKCS#7
// SignedData; its certificates, in their order). Others fail with
// ERROR_FILE_NOT_FOUND.
HCERTSTORE CertOpenStore(LPCSTR lpszStoreProvider,
                         DWORD dwEncodingType,
                         HCRYPTPROV_LEGACY hCryptProv,
                         DWORD dwFlags,
                         const void* pvPara);
// Contexts still held keep the store's memory alive; with
// CERT_CLOSE_STORE_CHECK_FLAG that case returns FALSE with
// CRYPT_E_PENDING_CLOSE (the store is closed all the same).
BOOL CertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags);

// The next certificate after pPrevCertContext (null: the first), which is
// freed; null with CRYPT_E_NOT_FOUND at the end.
PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pPrevCertContext);
// Adds a copy of the context (with its properties). "Equal" means the same
// encoded certificate. CERT_STORE_ADD_NEW fails with CRYPT_E_EXISTS when an
// equal one is there; USE_EXISTING gives the existing one, which receives
// the properties it lacks. A read-only store: ERROR_ACCESS_DENIED.
BOOL CertAddCertificateContextToStore(HCERTSTORE hCertStore,
                                      PCCERT_CONTEXT pCertContext,
                                      DWORD dwAddDisposition,
                                      PCCERT_CONTEXT* ppStoreContext);
BOOL CertAddEncodedCertificateToStore(HCERTSTORE hCertStore,
                                      DWORD dwCertEncodingType,
                                      const BYTE* pbCertEncoded,
                                      DWORD cbCertEncoded,
                                      DWORD dwAddDisposition,
                                      PCCERT_CONTEXT* ppCertContext);
// Deletes the certificate from its own store (pCertContext->hCertStore).
// Frees the reference passed in, also when it fails.
BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT pCertContext);

#define CERT_COMPARE_SHIFT 16
#define CERT_FIND_ANY 0
#define CERT_FIND_SHA1_HASH (1 << CERT_COMPARE_SHIFT)
#define CERT_FIND_HASH CERT_FIND_SHA1_HASH
#define CERT_FIND_SUBJECT_STR_W ((8 << CERT_COMPARE_SHIFT) | 7)
#define CERT_FIND_SUBJECT_STR CERT_FIND_SUBJECT_STR_W
#define CERT_FIND_EXISTING (13 << CERT_COMPARE_SHIFT)

// The next match after pPrevCertContext (freed). Find types: ANY; SHA1_HASH
// (pvFindPara a CRYPT_HASH_BLOB*); SUBJECT_STR_W (a WCHAR text contained in
// the subject's simple display form or X.500 text, without regard to case);
// EXISTING (a PCCERT_CONTEXT: the same encoded certificate). Others:
// E_INVALIDARG. No match: null with CRYPT_E_NOT_FOUND.
PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE hCertStore,
                                          DWORD dwCertEncodingType,
                                          DWORD dwFindFlags,
                                          DWORD dwFindType,
                                          const void* pvFindPara,
                                          PCCERT_CONTEXT pPrevCertContext);

// ---- names --------------------------------------------------------------------

#define CERT_SIMPLE_NAME_STR 1
#define CERT_OID_NAME_STR 2
#define CERT_X500_NAME_STR 3
#define CERT_NAME_STR_SEMICOLON_FLAG 0x40000000
#define CERT_NAME_STR_NO_PLUS_FLAG 0x20000000
#define CERT_NAME_STR_NO_QUOTING_FLAG 0x10000000
#define CERT_NAME_STR_CRLF_FLAG 0x08000000
#define CERT_NAME_STR_COMMA_FLAG 0x04000000
#define CERT_NAME_STR_REVERSE_FLAG 0x02000000

// The name as text: relative names in encoded order (reversed with
// CERT_NAME_STR_REVERSE_FLAG) separated by ", " ("; " or "\r\n" with the
// flags), the values of a multi-valued one joined with " + " (" " with
// NO_PLUS). X.500 keys: CN, L, O, OU, C, S, STREET, T, G, I, SN, DC, E,
// SERIALNUMBER, PostalCode, Description, else "OID." and the dotted number.
// A value holding , + = " \r \n < > # ; or leading/trailing blanks is quoted
// ("" for a quote inside) unless NO_QUOTING is given; a value that is not a
// string type is "#" and the hexadecimal of its encoding. Returns the
// characters written including the terminator (null psz: the size needed);
// a bad name gives 1 and an empty text.
DWORD CertNameToStrW(DWORD dwCertEncodingType, PCERT_NAME_BLOB pName, DWORD dwStrType, LPWSTR psz, DWORD csz);

#define CERT_NAME_EMAIL_TYPE 1
#define CERT_NAME_RDN_TYPE 2
#define CERT_NAME_ATTR_TYPE 3
#define CERT_NAME_SIMPLE_DISPLAY_TYPE 4
#define CERT_NAME_FRIENDLY_DISPLAY_TYPE 5
#define CERT_NAME_DNS_TYPE 6
#define CERT_NAME_ISSUER_FLAG 0x1

#define szOID_COMMON_NAME "2.5.4.3"
#define szOID_COUNTRY_NAME "2.5.4.6"
#define szOID_ORGANIZATION_NAME "2.5.4.10"
#define szOID_ORGANIZATIONAL_UNIT_NAME "2.5.4.11"
#define szOID_RSA_emailAddr "1.2.840.113549.1.9.1"
#define szOID_SUBJECT_KEY_IDENTIFIER "2.5.29.14"
#define szOID_KEY_USAGE "2.5.29.15"
#define szOID_SUBJECT_ALT_NAME2 "2.5.29.17"
#define szOID_ISSUER_ALT_NAME2 "2.5.29.18"
#define szOID_ENHANCED_KEY_USAGE "2.5.29.37"
#define szOID_PKIX_KP_SERVER_AUTH "1.3.6.1.5.5.7.3.1"
#define szOID_PKIX_KP_CLIENT_AUTH "1.3.6.1.5.5.7.3.2"
#define szOID_PKIX_KP_CODE_SIGNING "1.3.6.1.5.5.7.3.3"
#define szOID_PKIX_KP_EMAIL_PROTECTION "1.3.6.1.5.5.7.3.4"
#define szOID_SERVER_GATED_CRYPTO "1.3.6.1.4.1.311.10.3.3"
#define szOID_SGC_NETSCAPE "2.16.840.1.113730.4.1"

// One name of the certificate's subject (the issuer's with
// CERT_NAME_ISSUER_FLAG):
//   EMAIL_TYPE       the first rfc822Name of the alternative names, else E=
//   RDN_TYPE         CertNameToStrW with *(DWORD*)pvTypePara as the type
//   ATTR_TYPE        the first attribute with the OID text pvTypePara
//   SIMPLE_DISPLAY   the first CN, OU, O or E, else the first rfc822Name,
//                    else the first attribute
//   FRIENDLY_DISPLAY the friendly-name property, else SIMPLE_DISPLAY
//   DNS_TYPE         the first dNSName of the alternative names, else CN
// Returns the characters including the terminator; nothing found gives 1.
DWORD CertGetNameStringW(PCCERT_CONTEXT pCertContext,
                         DWORD dwType,
                         DWORD dwFlags,
                         void* pvTypePara,
                         LPWSTR pszNameString,
                         DWORD cchNameString);

// ---- extensions and decoding ----------------------------------------------------

PCERT_EXTENSION CertFindExtension(LPCSTR pszObjId, DWORD cExtensions, CERT_EXTENSION rgExtensions[]);

#define X509_KEY_USAGE ((LPCSTR)14)
#define CRYPT_DECODE_NOCOPY_FLAG 0x1
#define CRYPT_DECODE_ALLOC_FLAG 0x8000

struct CRYPT_DECODE_PARA;
typedef CRYPT_DECODE_PARA* PCRYPT_DECODE_PARA;

// Struct types: X509_KEY_USAGE or szOID_KEY_USAGE (a CRYPT_BIT_BLOB) and
// szOID_SUBJECT_KEY_IDENTIFIER (a CRYPT_DATA_BLOB), the bytes behind the
// structure. Size protocol as for properties; CRYPT_DECODE_ALLOC_FLAG
// returns a LocalAlloc'ed block through pvStructInfo. Unknown types:
// ERROR_FILE_NOT_FOUND; bad encodings: CRYPT_E_ASN1_*.
BOOL CryptDecodeObjectEx(DWORD dwCertEncodingType,
                         LPCSTR lpszStructType,
                         const BYTE* pbEncoded,
                         DWORD cbEncoded,
                         DWORD dwFlags,
                         PCRYPT_DECODE_PARA pDecodePara,
                         void* pvStructInfo,
                         DWORD* pcbStructInfo);

// -1 before NotBefore, +1 after NotAfter, 0 within (null time: now).
LONG CertVerifyTimeValidity(LPFILETIME pTimeToVerify, PCERT_INFO pCertInfo);

// ---- chains -------------------------------------------------------------------

typedef void* HCERTCHAINENGINE;
#define HCCE_CURRENT_USER ((HCERTCHAINENGINE)NULL)
#define HCCE_LOCAL_MACHINE ((HCERTCHAINENGINE)0x1)

#define USAGE_MATCH_TYPE_AND 0
#define USAGE_MATCH_TYPE_OR 1

struct CERT_ENHKEY_USAGE {
    DWORD cUsageIdentifier;
    LPSTR* rgpszUsageIdentifier;
};
typedef CERT_ENHKEY_USAGE* PCERT_ENHKEY_USAGE;

struct CERT_USAGE_MATCH {
    DWORD dwType;
    CERT_ENHKEY_USAGE Usage;
};

struct CERT_CHAIN_PARA {
    DWORD cbSize;
    CERT_USAGE_MATCH RequestedUsage;
    CERT_USAGE_MATCH RequestedIssuancePolicy;
    DWORD dwUrlRetrievalTimeout;
    BOOL fCheckRevocationFreshnessTime;
    DWORD dwRevocationFreshnessTime;
    LPFILETIME pftCacheResync;
};
typedef CERT_CHAIN_PARA* PCERT_CHAIN_PARA;

#define CERT_TRUST_NO_ERROR 0x00000000
#define CERT_TRUST_IS_NOT_TIME_VALID 0x00000001
#define CERT_TRUST_IS_NOT_TIME_NESTED 0x00000002
#define CERT_TRUST_IS_REVOKED 0x00000004
#define CERT_TRUST_IS_NOT_SIGNATURE_VALID 0x00000008
#define CERT_TRUST_IS_NOT_VALID_FOR_USAGE 0x00000010
#define CERT_TRUST_IS_UNTRUSTED_ROOT 0x00000020
#define CERT_TRUST_REVOCATION_STATUS_UNKNOWN 0x00000040
#define CERT_TRUST_IS_CYCLIC 0x00000080
#define CERT_TRUST_INVALID_EXTENSION 0x00000100
#define CERT_TRUST_INVALID_POLICY_CONSTRAINTS 0x00000200
#define CERT_TRUST_INVALID_BASIC_CONSTRAINTS 0x00000400
#define CERT_TRUST_INVALID_NAME_CONSTRAINTS 0x00000800
#define CERT_TRUST_IS_PARTIAL_CHAIN 0x00010000
#define CERT_TRUST_IS_OFFLINE_REVOCATION 0x01000000
#define CERT_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT 0x08000000

#define CERT_TRUST_HAS_EXACT_MATCH_ISSUER 0x00000001
#define CERT_TRUST_HAS_NAME_MATCH_ISSUER 0x00000004
#define CERT_TRUST_IS_SELF_SIGNED 0x00000008

#define CERT_CHAIN_REVOCATION_CHECK_END_CERT 0x10000000
#define CERT_CHAIN_REVOCATION_CHECK_CHAIN 0x20000000
#define CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT 0x40000000
#define CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY 0x80000000

struct CERT_TRUST_STATUS {
    DWORD dwErrorStatus;
    DWORD dwInfoStatus;
};

struct CERT_REVOCATION_INFO;
struct CERT_TRUST_LIST_INFO;

struct CERT_CHAIN_ELEMENT {
    DWORD cbSize;
    PCCERT_CONTEXT pCertContext;
    CERT_TRUST_STATUS TrustStatus;
    CERT_REVOCATION_INFO* pRevocationInfo;
    PCERT_ENHKEY_USAGE pIssuanceUsage;
    PCERT_ENHKEY_USAGE pApplicationUsage;
    LPCWSTR pwszExtendedErrorInfo;
};
typedef CERT_CHAIN_ELEMENT* PCERT_CHAIN_ELEMENT;

struct CERT_SIMPLE_CHAIN {
    DWORD cbSize;
    CERT_TRUST_STATUS TrustStatus;
    DWORD cElement;
    PCERT_CHAIN_ELEMENT* rgpElement;
    CERT_TRUST_LIST_INFO* pTrustListInfo;
    BOOL fHasRevocationFreshnessTime;
    DWORD dwRevocationFreshnessTime;
};
typedef CERT_SIMPLE_CHAIN* PCERT_SIMPLE_CHAIN;

struct CERT_CHAIN_CONTEXT;
typedef const CERT_CHAIN_CONTEXT* PCCERT_CHAIN_CONTEXT;
struct CERT_CHAIN_CONTEXT {
    DWORD cbSize;
    CERT_TRUST_STATUS TrustStatus;
    DWORD cChain;
    PCERT_SIMPLE_CHAIN* rgpChain;
    DWORD cLowerQualityChainContext;
    PCCERT_CHAIN_CONTEXT* rgpLowerQualityChainContext;
    BOOL fHasRevocationFreshnessTime;
    DWORD dwRevocationFreshnessTime;
};

// One simple chain from the certificate up to a self-signed certificate (or
// as far as issuers are found). Elements carry their own status bits, the
// chain and the context the union. Bits: NOT_TIME_VALID, NOT_SIGNATURE_VALID,
// NOT_VALID_FOR_USAGE (an element whose extended key usage lacks the
// requested OIDs, OR or AND as asked; no extension allows every usage),
// UNTRUSTED_ROOT (self-signed but not in ROOT), PARTIAL_CHAIN (no issuer
// found), INVALID_BASIC_CONSTRAINTS, INVALID_NAME_CONSTRAINTS,
// HAS_NOT_SUPPORTED_CRITICAL_EXT. Revocation is never checked: when a
// revocation flag is given, every element below the root reports
// REVOCATION_STATUS_UNKNOWN | IS_OFFLINE_REVOCATION. pTime null: now.
BOOL CertGetCertificateChain(HCERTCHAINENGINE hChainEngine,
                             PCCERT_CONTEXT pCertContext,
                             LPFILETIME pTime,
                             HCERTSTORE hAdditionalStore,
                             PCERT_CHAIN_PARA pChainPara,
                             DWORD dwFlags,
                             LPVOID pvReserved,
                             PCCERT_CHAIN_CONTEXT* ppChainContext);
void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT pChainContext);

// ---- key providers ------------------------------------------------------------
//
// Key providers (CSPs) are registered under
//   HKCU|HKLM\SOFTWARE\Microsoft\Cryptography\Defaults\Provider\<name>
// (the user's own first, then the machine's; a machine provider of a name
// the user registered too is not seen) with the values "Type" (DWORD, 1 for every provider here) and "Image Path"
// (REG_SZ): "builtin:soft" for the software provider, "builtin:pkcs11" for
// the PKCS#11 token provider, whose module is the value "Module" (REG_SZ, an
// absolute path). CryptEnumProvidersW lists them in key order.
//
// Software provider. Each container is a folder of the key store
// ($VPDF_KEYSTORE, else $XDG_DATA_HOME/VelloranPDF.Zol/keys, else
// ~/.local/share/VelloranPDF.Zol/keys; 0700) named after the container
// (UTF-8; no "/", not "." or ".."). For a key pair ("sig" for AT_SIGNATURE,
// "kx" for AT_KEYEXCHANGE) it holds <pair>.p8, the encrypted PKCS#8 private
// key (DER or PEM) whose passphrase is the PIN, <pair>.pub, the public key
// (DER SubjectPublicKeyInfo) and optionally <pair>.crt, the DER certificate
// (KP_CERTIFICATE). Files are 0600. RSA and SM2 keys.
//
// PKCS#11 provider. A container is the CKA_ID (lower-case hexadecimal) of a
// certificate object on an initialised token of the module; it exists as
// AT_SIGNATURE only. Signing logs in with the PIN and signs with C_Sign.
//
// The PIN. CryptSetProvParam(PP_SIGNATURE_PIN) gives it for the context's
// next signatures (8-bit text, terminated). A signature that needs a PIN
// the context lacks asks the PIN prompt hook (CryptSetPinPromptHook); with no
// hook, the automation driver's queued PIN answer when the driver is active,
// else the prompt counts as cancelled. A cancelled prompt gives
// SCARD_W_CANCELLED_BY_USER, a PIN that does not open the key
// SCARD_W_WRONG_CHV (and the context forgets it). PINs are never traced;
// every buffer that held one is cleansed when it is no longer needed, at the
// latest when the context is released.
//
// Signatures come out as Windows gives them, least significant byte first:
// RSA (PKCS#1 v1.5 over DigestInfo and the hash) reversed as a whole; SM2
// (CALG_SM3 with an SM2 key: the hash value is signed as it is, as e) as r
// and s, 32 bytes each, each reversed.

typedef ULONG_PTR HCRYPTKEY;
typedef ULONG_PTR HCRYPTHASH;
typedef unsigned int ALG_ID;

#define PROV_RSA_FULL 1

#define CRYPT_VERIFYCONTEXT 0xF0000000
#define CRYPT_NEWKEYSET 0x00000008
#define CRYPT_DELETEKEYSET 0x00000010
#define CRYPT_MACHINE_KEYSET 0x00000020
#define CRYPT_SILENT 0x00000040

#define PP_ENUMCONTAINERS 2
#define PP_IMPTYPE 3
#define PP_NAME 4
#define PP_CONTAINER 6
#define PP_KEYEXCHANGE_PIN 32
#define PP_SIGNATURE_PIN 33

#define CRYPT_FIRST 1
#define CRYPT_NEXT 2

#define CRYPT_IMPL_HARDWARE 1
#define CRYPT_IMPL_SOFTWARE 2
#define CRYPT_IMPL_REMOVABLE 8

#define AT_KEYEXCHANGE 1
#define AT_SIGNATURE 2

#define KP_ALGID 7
#define KP_KEYLEN 9
#define KP_CERTIFICATE 26

#define CALG_MD5 0x00008003
#define CALG_SHA1 0x00008004
#define CALG_SHA_256 0x0000800c
#define CALG_SHA_384 0x0000800d
#define CALG_SHA_512 0x0000800e
// The value the SM2 key providers give SM3.
#define CALG_SM3 0x0000800f

#define HP_ALGID 1
#define HP_HASHVAL 2
#define HP_HASHSIZE 4

#define CRYPT_ACQUIRE_CACHE_FLAG 0x00000001
#define CRYPT_ACQUIRE_SILENT_FLAG 0x00000040

// Registered provider names in registry order. Null pszProvName asks for the
// size (bytes, terminator included); ERROR_NO_MORE_ITEMS past the last one.
BOOL CryptEnumProvidersW(DWORD dwIndex,
                         DWORD* pdwReserved,
                         DWORD dwFlags,
                         DWORD* pdwProvType,
                         LPWSTR pszProvName,
                         DWORD* pcbProvName);
// Opens a container of a provider (null provider: the first registered one of
// that type). CRYPT_VERIFYCONTEXT opens the provider alone (no container).
// Unknown provider: NTE_KEYSET_NOT_DEF; other type: NTE_PROV_TYPE_NO_MATCH;
// missing container: NTE_BAD_KEYSET; a token provider without a token:
// SCARD_E_NO_SMARTCARD.
BOOL CryptAcquireContextW(HCRYPTPROV* phProv, LPCWSTR szContainer, LPCWSTR szProvider, DWORD dwProvType, DWORD dwFlags);
// Releases the context (cleansing its PIN); its keys and hashes stay usable
// until they are destroyed.
BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags);
// PP_ENUMCONTAINERS (CRYPT_FIRST / CRYPT_NEXT; null pbData gives the longest
// name's size), PP_NAME, PP_CONTAINER (8-bit texts, terminator included),
// PP_IMPTYPE (DWORD). Size protocol as for properties.
BOOL CryptGetProvParam(HCRYPTPROV hProv, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags);
// PP_SIGNATURE_PIN / PP_KEYEXCHANGE_PIN: pbData a terminated 8-bit PIN (null
// forgets the PIN).
BOOL CryptSetProvParam(HCRYPTPROV hProv, DWORD dwParam, const BYTE* pbData, DWORD dwFlags);
// The key pair of the container; NTE_NO_KEY when it has none of that kind.
BOOL CryptGetUserKey(HCRYPTPROV hProv, DWORD dwKeySpec, HCRYPTKEY* phUserKey);
// KP_CERTIFICATE (the DER certificate of the pair), KP_ALGID, KP_KEYLEN.
BOOL CryptGetKeyParam(HCRYPTKEY hKey, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags);
BOOL CryptDestroyKey(HCRYPTKEY hKey);

// CALG_MD5, CALG_SHA1, CALG_SHA_256/384/512, CALG_SM3; others NTE_BAD_ALGID.
BOOL CryptCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags, HCRYPTHASH* phHash);
BOOL CryptHashData(HCRYPTHASH hHash, const BYTE* pbData, DWORD dwDataLen, DWORD dwFlags);
// HP_HASHVAL: the value, which must have the digest's size.
BOOL CryptSetHashParam(HCRYPTHASH hHash, DWORD dwParam, const BYTE* pbData, DWORD dwFlags);
// HP_ALGID, HP_HASHSIZE (DWORD), HP_HASHVAL (finishes the hash).
BOOL CryptGetHashParam(HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags);
BOOL CryptDestroyHash(HCRYPTHASH hHash);
// Signs the hash with the context's key pair dwKeySpec (see above for the
// byte order). Null pbSignature asks for the size.
BOOL CryptSignHashW(HCRYPTHASH hHash,
                    DWORD dwKeySpec,
                    LPCWSTR szDescription,
                    DWORD dwFlags,
                    BYTE* pbSignature,
                    DWORD* pdwSigLen);
#define CryptSignHash CryptSignHashW

// The private key of a certificate through its CERT_KEY_PROV_INFO_PROP_ID:
// CryptAcquireContextW of its container, provider and type. Without the
// property: CRYPT_E_NO_KEY_PROPERTY (no search elsewhere). Never prompts.
// The caller releases the context (*pfCallerFreeProv is TRUE).
BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT pCert,
                                       DWORD dwFlags,
                                       void* pvParameters,
                                       HCRYPTPROV* phCryptProv,
                                       DWORD* pdwKeySpec,
                                       BOOL* pfCallerFreeProv);

// The PIN prompt: fills pin (cbPin bytes, terminated 8-bit text) and returns
// TRUE, or returns FALSE when the user cancels. Called on the signing thread.
typedef BOOL (
    *PFN_VPDF_PIN_PROMPT)(LPCWSTR pwszProvider, LPCWSTR pwszContainer, char* pin, DWORD cbPin, void* pvContext);
// Installs the hook (null removes it); returns nothing.
void CryptSetPinPromptHook(PFN_VPDF_PIN_PROMPT pfn, void* pvContext);

// While on, a token provider context that logged in and signed keeps its
// session open when it is released, so the token stays logged in and the
// next signature on it asks for no PIN (as a USB key's own driver keeps its
// login). Off (the default) logs out and closes the kept sessions.
void CryptKeepTokenLogins(BOOL keep);

// The key store folder of the software provider (see above), UTF-8.
std::string CryptSoftKeyStoreDir();

// Puts a key pair into a software-provider container (created when missing):
// the private key (PEM or DER; PKCS#8, encrypted or not, or a traditional
// key; an encrypted one is opened with the PIN) is stored encrypted with the
// PIN (PBES2, AES-256-CBC, PBKDF2-HMAC-SHA256), with its public key and the
// certificate when given. An existing pair of that kind is replaced.
HRESULT CryptSoftKeyImport(LPCWSTR pwszContainer,
                           DWORD dwKeySpec,
                           const BYTE* pbKey,
                           DWORD cbKey,
                           const BYTE* pbCertDer,
                           DWORD cbCertDer,
                           const char* pszPin);
