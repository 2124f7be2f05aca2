// The PKCS#11 kernel and the seal reader on real SoftHSM tokens, through a
// signed copy of the SoftHSM module.
#include "../crypt/crypt_test_support.h"
#include "../crypt/pkcs11_fixture.h"

#include "base/Log.h"
#include "signlib/ErrorCodes.h"
#include "signlib/PKCS11Kernel.h"
#include "signlib/SealDataOperation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

using namespace p11test;

namespace {

using Bytes = std::vector<uint8_t>;

// Appends v as four octets, least significant first: 5 becomes 05 00 00 00.
void PutU32(Bytes* b, uint32_t v) {
    for (int i = 0; i < 4; i++)
        b->push_back((uint8_t)(v >> (8 * i)));
}

// A PNG seal record whose description is `desc`.
Bytes SealRecord(const std::string& desc) {
    // The record is: a length-prefixed PNG signature, four length-prefixed strings with desc
    // third, then 16 zero octets.
    const Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes b;
    PutU32(&b, (uint32_t)png.size());
    b.insert(b.end(), png.begin(), png.end());
    for (const std::string& s : {std::string("user"), std::string("org"), desc, std::string("CN=x")}) {
        PutU32(&b, (uint32_t)s.size());
        b.insert(b.end(), s.begin(), s.end());
    }
    b.resize(b.size() + 16, 0);
    return b;
}

// A token store of its own, made current through SOFTHSM2_CONF.
class Token {
  public:
    // Creates the token directory and a config file pointing at it, then points SOFTHSM2_CONF at
    // that file for the whole process. The most recently constructed Token is therefore the one a
    // later module load sees. With initialise false no token is initialised, so the module reports
    // no usable slot.
    explicit Token(bool initialise = true) : dir(folder.Path()) {
        std::filesystem::create_directories(dir + "/tokens");
        std::ofstream(dir + "/softhsm2.conf") << "directories.tokendir = " << dir << "/tokens\n"
                                              << "objectstore.backend = file\nlog.level = ERROR\n";
        setenv("SOFTHSM2_CONF", (dir + "/softhsm2.conf").c_str(), 1);
        if (initialise) {
            EXPECT_EQ(Run(std::string("softhsm2-util --init-token --free --label vpdf --so-pin ") + kSoPin + " --pin " +
                          kUserPin + " >/dev/null 2>&1"),
                      0);
        }
    }
    // Writes the value to a file, then stores it through pkcs11-tool as a private data object
    // under the given label. Being private, it is only visible after a login.
    void Put(const std::string& label, const Bytes& value) {
        std::string file = dir + "/" + label + ".bin";
        std::ofstream(file, std::ios::binary).write((const char*)value.data(), (std::streamsize)value.size());
        ASSERT_EQ(Run(Tool() + " --write-object '" + file + "' --type data --label '" + label +
                      "' --private >/dev/null 2>&1"),
                  0);
    }
    // Generates an RSA key pair with id 01. The keys give the listing tests non-data objects that
    // must be left out.
    void MakeKeyPair() { ASSERT_EQ(Run(Tool() + " --keypairgen --key-type rsa:1024 --id 01 >/dev/null 2>&1"), 0); }

  private:
    std::string Tool() {
        return std::string("pkcs11-tool --module ") + kSoftHsmModule + " --token-label vpdf --login --pin " + kUserPin;
    }
    // Declared before dir so that it is constructed first; dir's initializer reads folder.Path().
    TempDir folder{"vpdf-token"};
    std::string dir;
};

class KernelTest : public crypttest::RegistryTest {
  protected:
    // Each test loads the module from its own copy in a fresh work directory. The root certificate
    // is added to the current user's ROOT store before any load.
    void SetUp() override {
        work = workDir.Path();
        module = Wide(ModuleCopy(work, "libhsm.so"));
        crypttest::AddToSystemStoreFile(CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT", CodePki() + "/root.pem");
    }
    // Loads the module and fills the caller's info when one is given; otherwise a local is filled
    // and discarded. A load failure is recorded but the handle is still returned.
    DWORD Load(CkModuleInfo* info = nullptr) {
        CkModuleInfo local;
        DWORD handle = 0;
        EXPECT_EQ(CkInitialize(&handle, module.c_str(), info ? info : &local), 0);
        return handle;
    }
    TempDir workDir{"vpdf-kernel"};
    std::string work;
    std::wstring module;
};

// Handles start at 1000 or above and grow by one per load. A handle is not reused after unload, so
// the third load gets first + 2 even though both earlier handles were released.
TEST_F(KernelTest, ModulesGetFreshHandlesAndOnlyInitialisedTokensCount) {
    Token token;
    CkModuleInfo info;
    DWORD first = Load(&info);
    ASSERT_GE(first, 1000u);
    EXPECT_EQ(info.slotCount, 1u);  // SoftHSM's spare slot is no key
    ASSERT_EQ(info.tokenInfos.size(), 1u);
    ASSERT_EQ(info.slotInfos.size(), 1u);
    EXPECT_EQ(std::string((const char*)info.tokenInfos[0].label, 4), "vpdf");
    EXPECT_EQ(std::string((const char*)info.info.manufacturerID, 7), "SoftHSM");
    DWORD second = Load();
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(CkUninitialize(first), 0);
    EXPECT_EQ(CkUninitialize(second), 0);
    // Once both handles are released, no reference to the module may remain.
    EXPECT_EQ(Pkcs11ModuleReferences(module.c_str()), 0u);
    DWORD third = Load();
    EXPECT_EQ(third, first + 2);
    EXPECT_EQ(CkUninitialize(third), 0);

    // Handles are checked; an unloaded module is no longer reachable.
    CK_SESSION_HANDLE session = 0;
    // Handle 0 gives a different error from a handle that was never issued (999) or one already
    // released. Both of the latter give the same code.
    EXPECT_EQ(CkConnect(&session, 0, kUserPin), (HRESULT)0x80070006);
    EXPECT_EQ(CkConnect(&session, 999, kUserPin), (HRESULT)0x80004003);
    EXPECT_EQ(CkConnect(&session, third, kUserPin), (HRESULT)0x80004003);
    EXPECT_EQ(CkUninitialize(third), (HRESULT)0x80004003);
    EXPECT_EQ(CkDisconnect(0), (HRESULT)0x80070006);
    EXPECT_EQ(CkDisconnect(0x7777), (HRESULT)0x80004003);
    std::vector<CkObject> objects;
    EXPECT_EQ(CkEnumerateDataObjects(nullptr, 0x7777, &objects), (HRESULT)0x80004003);
    DWORD none = 0;
    CkModuleInfo untouched;
    // A null module path is refused before anything is loaded.
    EXPECT_EQ(CkInitialize(&none, nullptr, &untouched), (HRESULT)0x80070057);
}

TEST_F(KernelTest, ModuleWithoutInitialisedTokensHasNoSlots) {
    // No init-token run, so SoftHSM has no initialised token and the kernel must report zero
    // slots.
    Token empty(false);
    CkModuleInfo info;
    DWORD handle = Load(&info);
    EXPECT_EQ(info.slotCount, 0u);
    EXPECT_TRUE(info.slotInfos.empty());
    EXPECT_TRUE(info.tokenInfos.empty());
    CK_SESSION_HANDLE session = 0;
    EXPECT_EQ(CkConnect(&session, handle, kUserPin), NORV_E_P11_TOKEN_NOT_PRESENT);
    EXPECT_EQ(CkUninitialize(handle), 0);
}

TEST_F(KernelTest, LoginFailuresLeaveNoSessionBehind) {
    Token token;
    DWORD handle = Load();
    CK_SESSION_HANDLE session = 0;
    EXPECT_EQ(CkConnect(&session, handle, "000000"), NORV_E_P11_PIN_INCORRECT);
    // Pins the numeric value of the error code, so it cannot drift without this test noticing.
    EXPECT_EQ((uint32_t)NORV_E_P11_PIN_INCORRECT, 0xA00718A0u);
    ASSERT_EQ(CkConnect(&session, handle, kUserPin), 0);
    EXPECT_EQ(CkDisconnect(session), 0);
    // A session can be disconnected only once; the second call finds no such session.
    EXPECT_EQ(CkDisconnect(session), (HRESULT)0x80004003);

    // Someone else in the process (the key provider) logged the token in.
    HPKCS11MODULE shared = Pkcs11AcquireModule(module.c_str(), nullptr, nullptr, nullptr);
    ASSERT_NE(shared, nullptr);
    CK_FUNCTION_LIST_PTR f = Pkcs11ModuleFunctions(shared);
    CK_SLOT_ID slot = 0;
    CK_ULONG count = 1;
    ASSERT_EQ(Pkcs11GetInitializedSlots(f, &slot, &count), CKR_OK);
    CK_SESSION_HANDLE other = 0;
    ASSERT_EQ(f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &other), CKR_OK);
    ASSERT_EQ(f->C_Login(other, CKU_USER, (CK_UTF8CHAR_PTR)kUserPin, strlen(kUserPin)), CKR_OK);
    EXPECT_EQ(CkConnect(&session, handle, kUserPin), NORV_E_P11_USER_ALREADY_LOGGED_IN);
    EXPECT_EQ(CkConnect(&session, handle, kUserPin), 0);  // the failed attempt logged the token out
    EXPECT_EQ(CkDisconnect(session), 0);
    // The foreign session and module reference are released before the kernel's handle is
    // unloaded.
    f->C_CloseSession(other);
    Pkcs11ReleaseModule(shared);
    EXPECT_EQ(CkUninitialize(handle), 0);
}

TEST_F(KernelTest, DataObjectsAreListedWithTheirTemplateAndLabelFilter) {
    Token token;
    token.Put("seal", SealRecord("A"));
    token.Put("other", {1, 2, 3});
    // Adds key objects next to the two data objects; the listing below must not include them.
    token.MakeKeyPair();
    DWORD handle = Load();
    CK_SESSION_HANDLE session = 0;
    ASSERT_EQ(CkConnect(&session, handle, kUserPin), 0);

    std::vector<CkObject> all;
    ASSERT_EQ(CkEnumerateDataObjects(nullptr, session, &all), 0);
    ASSERT_EQ(all.size(), 2u);  // data objects only, no keys
    std::set<std::string> labels;
    for (const CkObject& o : all) {
        EXPECT_EQ(o.objectClass, (CK_OBJECT_CLASS)CKO_DATA);
        // Every data object carries eight attributes. The label is at index 4 and the value at
        // kDataObjectValueIndex.
        ASSERT_EQ(o.attributes.size(), 8u);
        EXPECT_EQ(o.attributes[kDataObjectValueIndex].type, (CK_ATTRIBUTE_TYPE)CKA_VALUE);
        const CK_ATTRIBUTE& label = o.attributes[4];
        labels.insert(std::string((const char*)label.pValue, label.ulValueLen));
    }
    EXPECT_EQ(labels, (std::set<std::string>{"seal", "other"}));
    CkCleanupObjects(&all);

    std::vector<CkObject> one;
    ASSERT_EQ(CkEnumerateDataObjects("other", session, &one), 0);
    ASSERT_EQ(one.size(), 1u);
    const CK_ATTRIBUTE& value = one[0].attributes[kDataObjectValueIndex];
    ASSERT_EQ(value.ulValueLen, 3u);
    EXPECT_EQ(memcmp(value.pValue, "\1\2\3\0", 4), 0);  // with the spare zero byte
    CkCleanupObjects(&one);
    std::vector<CkObject> none;
    // The label filter matches whole labels only: a prefix of "other" finds nothing.
    ASSERT_EQ(CkEnumerateDataObjects("othe", session, &none), 0);
    EXPECT_TRUE(none.empty());

    // A private key's sensitive attributes are listed without a value.
    HPKCS11MODULE shared = Pkcs11AcquireModule(module.c_str(), nullptr, nullptr, nullptr);
    CK_FUNCTION_LIST_PTR f = Pkcs11ModuleFunctions(shared);
    CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE search = {CKA_CLASS, &cls, sizeof cls};
    CK_OBJECT_HANDLE key = 0;
    CK_ULONG found = 0;
    ASSERT_EQ(f->C_FindObjectsInit(session, &search, 1), CKR_OK);
    ASSERT_EQ(f->C_FindObjects(session, &key, 1, &found), CKR_OK);
    f->C_FindObjectsFinal(session);
    ASSERT_EQ(found, 1u);
    CK_OBJECT_CLASS readClass = 0;
    std::vector<CK_ATTRIBUTE> attributes;
    // ReadObjectData is called directly on a private key through the shared module's function
    // list, using the kernel's logged-in session.
    ASSERT_EQ(ReadObjectData(&readClass, &attributes, f, session, key), 0);
    EXPECT_EQ(readClass, (CK_OBJECT_CLASS)CKO_PRIVATE_KEY);
    // A private key yields 30 attributes. Index 24 is the private exponent, which must come back
    // with no buffer and length 0, while index 16 (the modulus) has a value.
    ASSERT_EQ(attributes.size(), 30u);
    const CK_ATTRIBUTE& exponent = attributes[24];
    EXPECT_EQ(exponent.type, (CK_ATTRIBUTE_TYPE)CKA_PRIVATE_EXPONENT);
    EXPECT_EQ(exponent.pValue, nullptr);
    EXPECT_EQ(exponent.ulValueLen, 0u);
    EXPECT_NE(attributes[16].pValue, nullptr);  // CKA_MODULUS is public
    CkCleanupAttributes(&attributes);
    Pkcs11ReleaseModule(shared);

    EXPECT_EQ(CkDisconnect(session), 0);
    EXPECT_EQ(CkUninitialize(handle), 0);
}

TEST_F(KernelTest, SealReaderKeepsFiveSealsAndSkipsOtherObjects) {
    struct Case {
        const char* name;
        std::vector<Bytes> objects;
        HRESULT expected;
        int seals;
    } cases[] = {
        {"seven seals", {}, 0, 5},
        {"one invalid and two seals", {{9, 9, 9}, SealRecord("s1"), SealRecord("s2")}, 0, 2},
        {"no seal at all", {{1}, {0, 0, 0, 0}}, NORV_E_SEAL_NOT_FOUND, 0},
        {"empty token", {}, NORV_E_SEAL_NOT_FOUND, 0},
    };
    for (int i = 0; i < 7; i++)
        cases[0].objects.push_back(SealRecord("seal " + std::to_string(i)));
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new Token for each case makes a fresh, empty store current before the module is
        // loaded. Objects from one case never leak into the next.
        Token token;
        for (size_t i = 0; i < c.objects.size(); i++)
            token.Put("object" + std::to_string(i), c.objects[i]);
        DWORD handle = Load();
        SealInfo seals[kMaxSealInfoCount];
        int count = -1;
        EXPECT_EQ(GetAllSealInfo(seals, kUserPin, handle, nullptr, &count), c.expected);
        if (c.expected == 0) {
            EXPECT_EQ(count, c.seals);
            std::set<std::string> descriptions;
            // Distinct descriptions prove that no seal was returned twice. CleanupSealInfo
            // releases each one before the image pointers are checked.
            for (int i = 0; i < count; i++) {
                descriptions.insert(seals[i].lpDescription);
                CleanupSealInfo(&seals[i]);
            }
            EXPECT_EQ(descriptions.size(), (size_t)c.seals);
        }
        // After cleanup, and in the failing cases, no image buffer may be left set.
        for (int i = 0; i < kMaxSealInfoCount; i++)
            EXPECT_EQ(seals[i].lpImageData, nullptr);
        // The session is closed whatever happened: a wrong PIN works next.
        EXPECT_EQ(GetAllSealInfo(seals, "000000", handle, nullptr, &count), NORV_E_P11_PIN_INCORRECT);
        EXPECT_EQ(CkUninitialize(handle), 0);
    }
}

TEST_F(KernelTest, PinsNeverReachTheTrace) {
    Token token;
    token.Put("seal", SealRecord("traced"));
    std::string trace = work + "/trace.log";
    {
        // Tracing is on with all flags only inside this block. The log is read once the block has
        // ended.
        ScopedEnv file("VPDF_TRACE", trace.c_str());
        ScopedEnv flags("VPDF_TRACE_FLAGS", "0xF");
        RegisterTraceProvider();
        DWORD handle = Load();
        SealInfo seals[kMaxSealInfoCount];
        int count = 0;
        // The wrong PIN is a distinctive digit string, so its absence from the log below can only
        // mean it was never written.
        EXPECT_EQ(GetAllSealInfo(seals, "9081726354", handle, nullptr, &count), NORV_E_P11_PIN_INCORRECT);
        EXPECT_EQ(GetAllSealInfo(seals, kUserPin, handle, nullptr, &count), 0);
        for (int i = 0; i < count; i++)
            CleanupSealInfo(&seals[i]);
        EXPECT_EQ(CkUninitialize(handle), 0);
        UnregisterTraceProvider();
    }
    // The log must show the login step and the seal's description text, but never the PIN that was
    // tried.
    std::string text = ReadFile(trace);
    EXPECT_NE(text.find("C_Login"), std::string::npos);  // the steps were traced
    EXPECT_NE(text.find("traced"), std::string::npos);   // and the seal's texts
    EXPECT_EQ(text.find("9081726354"), std::string::npos);
}

}  // namespace
