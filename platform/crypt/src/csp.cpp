// Key provider contexts, keys and hashes: the calls the program makes, over
// the provider kinds (software containers and PKCS#11 tokens).
#include "crypt/pin_audit.h"
#include "csp_internal.h"
#include "internal.h"

#include "win/crt.h"
#include "win/driver.h"
#include "win/kernel.h"
#include "win/registry.h"
#include "win/utf8.h"
#include "win/winerror.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

namespace cryptaudit {

// A weak no-op by default. A strong definition elsewhere in the link replaces it and sees each
// buffer after it has been wiped.
__attribute__((weak)) void PinCleansed(const unsigned char*, size_t) {}

void CleansePin(void* buffer, size_t size) {
    if (!buffer) {
        return;
    }
    // Null buffers are ignored. OPENSSL_cleanse is used so that the wipe is not optimised away
    // before the hook runs.
    OPENSSL_cleanse(buffer, size);
    PinCleansed(static_cast<const unsigned char*>(buffer), size);
}
}  // namespace cryptaudit

namespace cryptimpl {

bool IsSm2Key(EVP_PKEY* key) {
    // Also true for an EC key whose group name reads "SM2". A failed name query counts as not SM2.
    if (EVP_PKEY_is_a(key, "SM2")) {
        return true;
    }
    if (!EVP_PKEY_is_a(key, "EC")) {
        return false;
    }
    char group[64] = "";
    size_t len = 0;
    return EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof(group), &len) == 1 &&
           strcmp(group, "SM2") == 0;
}

void WipePin(void* p, size_t n) {
    cryptaudit::CleansePin(p, n);
}

void Secret::Set(const char* text, size_t n) {
    // Wipes any earlier secret first. It then keeps a terminated copy in n + 1 bytes, so n = 0
    // still allocates one byte.
    Clear();
    buf_ = new char[n + 1];
    memcpy(buf_, text, n);
    buf_[n] = 0;
    n_ = n;
}

void Secret::Clear() {
    if (buf_) {
        // Wipes n_ + 1 bytes, terminator included.
        WipePin(buf_, n_ + 1);
        delete[] buf_;
    }
    buf_ = nullptr;
    n_ = 0;
}

BOOL FailWith(HRESULT hr) {
    // Lets callers write return FailWith(hr) to set the last error and return FALSE in one step.
    SetLastError((DWORD)hr);
    return FALSE;
}

std::string WideToUtf8(const std::wstring& w) {
    std::string out;
    char buf[4];
    // Each wchar_t is encoded as one code point of at most 4 bytes.
    for (wchar_t c : w) {
        size_t n = utf8::Encode((uint32_t)c, buf);
        out.append(buf, n);
    }
    return out;
}

std::wstring Utf8ToWide(const std::string& s) {
    std::wstring out;
    size_t i = 0;
    while (i < s.size()) {
        uint32_t cp = 0;
        size_t n = utf8::Decode(reinterpret_cast<const uint8_t*>(s.data()) + i, s.size() - i, &cp);
        // Stops at the first sequence Decode rejects and returns what was decoded before it.
        if (n == 0) {
            break;
        }
        out.push_back((wchar_t)cp);
        i += n;
    }
    return out;
}

// Any ALG_ID not listed gives null, which CryptCreateHash reports as NTE_BAD_ALGID.
const EVP_MD* DigestOf(ALG_ID alg) {
    switch (alg) {
        case CALG_MD5:
            return EVP_md5();
        case CALG_SHA1:
            return EVP_sha1();
        case CALG_SHA_256:
            return EVP_sha256();
        case CALG_SHA_384:
            return EVP_sha384();
        case CALG_SHA_512:
            return EVP_sha512();
        case CALG_SM3:
            return EVP_sm3();
        default:
            return nullptr;
    }
}

namespace {

const wchar_t kProvidersKey[] = L"SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider";

std::wstring QueryString(HKEY key, const wchar_t* name) {
    DWORD type = 0;
    DWORD size = 0;
    // Only REG_SZ is read, with a size query first.
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ || size == 0) {
        return {};
    }
    // One extra zeroed WCHAR keeps the result terminated even when the stored value has no
    // terminator.
    std::vector<WCHAR> buf(size / sizeof(WCHAR) + 1, 0);
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size) != ERROR_SUCCESS) {
        return {};
    }
    return std::wstring(buf.data());
}

}  // namespace

namespace {

// The providers registered under one hive, in key order.
void ReadProviders(HKEY hive, std::vector<ProviderInfo>* out) {
    // Subkeys that fail to enumerate or open are skipped, including names that do not fit in 512
    // characters. Type is optional and must be REG_DWORD. "Image Path" selects the backend kind,
    // and the PKCS#11 settings are read only for that kind.
    HKEY root = nullptr;
    if (RegOpenKeyExW(hive, kProvidersKey, 0, KEY_READ, &root) != ERROR_SUCCESS) {
        return;
    }
    for (DWORD i = 0;; i++) {
        WCHAR name[512];
        DWORD cch = 512;
        LSTATUS st = RegEnumKeyExW(root, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
        if (st == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (st != ERROR_SUCCESS) {
            continue;
        }
        HKEY key = nullptr;
        if (RegOpenKeyExW(root, name, 0, KEY_READ, &key) != ERROR_SUCCESS) {
            continue;
        }
        ProviderInfo info;
        info.name = name;
        DWORD type = 0;
        DWORD size = sizeof(DWORD);
        DWORD vtype = 0;
        if (RegQueryValueExW(key, L"Type", nullptr, &vtype, reinterpret_cast<BYTE*>(&type), &size) == ERROR_SUCCESS &&
            vtype == REG_DWORD) {
            info.type = type;
        }
        std::wstring image = QueryString(key, L"Image Path");
        bool known = true;
        if (image == L"builtin:soft") {
            info.kind = ProvKind::Soft;
        } else if (image == L"builtin:pkcs11") {
            info.kind = ProvKind::Pkcs11;
            info.module = WideToUtf8(QueryString(key, L"Module"));
            info.tokenLabel = WideToUtf8(QueryString(key, L"Token Label"));
            DWORD mech = 0;
            size = sizeof(DWORD);
            if (RegQueryValueExW(key, L"SM2 Mechanism", nullptr, &vtype, reinterpret_cast<BYTE*>(&mech), &size) ==
                    ERROR_SUCCESS &&
                vtype == REG_DWORD) {
                info.sm2Mechanism = mech;
            }
        } else {
            known = false;  // a provider we cannot run is not offered
        }
        RegCloseKey(key);
        if (known) {
            out->push_back(std::move(info));
        }
    }
    RegCloseKey(root);
}

// Names of equal length compare character by character through win_towupper.
bool SameKeyName(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); i++) {
        if (win_towupper(a[i]) != win_towupper(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

// A user registers the key he signs with in his own hive, so that neither
// root nor a shared machine entry is needed and two users' "My Key" do not
// overwrite each other. The user's providers come first; a machine provider
// of the same name (registry names ignore case) is hidden behind the user's.
std::vector<ProviderInfo> RegisteredProviders() {
    std::vector<ProviderInfo> out;
    ReadProviders(HKEY_CURRENT_USER, &out);
    size_t user = out.size();
    std::vector<ProviderInfo> machine;
    ReadProviders(HKEY_LOCAL_MACHINE, &machine);
    // Machine entries are checked only against user entries, so two machine providers with the
    // same name are both kept.
    for (ProviderInfo& m : machine) {
        bool hidden = false;
        for (size_t i = 0; i < user && !hidden; i++) {
            hidden = SameKeyName(out[i].name, m.name);
        }
        if (!hidden) {
            out.push_back(std::move(m));
        }
    }
    return out;
}

namespace {

// ---- handle objects ----

struct ProvObj {
    ProviderInfo info;
    std::string container;  // UTF-8; empty for a verification context
    bool verifyOnly = false;
    std::unique_ptr<Backend> backend;
    // Indexed directly by dwKeySpec, as CryptSignHashW does, so slot 0 is unused.
    Secret pins[3];  // by dwKeySpec: AT_KEYEXCHANGE (1), AT_SIGNATURE (2)
    // Cursor state for PP_ENUMCONTAINERS.
    std::vector<std::string> enumNames;
    size_t enumPos = 0;
    bool enumLoaded = false;
    std::mutex lock;
};

// Only names a key pair of its provider; the key material stays in the backend.
struct KeyObj {
    std::shared_ptr<ProvObj> prov;
    DWORD keySpec = 0;
};

// md accumulates data until finished. value then holds the final digest, or the one set through
// HP_HASHVAL, and finished blocks further data.
struct HashObj {
    std::shared_ptr<ProvObj> prov;
    ALG_ID alg = 0;
    EVP_MD_CTX* md = nullptr;
    std::vector<BYTE> value;
    bool finished = false;
    ~HashObj() { EVP_MD_CTX_free(md); }
};

struct Handles {
    std::mutex lock;
    // Handles start at 0x1000 and step by 8, and are never reused, so 0 is never a valid handle.
    ULONG_PTR next = 0x1000;
    std::map<ULONG_PTR, std::shared_ptr<ProvObj>> provs;
    std::map<ULONG_PTR, std::shared_ptr<KeyObj>> keys;
    std::map<ULONG_PTR, std::shared_ptr<HashObj>> hashes;
};

Handles& H() {
    // Heap-allocated and never deleted, so the handle maps survive static destruction.
    static Handles* h = new Handles;
    return *h;
}

template <class T>
std::shared_ptr<T> Find(std::map<ULONG_PTR, std::shared_ptr<T>>& m, ULONG_PTR h) {
    std::lock_guard<std::mutex> g(H().lock);
    auto it = m.find(h);
    // Returns a shared_ptr copy, so the object stays alive after the lock is released even if
    // another thread removes its handle.
    return it == m.end() ? nullptr : it->second;
}

template <class T>
ULONG_PTR Add(std::map<ULONG_PTR, std::shared_ptr<T>>& m, std::shared_ptr<T> obj) {
    std::lock_guard<std::mutex> g(H().lock);
    ULONG_PTR h = H().next;
    H().next += 8;
    m[h] = std::move(obj);
    return h;
}

template <class T>
bool Remove(std::map<ULONG_PTR, std::shared_ptr<T>>& m, ULONG_PTR h) {
    std::shared_ptr<T> gone;
    {
        std::lock_guard<std::mutex> g(H().lock);
        auto it = m.find(h);
        if (it == m.end()) {
            return false;
        }
        // The entry is moved into gone before it is erased. The last reference then drops when
        // gone goes out of scope, after the map lock is released.
        gone = std::move(it->second);
        m.erase(it);
    }
    return true;  // destroyed outside the lock
}

// The size protocol for parameters: null data asks for the size.
BOOL CopyParam(const void* src, DWORD n, BYTE* data, DWORD* len) {
    // A null length is invalid. A buffer that is too small gets the size and ERROR_MORE_DATA.
    if (!len) {
        return FailWith(HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
    }
    if (!data) {
        *len = n;
        return TRUE;
    }
    if (*len < n) {
        *len = n;
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    memcpy(data, src, n);
    *len = n;
    return TRUE;
}

// Set by CryptSetPinPromptHook and read by PromptPin.
PFN_VPDF_PIN_PROMPT gPinPrompt = nullptr;
void* gPinPromptContext = nullptr;

// Asks for the PIN; false when cancelled.
bool PromptPin(const ProvObj& p, Secret* out) {
    // A registered hook is used first, with the provider and container names and a zeroed 256-byte
    // buffer forced to end in NUL. The stack buffer is wiped whether or not the hook succeeds.
    // Without a hook, an answer for a PIN prompt is taken from drv by provider name, and none or a
    // cancel gives false. The temporary UTF-8 and wide copies are wiped after the Secret is set.
    char buf[256];
    bool ok = false;
    if (gPinPrompt) {
        memset(buf, 0, sizeof(buf));
        ok = gPinPrompt(p.info.name.c_str(), Utf8ToWide(p.container).c_str(), buf, sizeof(buf), gPinPromptContext);
        buf[sizeof(buf) - 1] = 0;
        if (ok) {
            out->Set(buf, strlen(buf));
        }
        WipePin(buf, sizeof(buf));
        return ok;
    }
    std::optional<drv::Answer> answer = drv::TakeAnswerFor(drv::Prompt::Pin, 0, p.info.name);
    if (!answer || answer->cancel) {
        return false;
    }
    std::string pin = WideToUtf8(answer->text);
    out->Set(pin.data(), pin.size());
    WipePin(pin.data(), pin.size());
    WipePin(answer->text.data(), answer->text.size() * sizeof(wchar_t));
    return true;
}

std::unique_ptr<Backend> MakeBackend(const ProviderInfo& info) {
    // Any kind other than PKCS#11 gets the software backend.
    if (info.kind == ProvKind::Pkcs11) {
        return NewPkcs11Backend(info);
    }
    return NewSoftBackend();
}

}  // namespace
}  // namespace cryptimpl

using namespace cryptimpl;

void CryptSetPinPromptHook(PFN_VPDF_PIN_PROMPT pfn, void* pvContext) {
    gPinPrompt = pfn;
    gPinPromptContext = pvContext;
}

// Reads the registry again on every call, so indices shift if providers change between calls. The
// reported size is in bytes with the terminator; for example, "Soft" needs 10.
BOOL CryptEnumProvidersW(DWORD dwIndex,
                         DWORD* pdwReserved,
                         DWORD dwFlags,
                         DWORD* pdwProvType,
                         LPWSTR pszProvName,
                         DWORD* pcbProvName) {
    if (pdwReserved || dwFlags || !pcbProvName) {
        return FailWith(HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
    }
    std::vector<ProviderInfo> all = RegisteredProviders();
    if (dwIndex >= all.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    const ProviderInfo& p = all[dwIndex];
    if (pdwProvType) {
        *pdwProvType = p.type;
    }
    DWORD need = (DWORD)((p.name.size() + 1) * sizeof(WCHAR));
    if (!pszProvName) {
        *pcbProvName = need;
        return TRUE;
    }
    if (*pcbProvName < need) {
        *pcbProvName = need;
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    memcpy(pszProvName, p.name.c_str(), need);
    *pcbProvName = need;
    return TRUE;
}

BOOL CryptAcquireContextW(HCRYPTPROV* phProv,
                          LPCWSTR szContainer,
                          LPCWSTR szProvider,
                          DWORD dwProvType,
                          DWORD dwFlags) {
    if (!phProv) {
        return FailWith(HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
    }
    *phProv = 0;
    // Any flag outside these three gives NTE_BAD_FLAGS.
    DWORD known = CRYPT_VERIFYCONTEXT | CRYPT_SILENT | CRYPT_MACHINE_KEYSET;
    if (dwFlags & ~known) {
        return FailWith(NTE_BAD_FLAGS);
    }
    std::vector<ProviderInfo> all = RegisteredProviders();
    const ProviderInfo* found = nullptr;
    for (const ProviderInfo& p : all) {
        // A non-empty provider name is matched exactly, case included, unlike SameKeyName. Without
        // a name, the first provider of the requested type is taken. In both cases the type must
        // then match.
        if (szProvider && *szProvider ? p.name == szProvider : p.type == dwProvType) {
            found = &p;
            break;
        }
    }
    if (!found) {
        return FailWith(szProvider && *szProvider ? NTE_KEYSET_NOT_DEF : NTE_PROV_TYPE_NOT_DEF);
    }
    if (found->type != dwProvType) {
        return FailWith(NTE_PROV_TYPE_NO_MATCH);
    }
    auto obj = std::make_shared<ProvObj>();
    obj->info = *found;
    obj->verifyOnly = (dwFlags & CRYPT_VERIFYCONTEXT) == CRYPT_VERIFYCONTEXT;
    obj->backend = MakeBackend(obj->info);
    // A verification context keeps an empty container. Any other context needs a container name.
    if (!obj->verifyOnly) {
        if (!szContainer || !*szContainer) {
            return FailWith(NTE_BAD_KEYSET);
        }
        obj->container = WideToUtf8(szContainer);
    }
    HRESULT hr = obj->backend->Open(obj->container);
    if (hr != S_OK) {
        return FailWith(hr);
    }
    *phProv = Add(H().provs, obj);
    return TRUE;
}

BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags) {
    if (dwFlags) {
        return FailWith(NTE_BAD_FLAGS);
    }
    std::shared_ptr<ProvObj> p = Find(H().provs, hProv);
    if (!p) {
        return FailWith(NTE_BAD_UID);
    }
    {
        // The PINs are wiped under the provider lock before the handle is dropped. Key or hash
        // objects still holding the ProvObj keep it alive, but without PINs.
        std::lock_guard<std::mutex> g(p->lock);
        for (Secret& s : p->pins) {
            s.Clear();
        }
    }
    Remove(H().provs, hProv);
    return TRUE;
}

BOOL CryptGetProvParam(HCRYPTPROV hProv, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags) {
    std::shared_ptr<ProvObj> p = Find(H().provs, hProv);
    if (!p) {
        return FailWith(NTE_BAD_UID);
    }
    std::lock_guard<std::mutex> g(p->lock);
    switch (dwParam) {
        case PP_NAME: {
            std::string s = WideToUtf8(p->info.name);
            // Names are returned as narrow UTF-8 text with a terminator.
            return CopyParam(s.c_str(), (DWORD)s.size() + 1, pbData, pdwDataLen);
        }
        case PP_CONTAINER: {
            if (p->verifyOnly) {
                return FailWith(NTE_BAD_KEYSET);
            }
            return CopyParam(p->container.c_str(), (DWORD)p->container.size() + 1, pbData, pdwDataLen);
        }
        case PP_IMPTYPE: {
            DWORD t = p->backend->ImpType();
            return CopyParam(&t, sizeof(t), pbData, pdwDataLen);
        }
        case PP_ENUMCONTAINERS: {
            // The list is loaded on CRYPT_FIRST or on first use, then served one name per call. A
            // size query (null pbData) returns the longest name + 1, or at least 1, without
            // advancing; names "a" and "bcd" give 4. A buffer that is too small does not advance
            // either.
            if (dwFlags & CRYPT_FIRST || !p->enumLoaded) {
                p->enumNames.clear();
                HRESULT hr = p->backend->Containers(&p->enumNames);
                if (hr != S_OK) {
                    return FailWith(hr);
                }
                p->enumLoaded = true;
                p->enumPos = 0;
            }
            if (!pbData) {
                size_t longest = 0;
                for (const std::string& n : p->enumNames) {
                    longest = std::max(longest, n.size() + 1);
                }
                if (!pdwDataLen) {
                    return FailWith(HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
                }
                *pdwDataLen = (DWORD)std::max<size_t>(longest, 1);
                return TRUE;
            }
            if (p->enumPos >= p->enumNames.size()) {
                SetLastError(ERROR_NO_MORE_ITEMS);
                return FALSE;
            }
            const std::string& n = p->enumNames[p->enumPos];
            if (!CopyParam(n.c_str(), (DWORD)n.size() + 1, pbData, pdwDataLen)) {
                return FALSE;
            }
            p->enumPos++;
            return TRUE;
        }
        default:
            return FailWith(NTE_BAD_TYPE);
    }
}

BOOL CryptSetProvParam(HCRYPTPROV hProv, DWORD dwParam, const BYTE* pbData, DWORD dwFlags) {
    std::shared_ptr<ProvObj> p = Find(H().provs, hProv);
    if (!p) {
        return FailWith(NTE_BAD_UID);
    }
    if (dwFlags) {
        return FailWith(NTE_BAD_FLAGS);
    }
    if (dwParam != PP_SIGNATURE_PIN && dwParam != PP_KEYEXCHANGE_PIN) {
        return FailWith(NTE_BAD_TYPE);
    }
    std::lock_guard<std::mutex> g(p->lock);
    // The PIN for the given key spec is stored as NUL-terminated text, and null pbData clears it.
    Secret& s = p->pins[dwParam == PP_SIGNATURE_PIN ? AT_SIGNATURE : AT_KEYEXCHANGE];
    if (!pbData) {
        s.Clear();
        return TRUE;
    }
    const char* text = reinterpret_cast<const char*>(pbData);
    s.Set(text, strlen(text));
    return TRUE;
}

BOOL CryptGetUserKey(HCRYPTPROV hProv, DWORD dwKeySpec, HCRYPTKEY* phUserKey) {
    std::shared_ptr<ProvObj> p = Find(H().provs, hProv);
    if (!p || !phUserKey) {
        return FailWith(p ? HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER) : NTE_BAD_UID);
    }
    *phUserKey = 0;
    if (dwKeySpec != AT_SIGNATURE && dwKeySpec != AT_KEYEXCHANGE) {
        return FailWith(NTE_BAD_KEY);
    }
    if (p->verifyOnly) {
        return FailWith(NTE_NO_KEY);
    }
    HRESULT hr;
    {
        std::lock_guard<std::mutex> g(p->lock);
        // Only checks that the backend has the key pair. Each call issues a new handle.
        hr = p->backend->HasKey(dwKeySpec);
    }
    if (hr != S_OK) {
        return FailWith(hr);
    }
    auto k = std::make_shared<KeyObj>();
    k->prov = p;
    k->keySpec = dwKeySpec;
    *phUserKey = Add(H().keys, k);
    return TRUE;
}

BOOL CryptGetKeyParam(HCRYPTKEY hKey, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags) {
    std::shared_ptr<KeyObj> k = Find(H().keys, hKey);
    if (!k) {
        return FailWith(NTE_BAD_KEY);
    }
    if (dwFlags) {
        return FailWith(NTE_BAD_FLAGS);
    }
    std::lock_guard<std::mutex> g(k->prov->lock);
    switch (dwParam) {
        case KP_CERTIFICATE: {
            std::vector<BYTE> der;
            HRESULT hr = k->prov->backend->Certificate(k->keySpec, &der);
            if (hr != S_OK) {
                return FailWith(hr);
            }
            return CopyParam(der.data(), (DWORD)der.size(), pbData, pdwDataLen);
        }
        case KP_ALGID:
        case KP_KEYLEN: {
            KeyFacts f;
            HRESULT hr = k->prov->backend->Facts(k->keySpec, &f);
            if (hr != S_OK) {
                return FailWith(hr);
            }
            // The RSA algorithm ids of the two pairs; SM2 keys report as
            // signature keys of their own class.
            DWORD v = dwParam == KP_KEYLEN ? f.bits : (k->keySpec == AT_SIGNATURE ? 0x00002400 : 0x0000a400);
            return CopyParam(&v, sizeof(v), pbData, pdwDataLen);
        }
        default:
            return FailWith(NTE_BAD_TYPE);
    }
}

BOOL CryptDestroyKey(HCRYPTKEY hKey) {
    // Removes only the handle; the provider is unaffected.
    return Remove(H().keys, hKey) ? TRUE : FailWith(NTE_BAD_KEY);
}

BOOL CryptCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags, HCRYPTHASH* phHash) {
    std::shared_ptr<ProvObj> p = Find(H().provs, hProv);
    if (!p || !phHash) {
        return FailWith(p ? HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER) : NTE_BAD_UID);
    }
    *phHash = 0;
    if (hKey) {
        return FailWith(NTE_BAD_KEY);  // keyed hashes are not offered
    }
    if (dwFlags) {
        return FailWith(NTE_BAD_FLAGS);
    }
    const EVP_MD* md = DigestOf(Algid);
    if (!md) {
        return FailWith(NTE_BAD_ALGID);
    }
    auto h = std::make_shared<HashObj>();
    h->prov = p;
    h->alg = Algid;
    // The digest is initialised here, and a failure is reported as NTE_NO_MEMORY.
    h->md = EVP_MD_CTX_new();
    if (!h->md || EVP_DigestInit_ex(h->md, md, nullptr) != 1) {
        return FailWith(NTE_NO_MEMORY);
    }
    *phHash = Add(H().hashes, h);
    return TRUE;
}

BOOL CryptHashData(HCRYPTHASH hHash, const BYTE* pbData, DWORD dwDataLen, DWORD dwFlags) {
    std::shared_ptr<HashObj> h = Find(H().hashes, hHash);
    if (!h) {
        return FailWith(NTE_BAD_HASH);
    }
    if (dwFlags) {
        return FailWith(NTE_BAD_FLAGS);
    }
    if (h->finished) {
        return FailWith(NTE_BAD_HASH_STATE);
    }
    // Zero-length data is accepted even with a null pointer.
    if (dwDataLen && !pbData) {
        return FailWith(HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
    }
    if (dwDataLen && EVP_DigestUpdate(h->md, pbData, dwDataLen) != 1) {
        return FailWith(NTE_FAIL);
    }
    return TRUE;
}

namespace {

// Idempotent. The first call finalises md and stores the value; later calls keep that value
// without touching md.
bool Finish(HashObj* h) {
    if (h->finished) {
        return true;
    }
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(h->md, out, &n) != 1) {
        return false;
    }
    h->value.assign(out, out + n);
    h->finished = true;
    return true;
}

}  // namespace

BOOL CryptSetHashParam(HCRYPTHASH hHash, DWORD dwParam, const BYTE* pbData, DWORD dwFlags) {
    std::shared_ptr<HashObj> h = Find(H().hashes, hHash);
    if (!h) {
        return FailWith(NTE_BAD_HASH);
    }
    if (dwFlags) {
        return FailWith(NTE_BAD_FLAGS);
    }
    if (dwParam != HP_HASHVAL) {
        return FailWith(NTE_BAD_TYPE);
    }
    if (!pbData) {
        return FailWith(HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
    }
    // Copies exactly the digest size from pbData (for example 32 bytes for SHA-256), so the caller
    // must supply that many. Marking the hash finished blocks more data and makes Finish keep this
    // value.
    size_t n = (size_t)EVP_MD_get_size(DigestOf(h->alg));
    h->value.assign(pbData, pbData + n);
    h->finished = true;
    return TRUE;
}

BOOL CryptGetHashParam(HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags) {
    std::shared_ptr<HashObj> h = Find(H().hashes, hHash);
    if (!h) {
        return FailWith(NTE_BAD_HASH);
    }
    if (dwFlags) {
        return FailWith(NTE_BAD_FLAGS);
    }
    switch (dwParam) {
        case HP_ALGID: {
            DWORD v = h->alg;
            return CopyParam(&v, sizeof(v), pbData, pdwDataLen);
        }
        case HP_HASHSIZE: {
            DWORD v = (DWORD)EVP_MD_get_size(DigestOf(h->alg));
            return CopyParam(&v, sizeof(v), pbData, pdwDataLen);
        }
        case HP_HASHVAL: {
            if (!pbData) {
                DWORD v = (DWORD)EVP_MD_get_size(DigestOf(h->alg));
                // A size query does not finish the hash, so data can still be added afterwards.
                return CopyParam(&v, v, nullptr, pdwDataLen);
            }
            if (!Finish(h.get())) {
                return FailWith(NTE_FAIL);
            }
            return CopyParam(h->value.data(), (DWORD)h->value.size(), pbData, pdwDataLen);
        }
        default:
            return FailWith(NTE_BAD_TYPE);
    }
}

BOOL CryptDestroyHash(HCRYPTHASH hHash) {
    return Remove(H().hashes, hHash) ? TRUE : FailWith(NTE_BAD_HASH);
}

BOOL CryptSignHashW(HCRYPTHASH hHash,
                    DWORD dwKeySpec,
                    LPCWSTR szDescription,
                    DWORD dwFlags,
                    BYTE* pbSignature,
                    DWORD* pdwSigLen) {
    // The order is significant. The size query returns before Finish, so asking for the size does
    // not close the hash, and a PIN is requested only once the buffer is known to be large enough.
    // SM2 signatures are 64 bytes; RSA gives bits rounded up to bytes, so 2048 bits gives 256.
    std::shared_ptr<HashObj> h = Find(H().hashes, hHash);
    if (!h) {
        return FailWith(NTE_BAD_HASH);
    }
    if (!pdwSigLen || szDescription) {
        return FailWith(HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
    }
    if (dwFlags) {
        return FailWith(NTE_BAD_FLAGS);
    }
    if (dwKeySpec != AT_SIGNATURE && dwKeySpec != AT_KEYEXCHANGE) {
        return FailWith(NTE_BAD_KEY);
    }
    ProvObj* p = h->prov.get();
    std::lock_guard<std::mutex> g(p->lock);
    if (p->verifyOnly) {
        return FailWith(NTE_NO_KEY);
    }
    KeyFacts facts;
    HRESULT hr = p->backend->Facts(dwKeySpec, &facts);
    if (hr != S_OK) {
        return FailWith(hr);
    }
    if (facts.sm2 && h->alg != CALG_SM3) {
        return FailWith(NTE_BAD_ALGID);
    }
    DWORD size = facts.sm2 ? 64 : (facts.bits + 7) / 8;
    if (!pbSignature) {
        *pdwSigLen = size;
        return TRUE;
    }
    if (*pdwSigLen < size) {
        *pdwSigLen = size;
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    if (!Finish(h.get())) {
        return FailWith(NTE_FAIL);
    }
    // The PIN is cached per key spec across signatures. A prompted PIN is stored into the same
    // slot.
    Secret& pin = p->pins[dwKeySpec];
    if (pin.Empty() && p->backend->NeedsPin() && !PromptPin(*p, &pin)) {
        return FailWith(SCARD_W_CANCELLED_BY_USER);
    }
    std::vector<BYTE> sig;
    hr = p->backend->Sign(dwKeySpec, h->alg, h->value, pin, &sig);
    // A wrong or blocked PIN is dropped so that the next signature prompts again.
    if (hr == SCARD_W_WRONG_CHV || hr == SCARD_W_CHV_BLOCKED) {
        pin.Clear();
    }
    if (hr != S_OK) {
        return FailWith(hr);
    }
    // The backend's output is reversed into little-endian order. For SM2 each 32-byte half is
    // reversed separately, which keeps r before s.
    if (facts.sm2) {
        if (sig.size() != 64) {
            return FailWith(NTE_FAIL);
        }
        std::reverse(sig.begin(), sig.begin() + 32);
        std::reverse(sig.begin() + 32, sig.end());
    } else {
        std::reverse(sig.begin(), sig.end());
    }
    memcpy(pbSignature, sig.data(), sig.size());
    *pdwSigLen = (DWORD)sig.size();
    return TRUE;
}

BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT pCert,
                                       DWORD dwFlags,
                                       void* pvParameters,
                                       HCRYPTPROV* phCryptProv,
                                       DWORD* pdwKeySpec,
                                       BOOL* pfCallerFreeProv) {
    (void)dwFlags;  // nothing is cached and nothing ever prompts here
    if (!pCert || pvParameters || !phCryptProv) {
        return FailWith(HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
    }
    *phCryptProv = 0;
    DWORD size = 0;
    // Asks for the size first, then fetches the expanded CRYPT_KEY_PROV_INFO into a buffer of that
    // size.
    if (!CertGetCertificateContextProperty(pCert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
        return FailWith(CRYPT_E_NO_KEY_PROPERTY);
    }
    std::vector<BYTE> buf(size);
    if (!CertGetCertificateContextProperty(pCert, CERT_KEY_PROV_INFO_PROP_ID, buf.data(), &size)) {
        return FailWith(CRYPT_E_NO_KEY_PROPERTY);
    }
    const CRYPT_KEY_PROV_INFO* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buf.data());
    HCRYPTPROV prov = 0;
    // Opens the provider silently, using the container, provider and type from the property.
    if (!CryptAcquireContextW(&prov, info->pwszContainerName, info->pwszProvName, info->dwProvType, CRYPT_SILENT)) {
        return FALSE;
    }
    HCRYPTKEY key = 0;
    if (!CryptGetUserKey(prov, info->dwKeySpec, &key)) {
        // The error is saved because CryptReleaseContext may overwrite it.
        DWORD err = GetLastError();
        CryptReleaseContext(prov, 0);
        SetLastError(err);
        return FALSE;
    }
    // The key handle only confirmed that the key exists. The caller always owns the returned
    // provider context.
    CryptDestroyKey(key);
    *phCryptProv = prov;
    if (pdwKeySpec) {
        *pdwKeySpec = info->dwKeySpec;
    }
    if (pfCallerFreeProv) {
        *pfCallerFreeProv = TRUE;
    }
    return TRUE;
}
