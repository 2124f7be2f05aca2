// Certificate contexts: parsing into CERT_INFO from the certificate's own DER
// slices, reference counting, the property bag and the serialized "Blob".
#include "internal.h"

#include "win/kernel.h"
#include "win/utf16.h"

#include <openssl/asn1.h>
#include <openssl/evp.h>

#include <cstring>
#include <ctime>
#include <map>
#include <new>
#include <vector>

namespace cryptimpl {

// One process-wide recursive mutex, built on first use. It is recursive so that code already
// holding it can call other functions here that take it again, such as Release reaching
// StoreRelease.
std::recursive_mutex& Lock() {
    static std::recursive_mutex m;
    return m;
}

namespace {

// SM2 certificates are signed over Z computed with the default
// distinguishing ID; OpenSSL 3 would use an empty one unless told.
constexpr char kSm2Id[] = "1234567812345678";

// Goes through struct tm and timegm, so the ASN1_TIME is read as UTC. A null or unparsable time
// sets *ok to false and yields a zero FILETIME. The function never sets *ok to true, so a caller
// starts with true and can share one flag across several calls.
FILETIME FileTimeOf(const ASN1_TIME* t, bool* ok) {
    struct tm tm {};
    if (!t || !ASN1_TIME_to_tm(t, &tm)) {
        *ok = false;
        return {};
    }
    time_t secs = timegm(&tm);
    // Shifts Unix seconds to the 1601 epoch and scales them to 100-ns ticks. For example, secs 0
    // gives 11644473600 * 10000000 = 116444736000000000.
    return FileTimeFromU64((ULONGLONG)((int64_t)secs + 11644473600LL) * 10000000ULL);
}

// The OID text is kept in c->oids and a pointer into that stored string is returned. The char
// pointers in CERT_INFO therefore depend on the CertObj keeping these strings.
const char* Keep(CertObj* c, std::string s) {
    c->oids.push_back(std::move(s));
    return c->oids.back().c_str();
}

// Reads the OID that opens an AlgorithmIdentifier SEQUENCE and stores its dotted text. Whatever
// follows the OID inside the sequence becomes Parameters, as raw encoded bytes pointing into
// c->der, not a copy. A sequence holding only the OID gives cbData 0 and pbData null. The parse
// fails when the first element is not an OID or OidText returns empty.
bool ParseAlgorithm(CertObj* c, const Tlv& seq, CRYPT_ALGORITHM_IDENTIFIER* alg) {
    const BYTE* p = seq.value;
    const BYTE* end = p + seq.length;
    Tlv oid;
    if (!ReadTlv(p, end, &oid) || oid.tag != 0x06)
        return false;
    std::string text = OidText(oid.value, oid.length);
    if (text.empty())
        return false;
    alg->pszObjId = const_cast<LPSTR>(Keep(c, text));
    alg->Parameters.cbData = (DWORD)(end - p);
    alg->Parameters.pbData = end > p ? const_cast<BYTE*>(p) : nullptr;
    return true;
}

// BIT STRING content is one unused-bits octet (0 to 7) followed by the data. For example, content
// 03 A0 gives cbData 1, pbData at A0 and cUnusedBits 3. Content of just 00 gives cbData 0 and
// pbData null.
bool ParseBits(const Tlv& t, CRYPT_BIT_BLOB* out) {
    if (t.length < 1 || t.value[0] > 7)
        return false;
    out->cbData = (DWORD)(t.length - 1);
    out->pbData = t.length > 1 ? const_cast<BYTE*>(t.value + 1) : nullptr;
    out->cUnusedBits = t.value[0];
    return true;
}

// Fills CERT_INFO from the tbsCertificate.
bool ParseInfo(CertObj* c) {
    // Every blob set below points into c->der, so der must not be reallocated or changed once
    // parsing has succeeded.
    const BYTE* p = c->der.data();
    const BYTE* end = p + c->der.size();
    Tlv cert, tbs;
    if (!ReadTlv(p, end, &cert) || cert.tag != 0x30)
        return false;
    p = cert.value;
    end = cert.value + cert.length;
    if (!ReadTlv(p, end, &tbs) || tbs.tag != 0x30)
        return false;
    p = tbs.value;
    end = tbs.value + tbs.length;
    CERT_INFO& info = c->info;
    Tlv t;
    if (!ReadTlv(p, end, &t))
        return false;
    // The optional [0] explicit version. Only a one-octet INTEGER of 0, 1 or 2 is accepted. When
    // the tag is absent, dwVersion is left untouched and the element just read is treated as the
    // serial number.
    if (t.tag == 0xA0) {
        const BYTE* q = t.value;
        Tlv v;
        if (!ReadTlv(q, t.value + t.length, &v) || v.tag != 0x02 || v.length != 1 || v.value[0] > 2)
            return false;
        info.dwVersion = v.value[0];
        if (!ReadTlv(p, end, &t))
            return false;
    }
    if (t.tag != 0x02 || t.length == 0)
        return false;
    // Least significant octet first, the sign octet kept: as stored by the
    // program's serial-number comparisons.
    info.SerialNumber.cbData = (DWORD)t.length;
    // The only heap copy made here, freed by Release with delete[]. Example: INTEGER content 01 00
    // is stored as 00 01.
    info.SerialNumber.pbData = new BYTE[t.length];
    for (size_t i = 0; i < t.length; i++)
        info.SerialNumber.pbData[i] = t.value[t.length - 1 - i];

    if (!ReadTlv(p, end, &t) || t.tag != 0x30 || !ParseAlgorithm(c, t, &info.SignatureAlgorithm))
        return false;
    if (!ReadTlv(p, end, &t) || t.tag != 0x30)
        return false;
    // Issuer and Subject take the whole Name TLV, tag and length included (start/total), not just
    // its content.
    info.Issuer = {(DWORD)t.total, const_cast<BYTE*>(t.start)};
    if (!ReadTlv(p, end, &t) || t.tag != 0x30)  // validity: times come from OpenSSL
        return false;
    // An offset rather than a pointer is kept, so that ParseValidity can find the SEQUENCE in der
    // later.
    c->validityOffset = (size_t)(t.start - c->der.data());
    c->validitySize = t.total;
    if (!ReadTlv(p, end, &t) || t.tag != 0x30)
        return false;
    info.Subject = {(DWORD)t.total, const_cast<BYTE*>(t.start)};
    // SubjectPublicKeyInfo must hold an AlgorithmIdentifier and then a BIT STRING. Bytes after the
    // BIT STRING inside it are not examined.
    if (!ReadTlv(p, end, &t) || t.tag != 0x30)
        return false;
    {
        const BYTE* q = t.value;
        const BYTE* qend = t.value + t.length;
        Tlv alg, bits;
        if (!ReadTlv(q, qend, &alg) || alg.tag != 0x30 ||
            !ParseAlgorithm(c, alg, &info.SubjectPublicKeyInfo.Algorithm) || !ReadTlv(q, qend, &bits) ||
            bits.tag != 0x03 || !ParseBits(bits, &info.SubjectPublicKeyInfo.PublicKey))
            return false;
    }
    // The remaining fields are the implicit [1] and [2] unique IDs and the explicit [3]
    // extensions. Any other tag fails the parse. Order is not enforced: a repeated [1] or [2]
    // overwrites the earlier one, and a second [3] appends more extensions.
    while (p < end) {
        if (!ReadTlv(p, end, &t))
            return false;
        if (t.tag == 0x81) {
            if (!ParseBits(t, &info.IssuerUniqueId))
                return false;
        } else if (t.tag == 0x82) {
            if (!ParseBits(t, &info.SubjectUniqueId))
                return false;
        } else if (t.tag == 0xA3) {
            const BYTE* q = t.value;
            Tlv seq;
            if (!ReadTlv(q, t.value + t.length, &seq) || seq.tag != 0x30)
                return false;
            q = seq.value;
            const BYTE* qend = seq.value + seq.length;
            while (q < qend) {
                Tlv ext, oid, v;
                if (!ReadTlv(q, qend, &ext) || ext.tag != 0x30)
                    return false;
                const BYTE* r = ext.value;
                const BYTE* rend = ext.value + ext.length;
                if (!ReadTlv(r, rend, &oid) || oid.tag != 0x06 || !ReadTlv(r, rend, &v))
                    return false;
                CERT_EXTENSION e{};
                std::string text = OidText(oid.value, oid.length);
                if (text.empty())
                    return false;
                e.pszObjId = const_cast<LPSTR>(Keep(c, text));
                // The criticality BOOLEAN is optional. When it is absent, fCritical stays false
                // from the zero-initialised e. When present, it must be exactly one octet, and any
                // nonzero value counts as true.
                if (v.tag == 0x01) {
                    if (v.length != 1)
                        return false;
                    e.fCritical = v.value[0] != 0;
                    if (!ReadTlv(r, rend, &v))
                        return false;
                }
                // extnValue must be an OCTET STRING and the last element of the extension.
                if (v.tag != 0x04 || r != rend)
                    return false;
                e.Value = {(DWORD)v.length, const_cast<BYTE*>(v.value)};
                c->extensions.push_back(e);
            }
        } else {
            return false;
        }
    }
    // rgExtension points at the vector's own buffer, so c->extensions must not grow after this or
    // the pointer dangles.
    info.cExtension = (DWORD)c->extensions.size();
    info.rgExtension = c->extensions.empty() ? nullptr : c->extensions.data();
    return true;
}

// Hashes the full encoded certificate, giving 20 bytes for SHA-1 and 16 for MD5. If EVP_Digest
// fails, n stays 0 and the result is empty.
std::vector<BYTE> Digest(const EVP_MD* md, const CertObj* c) {
    std::vector<BYTE> out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    EVP_Digest(c->der.data(), c->der.size(), out.data(), &n, md, nullptr);
    out.resize(n);
    return out;
}

// Writes little-endian at a fixed position, so the vector must already reach at + 4. For example,
// 0x01020304 is written as 04 03 02 01.
void PutU32(std::vector<BYTE>& v, size_t at, DWORD x) {
    for (int i = 0; i < 4; i++)
        v[at + i] = (BYTE)(x >> (8 * i));
}
DWORD GetU32(const BYTE* p) {
    // The top byte is cast to DWORD before its shift, so the result does not depend on the sign of
    // an int shifted into bit 31.
    return p[0] | (p[1] << 8) | (p[2] << 16) | ((DWORD)p[3] << 24);
}

void AppendU32(std::vector<BYTE>& v, DWORD x) {
    for (int i = 0; i < 4; i++)
        v.push_back((BYTE)(x >> (8 * i)));
}

// Appends UTF-16LE bytes plus a two-byte zero terminator.
void AppendUtf16(std::vector<BYTE>& v, const wchar_t* s) {
    std::string b = utf16::ToLEBytes(s);
    v.insert(v.end(), b.begin(), b.end());
    v.push_back(0);
    v.push_back(0);
}

// Terminated UTF-16LE text at offset `at` of the property, or false.
bool ReadUtf16(const std::vector<BYTE>& v, DWORD at, std::wstring* out) {
    // Offset 0 means the name is absent and gives an empty string. Otherwise the scan steps two
    // bytes at a time from at and looks for a zero pair. It fails when no terminator appears
    // before the end, which includes an offset past the end. An empty name and an absent one look
    // the same here, so ExpandKeyProvInfo checks the offset again.
    if (at == 0) {
        out->clear();
        return true;
    }
    for (size_t i = at; i + 1 < v.size(); i += 2) {
        if (v[i] == 0 && v[i + 1] == 0) {
            *out = utf16::FromLEBytes(v.data() + at, i - at);
            return true;
        }
    }
    return false;
}

// The self-relative form of CRYPT_KEY_PROV_INFO (see the header).
std::vector<BYTE> SerializeKeyProvInfo(const CRYPT_KEY_PROV_INFO* k) {
    // Fixed 28-byte header of little-endian words, offsets from the start of the blob: 0 container
    // offset, 4 provider offset, 8 prov type, 12 flags, 16 param count, 20 param table offset, 24
    // key spec. Offset 0 means absent. Example: one 3-byte parameter and no names puts the table
    // at 28 and the data at 44, for 47 bytes in all.
    std::vector<BYTE> v(28, 0);
    PutU32(v, 8, k->dwProvType);
    PutU32(v, 12, k->dwFlags);
    PutU32(v, 16, k->cProvParam);
    PutU32(v, 24, k->dwKeySpec);
    if (k->cProvParam) {
        PutU32(v, 20, (DWORD)v.size());
        size_t table = v.size();
        v.resize(v.size() + 16 * k->cProvParam);
        for (DWORD i = 0; i < k->cProvParam; i++) {
            const CRYPT_KEY_PROV_PARAM& prm = k->rgProvParam[i];
            PutU32(v, table + 16 * i, prm.dwParam);
            // The data offset is the current end, which is exactly where the insert on the next
            // line puts the bytes. A zero-length parameter records offset 0.
            PutU32(v, table + 16 * i + 4, prm.cbData ? (DWORD)v.size() : 0);
            PutU32(v, table + 16 * i + 8, prm.cbData);
            PutU32(v, table + 16 * i + 12, prm.dwFlags);
            v.insert(v.end(), prm.pbData, prm.pbData + prm.cbData);
        }
    }
    // The names come after the parameter data and may land on odd offsets. ReadUtf16 reads byte
    // pairs, so no alignment is needed.
    if (k->pwszContainerName) {
        PutU32(v, 0, (DWORD)v.size());
        AppendUtf16(v, k->pwszContainerName);
    }
    if (k->pwszProvName) {
        PutU32(v, 4, (DWORD)v.size());
        AppendUtf16(v, k->pwszProvName);
    }
    return v;
}

size_t AlignUp(size_t n, size_t a) {
    // Rounds n up to a multiple of a, which must be nonzero. For example, 13 with a = 8 gives 16.
    return (n + a - 1) / a * a;
}

// Expands the stored key-provider property into a CRYPT_KEY_PROV_INFO with
// everything it points at behind it; returns the size, 0 when malformed.
size_t ExpandKeyProvInfo(const std::vector<BYTE>& v, BYTE* out, size_t room) {
    // Works in two passes. The first lays out the struct, then the param array on an 8-byte
    // boundary, then each parameter's data back to back, then (WCHAR-aligned) the container and
    // provider names with terminators. Room for both names is reserved even when they are absent.
    // With no buffer, or one smaller than that size, only the size is returned, so callers call
    // again with a big enough buffer.
    if (v.size() < 28)
        return 0;
    std::wstring container, provider;
    if (!ReadUtf16(v, GetU32(&v[0]), &container) || !ReadUtf16(v, GetU32(&v[4]), &provider))
        return 0;
    DWORD count = GetU32(&v[16]);
    DWORD table = GetU32(&v[20]);
    // Checks that the parameter table fits before any entry is read, and also limits count to the
    // blob's size.
    if (count > 0 && ((size_t)table + 16ULL * count > v.size() || count > v.size()))
        return 0;
    size_t size = AlignUp(sizeof(CRYPT_KEY_PROV_INFO), 8);
    size_t paramsAt = size;
    size += sizeof(CRYPT_KEY_PROV_PARAM) * count;
    std::vector<size_t> dataAt(count);
    for (DWORD i = 0; i < count; i++) {
        DWORD off = GetU32(&v[table + 16 * i + 4]);
        DWORD len = GetU32(&v[table + 16 * i + 8]);
        // Each parameter's data range must lie inside the blob.
        if ((size_t)off + len > v.size())
            return 0;
        dataAt[i] = size;
        size += len;
    }
    size = AlignUp(size, sizeof(WCHAR));
    size_t containerAt = size;
    size += (container.size() + 1) * sizeof(WCHAR);
    size_t providerAt = size;
    size += (provider.size() + 1) * sizeof(WCHAR);
    if (!out || room < size)
        return size;
    // Zeroing the whole output leaves absent names and rgProvParam null.
    memset(out, 0, size);
    auto* k = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(out);
    k->dwProvType = GetU32(&v[8]);
    k->dwFlags = GetU32(&v[12]);
    k->cProvParam = count;
    k->dwKeySpec = GetU32(&v[24]);
    // Pointers are set only for a nonzero stored offset, so an absent name stays null while an
    // empty one becomes "".
    if (GetU32(&v[0])) {
        k->pwszContainerName = reinterpret_cast<LPWSTR>(out + containerAt);
        wmemcpy(k->pwszContainerName, container.c_str(), container.size() + 1);
    }
    if (GetU32(&v[4])) {
        k->pwszProvName = reinterpret_cast<LPWSTR>(out + providerAt);
        wmemcpy(k->pwszProvName, provider.c_str(), provider.size() + 1);
    }
    if (count) {
        k->rgProvParam = reinterpret_cast<CRYPT_KEY_PROV_PARAM*>(out + paramsAt);
        for (DWORD i = 0; i < count; i++) {
            CRYPT_KEY_PROV_PARAM& prm = k->rgProvParam[i];
            prm.dwParam = GetU32(&v[table + 16 * i]);
            prm.cbData = GetU32(&v[table + 16 * i + 8]);
            prm.dwFlags = GetU32(&v[table + 16 * i + 12]);
            // pbData points into the output buffer even when cbData is 0.
            prm.pbData = out + dataAt[i];
            if (prm.cbData)
                memcpy(prm.pbData, &v[GetU32(&v[table + 16 * i + 4])], prm.cbData);
        }
    }
    return size;
}

bool Deliver(const BYTE* data, size_t size, void* pv, DWORD* pcb) {
    // The usual size protocol. Null pv just reports the size. A buffer that is too small gets the
    // size and ERROR_MORE_DATA. Otherwise the data is copied and *pcb set.
    if (!pv) {
        *pcb = (DWORD)size;
        return true;
    }
    if (*pcb < size) {
        *pcb = (DWORD)size;
        SetLastError(ERROR_MORE_DATA);
        return false;
    }
    if (size)
        memcpy(pv, data, size);
    *pcb = (DWORD)size;
    return true;
}

}  // namespace

namespace {

void SetSm2Id(CertObj* c) {
    // Compares the first 19 characters of the signature algorithm OID, so pszObjId must already be
    // set by ParseInfo. On success X509_set0_distinguishing_id takes ownership of id; on failure
    // id is freed here. Deferred objects (null x509) are handled later by X509Of.
    if (c->x509 && strncmp(c->info.SignatureAlgorithm.pszObjId, "1.2.156.10197.1.501", 19) == 0) {
        ASN1_OCTET_STRING* id = ASN1_OCTET_STRING_new();
        if (id && ASN1_OCTET_STRING_set(id, reinterpret_cast<const unsigned char*>(kSm2Id), 16))
            X509_set0_distinguishing_id(c->x509, id);
        else
            ASN1_OCTET_STRING_free(id);
    }
}

// NotBefore and NotAfter read from the validity SEQUENCE itself.
bool ParseValidity(CertObj* c) {
    // Needed on the deferred path, where no X509 exists yet.
    const BYTE* p = c->der.data() + c->validityOffset;
    const BYTE* end = p + c->validitySize;
    Tlv seq;
    if (!ReadTlv(p, end, &seq) || seq.tag != 0x30)
        return false;
    p = seq.value;
    end = seq.value + seq.length;
    FILETIME* out[2] = {&c->info.NotBefore, &c->info.NotAfter};
    bool ok = true;
    for (FILETIME* ft : out) {
        // Each successful decode advances p past the time it read. Both times must use up the
        // sequence exactly for p == end to hold.
        ASN1_TIME* t = d2i_ASN1_TIME(nullptr, &p, (long)(end - p));
        *ft = FileTimeOf(t, &ok);
        ASN1_TIME_free(t);
    }
    return ok && p == end;
}

}  // namespace

// The outer TLV must be a SEQUENCE that covers size exactly, so trailing bytes are rejected. With
// deferParse the file's own parser supplies the times and OpenSSL parsing waits for X509Of.
// Otherwise OpenSSL parses at once and its notBefore and notAfter are used. Any failure reports
// CRYPT_E_ASN1_CORRUPT and frees the object through Release.
CertObj* NewCert(const BYTE* der, size_t size, HRESULT* err, bool deferParse) {
    OpensslErrorScope errors;
    const BYTE* p = der;
    Tlv whole;
    if (!der || size == 0) {
        *err = CRYPT_E_ASN1_EOD;
        return nullptr;
    }
    if (!ReadTlv(p, der + size, &whole, err))
        return nullptr;
    // A wrong tag gives BADTAG. A length that differs from size, too short or with trailing bytes,
    // gives CORRUPT.
    if (whole.tag != 0x30 || whole.total != size) {
        *err = whole.tag != 0x30 ? CRYPT_E_ASN1_BADTAG : CRYPT_E_ASN1_CORRUPT;
        return nullptr;
    }
    auto* c = new CertObj;
    // The object's own copy; every pointer in info and ctx refers into it.
    c->der.assign(der, der + size);
    bool ok;
    if (deferParse) {
        c->x509Deferred = true;
        ok = ParseInfo(c) && ParseValidity(c);
    } else {
        const BYTE* q = c->der.data();
        c->x509 = d2i_X509(nullptr, &q, (long)c->der.size());
        ok = c->x509 && ParseInfo(c);
        if (ok) {
            bool timesOk = true;
            c->info.NotBefore = FileTimeOf(X509_get0_notBefore(c->x509), &timesOk);
            c->info.NotAfter = FileTimeOf(X509_get0_notAfter(c->x509), &timesOk);
            ok = timesOk;
        }
    }
    if (!ok) {
        *err = CRYPT_E_ASN1_CORRUPT;
        Release(c);
        return nullptr;
    }
    SetSm2Id(c);
    // Callers receive &c->ctx, so these fields must point at the object's own der and info.
    c->ctx.dwCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    c->ctx.pbCertEncoded = c->der.data();
    c->ctx.cbCertEncoded = (DWORD)c->der.size();
    c->ctx.pCertInfo = &c->info;
    return c;
}

namespace {

// The system bundle's certificates as OpenSSL parsed them, by their bytes,
// under Lock(): every opening of the ROOT store makes new members of the
// same roots, and a chain built through one would parse each root again.
// Parsed once per process, and again only when the bundle has changed.
std::map<std::vector<BYTE>, X509*>& SharedBundleCertificates() {
    // Allocated on the heap and never deleted, so it stays usable during static destruction. It is
    // only accessed while Lock() is held.
    static auto* shared = new std::map<std::vector<BYTE>, X509*>;
    return *shared;
}

}  // namespace

// Drops only the cache's own reference to each X509. CertObjs holding their own references keep
// theirs, and the next X509Of for a bundle certificate parses again.
void ForgetSharedBundleCertificates() {
    std::lock_guard<std::recursive_mutex> g(Lock());
    for (auto& [der, x] : SharedBundleCertificates())
        X509_free(x);
    SharedBundleCertificates().clear();
}

// Parses at most once per object. The deferred flag is cleared first, so a failed parse is not
// retried and later calls return null. A bundle certificate reuses a cached X509 with an extra
// reference. On a miss it is parsed, given the SM2 ID, and then cached.
X509* X509Of(CertObj* c) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (c->x509Deferred) {
        c->x509Deferred = false;
        const bool bundle = c->origin == Origin::Bundle;
        auto& shared = SharedBundleCertificates();
        auto it = bundle ? shared.find(c->der) : shared.end();
        // If X509_up_ref fails, the code falls through and parses a fresh copy.
        if (it != shared.end() && X509_up_ref(it->second)) {
            c->x509 = it->second;
            return c->x509;
        }
        const BYTE* q = c->der.data();
        OpensslErrorScope errors;
        c->x509 = d2i_X509(nullptr, &q, (long)c->der.size());
        // SetSm2Id runs before caching, so cached entries already carry the ID.
        SetSm2Id(c);
        // The cache's reference is taken before the insert, while the object keeps its own for
        // Release. If emplace throws, that extra reference is given back.
        if (bundle && c->x509 && X509_up_ref(c->x509)) {
            try {
                shared.emplace(c->der, c->x509);
            } catch (const std::bad_alloc&) {
                X509_free(c->x509);
            }
        }
    }
    return c->x509;
}

void AddRef(CertObj* c) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    c->refs++;
}

void StoreRelease(Store* s);

// The store pointer is read before the object is deleted. StoreRelease runs while Lock() is still
// held, which the recursive mutex allows.
void Release(CertObj* c) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (--c->refs > 0)
        return;
    Store* s = c->store;
    X509_free(c->x509);
    delete[] c->info.SerialNumber.pbData;
    delete c;
    if (s)
        StoreRelease(s);
}

std::vector<BYTE> Sha1(const CertObj* c) {
    return Digest(EVP_sha1(), c);
}
std::vector<BYTE> Md5(const CertObj* c) {
    return Digest(EVP_md5(), c);
}

std::wstring HexUpper(const std::vector<BYTE>& bytes) {
    // Two uppercase digits per byte with no separators. For example, {0x0A, 0xFF} gives "0AFF".
    static const wchar_t digits[] = L"0123456789ABCDEF";
    std::wstring s;
    for (BYTE b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// First makes sure the SHA-1 property exists, caching it in props. It then writes each property as
// id, the word 1, length and data, in ascending id order from the map, and writes the certificate
// itself last under CERT_CERT_PROP_ID. A 20-byte hash record takes 12 + 20 bytes.
std::vector<BYTE> SerializeCert(CertObj* c) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (!c->props.count(CERT_SHA1_HASH_PROP_ID))
        c->props[CERT_SHA1_HASH_PROP_ID] = Sha1(c);
    std::vector<BYTE> out;
    auto record = [&](DWORD id, const std::vector<BYTE>& data) {
        AppendU32(out, id);
        AppendU32(out, 1);
        AppendU32(out, (DWORD)data.size());
        out.insert(out.end(), data.begin(), data.end());
    };
    for (const auto& [id, data] : c->props)
        record(id, data);
    record(CERT_CERT_PROP_ID, c->der);
    return out;
}

// Reads 12-byte headers. The id and length use only their low 24 bits, and the middle word is
// ignored. Records with id 0 are skipped, repeated ids overwrite earlier ones, and the last
// certificate record wins. Success requires a certificate record and no leftover bytes: a tail of
// 1 to 11 bytes leaves at != n. props may be partly filled when false is returned.
bool ParseSerialized(const BYTE* p, size_t n, std::vector<BYTE>* der, std::map<DWORD, std::vector<BYTE>>* props) {
    bool haveCert = false;
    size_t at = 0;
    while (n - at >= 12) {
        DWORD id = GetU32(p + at) & 0xFFFFFF;
        DWORD len = GetU32(p + at + 8) & 0xFFFFFF;
        at += 12;
        if (len > n - at)
            return false;
        std::vector<BYTE> data(p + at, p + at + len);
        at += len;
        if (id == CERT_CERT_PROP_ID) {
            *der = std::move(data);
            haveCert = true;
        } else if (id != 0) {
            (*props)[id] = std::move(data);
        }
    }
    return haveCert && at == n;
}

}  // namespace cryptimpl

using namespace cryptimpl;

PCCERT_CONTEXT CertCreateCertificateContext(DWORD dwCertEncodingType, const BYTE* pbCertEncoded, DWORD cbCertEncoded) {
    // Only encoding types that include X509_ASN_ENCODING are accepted. NewCert's HRESULT becomes
    // the last error.
    if (!(dwCertEncodingType & X509_ASN_ENCODING)) {
        SetLastError((DWORD)E_INVALIDARG);
        return nullptr;
    }
    HRESULT err = S_OK;
    CertObj* c = NewCert(pbCertEncoded, cbCertEncoded, &err);
    if (!c) {
        SetLastError((DWORD)err);
        return nullptr;
    }
    return &c->ctx;
}

PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext) {
    // Returns the same pointer after adding a reference. Null passes through unchanged.
    if (pCertContext)
        AddRef(Obj(pCertContext));
    return pCertContext;
}

BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext) {
    // Null is ignored, and the result is always TRUE.
    if (pCertContext)
        Release(Obj(pCertContext));
    return TRUE;
}

// The value is copied under Lock(), so delivering it to the caller happens without the lock. SHA-1
// and MD5 are computed on first request and cached as properties. Any other missing id gives
// CRYPT_E_NOT_FOUND.
BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId, void* pvData, DWORD* pcbData) {
    if (!pCertContext || !pcbData) {
        SetLastError((DWORD)E_INVALIDARG);
        return FALSE;
    }
    CertObj* c = Obj(pCertContext);
    std::vector<BYTE> value;
    {
        std::lock_guard<std::recursive_mutex> g(Lock());
        auto it = c->props.find(dwPropId);
        if (it != c->props.end())
            value = it->second;
        else if (dwPropId == CERT_SHA1_HASH_PROP_ID)
            value = c->props[dwPropId] = Sha1(c);
        else if (dwPropId == CERT_MD5_HASH_PROP_ID)
            value = c->props[dwPropId] = Md5(c);
        else {
            SetLastError((DWORD)CRYPT_E_NOT_FOUND);
            return FALSE;
        }
    }
    if (dwPropId == CERT_KEY_PROV_INFO_PROP_ID) {
        // A size-only call first. A result of 0 means the stored form is malformed, which is
        // reported as not found.
        size_t size = ExpandKeyProvInfo(value, nullptr, 0);
        if (size == 0) {
            SetLastError((DWORD)CRYPT_E_NOT_FOUND);
            return FALSE;
        }
        // Null pvData falls through to only report the size.
        if (pvData && *pcbData < size) {
            *pcbData = (DWORD)size;
            SetLastError(ERROR_MORE_DATA);
            return FALSE;
        }
        if (pvData)
            ExpandKeyProvInfo(value, static_cast<BYTE*>(pvData), size);
        *pcbData = (DWORD)size;
        return TRUE;
    }
    if (dwPropId == CERT_FRIENDLY_NAME_PROP_ID) {
        // The stored UTF-16LE text is cut at the first NUL and returned with one terminator, sized
        // (characters + 1) * sizeof(WCHAR). For example, "ab" gives 6 bytes.
        std::wstring text = utf16::FromLEBytes(value.data(), value.size());
        size_t nul = text.find(L'\0');
        if (nul != std::wstring::npos)
            text.resize(nul);
        return Deliver(reinterpret_cast<const BYTE*>(text.c_str()), (text.size() + 1) * sizeof(WCHAR), pvData, pcbData);
    }
    return Deliver(value.data(), value.size(), pvData, pcbData);
}

BOOL CertSetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId, DWORD dwFlags, const void* pvData) {
    // Id 0, the certificate's own id and ids above 0xFFFF are refused. Null pvData deletes the
    // property. Key-provider info is stored in its self-relative form, and every other id takes a
    // CRYPT_DATA_BLOB.
    if (!pCertContext || dwPropId == 0 || dwPropId == CERT_CERT_PROP_ID || dwPropId > 0xFFFF) {
        SetLastError((DWORD)E_INVALIDARG);
        return FALSE;
    }
    CertObj* c = Obj(pCertContext);
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (!pvData) {
        c->props.erase(dwPropId);
    } else if (dwPropId == CERT_KEY_PROV_INFO_PROP_ID) {
        c->props[dwPropId] = SerializeKeyProvInfo(static_cast<const CRYPT_KEY_PROV_INFO*>(pvData));
    } else {
        auto* blob = static_cast<const CRYPT_DATA_BLOB*>(pvData);
        if (blob->cbData && !blob->pbData) {
            SetLastError((DWORD)E_INVALIDARG);
            return FALSE;
        }
        if (dwPropId == CERT_FRIENDLY_NAME_PROP_ID) {
            std::vector<BYTE> v;
            // cbData / sizeof(WCHAR) drops an odd trailing byte. The text is then cut at the first
            // NUL and stored again with one terminator.
            std::wstring text(reinterpret_cast<const WCHAR*>(blob->pbData), blob->cbData / sizeof(WCHAR));
            size_t nul = text.find(L'\0');
            if (nul != std::wstring::npos)
                text.resize(nul);
            AppendUtf16(v, text.c_str());
            c->props[dwPropId] = std::move(v);
        } else {
            c->props[dwPropId].assign(blob->pbData, blob->pbData + blob->cbData);
        }
    }
    // Runs after every accepted change, including the deletion of a property that was not there.
    PersistProperties(c);
    return TRUE;
}
