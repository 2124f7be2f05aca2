// Certificate stores: in-memory stores, PKCS#7 bundles and the system stores
// kept in the registry (see crypt/wincrypt.h for the layout and the views).
#include "internal.h"

#include "win/crt.h"
#include "win/kernel.h"
#include "win/registry.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace cryptimpl {

// StoreOf accepts a handle only while this matches. StoreRelease zeroes it before deleting, so a
// handle to freed memory is likely to be refused rather than used.
constexpr uint32_t kStoreMagic = 0x53544F52;

enum class StoreKind { Memory, System };

struct Store {
    uint32_t magic = kStoreMagic;
    StoreKind kind = StoreKind::Memory;
    // Set from CERT_STORE_READONLY_FLAG. Adds are refused and Writable reports every member as
    // unchangeable.
    bool readOnly = false;
    // System stores: the hive of the opened location and the store's name.
    HKEY hive = nullptr;
    std::wstring name;
    // Open handles, and handles plus the certificate objects that name this
    // store; the store's memory goes when the second count reaches 0.
    int openCount = 1;
    int refs = 1;
    // Set when the last handle closes. StoreOf then refuses the handle, even though the memory may
    // remain while members are still held.
    bool closed = false;
    std::vector<CertObj*> certs;  // in enumeration order, each one reference
    // Each Append takes the next number. Enumeration resumes after the previous context's number,
    // so removing the current member does not skip or repeat the others.
    uint64_t nextSeq = 1;
    uint64_t nextOrder = 1;  // the next "Order" value written to the registry
};

// Drops one reference under the lock. The last one clears the magic and frees the store.
void StoreRelease(Store* s) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (--s->refs == 0) {
        s->magic = 0;
        delete s;
    }
}

namespace {

const wchar_t kStoresKey[] = L"Software\\Microsoft\\SystemCertificates\\";
// PEM bundle of system roots, merged into ROOT unless VPDF_SYSTEM_ROOTS is "0".
const char kBundle[] = "/etc/ssl/certs/ca-certificates.crt";

Store* StoreOf(HCERTSTORE h) {
    auto* s = static_cast<Store*>(h);
    return s && s->magic == kStoreMagic && !s->closed ? s : nullptr;
}

// For "MY" this gives "Software\Microsoft\SystemCertificates\MY\Certificates".
std::wstring CertificatesKey(const std::wstring& name) {
    return kStoresKey + name + L"\\Certificates";
}

// Exact-length, case-insensitive comparison done through win_towupper.
bool SameName(const std::wstring& a, const wchar_t* b) {
    size_t n = wcslen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; i++)
        if (win_towupper(a[i]) != win_towupper(b[i]))
            return false;
    return true;
}

// Names that count as existing for read-only and CERT_STORE_OPEN_EXISTING_FLAG opens even when
// their registry key is absent.
bool Predefined(const std::wstring& name) {
    static const wchar_t* const names[] = {
        L"MY",      L"ROOT", L"CA", L"TRUST", L"Disallowed", L"AddressBook", L"TrustedPeople", L"TrustedPublisher",
        L"AuthRoot"};
    for (const wchar_t* n : names)
        if (SameName(name, n))
            return true;
    return false;
}

// Only the exact value "0" turns the bundle off; an unset variable or any other value keeps it.
bool SystemRootsWanted() {
    const char* v = getenv("VPDF_SYSTEM_ROOTS");
    return !(v && strcmp(v, "0") == 0);
}

// Places a new member at the end of the store's order (the caller's
// reference becomes the store's).
void Append(Store* s, CertObj* c, Origin origin) {
    c->store = s;
    c->ctx.hCertStore = s;
    // Each member holds a store reference, so the Store outlives CertCloseStore while any member
    // context is still held.
    s->refs++;
    c->origin = origin;
    c->inStore = true;
    c->seq = s->nextSeq++;
    s->certs.push_back(c);
}

// A certificate that is not in the list is left alone. Otherwise the store's reference to it is
// dropped.
void Remove(Store* s, CertObj* c) {
    auto it = std::find(s->certs.begin(), s->certs.end(), c);
    if (it == s->certs.end())
        return;
    s->certs.erase(it);
    c->inStore = false;
    Release(c);
}

// The registry value "Order" plus the enumeration index, which breaks ties so the sort stays
// stable.
struct Loaded {
    CertObj* cert;
    uint64_t order;
    size_t index;
};

// The certificates of one physical registry store, in their order.
void LoadRegistry(Store* s, HKEY hive, const std::wstring& name, Origin origin) {
    HKEY key;
    if (RegOpenKeyExW(hive, CertificatesKey(name).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    std::vector<Loaded> found;
    for (DWORD i = 0;; i++) {
        WCHAR sub[256];
        DWORD cch = 256;
        LSTATUS st = RegEnumKeyExW(key, i, sub, &cch, nullptr, nullptr, nullptr, nullptr);
        // A subkey name longer than the 256-character buffer is skipped, and enumeration goes on
        // with the next index.
        if (st == ERROR_MORE_DATA)
            continue;
        if (st != ERROR_SUCCESS)
            break;
        HKEY ck;
        if (RegOpenKeyExW(key, sub, 0, KEY_READ, &ck) != ERROR_SUCCESS)
            continue;
        DWORD type = 0, size = 0;
        std::vector<BYTE> blob;
        // Queries the size first, then reads, and trims to the size actually returned. A failed
        // read empties the blob, and the key is skipped below.
        if (RegQueryValueExW(ck, L"Blob", nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_BINARY) {
            blob.resize(size);
            if (RegQueryValueExW(ck, L"Blob", nullptr, &type, blob.data(), &size) != ERROR_SUCCESS)
                blob.clear();
            blob.resize(size);
        }
        // An entry without a valid REG_QWORD Order sorts after every ordered one.
        uint64_t order = std::numeric_limits<uint64_t>::max();
        ULONGLONG q = 0;
        DWORD qsize = sizeof(q);
        if (RegQueryValueExW(ck, L"Order", nullptr, &type, reinterpret_cast<BYTE*>(&q), &qsize) == ERROR_SUCCESS &&
            type == REG_QWORD && qsize == sizeof(q)) {
            order = q;
            // Only Order values from the store's own hive raise nextOrder. A user ROOT store
            // ignores the machine entries it merges, while own Orders 3 and 7 give nextOrder 8.
            bool own = (origin == Origin::Machine) == (s->hive == HKEY_LOCAL_MACHINE);
            if (own && q >= s->nextOrder)
                s->nextOrder = q + 1;
        }
        RegCloseKey(ck);
        std::vector<BYTE> der;
        std::map<DWORD, std::vector<BYTE>> props;
        // Keys whose Blob is missing or malformed are not certificates.
        if (blob.empty() || !ParseSerialized(blob.data(), blob.size(), &der, &props))
            continue;
        HRESULT err;
        CertObj* c = NewCert(der.data(), der.size(), &err);
        if (!c)
            continue;
        c->props = std::move(props);
        // Keeps the subkey name so later rewrites and deletions hit the same key even if its name
        // is not the SHA-1.
        c->regKey = sub;
        found.push_back({c, order, found.size()});
    }
    RegCloseKey(key);
    std::sort(found.begin(), found.end(), [](const Loaded& a, const Loaded& b) {
        return a.order != b.order ? a.order < b.order : a.index < b.index;
    });
    for (const Loaded& l : found)
        Append(s, l.cert, origin);
}

// The bundle's certificates are parsed by OpenSSL only when one is used.
// The bundle is read in one go and its certificate blocks decoded in place:
// reading it through PEM_read_bio cost a line read and several allocations
// per line (some 3,000 lines of system roots) on every start. Blocks of
// other kinds, with PEM headers or that do not decode are skipped.
std::vector<std::vector<unsigned char>> DecodeBundle(FILE* f) {
    // Reads the whole file into one string before scanning for blocks.
    std::vector<std::vector<unsigned char>> found;
    std::string text;
    char chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof(chunk), f)) > 0)
        text.append(chunk, got);

    const std::string begin = "-----BEGIN ";
    std::string b64;
    std::vector<unsigned char> der;
    size_t pos = 0;
    for (;;) {
        size_t at = text.find(begin, pos);
        if (at == std::string::npos)
            break;
        size_t labelStart = at + begin.size();
        size_t labelEnd = text.find("-----", labelStart);
        if (labelEnd == std::string::npos)
            break;
        std::string label = text.substr(labelStart, labelEnd - labelStart);
        // The END line must repeat the BEGIN label exactly. A block without its END line stops the
        // scan, so blocks after it are not read.
        std::string endMarker = "-----END " + label + "-----";
        size_t bodyStart = labelEnd + 5;
        size_t bodyEnd = text.find(endMarker, bodyStart);
        if (bodyEnd == std::string::npos)
            break;
        // Moves past the END marker even for blocks skipped below, so the next search starts after
        // this block.
        pos = bodyEnd + endMarker.size();
        // Keeps only "CERTIFICATE" and "X509 CERTIFICATE" blocks.
        if (label != PEM_STRING_X509 && label != PEM_STRING_X509_OLD)
            continue;
        b64.clear();
        bool plain = true;
        // Whitespace is dropped. A colon marks a PEM header line, which rejects the block.
        for (size_t i = bodyStart; i < bodyEnd && plain; i++) {
            char c = text[i];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
                continue;
            plain = c != ':';
            b64 += c;
        }
        // EVP_DecodeBlock needs whole groups of four characters, each giving three bytes.
        if (!plain || b64.empty() || b64.size() % 4 != 0)
            continue;
        der.resize(b64.size() / 4 * 3);
        int n = EVP_DecodeBlock(der.data(), (const unsigned char*)b64.data(), (int)b64.size());
        if (n <= 0)
            continue;
        // EVP_DecodeBlock counts the padding as zero bytes.
        n -= (b64[b64.size() - 1] == '=') + (b64[b64.size() - 2] == '=');
        // Example: "QQ==" decodes to 3 bytes, and dropping 2 padding bytes leaves 1.
        if (n > 0)
            found.emplace_back(der.begin(), der.begin() + n);
    }
    return found;
}

// The bundle as last decoded, known by its file's identity: every opening
// of the ROOT store (each chain built, each dialog) read and decoded it
// again. A bundle replaced or rewritten since is decoded anew, and with it
// the certificates parsed from the old one are let go (see X509Of).
struct DecodedBundle {
    bool valid = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime = {};
    std::vector<std::vector<unsigned char>> ders;
};

void LoadBundle(Store* s) {
    static DecodedBundle decoded;  // under Lock()
    FILE* f = fopen(kBundle, "rb");
    if (!f)
        return;
    struct stat st;
    const bool known = fstat(fileno(f), &st) == 0;
    // Decodes again when fstat fails, when nothing is cached yet, or when the device, inode, size
    // or modification time differ from the cached ones.
    if (!known || !decoded.valid || decoded.dev != st.st_dev || decoded.ino != st.st_ino ||
        decoded.size != st.st_size || decoded.mtime.tv_sec != st.st_mtim.tv_sec ||
        decoded.mtime.tv_nsec != st.st_mtim.tv_nsec) {
        decoded.ders = DecodeBundle(f);
        // Left invalid when fstat failed, so such a file is decoded on every opening.
        decoded.valid = known;
        if (known) {
            decoded.dev = st.st_dev;
            decoded.ino = st.st_ino;
            decoded.size = st.st_size;
            decoded.mtime = st.st_mtim;
        }
        ForgetSharedBundleCertificates();
    }
    fclose(f);
    // Each opening still creates fresh certificate objects from the cached DER; entries NewCert
    // refuses are skipped.
    for (const std::vector<unsigned char>& der : decoded.ders) {
        HRESULT err;
        if (CertObj* c = NewCert(der.data(), der.size(), &err, true))
            Append(s, c, Origin::Bundle);
    }
}

bool LoadPkcs7(Store* s, const CRYPT_DATA_BLOB* blob) {
    // A missing or empty blob fails with CRYPT_E_ASN1_EOD.
    if (!blob || !blob->pbData || blob->cbData == 0) {
        SetLastError((DWORD)CRYPT_E_ASN1_EOD);
        return false;
    }
    OpensslErrorScope errors;
    const unsigned char* p = blob->pbData;
    PKCS7* p7 = d2i_PKCS7(nullptr, &p, (long)blob->cbData);
    if (!p7 || !PKCS7_type_is_signed(p7) || !p7->d.sign) {
        PKCS7_free(p7);
        // Undecodable input gives CRYPT_E_ASN1_BADTAG, and a decodable message that is not signed
        // data gives CRYPT_E_UNEXPECTED_MSG_TYPE.
        SetLastError((DWORD)(p7 ? CRYPT_E_UNEXPECTED_MSG_TYPE : CRYPT_E_ASN1_BADTAG));
        return false;
    }
    // Each certificate is re-encoded and added with Memory origin. A signed message without
    // certificates still succeeds with an empty store.
    STACK_OF(X509)* certs = p7->d.sign->cert;
    for (int i = 0; i < sk_X509_num(certs); i++) {
        unsigned char* der = nullptr;
        int n = i2d_X509(sk_X509_value(certs, i), &der);
        if (n <= 0)
            continue;
        HRESULT err;
        CertObj* c = NewCert(der, (size_t)n, &err);
        OPENSSL_free(der);
        if (c)
            Append(s, c, Origin::Memory);
    }
    PKCS7_free(p7);
    return true;
}

// The origin that additions go to, and whether a member can be changed.
Origin OwnOrigin(const Store* s) {
    // Memory stores own Memory members. A system store owns the origin of its hive, so a user ROOT
    // store cannot change its merged machine or bundle members.
    if (s->kind == StoreKind::Memory)
        return Origin::Memory;
    return s->hive == HKEY_LOCAL_MACHINE ? Origin::Machine : Origin::User;
}

HKEY HiveOf(Origin o) {
    // Memory maps to HKEY_CURRENT_USER here, but callers pass only members of system stores.
    return o == Origin::Machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

// Writes the member's key ("Blob", and "Order" when first added).
LSTATUS WriteEntry(Store* s, CertObj* c, bool isNew) {
    std::vector<BYTE> blob = SerializeCert(c);
    // A member without a subkey name gets the uppercase hex of its SHA-1 as the name.
    if (c->regKey.empty())
        c->regKey = HexUpper(Sha1(c));
    HKEY key;
    LSTATUS st = RegCreateKeyExW(HiveOf(c->origin), (CertificatesKey(s->name) + L"\\" + c->regKey).c_str(), 0, nullptr,
                                 0, KEY_READ | KEY_WRITE, nullptr, &key, nullptr);
    if (st != ERROR_SUCCESS)
        return st;
    st = RegSetValueExW(key, L"Blob", 0, REG_BINARY, blob.data(), (DWORD)blob.size());
    if (st == ERROR_SUCCESS && isNew) {
        // nextOrder is consumed only for a new entry whose Blob was written, so new members sort
        // after every own entry loaded earlier.
        ULONGLONG order = s->nextOrder++;
        st = RegSetValueExW(key, L"Order", 0, REG_QWORD, reinterpret_cast<const BYTE*>(&order), sizeof(order));
    }
    RegCloseKey(key);
    return st;
}

bool Writable(const Store* s, const CertObj* c) {
    return !s->readOnly && c->origin == OwnOrigin(s);
}

// Only members of the given origin count, so a user store can hold its own copy of a certificate
// it also shows from the machine hive.
CertObj* FindEqual(Store* s, const CertObj* c, Origin origin) {
    for (CertObj* m : s->certs)
        if (m->origin == origin && m->der == c->der)
            return m;
    return nullptr;
}

}  // namespace

// Rewrites only the Blob, never Order. It does nothing for memory stores, for certificates no
// longer in a store and for members the store may not change.
void PersistProperties(CertObj* c) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    Store* s = c->store;
    if (!s || !c->inStore || s->kind != StoreKind::System || !Writable(s, c))
        return;
    WriteEntry(s, c, false);
}

}  // namespace cryptimpl

using namespace cryptimpl;

HCERTSTORE CertOpenStore(LPCSTR lpszStoreProvider,
                         DWORD dwEncodingType,
                         HCRYPTPROV_LEGACY hCryptProv,
                         DWORD dwFlags,
                         const void* pvPara) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    auto* s = new Store;
    // The read-only flag applies to every provider, including memory and PKCS#7 stores.
    s->readOnly = (dwFlags & CERT_STORE_READONLY_FLAG) != 0;
    // Providers are compared by pointer value, as the CERT_STORE_PROV_* constants are small
    // integers cast to LPCSTR; the encoding type and hCryptProv are not used.
    if (lpszStoreProvider == CERT_STORE_PROV_MEMORY) {
        return s;
    }
    if (lpszStoreProvider == CERT_STORE_PROV_PKCS7) {
        if (!LoadPkcs7(s, static_cast<const CRYPT_DATA_BLOB*>(pvPara))) {
            DWORD err = GetLastError();
            // Closed rather than deleted, because certificates already appended hold store
            // references. The error is saved around the close.
            CertCloseStore(s, 0);
            SetLastError(err);
            return nullptr;
        }
        return s;
    }
    if (lpszStoreProvider != CERT_STORE_PROV_SYSTEM_W) {
        delete s;
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    DWORD location = dwFlags & CERT_SYSTEM_STORE_LOCATION_MASK;
    const auto* name = static_cast<const wchar_t*>(pvPara);
    // A backslash is refused so the name stays a single key below kStoresKey.
    if ((location != CERT_SYSTEM_STORE_CURRENT_USER && location != CERT_SYSTEM_STORE_LOCAL_MACHINE) || !name ||
        !*name || wcschr(name, L'\\')) {
        delete s;
        SetLastError((DWORD)E_INVALIDARG);
        return nullptr;
    }
    s->kind = StoreKind::System;
    s->name = name;
    s->hive = location == CERT_SYSTEM_STORE_LOCAL_MACHINE ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    // Existence is checked only for read-only or CERT_STORE_OPEN_EXISTING_FLAG opens; other opens
    // create the key below.
    if (s->readOnly || (dwFlags & CERT_STORE_OPEN_EXISTING_FLAG)) {
        HKEY key;
        bool exists = Predefined(s->name);
        if (!exists && RegOpenKeyExW(s->hive, (kStoresKey + s->name).c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
            RegCloseKey(key);
            exists = true;
        }
        if (!exists) {
            delete s;
            SetLastError(ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
    }
    if (!s->readOnly) {
        // Refused here, as on Windows, when the location cannot be changed.
        HKEY key;
        LSTATUS st = RegCreateKeyExW(s->hive, CertificatesKey(s->name).c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE,
                                     nullptr, &key, nullptr);
        if (st != ERROR_SUCCESS) {
            delete s;
            SetLastError((DWORD)st);
            return nullptr;
        }
        RegCloseKey(key);
    }
    bool user = s->hive == HKEY_CURRENT_USER;
    bool root = SameName(s->name, L"ROOT");
    // Loads the own hive first. User ROOT and CA stores then merge machine entries after the user
    // ones, and ROOT adds the bundle last.
    LoadRegistry(s, s->hive, s->name, user ? Origin::User : Origin::Machine);
    if (user && (root || SameName(s->name, L"CA")))
        LoadRegistry(s, HKEY_LOCAL_MACHINE, s->name, Origin::Machine);
    if (root && SystemRootsWanted())
        LoadBundle(s);
    return s;
}

BOOL CertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (!hCertStore)
        return TRUE;
    Store* s = StoreOf(hCertStore);
    if (!s) {
        SetLastError((DWORD)E_INVALIDARG);
        return FALSE;
    }
    bool pending = false;
    // The last handle empties the store. A member with more than one reference is still held
    // elsewhere, which makes the close pending.
    if (--s->openCount == 0) {
        s->closed = true;
        std::vector<CertObj*> members;
        members.swap(s->certs);
        for (CertObj* c : members) {
            c->inStore = false;
            pending = pending || c->refs > 1;
            Release(c);
        }
    }
    // The handle's own reference; members still held keep the memory.
    pending = pending || (s->openCount == 0 && s->refs > 1);
    StoreRelease(s);
    // CERT_CLOSE_STORE_CHECK_FLAG changes only the result: the store is closed either way.
    if (pending && (dwFlags & CERT_CLOSE_STORE_CHECK_FLAG)) {
        SetLastError((DWORD)CRYPT_E_PENDING_CLOSE);
        return FALSE;
    }
    return TRUE;
}

PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pPrevCertContext) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    Store* s = StoreOf(hCertStore);
    if (!s) {
        SetLastError((DWORD)E_INVALIDARG);
        return nullptr;
    }
    uint64_t after = 0;
    // The previous context is always released. One from another store restarts the enumeration at
    // the beginning.
    if (pPrevCertContext) {
        CertObj* prev = Obj(pPrevCertContext);
        if (prev->store == s)
            after = prev->seq;
        Release(prev);
    }
    // Returns the first member with a higher number, so with numbers 1, 2 and 5, a deleted
    // previous member numbered 2 still leads to 5.
    for (CertObj* c : s->certs) {
        if (c->seq > after) {
            c->refs++;
            return &c->ctx;
        }
    }
    SetLastError((DWORD)CRYPT_E_NOT_FOUND);
    return nullptr;
}

BOOL CertAddCertificateContextToStore(HCERTSTORE hCertStore,
                                      PCCERT_CONTEXT pCertContext,
                                      DWORD dwAddDisposition,
                                      PCCERT_CONTEXT* ppStoreContext) {
    if (ppStoreContext)
        *ppStoreContext = nullptr;
    std::lock_guard<std::recursive_mutex> g(Lock());
    Store* s = StoreOf(hCertStore);
    // The disposition must lie between CERT_STORE_ADD_NEW and
    // CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES.
    if (!s || !pCertContext || dwAddDisposition < CERT_STORE_ADD_NEW ||
        dwAddDisposition > CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES) {
        SetLastError((DWORD)E_INVALIDARG);
        return FALSE;
    }
    if (s->readOnly) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    CertObj* src = Obj(pCertContext);
    Origin own = OwnOrigin(s);
    // Only members the store owns count as existing; a certificate seen only through a merged hive
    // is added as a new own member.
    CertObj* existing = FindEqual(s, src, own);
    if (existing && dwAddDisposition == CERT_STORE_ADD_NEW) {
        SetLastError((DWORD)CRYPT_E_EXISTS);
        return FALSE;
    }
    // Adds only the properties the existing member lacks, and writes the member back to the
    // registry if any were added.
    if (existing && dwAddDisposition == CERT_STORE_ADD_USE_EXISTING) {
        bool changed = false;
        if (existing != src) {
            for (const auto& [id, data] : src->props)
                changed = existing->props.emplace(id, data).second || changed;
        }
        if (changed)
            PersistProperties(existing);
        if (ppStoreContext) {
            existing->refs++;
            *ppStoreContext = &existing->ctx;
        }
        return TRUE;
    }
    HRESULT err = S_OK;
    // The stored copy is a new object built from the DER, so the caller's context is not made a
    // member.
    CertObj* copy = NewCert(src->der.data(), src->der.size(), &err);
    if (!copy) {
        SetLastError((DWORD)err);
        return FALSE;
    }
    copy->props = src->props;
    // A registry store has one key per certificate, so ALWAYS replaces there.
    bool replace = existing && (dwAddDisposition != CERT_STORE_ADD_ALWAYS || s->kind == StoreKind::System);
    // The old member's properties fill only the ids the new copy lacks.
    if (existing && dwAddDisposition == CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES)
        for (const auto& [id, data] : existing->props)
            copy->props.emplace(id, data);
    if (s->kind == StoreKind::System) {
        copy->origin = own;
        // Reusing the old subkey overwrites it in place. No new Order value is written when
        // replacing.
        if (existing)
            copy->regKey = existing->regKey;
        LSTATUS st = WriteEntry(s, copy, !existing);
        // On a registry failure the copy is released and the store is left as it was.
        if (st != ERROR_SUCCESS) {
            Release(copy);
            SetLastError((DWORD)st);
            return FALSE;
        }
    }
    if (replace) {
        // The new member takes the old one's place in the order.
        auto it = std::find(s->certs.begin(), s->certs.end(), existing);
        // Append does the membership bookkeeping. The copy is then moved from the end into the old
        // slot and given the old number, so enumeration order is kept.
        Append(s, copy, own);
        s->certs.pop_back();
        copy->seq = existing->seq;
        *it = copy;
        existing->inStore = false;
        Release(existing);
    } else {
        Append(s, copy, own);
    }
    if (ppStoreContext) {
        copy->refs++;
        *ppStoreContext = &copy->ctx;
    }
    return TRUE;
}

BOOL CertAddEncodedCertificateToStore(HCERTSTORE hCertStore,
                                      DWORD dwCertEncodingType,
                                      const BYTE* pbCertEncoded,
                                      DWORD cbCertEncoded,
                                      DWORD dwAddDisposition,
                                      PCCERT_CONTEXT* ppCertContext) {
    if (ppCertContext)
        *ppCertContext = nullptr;
    PCCERT_CONTEXT c = CertCreateCertificateContext(dwCertEncodingType, pbCertEncoded, cbCertEncoded);
    if (!c)
        return FALSE;
    BOOL ok = CertAddCertificateContextToStore(hCertStore, c, dwAddDisposition, ppCertContext);
    DWORD err = GetLastError();
    // The temporary context is freed with the add's error saved around the free.
    CertFreeCertificateContext(c);
    SetLastError(err);
    return ok;
}

BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT pCertContext) {
    if (!pCertContext) {
        SetLastError((DWORD)E_INVALIDARG);
        return FALSE;
    }
    std::lock_guard<std::recursive_mutex> g(Lock());
    // Every path releases the caller's reference, whether the delete succeeds or fails.
    CertObj* c = Obj(pCertContext);
    Store* s = c->store;
    // A certificate that is no longer a member counts as deleted.
    if (!s || !c->inStore) {
        // Not (or no longer) a member of a store: nothing to delete.
        Release(c);
        return TRUE;
    }
    if (!Writable(s, c)) {
        Release(c);
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (s->kind == StoreKind::System) {
        HKEY key;
        LSTATUS st = RegOpenKeyExW(HiveOf(c->origin), CertificatesKey(s->name).c_str(), 0, KEY_ALL_ACCESS, &key);
        if (st == ERROR_SUCCESS) {
            st = RegDeleteKeyW(key, c->regKey.c_str());
            RegCloseKey(key);
        }
        // Someone else removed the key already: the certificate is gone.
        if (st != ERROR_SUCCESS && st != ERROR_FILE_NOT_FOUND) {
            Release(c);
            SetLastError((DWORD)st);
            return FALSE;
        }
    }
    // Remove drops the store's reference, and the next line drops the caller's.
    Remove(s, c);
    Release(c);
    return TRUE;
}

PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE hCertStore,
                                          DWORD dwCertEncodingType,
                                          DWORD dwFindFlags,
                                          DWORD dwFindType,
                                          const void* pvFindPara,
                                          PCCERT_CONTEXT pPrevCertContext) {
    if (dwFindType != CERT_FIND_ANY && dwFindType != CERT_FIND_SHA1_HASH && dwFindType != CERT_FIND_SUBJECT_STR_W &&
        dwFindType != CERT_FIND_EXISTING) {
        // Unsupported types and a missing parameter free the previous context before failing, as
        // enumeration would have done.
        CertFreeCertificateContext(pPrevCertContext);
        SetLastError((DWORD)E_INVALIDARG);
        return nullptr;
    }
    if (dwFindType != CERT_FIND_ANY && !pvFindPara) {
        CertFreeCertificateContext(pPrevCertContext);
        SetLastError((DWORD)E_INVALIDARG);
        return nullptr;
    }
    PCCERT_CONTEXT c = pPrevCertContext;
    // Enumeration releases each context it passes, so non-matching ones are freed and a match is
    // returned holding a reference.
    while ((c = CertEnumCertificatesInStore(hCertStore, c)) != nullptr) {
        CertObj* o = Obj(c);
        bool match = false;
        switch (dwFindType) {
            case CERT_FIND_ANY:
                match = true;
                break;
            case CERT_FIND_SHA1_HASH: {
                auto* h = static_cast<const CRYPT_HASH_BLOB*>(pvFindPara);
                std::vector<BYTE> sha = Sha1(o);
                match = h->cbData == sha.size() && memcmp(h->pbData, sha.data(), sha.size()) == 0;
                break;
            }
            case CERT_FIND_SUBJECT_STR_W: {
                std::wstring needle = static_cast<const wchar_t*>(pvFindPara);
                const CERT_NAME_BLOB& n = o->info.Subject;
                // Matches either the keyed X.500 form or the values-only form, so both "CN=Bob"
                // and "Bob" find a subject CN=Bob.
                match = ContainsNoCase(NameToText(n.pbData, n.cbData, CERT_X500_NAME_STR), needle) ||
                        ContainsNoCase(NameToText(n.pbData, n.cbData, CERT_SIMPLE_NAME_STR), needle);
                break;
            }
            case CERT_FIND_EXISTING:
                // Compares encoded bytes only; properties and store play no part.
                match = Obj(static_cast<PCCERT_CONTEXT>(pvFindPara))->der == o->der;
                break;
        }
        if (match)
            return c;
    }
    return nullptr;
}
