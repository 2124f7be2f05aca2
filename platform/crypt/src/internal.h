// What the units of the certificate layer share: a small DER reader, the
// certificate object behind a context, and the store object behind a handle.
#pragma once

#include "crypt/wincrypt.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace cryptimpl {

// CryptoAPI reports failures through the thread's last error. What OpenSSL
// queues while one of its calls runs belongs to nobody else: the scope
// removes it on leaving, and leaves what the caller had queued before.
class OpensslErrorScope {
  public:
    OpensslErrorScope() { ERR_set_mark(); }
    ~OpensslErrorScope() { ERR_pop_to_mark(); }
    OpensslErrorScope(const OpensslErrorScope&) = delete;
    OpensslErrorScope& operator=(const OpensslErrorScope&) = delete;
};

// ---- DER ----

struct Tlv {
    BYTE tag = 0;
    const BYTE* start = nullptr;  // the tag octet
    const BYTE* value = nullptr;
    size_t length = 0;  // of the value
    size_t total = 0;   // tag, length octets and value
};

// Reads one definite-length TLV at p (p advances past it). Single-octet tags
// only; lengths of at most four octets that fit into what is left.
// Failures: CRYPT_E_ASN1_EOD when the input ends early, else
// CRYPT_E_ASN1_CORRUPT.
bool ReadTlv(const BYTE*& p, const BYTE* end, Tlv* out, HRESULT* err = nullptr);
// The dotted text of an OID's content octets; empty for a malformed one.
std::string OidText(const BYTE* p, size_t n);

// ---- certificates ----

struct Store;

enum class Origin { None, Memory, User, Machine, Bundle };

struct CertObj {
    CERT_CONTEXT ctx{};  // first: PCCERT_CONTEXT points here
    CERT_INFO info{};
    std::vector<BYTE> der;
    std::deque<std::string> oids;  // pszObjId texts (stable addresses)
    std::vector<CERT_EXTENSION> extensions;
    // Parsed by OpenSSL when the certificate was made, or on first use
    // through X509Of for the system bundle's entries (parsing 140 roots
    // costs more than everything else a start does; most runs need none).
    X509* x509 = nullptr;
    bool x509Deferred = false;
    // The validity SEQUENCE inside der, as ParseInfo found it.
    size_t validityOffset = 0, validitySize = 0;
    int refs = 1;
    // Properties in their serialized form, by id.
    std::map<DWORD, std::vector<BYTE>> props;
    // Membership: the store whose entry this is (it holds one reference on
    // the store while the object lives), where the entry came from, its
    // place in the store's order and, for registry entries, its key name.
    Store* store = nullptr;
    Origin origin = Origin::None;
    bool inStore = false;
    uint64_t seq = 0;
    std::wstring regKey;
};

// Every store and context change, and reference counts, under this lock.
std::recursive_mutex& Lock();

inline CertObj* Obj(PCCERT_CONTEXT c) {
    return reinterpret_cast<CertObj*>(const_cast<CERT_CONTEXT*>(c));
}

// A new object with one reference, or null with *err set.
CertObj* NewCert(const BYTE* der, size_t size, HRESULT* err, bool deferParse = false);
// The certificate as OpenSSL's object (parsed now when it was deferred), or
// null when OpenSSL cannot read it. Owned by the certificate.
X509* X509Of(CertObj* c);
// Lets go of the parsed certificates the system bundle's members share (the
// bundle was decoded anew); members holding one keep their reference.
void ForgetSharedBundleCertificates();
void AddRef(CertObj* c);
void Release(CertObj* c);

std::vector<BYTE> Sha1(const CertObj* c);
std::vector<BYTE> Md5(const CertObj* c);
std::wstring HexUpper(const std::vector<BYTE>& bytes);

// The registry "Blob" of a certificate, and back: the DER certificate and
// the other properties (false for a malformed blob or one without a
// certificate).
std::vector<BYTE> SerializeCert(CertObj* c);
bool ParseSerialized(const BYTE* p, size_t n, std::vector<BYTE>* der, std::map<DWORD, std::vector<BYTE>>* props);

// Writes the object's Blob again when it belongs to a writable registry
// store (after a property change).
void PersistProperties(CertObj* c);

// ---- names ----

struct NameAttr {
    std::string oid;
    BYTE tag;
    const BYTE* value;
    size_t length;
    const BYTE* tlv;  // the whole value TLV
    size_t tlvLength;
};
typedef std::vector<NameAttr> Rdn;
// Splits an encoded Name; false when malformed.
bool ParseName(const BYTE* p, size_t n, std::vector<Rdn>* rdns);
// The text of an attribute value ("#hex" for non-string types).
std::wstring ValueText(const NameAttr& a);
std::wstring NameToText(const BYTE* p, size_t n, DWORD strType);
// Characters written including the terminator; see CertNameToStrW.
DWORD CopyOut(const std::wstring& s, LPWSTR out, DWORD cch);

// Case-insensitive containment, with Unicode simple case folding.
bool ContainsNoCase(const std::wstring& hay, const std::wstring& needle);

}  // namespace cryptimpl
