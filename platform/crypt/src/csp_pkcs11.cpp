// The PKCS#11 token provider: containers are the certificates on the first
// initialised token of the module, named by their CKA_ID; signing logs in
// with the PIN and signs on the token (CKM_RSA_PKCS over DigestInfo).
#include "crypt/pkcs11_module.h"
#include "csp_internal.h"

#include "win/winerror.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>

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
            return SCARD_E_NO_SMARTCARD;
        case CKR_HOST_MEMORY:
        case CKR_DEVICE_MEMORY:
            return NTE_NO_MEMORY;
        default:
            return NTE_FAIL;
    }
}

class Pkcs11Backend : public Backend {
  public:
    explicit Pkcs11Backend(std::string module) : module_(std::move(module)) {}

    ~Pkcs11Backend() override {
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
        CK_ULONG count = 1;
        CK_RV rv = Pkcs11GetInitializedSlots(f_, &slot, &count);
        if ((rv != CKR_OK && rv != CKR_BUFFER_TOO_SMALL) || count == 0) {
            return SCARD_E_NO_SMARTCARD;
        }
        rv = f_->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session_);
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
        } else if (pub && (EVP_PKEY_is_a(pub, "SM2") || EVP_PKEY_is_a(pub, "EC"))) {
            facts->sm2 = true;  // no SM2 mechanism here: signing refuses it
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
            return NTE_BAD_ALGID;
        }
        std::vector<BYTE> info;
        if (!DigestInfo(alg, hash, &info)) {
            return NTE_BAD_ALGID;
        }
        CK_RV rv = f_->C_Login(session_, CKU_USER, (CK_UTF8CHAR_PTR)pin.Text(), (CK_ULONG)pin.Size());
        if (rv == CKR_OK) {
            loggedIn_ = true;
        } else if (rv != CKR_USER_ALREADY_LOGGED_IN) {
            return FromRv(rv);
        }
        std::vector<BYTE> id = IdBytes();
        std::vector<CK_OBJECT_HANDLE> keys = FindObjects(CKO_PRIVATE_KEY, &id);
        if (keys.empty()) {
            return NTE_NO_KEY;
        }
        CK_MECHANISM mech = {CKM_RSA_PKCS, nullptr, 0};
        rv = f_->C_SignInit(session_, &mech, keys[0]);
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
    std::string container_;
    HPKCS11MODULE mod_ = nullptr;
    CK_FUNCTION_LIST_PTR f_ = nullptr;
    CK_SESSION_HANDLE session_ = 0;
    bool loggedIn_ = false;
};

}  // namespace

std::unique_ptr<Backend> NewPkcs11Backend(const std::string& module) {
    return std::make_unique<Pkcs11Backend>(module);
}

}  // namespace cryptimpl
