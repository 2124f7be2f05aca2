// What the key-provider units share: the provider registry, secret buffers,
// the context/key/hash objects behind the handles and the interface each kind
// of provider implements.
#pragma once

#include "crypt/wincrypt.h"

#include <openssl/evp.h>

#include <memory>
#include <string>
#include <vector>

namespace cryptimpl {

// Memory that holds a PIN: cleansed (and shown to the audit observer)
// before it is released or reused. Never traced.
class Secret {
  public:
    Secret() = default;
    ~Secret() { Clear(); }
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;

    void Set(const char* text, size_t n);
    void Clear();
    bool Empty() const { return !buf_; }
    const char* Text() const { return buf_ ? buf_ : ""; }
    size_t Size() const { return n_; }

  private:
    char* buf_ = nullptr;
    size_t n_ = 0;  // without the terminator
};

// Cleanses and reports a buffer that held a PIN.
void WipePin(void* p, size_t n);

enum class ProvKind { Soft, Pkcs11 };

struct ProviderInfo {
    std::wstring name;
    DWORD type = 0;
    ProvKind kind = ProvKind::Soft;
    std::string module;  // PKCS#11 module (UTF-8 path)
    // PKCS#11 only: the token to use, by its label (empty: the first
    // initialised token), and the vendor mechanism that signs SM2 keys
    // (0: SM2 keys cannot sign on this token).
    std::string tokenLabel;
    DWORD sm2Mechanism = 0;
};

// Registered providers in registry order.
std::vector<ProviderInfo> RegisteredProviders();

struct KeyFacts {
    bool sm2 = false;
    DWORD bits = 0;
};

// One kind of provider, bound to one context (container or none).
class Backend {
  public:
    virtual ~Backend() = default;
    // Whether the container exists (E_* / NTE_BAD_KEYSET / SCARD_E_NO_SMARTCARD).
    virtual HRESULT Open(const std::string& container) = 0;
    virtual HRESULT Containers(std::vector<std::string>* names) = 0;
    virtual DWORD ImpType() const = 0;
    virtual HRESULT HasKey(DWORD keySpec) = 0;
    virtual HRESULT Certificate(DWORD keySpec, std::vector<BYTE>* der) = 0;
    virtual HRESULT Facts(DWORD keySpec, KeyFacts* facts) = 0;
    // Whether signing with this pair needs a PIN the context does not hold.
    virtual bool NeedsPin() const { return true; }
    // The signature, most significant byte first (RSA: the k-byte block;
    // SM2: r || s, 32 bytes each).
    virtual HRESULT Sign(DWORD keySpec,
                         ALG_ID alg,
                         const std::vector<BYTE>& hash,
                         const Secret& pin,
                         std::vector<BYTE>* sig) = 0;
};

std::unique_ptr<Backend> NewSoftBackend();
std::unique_ptr<Backend> NewPkcs11Backend(const ProviderInfo& info);

// Whether the key is on the SM2 curve (an "SM2" key or an EC key whose
// group is SM2); other EC curves are not SM2.
bool IsSm2Key(EVP_PKEY* key);

// The digest of a CryptoAPI algorithm id, null when unknown.
const EVP_MD* DigestOf(ALG_ID alg);

// Sets the thread's last error to the code and returns FALSE.
BOOL FailWith(HRESULT hr);

std::string WideToUtf8(const std::wstring& w);
std::wstring Utf8ToWide(const std::string& s);

}  // namespace cryptimpl
