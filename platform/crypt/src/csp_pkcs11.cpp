// The PKCS#11 token provider: containers are the certificates on one
// initialised token of the module (the one whose label the provider names,
// else the first), named by their CKA_ID; signing logs in with the PIN and
// signs on the token: RSA with CKM_RSA_PKCS over DigestInfo, SM2 with the
// vendor mechanism the provider names, if any.
#include "crypt/pkcs11_module.h"
#include "csp_internal.h"

#include "win/winerror.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>
#include <mutex>
#include <cstring>

namespace cryptimpl {
namespace {

// NTE_PROVIDER_DLL_FAIL: the module cannot be loaded or trusted.
constexpr HRESULT kModuleFailed = (HRESULT)0x8009001D;

std::string Hex(const std::vector<BYTE>& b) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (BYTE x : b) {
        s.push_back(digits[x >> 4]);
        s.push_back(digits[x & 15]);
    }
    return s;
}

HRESULT FromRv(CK_RV rv) {
    switch (rv) {
        case CKR_OK:
            return S_OK;
        case CKR_PIN_INCORRECT:
        case CKR_PIN_INVALID:
        case CKR_PIN_LEN_RANGE:
            return SCARD_W_WRONG_CHV;
        case CKR_PIN_LOCKED:
            return SCARD_W_CHV_BLOCKED;
        case CKR_TOKEN_NOT_PRESENT:
        case CKR_DEVICE_REMOVED:
        case CKR_SLOT_ID_INVALID:
        // A module closes every session of a token that is pulled out, so a
        // session this context opened a moment ago vanishing means the same.
        case CKR_SESSION_HANDLE_INVALID:
        case CKR_SESSION_CLOSED:
            return SCARD_E_NO_SMARTCARD;
        case CKR_MECHANISM_INVALID:
        case CKR_MECHANISM_PARAM_INVALID:
            return NTE_BAD_ALGID;  // the token does not offer the mechanism
        case CKR_HOST_MEMORY:
        case CKR_DEVICE_MEMORY:
            return NTE_NO_MEMORY;
        default:
            return NTE_FAIL;
    }
}

// The DER of the SM2 curve's OID (1.2.156.10197.1.301), as a token holds it
// in CKA_EC_PARAMS.
constexpr BYTE kSm2CurveParams[] = {0x06, 0x08, 0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x82, 0x2D};

// A token label field as text: 32 bytes padded with blanks (some modules pad
// with NULs instead).
std::string LabelText(const CK_UTF8CHAR (&label)[32]) {
    std::string s(reinterpret_cast<const char*>(label), sizeof(label));
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) {
        s.pop_back();
    }
    return s;
}

// Logged-in sessions kept open after their signature while the program asks
// for it (CryptKeepTokenLogins): a token stays logged in as long as one
// session of the process is open, so the next signature on it needs no PIN.
struct KeptLogin {
    HPKCS11MODULE module;
    CK_SESSION_HANDLE session;
};
std::mutex gKeptLock;
bool gKeepLogins = false;
std::vector<KeptLogin> gKeptLogins;

void ReleaseKeptLogins() {
    std::vector<KeptLogin> kept;
    {
        std::lock_guard<std::mutex> hold(gKeptLock);
        kept.swap(gKeptLogins);
    }
    for (KeptLogin& k : kept) {
        CK_FUNCTION_LIST_PTR f = Pkcs11ModuleFunctions(k.module);
        f->C_Logout(k.session);
        f->C_CloseSession(k.session);
        Pkcs11ReleaseModule(k.module);
    }
}

class Pkcs11Backend : public Backend {
  public:
    explicit Pkcs11Backend(const ProviderInfo& info)
        : module_(info.module), label_(info.tokenLabel), sm2Mechanism_(info.sm2Mechanism) {
        // Trailing blanks are the field's padding, on either side.
        while (!label_.empty() && label_.back() == ' ') {
            label_.pop_back();
        }
    }

    ~Pkcs11Backend() override {
        if (session_ && loggedIn_ && signedHere_) {
            std::lock_guard<std::mutex> hold(gKeptLock);
            if (gKeepLogins) {
                gKeptLogins.push_back(KeptLogin{mod_, session_});
                return;
            }
        }
        if (session_) {
            if (loggedIn_) {
                f_->C_Logout(session_);
            }
            f_->C_CloseSession(session_);
        }
        Pkcs11ReleaseModule(mod_);
    }

    HRESULT Open(const std::string& container) override {
        std::wstring path = Utf8ToWide(module_);
        if (path.empty() || path[0] != L'/') {
            return kModuleFailed;
        }
        mod_ = Pkcs11AcquireModule(path.c_str(), nullptr, nullptr, nullptr);
        if (!mod_) {
            return kModuleFailed;
        }
        f_ = Pkcs11ModuleFunctions(mod_);
        CK_SLOT_ID slot = 0;
        if (!ChooseSlot(&slot)) {
            return SCARD_E_NO_SMARTCARD;
        }
        CK_RV rv = f_->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session_);
        if (rv != CKR_OK) {
            session_ = 0;
            return FromRv(rv);
        }
        if (!container.empty()) {
            std::vector<std::string> names;
            HRESULT hr = Containers(&names);
            if (hr != S_OK) {
                return hr;
            }
            if (std::find(names.begin(), names.end(), container) == names.end()) {
                return NTE_BAD_KEYSET;
            }
            container_ = container;
        }
        return S_OK;
    }

    // A token that a kept session holds logged in signs without a PIN.
    bool NeedsPin() const override { return !UserLoggedIn(); }

    HRESULT Containers(std::vector<std::string>* names) override {
        std::vector<CK_OBJECT_HANDLE> certs = FindObjects(CKO_CERTIFICATE, nullptr);
        for (CK_OBJECT_HANDLE h : certs) {
            std::vector<BYTE> id = Attribute(h, CKA_ID);
            if (id.empty()) {
                continue;
            }
            std::string n = Hex(id);
            if (std::find(names->begin(), names->end(), n) == names->end()) {
                names->push_back(n);
            }
        }
        return S_OK;
    }

    DWORD ImpType() const override { return CRYPT_IMPL_HARDWARE | CRYPT_IMPL_REMOVABLE; }

    HRESULT HasKey(DWORD keySpec) override {
        if (keySpec != AT_SIGNATURE || container_.empty() || CertObject() == CK_INVALID_HANDLE) {
            return NTE_NO_KEY;
        }
        return S_OK;
    }

    HRESULT Certificate(DWORD keySpec, std::vector<BYTE>* der) override {
        if (HasKey(keySpec) != S_OK) {
            return NTE_NO_KEY;
        }
        *der = Attribute(CertObject(), CKA_VALUE);
        return der->empty() ? NTE_NOT_FOUND : S_OK;
    }

    HRESULT Facts(DWORD keySpec, KeyFacts* facts) override {
        std::vector<BYTE> der;
        HRESULT hr = Certificate(keySpec, &der);
        if (hr != S_OK) {
            return hr;
        }
        const unsigned char* p = der.data();
        X509* x = d2i_X509(nullptr, &p, (long)der.size());
        EVP_PKEY* pub = x ? X509_get0_pubkey(x) : nullptr;
        hr = NTE_BAD_KEY;
        if (pub && EVP_PKEY_is_a(pub, "RSA")) {
            facts->bits = (DWORD)EVP_PKEY_get_bits(pub);
            hr = S_OK;
        } else if (pub && IsSm2Key(pub)) {
            // Signing needs the provider's SM2 mechanism; without one it
            // refuses. Other curves are keys this provider cannot use.
            facts->sm2 = true;
            facts->bits = 256;
            hr = S_OK;
        }
        X509_free(x);
        ERR_clear_error();
        return hr;
    }

    HRESULT Sign(DWORD keySpec,
                 ALG_ID alg,
                 const std::vector<BYTE>& hash,
                 const Secret& pin,
                 std::vector<BYTE>* sig) override {
        KeyFacts facts;
        HRESULT hr = Facts(keySpec, &facts);
        if (hr != S_OK) {
            return hr;
        }
        if (facts.sm2) {
            return SignSm2(alg, hash, pin, sig);
        }
        std::vector<BYTE> info;
        if (!DigestInfo(alg, hash, &info)) {
            return NTE_BAD_ALGID;
        }
        CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
        hr = LoginAndFindKey(pin, &key);
        if (hr != S_OK) {
            return hr;
        }
        CK_MECHANISM mech = {CKM_RSA_PKCS, nullptr, 0};
        CK_RV rv = f_->C_SignInit(session_, &mech, key);
        if (rv != CKR_OK) {
            return FromRv(rv);
        }
        CK_ULONG n = (facts.bits + 7) / 8;
        sig->assign(n, 0);
        rv = f_->C_Sign(session_, info.data(), (CK_ULONG)info.size(), sig->data(), &n);
        if (rv != CKR_OK) {
            return FromRv(rv);
        }
        sig->resize(n);
        return S_OK;
    }

  private:
    // SM2 on the token. The hash object already holds e = SM3(Z || M): the
    // caller folds the signer's Z value (default ID 1234567812345678) into
    // the digest before it asks for the signature, as it does for the
    // software provider. So the vendor mechanism receives exactly those 32
    // bytes and must sign them as e, without hashing again and without a Z
    // of its own; its output is r || s, 32 bytes each, most significant
    // byte first. A mechanism that digests its input would sign SM3(e) and
    // give signatures nobody verifies, so that kind is not offered here.
    HRESULT SignSm2(ALG_ID alg, const std::vector<BYTE>& e, const Secret& pin, std::vector<BYTE>* sig) {
        if (sm2Mechanism_ < CKM_VENDOR_DEFINED || alg != CALG_SM3 || e.size() != 32) {
            return NTE_BAD_ALGID;
        }
        CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
        HRESULT hr = LoginAndFindKey(pin, &key);
        if (hr != S_OK) {
            return hr;
        }
        // The private key must be an EC key on the SM2 curve too: the same
        // CKA_ID on another kind of key is not this certificate's key.
        CK_KEY_TYPE type = (CK_KEY_TYPE)-1;
        CK_ATTRIBUTE a = {CKA_KEY_TYPE, &type, sizeof(type)};
        std::vector<BYTE> params = Attribute(key, CKA_EC_PARAMS);
        if (f_->C_GetAttributeValue(session_, key, &a, 1) != CKR_OK || type != CKK_EC ||
            params != std::vector<BYTE>(std::begin(kSm2CurveParams), std::end(kSm2CurveParams))) {
            return NTE_BAD_KEY;
        }
        CK_MECHANISM mech = {(CK_MECHANISM_TYPE)sm2Mechanism_, nullptr, 0};
        CK_RV rv = f_->C_SignInit(session_, &mech, key);
        if (rv != CKR_OK) {
            return FromRv(rv);
        }
        CK_ULONG n = 64;
        sig->assign(n, 0);
        rv = f_->C_Sign(session_, const_cast<BYTE*>(e.data()), (CK_ULONG)e.size(), sig->data(), &n);
        if (rv != CKR_OK) {
            return FromRv(rv);
        }
        if (n != 64) {
            return NTE_FAIL;  // not r || s
        }
        return S_OK;
    }

    // Logs in (a session already logged in counts) and finds the private key
    // with the container's CKA_ID.
    HRESULT LoginAndFindKey(const Secret& pin, CK_OBJECT_HANDLE* key) {
        if (!UserLoggedIn()) {
            CK_RV rv = f_->C_Login(session_, CKU_USER, (CK_UTF8CHAR_PTR)pin.Text(), (CK_ULONG)pin.Size());
            if (rv == CKR_OK) {
                loggedIn_ = true;
            } else if (rv != CKR_USER_ALREADY_LOGGED_IN) {
                return FromRv(rv);
            }
        }
        signedHere_ = true;
        std::vector<BYTE> id = IdBytes();
        std::vector<CK_OBJECT_HANDLE> keys = FindObjects(CKO_PRIVATE_KEY, &id);
        if (keys.empty()) {
            return NTE_NO_KEY;
        }
        *key = keys[0];
        return S_OK;
    }

    bool UserLoggedIn() const {
        CK_SESSION_INFO info{};
        return session_ && f_ && f_->C_GetSessionInfo && f_->C_GetSessionInfo(session_, &info) == CKR_OK &&
               (info.state == CKS_RO_USER_FUNCTIONS || info.state == CKS_RW_USER_FUNCTIONS);
    }

    // The slot to work on: with a label, the initialised token carrying it
    // (compared without the field's trailing blanks); else the first
    // initialised token.
    bool ChooseSlot(CK_SLOT_ID* slot) {
        CK_ULONG count = 0;
        if (Pkcs11GetInitializedSlots(f_, nullptr, &count) != CKR_OK || count == 0) {
            return false;
        }
        std::vector<CK_SLOT_ID> slots(count);
        if (Pkcs11GetInitializedSlots(f_, slots.data(), &count) != CKR_OK || count == 0) {
            return false;
        }
        slots.resize(std::min<size_t>(count, slots.size()));
        if (label_.empty()) {
            *slot = slots[0];
            return true;
        }
        for (CK_SLOT_ID s : slots) {
            CK_TOKEN_INFO info;
            if (f_->C_GetTokenInfo(s, &info) == CKR_OK && LabelText(info.label) == label_) {
                *slot = s;
                return true;
            }
        }
        return false;
    }

    static bool DigestInfo(ALG_ID alg, const std::vector<BYTE>& hash, std::vector<BYTE>* out) {
        const EVP_MD* md = DigestOf(alg);
        if (!md || hash.size() != (size_t)EVP_MD_get_size(md)) {
            return false;
        }
        X509_SIG* s = X509_SIG_new();
        X509_ALGOR* a = nullptr;
        ASN1_OCTET_STRING* d = nullptr;
        X509_SIG_getm(s, &a, &d);
        bool ok = X509_ALGOR_set0(a, OBJ_nid2obj(EVP_MD_get_type(md)), V_ASN1_NULL, nullptr) == 1 &&
                  ASN1_OCTET_STRING_set(d, hash.data(), (int)hash.size()) == 1;
        unsigned char* der = nullptr;
        int n = ok ? i2d_X509_SIG(s, &der) : -1;
        if (n > 0) {
            out->assign(der, der + n);
        }
        OPENSSL_free(der);
        X509_SIG_free(s);
        return n > 0;
    }

    std::vector<BYTE> IdBytes() const {
        std::vector<BYTE> id;
        for (size_t i = 0; i + 1 < container_.size(); i += 2) {
            id.push_back((BYTE)std::stoi(container_.substr(i, 2), nullptr, 16));
        }
        return id;
    }

    CK_OBJECT_HANDLE CertObject() {
        std::vector<BYTE> id = IdBytes();
        std::vector<CK_OBJECT_HANDLE> found = FindObjects(CKO_CERTIFICATE, &id);
        return found.empty() ? CK_INVALID_HANDLE : found[0];
    }

    std::vector<CK_OBJECT_HANDLE> FindObjects(CK_OBJECT_CLASS cls, const std::vector<BYTE>* id) {
        std::vector<CK_OBJECT_HANDLE> out;
        if (!session_) {
            return out;
        }
        CK_ATTRIBUTE tmpl[2] = {{CKA_CLASS, &cls, sizeof(cls)}, {CKA_ID, nullptr, 0}};
        CK_ULONG n = 1;
        if (id) {
            tmpl[1].pValue = const_cast<BYTE*>(id->data());
            tmpl[1].ulValueLen = (CK_ULONG)id->size();
            n = 2;
        }
        if (f_->C_FindObjectsInit(session_, tmpl, n) != CKR_OK) {
            return out;
        }
        CK_OBJECT_HANDLE batch[16];
        CK_ULONG got = 0;
        while (f_->C_FindObjects(session_, batch, 16, &got) == CKR_OK && got > 0) {
            out.insert(out.end(), batch, batch + got);
            if (out.size() > 4096) {
                break;
            }
        }
        f_->C_FindObjectsFinal(session_);
        return out;
    }

    std::vector<BYTE> Attribute(CK_OBJECT_HANDLE h, CK_ATTRIBUTE_TYPE type) {
        CK_ATTRIBUTE a = {type, nullptr, 0};
        if (f_->C_GetAttributeValue(session_, h, &a, 1) != CKR_OK || a.ulValueLen == CK_UNAVAILABLE_INFORMATION ||
            a.ulValueLen == 0 || a.ulValueLen > (1u << 20)) {
            return {};
        }
        std::vector<BYTE> v(a.ulValueLen);
        a.pValue = v.data();
        if (f_->C_GetAttributeValue(session_, h, &a, 1) != CKR_OK) {
            return {};
        }
        v.resize(a.ulValueLen);
        return v;
    }

    std::string module_;
    std::string label_;
    DWORD sm2Mechanism_ = 0;
    std::string container_;
    HPKCS11MODULE mod_ = nullptr;
    CK_FUNCTION_LIST_PTR f_ = nullptr;
    CK_SESSION_HANDLE session_ = 0;
    bool loggedIn_ = false;
    bool signedHere_ = false;  // the key signed through this context
};

}  // namespace

std::unique_ptr<Backend> NewPkcs11Backend(const ProviderInfo& info) {
    return std::make_unique<Pkcs11Backend>(info);
}

}  // namespace cryptimpl

void CryptKeepTokenLogins(BOOL keep) {
    {
        std::lock_guard<std::mutex> hold(cryptimpl::gKeptLock);
        cryptimpl::gKeepLogins = keep != FALSE;
    }
    if (!keep) {
        cryptimpl::ReleaseKeptLogins();
    }
}
