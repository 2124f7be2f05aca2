// The PKCS#11 token provider.
#include "csp_internal.h"

namespace cryptimpl {
namespace {

class NoTokenBackend : public Backend {
  public:
    HRESULT Open(const std::string&) override { return SCARD_E_NO_SMARTCARD; }
    HRESULT Containers(std::vector<std::string>*) override { return SCARD_E_NO_SMARTCARD; }
    DWORD ImpType() const override { return CRYPT_IMPL_HARDWARE | CRYPT_IMPL_REMOVABLE; }
    HRESULT HasKey(DWORD) override { return NTE_NO_KEY; }
    HRESULT Certificate(DWORD, std::vector<BYTE>*) override { return NTE_NO_KEY; }
    HRESULT Facts(DWORD, KeyFacts*) override { return NTE_NO_KEY; }
    HRESULT Sign(DWORD, ALG_ID, const std::vector<BYTE>&, const Secret&, std::vector<BYTE>*) override { return NTE_NO_KEY; }
};

}  // namespace

std::unique_ptr<Backend> NewPkcs11Backend(const std::string&) {
    return std::make_unique<NoTokenBackend>();
}

}  // namespace cryptimpl
