// The shared PKCS#11 module loader and the module signature check, on a real
// SoftHSM module signed with a throwaway code-signing PKI.
#include "crypt_test_support.h"
#include "pkcs11_fixture.h"

#include "crypt/pkcs11_module.h"
#include "crypt/wintrust.h"

#include <cstring>
#include <functional>

using namespace p11test;

namespace {

// Each test runs with the shared SoftHSM token store, its own directory for module copies, and the
// PKI root trusted in the current user's ROOT view.
class ModuleTest : public crypttest::RegistryTest {
  protected:
    // SoftHsmStore runs first so that SOFTHSM2_CONF is set before any module is loaded.
    // Trust("root") lets modules signed by the PKI's signer chain to a trusted root.
    void SetUp() override {
        SoftHsmStore();
        work = workDir.Path();
        Trust("root");
    }
    // Puts a PKI certificate into the current user's ROOT view.
    void Trust(const std::string& name) {
        crypttest::AddToSystemStoreFile(CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT", CodePki() + "/" + name + ".pem");
    }
    // A fresh directory per test keeps module copies with the same file name from colliding across
    // tests.
    TempDir workDir{"vpdf-modules"};
    std::string work;
};

// manufacturerID is a fixed-width, blank-padded field with no terminator, so the whole field is
// copied and trailing blanks are trimmed. A failing C_GetInfo gives an empty string.
std::string Manufacturer(HPKCS11MODULE m) {
    CK_INFO info;
    if (Pkcs11ModuleFunctions(m)->C_GetInfo(&info) != CKR_OK)
        return "";
    std::string s((const char*)info.manufacturerID, sizeof info.manufacturerID);
    // For an all-blank field find_last_not_of returns npos, and npos + 1 wraps to 0, giving an
    // empty string.
    return s.substr(0, s.find_last_not_of(' ') + 1);
}

TEST_F(ModuleTest, SignedModuleLoadsOnceAndIsSharedUntilTheLastRelease) {
    std::wstring path = Wide(ModuleCopy(work, "libhsm.so"));
    // Zero-initialised so that stage and hr hold only what the acquire writes.
    Pkcs11LoadResult result{};
    HPKCS11MODULE a = Pkcs11AcquireModule(path.c_str(), nullptr, nullptr, &result);
    // On failure, the HRESULT in hex and the stage that failed are printed.
    ASSERT_NE(a, nullptr) << std::hex << result.hr << " stage " << result.stage;
    EXPECT_EQ(result.stage, PKCS11_STAGE_NONE);
    EXPECT_EQ(Manufacturer(a), "SoftHSM");

    // A second user gets the same instance, already initialised.
    HPKCS11MODULE b = Pkcs11AcquireModule(path.c_str(), nullptr, nullptr, nullptr);
    EXPECT_EQ(a, b);
    // Two acquisitions of one path count as two references on one instance.
    EXPECT_EQ(Pkcs11ModuleReferences(path.c_str()), 2u);
    // The first acquire already called C_Initialize, so a user's own call is refused.
    EXPECT_EQ(Pkcs11ModuleFunctions(a)->C_Initialize(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED);

    // The spare uninitialised token is not a key.
    CK_ULONG present = 0;
    ASSERT_EQ(Pkcs11ModuleFunctions(a)->C_GetSlotList(CK_TRUE, nullptr, &present), CKR_OK);
    // SoftHSM lists both the initialised token and the spare free one as present.
    EXPECT_EQ(present, 2u);
    CK_ULONG count = 0;
    // Two-call pattern: with a null list only the count is returned, here 1.
    ASSERT_EQ(Pkcs11GetInitializedSlots(Pkcs11ModuleFunctions(a), nullptr, &count), CKR_OK);
    EXPECT_EQ(count, 1u);
    CK_SLOT_ID slot = 0;
    // count is reset to the capacity of slot, one entry, before the filling call.
    count = 1;
    ASSERT_EQ(Pkcs11GetInitializedSlots(Pkcs11ModuleFunctions(a), &slot, &count), CKR_OK);
    CK_TOKEN_INFO token;
    ASSERT_EQ(Pkcs11ModuleFunctions(a)->C_GetTokenInfo(slot, &token), CKR_OK);
    // The label field is blank-padded, so only its first 4 bytes are compared.
    EXPECT_EQ(std::string((const char*)token.label, 4), "vpdf");

    // One user's release leaves the other's sessions alone.
    CK_SESSION_HANDLE session = 0;
    ASSERT_EQ(Pkcs11ModuleFunctions(b)->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
    // Releasing a still leaves b's reference, so the module stays loaded and the session opened
    // through b stays valid.
    Pkcs11ReleaseModule(a);
    CK_SESSION_INFO si;
    EXPECT_EQ(Pkcs11ModuleFunctions(b)->C_GetSessionInfo(session, &si), CKR_OK);
    Pkcs11ReleaseModule(b);
    EXPECT_EQ(Pkcs11ModuleReferences(path.c_str()), 0u);

    // Loaded again after the last release: a fresh, initialised instance.
    HPKCS11MODULE c = Pkcs11AcquireModule(path.c_str(), nullptr, nullptr, nullptr);
    ASSERT_NE(c, nullptr);
    // The old session handle is unknown to the instance loaded after the last release, so sessions
    // do not survive it.
    EXPECT_EQ(Pkcs11ModuleFunctions(c)->C_GetSessionInfo(session, &si), CKR_SESSION_HANDLE_INVALID);
    Pkcs11ReleaseModule(c);
}

TEST_F(ModuleTest, UntrustedModulesAreRefusedBeforeLoading) {
    std::string other = work + "/other.bin";
    // These bytes are not the module. Signing them gives a valid signature over the wrong content.
    std::ofstream(other) << "not the module";
    struct Case {
        const char* name;
        std::function<std::string()> make;
        HRESULT expected;
    } cases[] = {
        {"unsigned", [&] { return ModuleCopy(work, "unsigned.so", nullptr); }, TRUST_E_NOSIGNATURE},
        {"other bytes",
         [&] {
             std::string p = ModuleCopy(work, "swapped.so", nullptr);
             // The signature over other.bin is written as the module's .p7s, so a detached
             // signature exists but its digest does not match the module.
             SignP7s(other, "signer", p + ".p7s");
             return p;
         },
         TRUST_E_BAD_DIGEST},
        {"no code-signing usage", [&] { return ModuleCopy(work, "noeku.so", "noeku"); }, CERT_E_WRONG_USAGE},
        {"untrusted root", [&] { return ModuleCopy(work, "stranger.so", "stranger"); }, CERT_E_CHAINING},
        {"issuer is no CA", [&] { return ModuleCopy(work, "byleaf.so", "byleaf"); }, CERT_E_CHAINING},
        {"garbage signature",
         [&] {
             std::string p = ModuleCopy(work, "garbage.so", nullptr);
             // Ten ASCII digits do not form a signature container at all, which gives a different
             // error from a wrong digest.
             std::ofstream(p + ".p7s") << "0123456789";
             return p;
         },
         TRUST_E_SUBJECT_FORM_UNKNOWN},
        {"missing file", [&] { return work + "/absent.so"; }, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
        {"relative path", [&] { return std::string("libhsm.so"); }, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
    };
    // For each case the standalone check and the acquire path must agree: the same HRESULT,
    // failure reported at the check stage, and no reference left on the path.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring path = Wide(c.make());
        EXPECT_EQ(Pkcs11CheckModuleFile(path.c_str(), nullptr, nullptr), c.expected);
        Pkcs11LoadResult result{};
        EXPECT_EQ(Pkcs11AcquireModule(path.c_str(), nullptr, nullptr, &result), nullptr);
        EXPECT_EQ(result.stage, PKCS11_STAGE_CHECK);
        EXPECT_EQ(result.hr, c.expected);
        EXPECT_EQ(Pkcs11ModuleReferences(path.c_str()), 0u);
    }
}

// Trust is the ROOT view's: the same signature passes once its root is there.
TEST_F(ModuleTest, SignerChainsAreJudgedByTheRootView) {
    std::wstring path = Wide(ModuleCopy(work, "stranger.so", "stranger"));
    // At first the stranger certificate chains to a root missing from the ROOT view.
    EXPECT_EQ(Pkcs11CheckModuleFile(path.c_str(), nullptr, nullptr), CERT_E_CHAINING);
    Trust("other");
    EXPECT_EQ(Pkcs11CheckModuleFile(path.c_str(), nullptr, nullptr), S_OK);
}

TEST_F(ModuleTest, CallersVerifierIsASecondOpinionOnTheSameBytes) {
    std::string file = ModuleCopy(work, "unsigned.so", nullptr);
    std::wstring path = Wide(file);
    struct Seen {
        size_t size = 0;
        HRESULT answer = S_OK;
        int calls = 0;
    } seen;
    // The verifier receives the module bytes read for the check. It requires an ELF header, counts
    // its calls, records the size and returns the preset answer.
    auto verifier = [](LPCWSTR, const BYTE* data, size_t size, void* ctx) -> HRESULT {
        auto* s = static_cast<Seen*>(ctx);
        s->calls++;
        s->size = size;
        EXPECT_EQ(memcmp(data,
                         "\x7f"
                         "ELF",
                         4),
                  0);
        return s->answer;
    };
    seen.answer = (HRESULT)0x8007000D;
    // For an unsigned module, the verifier's failure is returned by the check unchanged.
    EXPECT_EQ(Pkcs11CheckModuleFile(path.c_str(), verifier, &seen), (HRESULT)0x8007000D);
    seen.answer = S_OK;
    // With the verifier approving, the unsigned module loads.
    HPKCS11MODULE m = Pkcs11AcquireModule(path.c_str(), verifier, &seen, nullptr);
    ASSERT_NE(m, nullptr);
    // The size seen equals the file size, so the verifier was handed the whole file.
    EXPECT_EQ(seen.size, std::filesystem::file_size(file));
    Pkcs11ReleaseModule(m);

    // A module the signature trusts does not ask the verifier.
    seen.calls = 0;
    std::wstring signedPath = Wide(ModuleCopy(work, "signed.so"));
    EXPECT_EQ(Pkcs11CheckModuleFile(signedPath.c_str(), verifier, &seen), S_OK);
    EXPECT_EQ(seen.calls, 0);
}

TEST_F(ModuleTest, ModuleSwappedOnDiskIsNotTheOneLoaded) {
    std::string file = ModuleCopy(work, "libhsm.so");
    std::wstring path = Wide(file);
    HPKCS11MODULE m = Pkcs11AcquireModule(path.c_str(), nullptr, nullptr, nullptr);
    ASSERT_NE(m, nullptr);
    // Replace the file under the loaded module with other bytes.
    std::filesystem::remove(file);
    std::ofstream(file, std::ios::binary) << "\x7f"
                                             "ELF not a module";
    // While a reference is held, acquire by path returns the loaded instance without checking the
    // new bytes.
    HPKCS11MODULE again = Pkcs11AcquireModule(path.c_str(), nullptr, nullptr, nullptr);
    EXPECT_EQ(again, m);
    // The instance still answers as SoftHSM, so the code in use is the original module.
    EXPECT_EQ(Manufacturer(m), "SoftHSM");
    Pkcs11ReleaseModule(again);
    Pkcs11ReleaseModule(m);
    // Once released, the swapped file must pass the check on its own.
    Pkcs11LoadResult result{};
    // After the last release the check runs on the new bytes, whose digest no longer matches the
    // .p7s left by ModuleCopy.
    EXPECT_EQ(Pkcs11AcquireModule(path.c_str(), nullptr, nullptr, &result), nullptr);
    EXPECT_EQ(result.hr, TRUST_E_BAD_DIGEST);
}

TEST_F(ModuleTest, WinVerifyTrustChecksTheFileByPath) {
    std::wstring good = Wide(ModuleCopy(work, "good.so"));
    std::wstring bad = Wide(ModuleCopy(work, "bad.so", nullptr));
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    // Verifies one file by path with UI and revocation checks off. Each VERIFY call is paired with
    // a CLOSE on the same data, and the CLOSE must succeed even after a failed verify.
    auto verify = [&](const std::wstring& p, const GUID* a = nullptr) {
        WINTRUST_FILE_INFO file{};
        file.cbStruct = sizeof file;
        file.pcwszFilePath = p.c_str();
        WINTRUST_DATA data{};
        data.cbStruct = sizeof data;
        data.dwUIChoice = WTD_UI_NONE;
        data.fdwRevocationChecks = WTD_REVOKE_NONE;
        data.dwUnionChoice = WTD_CHOICE_FILE;
        data.pFile = &file;
        data.dwStateAction = WTD_STATEACTION_VERIFY;
        data.dwProvFlags = WTD_REVOCATION_CHECK_NONE;
        LONG r = WinVerifyTrust(nullptr, a ? a : &action, &data);
        data.dwStateAction = WTD_STATEACTION_CLOSE;
        // The close always uses the generic action, even when the verify used another GUID.
        EXPECT_EQ(WinVerifyTrust(nullptr, &action, &data), 0);
        return r;
    };
    EXPECT_EQ(verify(good), 0);
    EXPECT_EQ(verify(bad), TRUST_E_NOSIGNATURE);
    GUID other = action;
    // Flipping one bit gives an action GUID for which no provider is registered.
    other.Data1 ^= 1;
    EXPECT_EQ(verify(good, &other), TRUST_E_PROVIDER_UNKNOWN);
}

}  // namespace
