// Seal signing end to end: the seal loaded from a SoftHSM token through the
// signed module copy (PIN answered as the driver answers it), the document
// signed at a point through SignPDF, and the result checked by pdfsig, qpdf
// and openssl; the timestamp client against local responders; failures that
// must leave the file byte for byte as it was.

#include "engines/PdfEngine.h"
#include "signing/PKCS7Signer.h"
#include "signing/SignHandlerTable.h"
#include "cert_chooser_override.h"
#include "signing/SealLoading.h"
#include "signing/SignatureRemoval.h"
#include "signing/SignatureVerify.h"
#include "signing/TrustedStore.h"
#include "engines/EngineElements.h"
#include "signing/SignConfig.h"
#include "signing/Signature.h"
#include "signing/TimeStampWrap.h"
#include "signing_fixtures.h"
#include "signlib/CertificateUtility.h"
#include "signlib/DataSigning.h"
#include "test_env.h"
#include "win/driver.h"
#include "win/msgbox.h"

#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Runs the command through the shell with stderr merged into stdout, so the returned text holds
// both streams in the order the process wrote them, read in 4096-byte chunks until end of pipe.
// When rc is given it receives the exit status if the process exited normally, or -1 if popen
// failed or the process ended by a signal. Output is returned whatever the status, which lets
// callers print it when a check fails.
std::string Sh(const std::string& cmd, int* rc = nullptr) {
    std::string out;
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) {
        if (rc) {
            *rc = -1;
        }
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) {
        out.append(buf, n);
    }
    int st = pclose(p);
    if (rc) {
        *rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    return out;
}

// Wraps the text in single quotes so the shell passes a path with blanks as one word; nothing
// inside is escaped, so this holds only while the text has no single quote of its own.
std::string Q(const std::string& s) {
    return "'" + s + "'";
}

// The environment the generator makes, once per test program.
const fs::path& EnvDir() {
    // The lambda runs once per process on the first call, so every test of the program shares one
    // generated environment; the pid in the folder name keeps two test programs running at once
    // apart. The tool is looked up beside the running executable through /proc/self/exe, and the
    // generator relative to this source file through __FILE__, so the source tree must be present
    // when the tests run.
    static fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("vpdf-sealsign-" + std::to_string(getpid()));
        fs::path tool = fs::read_symlink("/proc/self/exe").parent_path() / "vpdftool";
        fs::path gen = fs::path(__FILE__).parent_path() / "../fixtures/tokens/make_signing_env.sh";
        int rc = 0;
        std::string out =
            Sh("bash " + Q(gen.lexically_normal().string()) + " " + Q(d.string()) + " " + Q(tool.string()), &rc);
        // A failed generator is recorded but not fatal: the folder is still returned, and later
        // tests fail on whatever piece is absent.
        if (rc != 0) {
            ADD_FAILURE() << "make_signing_env.sh failed: " << out;
        }
        // The static object's destructor runs at program exit and removes the whole folder,
        // including every work-N folder the fixtures made in it.
        static struct Cleanup {
            fs::path p;
            ~Cleanup() { fs::remove_all(p); }
        } cleanup{d};
        return d;
    }();
    return dir;
}

// Widens byte by byte, one wchar_t per char, so only ASCII text converts faithfully.
std::wstring W(const std::string& s) {
    return std::wstring(s.begin(), s.end());
}

// Each test gets the registry, keystore and SoftHSM configuration of the generated environment
// through environment variables, system roots turned off, its own work folder, signing
// configuration pointing at the token module with timestamping and the CSP filter off, and a
// certificate chooser that never shows a dialog.
class SealSigningTest : public ::testing::Test {
  protected:
    // The ScopedEnv members are initialised in their declaration order (registry, roots, keys,
    // softhsm), before the body writes any configuration, so those writes land in the generated
    // registry.
    SealSigningTest()
        : registry("VPDF_REGISTRY", (EnvDir() / "registry").c_str()),
          roots("VPDF_SYSTEM_ROOTS", "0"),
          keys("VPDF_KEYSTORE", (EnvDir() / "keys").c_str()),
          softhsm("SOFTHSM2_CONF", (EnvDir() / "token/softhsm2.conf").c_str()) {
        // Reset first so scripted answers or failures left by an earlier test cannot be consumed
        // here; the driver then answers prompts instead of a user.
        drv::Reset();
        drv::SetActive(true);
        // The shared counter only grows, so every test of the run, of either fixture, gets a fresh
        // work-N folder; the folders stay until the cleanup at exit.
        work = EnvDir() / ("work-" + std::to_string(counter++));
        fs::create_directories(work);
        // Timestamping is written off here, so a test that wants a token must enable it and set
        // the URL itself.
        WriteSignConfigStr(L"x86P11Path", L"Path", W(Module()).c_str());
        WriteSignConfigStr(L"TimeStamp", L"Enable", L"false");
        WriteSignConfigDword(L"CSPFilter", L"Enable", 0);
        SetCertificateChooser(PickFirst, nullptr);
    }
    // The certificate chooser answered with its first row.
    static HRESULT PickFirst(const CertContextSet& candidates,
                             const SelectCertificateParams&,
                             PCCERT_CONTEXT* chosen,
                             void*) {
        *chosen = CertDuplicateCertificateContext(candidates[0]);
        // Assumes at least one candidate; the duplicated context gives the caller a reference of
        // its own to release.
        return S_OK;
    }
    // StopResponder here also ends a responder left running when an ASSERT returned from the test
    // early.
    ~SealSigningTest() override {
        drv::SetActive(false);
        drv::Reset();
        SetCertificateChooser(nullptr, nullptr);
        StopResponder();
    }

    static std::string Module() { return (EnvDir() / "token/libsofthsm2.so").string(); }
    std::string Pki(const char* name) const { return (EnvDir() / "pki" / name).string(); }

    // A copy of a signing fixture in the work folder.
    std::string CopyPdf(const char* name) {
        // Overwriting lets a test copy the same fixture again over an earlier, signed copy, as the
        // timestamp failure loop does.
        fs::path to = work / name;
        fs::copy_file(signfx::Path(name), to, fs::copy_options::overwrite_existing);
        return to.string();
    }

    // On failure the failure is recorded and nullptr returned; callers follow with ASSERT_TRUE.
    std::unique_ptr<PdfEngineImpl> Open(const std::string& path) {
        auto e = std::make_unique<PdfEngineImpl>();
        if (!e->Load(W(path).c_str())) {
            ADD_FAILURE() << "cannot open " << path;
            return nullptr;
        }
        return e;
    }

    // One placement of the seal centred at (x, y) on a page.
    static HRESULT SignAt(PdfEngineImpl* e, SealSigningState* st, int page, float x, float y) {
        // Builds a one-entry position list, lets CalculateAllSigPosRect turn the centre point into
        // a rectangle sized from the seal image, and signs with the state's details and pending
        // signer at scale 1.0. The list is freed whatever the result.
        EngineSealView view(e, 0);
        GrowArray<SigPos*> list;
        SigPos* pos = NewSigPos();
        pos->page_no = page;
        pos->x = x;
        pos->y = y;
        list.Append(pos);
        CalculateAllSigPosRect(&view, &list, st->sealImage);
        HRESULT hr = SignPDF_ImageAppearance(st->signDetails, st->pendingSigner, e, PDF_SIGN_APPEARANCE_IMAGE, &list,
                                             st->sealImage, 1.0f);
        FreeSigPosList(&list);
        return hr;
    }

    // A signer over a certificate of MY found by subject (no PIN cached
    // unless given).
    static LocalPKCS7Signer* SignerFor(const wchar_t* subject, const wchar_t* alg, const char* pin) {
        // Both a failing HRESULT and a success without a handle count as no certificate. The PIN
        // is duplicated and the duplicate freed right after CachePin, so the cache must keep a
        // copy of its own. The returned signer is owned by the caller.
        CertHandle* handle = nullptr;
        if (FAILED(SelectSignCert(subject, nullptr, nullptr, nullptr, alg, nullptr, &handle)) || !handle) {
            ADD_FAILURE() << "no certificate for the subject";
            return nullptr;
        }
        if (pin) {
            char* p = strdup(pin);
            CachePin(handle, p);
            free(p);
        }
        return new LocalPKCS7Signer(handle);
    }

    // Signs a4_10.pdf with the signer and an image seal; the result code.
    HRESULT SignWithSigner(const std::string& path, PKCS7Signer* signer) {
        // The same placement as SignAt, at (300, 400) on page 1, but with the given signer, no
        // sign details and the seal read from seal472.png. The image is freed before the engine
        // goes out of scope at return, since FreeImage needs the engine.
        auto e = Open(path);
        if (!e) {
            return E_FAIL;
        }
        fz_image* image = nullptr;
        std::vector<unsigned char> png = signfx::Bytes("seal472.png");
        EXPECT_EQ(LoadImage(e.get(), png.data(), (DWORD)png.size(), &image), S_OK);
        SealSigningState st;
        st.sealImage = image;
        st.pendingSigner = nullptr;
        EngineSealView view(e.get(), 0);
        GrowArray<SigPos*> list;
        SigPos* pos = NewSigPos();
        pos->page_no = 1;
        pos->x = 300;
        pos->y = 400;
        list.Append(pos);
        CalculateAllSigPosRect(&view, &list, image);
        HRESULT hr = SignPDF_ImageAppearance(nullptr, signer, e.get(), PDF_SIGN_APPEARANCE_IMAGE, &list, image, 1.0f);
        FreeSigPosList(&list);
        FreeImage(e.get(), image);
        return hr;
    }

    // The DER in the last signature's Contents.
    static std::vector<unsigned char> LastContents(const std::string& path) {
        // Every "/Contents" is scanned and the last one followed by a hex string is kept; '<'
        // followed by another '<' opens a dictionary, not a string, and is passed over. The 9
        // skipped bytes are the length of "/Contents".
        std::string pdf = ReadFile(path);
        // The last "/Contents <hex>" of the file.
        std::vector<unsigned char> der;
        size_t at = std::string::npos;
        for (size_t i = pdf.find("/Contents"); i != std::string::npos; i = pdf.find("/Contents", i + 1)) {
            size_t j = i + 9;
            while (j < pdf.size() && isspace((unsigned char)pdf[j])) {
                j++;
            }
            if (j + 1 < pdf.size() && pdf[j] == '<' && pdf[j + 1] != '<') {
                at = j + 1;
            }
        }
        if (at == std::string::npos) {
            return der;
        }
        // Each pair of hex digits up to '>' becomes one byte.
        size_t end = pdf.find('>', at);
        for (size_t i = at; i + 1 < end; i += 2) {
            der.push_back((unsigned char)std::stoi(pdf.substr(i, 2), nullptr, 16));
        }
        // The hex is padded with zeros past the DER.
        const unsigned char* p = der.data();
        long len = 0;
        int tag = 0, cls = 0;
        // The outer DER header gives the real length: a set 0x80 bit means the header did not
        // parse. For example hex "3003020101" followed by "0000" gives 7 bytes; the header is 2
        // bytes with length 3, so the vector is cut to 5.
        if (ASN1_get_object(&p, &len, &tag, &cls, (long)der.size()) & 0x80) {
            return {};
        }
        der.resize((size_t)(p - der.data()) + (size_t)len);
        return der;
    }

    // The bytes of the last signature's byte ranges.
    static std::string SignedBytes(const std::string& path) {
        // Reads from the last "/ByteRange" so an earlier signature's ranges are not taken. The
        // four numbers are offset, length, offset, length; for [0 1000 1900 500] the result is
        // bytes 0 to 999 followed by bytes 1900 to 2399, the file without the Contents hole.
        std::string pdf = ReadFile(path);
        std::smatch m;
        std::string tail = pdf.substr(pdf.rfind("/ByteRange"));
        std::regex re("/ByteRange\\s*\\[\\s*(\\d+)\\s+(\\d+)\\s+(\\d+)\\s+(\\d+)");
        if (!std::regex_search(tail, m, re)) {
            return "";
        }
        return pdf.substr(std::stoul(m[1]), std::stoul(m[2])) + pdf.substr(std::stoul(m[3]), std::stoul(m[4]));
    }

    // Starts tsa_stub.py in a mode; the URL to ask.
    std::string StartResponder(const char* mode, bool tls = false) {
        // The port file is removed first because its appearance is the only sign that the
        // responder is listening; a stale file would end the wait at once with an old port.
        fs::path stub = fs::path(__FILE__).parent_path() / "tsa_stub.py";
        std::string portFile = (work / "port").string();
        fs::remove(portFile);
        std::string cnf = Pki("tsa.cnf");
        std::string self = (work / "self").string();
        if (tls && !fs::exists(self + ".pem")) {
            // A certificate of its own that no store trusts.
            Sh("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext "
               "subjectAltName=IP:127.0.0.1 -keyout " +
               Q(self + ".key") + " -out " + Q(self + ".pem"));
        }
        std::string cert = self + ".pem", key = self + ".key";
        // In the child, a failing exec ends with _exit(127), which skips the parent's exit
        // handlers and the test framework's teardown in the copied process.
        responder = fork();
        if (responder == 0) {
            if (tls) {
                execlp("python3", "python3", stub.c_str(), mode, cnf.c_str(), portFile.c_str(), cert.c_str(),
                       key.c_str(), (char*)nullptr);
            }
            execlp("python3", "python3", stub.c_str(), mode, cnf.c_str(), portFile.c_str(), (char*)nullptr);
            _exit(127);
        }
        // A loaded machine may take a while to start Python.
        for (int i = 0; i < 1200 && !fs::exists(portFile); i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        EXPECT_TRUE(fs::exists(portFile)) << "the responder did not start";
        // The port file's content is used verbatim as the port in the URL.
        return std::string(tls ? "https" : "http") + "://127.0.0.1:" + ReadFile(portFile) + "/";
    }
    void StopResponder() {
        // SIGTERM then waitpid reaps the child so no zombie remains; resetting to 0 makes a second
        // call, such as the destructor's after an explicit stop, do nothing.
        if (responder > 0) {
            kill(responder, SIGTERM);
            waitpid(responder, nullptr, 0);
            responder = 0;
        }
    }

    // Shared by SealSigningTest and VerifyRemoveTest alike and never reset.
    static inline int counter = 0;
    ScopedEnv registry, roots, keys, softhsm;
    fs::path work;
    pid_t responder = 0;
};

TEST_F(SealSigningTest, SealFromTokenSignsAtAPoint) {
    // The driver answers in the order scripted: the wrong PIN, OK on its message, then the right
    // PIN; PendingAnswers of 0 afterwards shows every answer was asked for.
    std::string path = CopyPdf("a4_10.pdf");
    std::string before = ReadFile(path);
    auto e = Open(path);
    ASSERT_TRUE(e);
    // A wrong PIN first: its message, then the PIN is asked again.
    drv::ExpectPin(L"000000");
    drv::ExpectMessageBox(IDOK, L"The supplied PIN is incorrect.");
    drv::ExpectPin(L"123456");
    SealSigningState st;
    ASSERT_EQ(LoadSealImage(e.get(), nullptr, &st), S_OK);
    // The streamed Failures()[0] is evaluated only when the expectation fails, that is when the
    // list is not empty.
    EXPECT_TRUE(drv::Failures().empty()) << drv::Failures()[0];
    EXPECT_EQ(drv::PendingAnswers(), 0u);
    EXPECT_EQ(st.signType, 3);
    // 10 is the page count of a4_10.pdf.
    EXPECT_EQ(st.signLastPage, 10u);
    ASSERT_TRUE(st.pendingSigner && st.sealImage && st.sealCursorInfo);
    EXPECT_EQ(st.pendingSigner->GetSubFilter(), SUBFILTER_ADBE_PKCS7_SHA1);
    EXPECT_EQ(st.pendingSigner->GetHashNID(), kNidSHA1);
    // Every module is unloaded again before the loading returns.
    EXPECT_EQ(Pkcs11ModuleReferences(W(Module()).c_str()), 0u);

    ASSERT_EQ(SignAt(e.get(), &st, 1, 300, 400), S_OK);
    // The cached PIN served that one signature.
    EXPECT_EQ(st.pendingSigner->certHandle->pbyMaskedPin, nullptr);
    // The state is released before the engine is destroyed because the release is given the
    // engine.
    ReleaseSealSigningState(&st, e.get());
    e.reset();

    std::string after = ReadFile(path);
    ASSERT_GT(after.size(), before.size());
    // Signing appends an incremental update, so the file before signing must be an exact prefix of
    // the file after.
    EXPECT_EQ(after.compare(0, before.size(), before), 0) << "the original bytes are not a prefix";
    std::string sig = Sh("pdfsig " + Q(path));
    EXPECT_NE(sig.find("Signature is Valid."), std::string::npos) << sig;
    EXPECT_NE(sig.find("adbe.pkcs7.sha1"), std::string::npos) << sig;
    int rc = 0;
    // qpdf --check exits with 0 only when it finds the file's structure sound.
    std::string check = Sh("qpdf --check " + Q(path), &rc);
    EXPECT_EQ(rc, 0) << check;
}

TEST_F(SealSigningTest, SealLoadingRefusals) {
    std::string path = CopyPdf("a4_10.pdf");
    auto e = Open(path);
    ASSERT_TRUE(e);
    SealSigningState st;
    // The PIN prompt cancelled: the quiet cancellation, nothing committed.
    drv::Expect(drv::Prompt::Pin, 0, L"", drv::Answer{true});
    EXPECT_EQ(LoadSealImage(e.get(), nullptr, &st), NORV_E_CANCELLED);
    EXPECT_EQ(st.pendingSigner, nullptr);
    EXPECT_EQ(st.signType, 2);
    EXPECT_EQ(Pkcs11ModuleReferences(W(Module()).c_str()), 0u);

    // An unsigned copy of the module never loads.
    fs::path unsignedCopy = work / "libsofthsm2.so";
    // The library is taken from /usr/lib/softhsm, so the test needs SoftHSM installed there; this
    // copy is not the signed one the environment made, and loading refuses it as missing. The same
    // state object is reused for each refusal below.
    fs::copy_file("/usr/lib/softhsm/libsofthsm2.so", unsignedCopy, fs::copy_options::overwrite_existing);
    WriteSignConfigStr(L"x86P11Path", L"Path", W(unsignedCopy.string()).c_str());
    EXPECT_EQ(LoadSealImage(e.get(), nullptr, &st), NORV_E_PKCS11_LIBRARY_MISSING);

    // The same key seen through two modules counts twice.
    std::wstring two = W(Module()) + L"|" + W(Module());
    WriteSignConfigStr(L"x86P11Path", L"Path", two.c_str());
    EXPECT_EQ(LoadSealImage(e.get(), nullptr, &st), NORV_E_MORE_THAN_ONE_USBKEY);
    EXPECT_EQ(Pkcs11ModuleReferences(W(Module()).c_str()), 0u);
}

TEST_F(SealSigningTest, NoCertificateForTheSeal) {
    std::string path = CopyPdf("a4_10.pdf");
    auto e = Open(path);
    ASSERT_TRUE(e);
    // The same registry without the personal store.
    fs::path other = work / "registry";
    fs::create_directories(other);
    // The key providers are the user's; a machine hive exists only when
    // something machine-wide was registered.
    if (fs::exists(EnvDir() / "registry/HKLM")) {
        fs::copy_file(EnvDir() / "registry/HKLM", other / "HKLM");
    }
    std::istringstream in(ReadFile((EnvDir() / "registry/HKCU").string()));
    std::ofstream out(other / "HKCU");
    bool skip = false;
    // A line starting with '[' opens a registry section and decides whether lines are skipped
    // until the next section; a subkey's header contains the same text, so
    // "[...\SystemCertificates\MY\Certificates\X]" is dropped with its values while
    // "[...\SystemCertificates\Root]" is kept.
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] == '[') {
            skip = line.find("\\SystemCertificates\\MY") != std::string::npos;
        }
        if (!skip) {
            out << line << "\n";
        }
    }
    // Closed so the copy is flushed before the variable points the library at it.
    out.close();
    ScopedEnv otherRegistry("VPDF_REGISTRY", other.c_str());
    // Written again so the module path is set in the copied registry, whatever the copy kept.
    WriteSignConfigStr(L"x86P11Path", L"Path", W(Module()).c_str());
    drv::ExpectPin(L"123456");
    drv::ExpectMessageBox(IDOK, L"Failed to load certificate from key");
    SealSigningState st;
    // After the failure message is acknowledged, the load ends with the quiet cancellation code
    // and no signer.
    EXPECT_EQ(LoadSealImage(e.get(), nullptr, &st), NORV_E_CANCELLED);
    EXPECT_EQ(drv::PendingAnswers(), 0u);
    EXPECT_EQ(st.pendingSigner, nullptr);
}

// The DER SEQUENCE { r, s } held in an OCTET STRING of the SignedData.
std::vector<unsigned char> FindSm2Signature(const unsigned char* p, long len, int depth = 0) {
    // Walks DER elements in order; each constructed element is searched recursively before its
    // content is skipped, and depth stops at 20 levels. Any header that does not parse ends the
    // search with nothing.
    const unsigned char* end = p + len;
    while (p < end && depth < 20) {
        long l = 0;
        int tag = 0, cls = 0;
        int r = ASN1_get_object(&p, &l, &tag, &cls, end - p);
        if (r & 0x80) {
            return {};
        }
        if (r & V_ASN1_CONSTRUCTED) {
            auto found = FindSm2Signature(p, l, depth + 1);
            if (!found.empty()) {
                return found;
            }
        } else if (tag == V_ASN1_OCTET_STRING && cls == 0 && l > 8 && p[0] == 0x30) {
            const unsigned char* q = p;
            long ql = 0;
            int qt = 0, qc = 0;
            if (!(ASN1_get_object(&q, &ql, &qt, &qc, l) & 0x80) && q + ql == p + l && q[0] == 0x02) {
                return std::vector<unsigned char>(p, p + l);
            }
        }
        // Past the current element's content, whether it was descended into or not.
        p += l;
    }
    return {};
}

TEST_F(SealSigningTest, Sm2SoftwareKeySignsGmSubFilter) {
    std::string path = CopyPdf("a4_10.pdf");
    std::string before = ReadFile(path);
    std::unique_ptr<LocalPKCS7Signer> signer(SignerFor(L"CN=Velloran Test SM2 Signer", L"SM2", "1234"));
    ASSERT_TRUE(signer);
    // The SM2 key is given the GM subfilter and SM3 hash, where the token's RSA seal got
    // adbe.pkcs7.sha1 and SHA-1.
    EXPECT_EQ(signer->GetSubFilter(), SUBFILTER_GM_SM2CMS_DETACHED);
    EXPECT_EQ(signer->GetHashNID(), kNidSM3);
    ASSERT_EQ(SignWithSigner(path, signer.get()), S_OK);
    std::string after = ReadFile(path);
    EXPECT_EQ(after.compare(0, before.size(), before), 0);
    EXPECT_NE(after.find("/GM.sm2cms.detached"), std::string::npos);

    std::vector<unsigned char> der = LastContents(path);
    ASSERT_FALSE(der.empty());
    std::vector<unsigned char> rs = FindSm2Signature(der.data(), (long)der.size());
    ASSERT_FALSE(rs.empty());
    std::ofstream(work / "rs.der", std::ios::binary).write((const char*)rs.data(), (std::streamsize)rs.size());
    std::ofstream(work / "ranges.bin", std::ios::binary) << SignedBytes(path);
    int rc = 0;
    // pkeyutl hashes the raw input itself with SM3 and the given distinguishing ID, which must be
    // the one the signer used; verifying against the covered bytes themselves shows the SM2 value
    // is taken over those bytes.
    std::string out = Sh("openssl pkeyutl -verify -rawin -digest sm3 -pkeyopt distid:1234567812345678 -pubin -inkey " +
                             Q(Pki("sm2signer.pub")) + " -in " + Q((work / "ranges.bin").string()) + " -sigfile " +
                             Q((work / "rs.der").string()),
                         &rc);
    EXPECT_EQ(rc, 0) << out;
    // Other bytes do not verify: the check is not vacuous.
    std::ofstream(work / "other.bin", std::ios::binary) << "other";
    Sh("openssl pkeyutl -verify -rawin -digest sm3 -pkeyopt distid:1234567812345678 -pubin -inkey " +
           Q(Pki("sm2signer.pub")) + " -in " + Q((work / "other.bin").string()) + " -sigfile " +
           Q((work / "rs.der").string()),
       &rc);
    EXPECT_NE(rc, 0);
}

// Signs with a stand-in for the key provider.
struct FakeSign {
    // Static and shared across tests, so each test sets refuseSha1 and size before signing; nids
    // records every digest asked for, in order.
    static inline std::vector<int> nids;
    static inline HRESULT refuseSha1 = S_OK;
    static inline DWORD size = 256;
    static HRESULT Sign(CertHandle*, int nid, const BYTE*, DWORD, int, BYTE** sig, DWORD* len) {
        nids.push_back(nid);
        if (nid == kNidSHA1 && refuseSha1 != S_OK) {
            return refuseSha1;
        }
        *sig = new BYTE[size]();
        (*sig)[0] = 1;
        *len = size;
        return S_OK;
    }
};

TEST_F(SealSigningTest, DigestFallbackAndRawSignatureSize) {
    // No PIN is cached: the replaced handler below never asks for one.
    std::unique_ptr<LocalPKCS7Signer> signer(SignerFor(L"CN=Velloran Test Signer,", L"RSA", nullptr));
    ASSERT_TRUE(signer);
    // The global handler is restored at the end because later tests sign through it; nothing
    // between may return early.
    PFN_SIGN_HASH_PKCS1 saved = gSigningHandlers.SignHashPKCS1;
    gSigningHandlers.SignHashPKCS1 = FakeSign::Sign;
    // A 20-byte, SHA-1-sized digest; only its first three bytes are set and the rest are zero.
    unsigned char digest[20] = {1, 2, 3};
    unsigned char* p7 = nullptr;
    int p7Length = 0;
    struct Case {
        HRESULT refuse;
        DWORD size;
        HRESULT expected;
        std::vector<int> nids;
    } cases[] = {
        // A provider that refuses SHA-1 gets SHA-256 next.
        {NTE_BAD_ALGID, 256, S_OK, {kNidSHA1, kNidSHA256}},
        // A cancelled PIN prompt ends at once.
        {NORV_E_SCARD_CANCELLED_BY_USER, 256, NORV_E_SCARD_CANCELLED_BY_USER, {kNidSHA1}},
        // Too short a signature is refused.
        {S_OK, 48, (HRESULT)0x80090006, {kNidSHA1}},
    };
    for (const Case& c : cases) {
        FakeSign::nids.clear();
        FakeSign::refuseSha1 = c.refuse;
        FakeSign::size = c.size;
        // Each case signs the same digest; the recorded nids show whether SHA-256 was tried after
        // SHA-1 was refused.
        int rc = LocalSignHashPKCS7(kNidSHA1, digest, 20, SUBFILTER_ADBE_PKCS7_SHA1, signer->GetCallbackParam(), &p7,
                                    &p7Length);
        EXPECT_EQ(rc, c.expected);
        EXPECT_EQ(FakeSign::nids, c.nids);
        if (rc == S_OK) {
            // The SignerInfo names the digest that was used; the content is
            // still the digest of the ranges.
            std::ofstream(work / "p7.der", std::ios::binary).write((const char*)p7, p7Length);
            std::string parsed = Sh("openssl asn1parse -inform DER -in " + Q((work / "p7.der").string()));
            // After the fallback the SignerInfo must name SHA-256; p7 is released with free and
            // reset so the next case starts empty.
            EXPECT_NE(parsed.find("sha256"), std::string::npos) << parsed;
            free(p7);
            p7 = nullptr;
        }
    }
    gSigningHandlers.SignHashPKCS1 = saved;
}

TEST_F(SealSigningTest, TimestampTokenVerifiesWithOpenssl) {
    // The SHA-1 OID "1.3.14.3.2.26" is sent with the SHA-1 of the 19 bytes of "raw signature
    // value", the content of value.bin.
    std::string url = StartResponder("reply");
    std::ofstream(work / "value.bin", std::ios::binary) << "raw signature value";
    unsigned char digest[20];
    SHA1((const unsigned char*)"raw signature value", 19, digest);
    BYTE* token = nullptr;
    DWORD tokenLength = 0;
    ASSERT_EQ(RequestTimeStampToken(&token, &tokenLength, W(url).c_str(), "1.3.14.3.2.26", digest, 20), S_OK);
    std::ofstream(work / "tok.der", std::ios::binary).write((const char*)token, tokenLength);
    // The token is allocated with new[], so it is released with delete[].
    delete[] token;
    int rc = 0;
    // openssl ts -verify hashes value.bin and compares it with the token's imprint, building the
    // chain from root.pem with tsa.pem as the intermediate it may use.
    std::string out =
        Sh("openssl ts -verify -token_in -in " + Q((work / "tok.der").string()) + " -data " +
               Q((work / "value.bin").string()) + " -CAfile " + Q(Pki("root.pem")) + " -untrusted " + Q(Pki("tsa.pem")),
           &rc);
    EXPECT_EQ(rc, 0) << out;

    // Signing with timestamping on: the signature carries the token and
    // stays valid.
    WriteSignConfigStr(L"TimeStamp", L"Enable", L"true");
    WriteSignConfigStr(L"TimeStamp", L"URL", W(url).c_str());
    std::string path = CopyPdf("a4_10.pdf");
    std::unique_ptr<LocalPKCS7Signer> signer(SignerFor(L"CN=Velloran Test Signer,", L"RSA", "123456"));
    ASSERT_TRUE(signer);
    ASSERT_EQ(SignWithSigner(path, signer.get()), S_OK);
    std::string sig = Sh("pdfsig " + Q(path));
    EXPECT_NE(sig.find("Signature is Valid."), std::string::npos) << sig;
    std::vector<unsigned char> der = LastContents(path);
    std::ofstream(work / "sig.p7", std::ios::binary).write((const char*)der.data(), (std::streamsize)der.size());
    std::string parsed = Sh("openssl asn1parse -inform DER -in " + Q((work / "sig.p7").string()));
    // asn1parse names the unsigned attribute that carries the token in the signature.
    EXPECT_NE(parsed.find("id-smime-aa-timeStampToken"), std::string::npos) << parsed;
}

TEST_F(SealSigningTest, TimestampFailuresLeaveTheFileAlone) {
    struct Case {
        const char* mode;
        bool tls;
        HRESULT expected;
    } cases[] = {
        {"500", false, NORV_E_TIMESTAMP_REQUEST},
        {"other", false, (HRESULT)0x80090005},
        {"reply", true, NORV_E_TIMESTAMP_REQUEST},
    };
    // One signer serves all three cases; the PIN is cached again before each signing, since a
    // signing leaves no PIN cached.
    std::unique_ptr<LocalPKCS7Signer> signer(SignerFor(L"CN=Velloran Test Signer,", L"RSA", nullptr));
    ASSERT_TRUE(signer);
    WriteSignConfigStr(L"TimeStamp", L"Enable", L"true");
    for (const Case& c : cases) {
        // Each case starts its own responder: an HTTP 500, the "other" mode, and a valid reply
        // served over https with a certificate no store trusts, which fails like the 500.
        std::string url = StartResponder(c.mode, c.tls);
        WriteSignConfigStr(L"TimeStamp", L"URL", W(url).c_str());
        std::string path = CopyPdf("a4_10.pdf");
        std::string before = ReadFile(path);
        char* pin = strdup("123456");
        CachePin(signer->certHandle, pin);
        free(pin);
        EXPECT_EQ(SignWithSigner(path, signer.get()), c.expected) << c.mode << (c.tls ? " over https" : "");
        // Each failure must leave the copy byte for byte as it was, so nothing is written before
        // the timestamp arrives.
        EXPECT_EQ(ReadFile(path), before) << c.mode;
        StopResponder();
    }
    // "True" is not "true": no timestamp is asked for.
    WriteSignConfigStr(L"TimeStamp", L"Enable", L"True");
    wchar_t* url = nullptr;
    EXPECT_FALSE(IsTimeStampEnabled(&url));
    EXPECT_EQ(url, nullptr);
}

TEST_F(SealSigningTest, CallbackFailuresMapAndLeaveTheFileAlone) {
    std::unique_ptr<LocalPKCS7Signer> signer(SignerFor(L"CN=Velloran Test Signer,", L"RSA", nullptr));
    ASSERT_TRUE(signer);
    PFN_SIGN_HASH_PKCS1 saved = gSigningHandlers.SignHashPKCS1;
    gSigningHandlers.SignHashPKCS1 = FakeSign::Sign;
    FakeSign::refuseSha1 = S_OK;
    // A 48-byte signature is refused again, now through the whole signing path.
    FakeSign::size = 48;
    std::string path = CopyPdf("a4_10.pdf");
    std::string before = ReadFile(path);
    EXPECT_EQ(SignWithSigner(path, signer.get()), (HRESULT)0x80090006);
    EXPECT_EQ(ReadFile(path), before);
    gSigningHandlers.SignHashPKCS1 = saved;
    // -2146893818 is 0x80090006 read as a signed 32-bit number, so the code the callback returned
    // is taken back out of the library's message text.
    EXPECT_EQ(SignResultFromLibraryError(PDF_SIGN_ERROR_GENERIC, 0, "Signer callback returned error:-2146893818"),
              (HRESULT)0x80090006);
    EXPECT_EQ(SignResultFromLibraryError(PDF_SIGN_ERROR_ACCESS_DENIED, 0, "fopen() failed with EACCES"),
              E_ACCESSDENIED);
    // The frozen error maps to the generic creation failure whatever its message says.
    EXPECT_EQ(SignResultFromLibraryError(PDF_SIGN_ERROR_FROZEN, 0, "Invalid parameter."), NORV_E_CREATE_SIGNATURE);
}

}  // namespace

namespace {

// The signature status of every signed signature of a file, oldest first,
// through the verification entry.
std::vector<int> Statuses(const std::string& path) {
    std::vector<int> out;
    // Opens its own engine so the status reflects the file on disk now.
    auto e = std::make_unique<PdfEngineImpl>();
    if (!e->Load(W(path).c_str())) {
        ADD_FAILURE() << "cannot open " << path;
        return out;
    }
    GrowArray<PdfSignature*>* sigs = e->GetSignedSignatures();
    for (size_t i = 0; sigs && i < sigs->Len(); i++) {
        vpdf_signature_info* info = nullptr;
        if (FAILED(VerifyPdfSignature(sigs->At(i), &info)) || !info) {
            // -1000 and -1001 mark a verification that failed or an info without a SES signature,
            // so a mismatch in a test shows which step went wrong.
            out.push_back(-1000);
            continue;
        }
        out.push_back(info->ses_signature ? info->ses_signature->signature_status : -1001);
        // The info is dropped under the engine's context lock because it is freed through that
        // context.
        std::lock_guard<ContextLock> guard(e->contextLock);
        pdf_drop_signature_info(e->Ctx(), info);
    }
    return out;
}

class VerifyRemoveTest : public SealSigningTest {
  protected:
    VerifyRemoveTest() {
        // The trusted store is global and built once, then shared by every later test of the
        // program.
        if (!gTrustedStore) {
            gTrustedStore = BuildTrustedStore();
        }
    }
    // a4_10.pdf signed `times` times with the token's RSA key; the sizes of
    // the file after each step (the original first).
    std::string Signed(int times, std::vector<size_t>* sizes) {
        std::string path = CopyPdf("a4_10.pdf");
        sizes->push_back(ReadFile(path).size());
        // A new signer, with the PIN cached, for every signing; sizes[k] is the file size after k
        // signatures, sizes[0] the original.
        for (int i = 0; i < times; i++) {
            std::unique_ptr<LocalPKCS7Signer> signer(SignerFor(L"CN=Velloran Test Signer,", L"RSA", "123456"));
            EXPECT_EQ(SignWithSigner(path, signer.get()), S_OK);
            sizes->push_back(ReadFile(path).size());
        }
        return path;
    }
    std::string Incr(const std::string& path, const char* extra) {
        // incr_update.py appends an unsigned incremental update with the given arguments; its
        // output is returned but callers ignore it.
        return Sh("python3 " + Q((fs::path(__FILE__).parent_path() / "incr_update.py").string()) + " " + Q(path) + " " +
                  extra);
    }
};

TEST_F(VerifyRemoveTest, GapAfterTheSignedRevision) {
    std::vector<size_t> sizes;
    std::string path = Signed(1, &sizes);
    // Status 1 is what a valid, untouched signature reports here.
    EXPECT_EQ(Statuses(path), std::vector<int>{1});
    std::string signedBytes = ReadFile(path);

    // A line end after "%%EOF" is no change.
    std::ofstream(path, std::ios::binary | std::ios::app) << "\r\n";
    EXPECT_EQ(Statuses(path), std::vector<int>{1});

    // An unsigned incremental update is.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << signedBytes;
    Incr(path, "200");
    EXPECT_EQ(Statuses(path), std::vector<int>{-90});
}

TEST_F(VerifyRemoveTest, UpdateBetweenTwoSignatures) {
    std::vector<size_t> sizes;
    std::string path = Signed(1, &sizes);
    Incr(path, "200");
    std::unique_ptr<LocalPKCS7Signer> signer(SignerFor(L"CN=Velloran Test Signer,", L"RSA", "123456"));
    ASSERT_EQ(SignWithSigner(path, signer.get()), S_OK);
    // An unsigned update of more than ten bytes between two signatures
    // leaves the older one altered, whatever it adds; the newer one keeps
    // its status.
    EXPECT_EQ(Statuses(path), (std::vector<int>{-90, 1}));
}

// With two signatures, removing the newer one (index 1, as signatures come oldest first) must cut
// the file to exactly sizes[1], the size after the first signing.
TEST_F(VerifyRemoveTest, RemovalCutsExactlyTheLastRevision) {
    std::vector<size_t> sizes;
    std::string path = Signed(2, &sizes);
    std::string full = ReadFile(path);
    {
        auto e = Open(path);
        ASSERT_TRUE(e);
        GrowArray<PdfSignature*>* sigs = e->GetSignedSignatures();
        ASSERT_EQ(sigs->Len(), 2u);
        EXPECT_EQ(RemoveSignature(sigs->At(1)), S_OK);
    }
    EXPECT_EQ(ReadFile(path), full.substr(0, sizes[1]));
    // No ".removed" file is left beside the document.
    EXPECT_FALSE(fs::exists(path + ".removed"));
    int rc = 0;
    std::string check = Sh("qpdf --check " + Q(path), &rc);
    EXPECT_EQ(rc, 0) << check;
    EXPECT_EQ(Statuses(path), std::vector<int>{1});

    // The only signature: the file ends with the "%%EOF" before it.
    {
        auto e = Open(path);
        ASSERT_TRUE(e);
        EXPECT_EQ(RemoveSignature(e->GetSignedSignatures()->At(0)), S_OK);
    }
    std::string now = ReadFile(path);
    EXPECT_EQ(now, full.substr(0, now.size()));
    EXPECT_TRUE(now.size() >= 5 && now.compare(now.size() - 5, 5, "%%EOF") == 0);
    // The cut may drop up to two bytes of line end after the original "%%EOF", so the file may be
    // at most 2 bytes shorter than the original.
    EXPECT_LE(sizes[0] - now.size(), 2u);
}

TEST_F(VerifyRemoveTest, RemovalRefusals) {
    std::vector<size_t> sizes;
    std::string path = Signed(1, &sizes);
    std::string before = ReadFile(path);
    {
        // Changed on disk since it was loaded.
        auto e = Open(path);
        ASSERT_TRUE(e);
        // The file changes after the engine loaded it, so both removals must refuse and leave the
        // changed file as it is.
        std::ofstream(path, std::ios::binary | std::ios::app) << "% appended later\n";
        std::string changed = ReadFile(path);
        EXPECT_EQ(RemoveSignature(e->GetSignedSignatures()->At(0)), (HRESULT)0x800701E7);
        EXPECT_EQ(RemoveAllSignatures(nullptr, e.get()), (HRESULT)0x800720CE);
        EXPECT_EQ(ReadFile(path), changed);
    }
    // The signed bytes are restored before each case so each starts from the same file.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << before;
    {
        // An unsigned update after the signature: removing would lose it.
        Incr(path, "200");
        std::string updated = ReadFile(path);
        auto e = Open(path);
        ASSERT_TRUE(e);
        EXPECT_EQ(RemoveSignature(e->GetSignedSignatures()->At(0)), (HRESULT)0x800701E7);
        EXPECT_EQ(ReadFile(path), updated);
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << before;
    {
        // A wrong PIN proves nothing.
        auto e = Open(path);
        ASSERT_TRUE(e);
        drv::ExpectPin(L"000000");
        // A wrong PIN ends with a refusal and no change to the file; the right PIN in the next
        // call removes the signature, and the file shrinks.
        EXPECT_EQ(RemoveLastSignatureWithProof(e->GetSignedSignatures()->At(0), nullptr), (HRESULT)0x800704DC);
        EXPECT_EQ(ReadFile(path), before);
        // The right one does.
        drv::ExpectPin(L"123456");
        EXPECT_EQ(RemoveLastSignatureWithProof(e->GetSignedSignatures()->At(0), nullptr), S_OK);
        EXPECT_EQ(drv::PendingAnswers(), 0u);
    }
    EXPECT_LT(ReadFile(path).size(), before.size());
}

TEST_F(VerifyRemoveTest, ProofNeedsTheSignersKey) {
    // Signed with the SM2 software key: the proof signs with it and checks
    // that signature against the signer's key.
    std::string path = CopyPdf("a4_10.pdf");
    std::unique_ptr<LocalPKCS7Signer> signer(SignerFor(L"CN=Velloran Test SM2 Signer", L"SM2", "1234"));
    ASSERT_TRUE(signer);
    ASSERT_EQ(SignWithSigner(path, signer.get()), S_OK);
    std::string before = ReadFile(path);
    auto e = Open(path);
    ASSERT_TRUE(e);
    drv::ExpectPin(L"1234");
    EXPECT_EQ(ProveKeyPossession(e->GetSignedSignatures()->At(0), nullptr), S_OK);
    // The key moved away: the certificate is still in MY, its key is not.
    fs::rename(EnvDir() / "keys", EnvDir() / "keys.away");
    drv::ExpectPin(L"1234");
    EXPECT_EQ(ProveKeyPossession(e->GetSignedSignatures()->At(0), nullptr), (HRESULT)0x800704DC);
    fs::rename(EnvDir() / "keys.away", EnvDir() / "keys");
    // Clears a scripted PIN that may not have been asked for.
    drv::Reset();
    drv::SetActive(true);
    // Proving possession writes nothing to the document.
    EXPECT_EQ(ReadFile(path), before);
}

}  // namespace

namespace {

// The field.pdf fixture of the signature core's tests: one page with an
// empty signature field.
std::string FieldPdf(const fs::path& dir) {
    // The generator writes its fixtures into dir; its output and status are ignored, and a missing
    // field.pdf shows up when the file is opened.
    fs::path gen = fs::path(__FILE__).parent_path() / "../pdflib/make_sign_fixtures.py";
    Sh("python3 " + Q(gen.lexically_normal().string()) + " " + Q(dir.string()));
    return (dir / "field.pdf").string();
}

TEST_F(SealSigningTest, EmptyFieldSignedWithTheSealFromTheKey) {
    std::string path = FieldPdf(work / "fx");
    std::string before = ReadFile(path);
    auto e = Open(path);
    ASSERT_TRUE(e);
    // Exactly one unsigned field is expected in field.pdf.
    GrowArray<PdfSignature*>* fields = e->GetUnsignedSignatureFields();
    ASSERT_EQ(fields->Len(), 1u);
    drv::ExpectPin(L"123456");
    // The listing reads no page; the widget is the page's element's.
    pdf_annot* widget = nullptr;
    ASSERT_TRUE(e->TryLoadPage(fields->At(0)->pageNo));
    GrowArray<PageElement*>* els = e->GetPageElements(fields->At(0)->pageNo);
    ASSERT_NE(els, nullptr);
    // Every element and the list itself are deleted here, so the caller owns them; the widget
    // pointer is kept after its element is deleted.
    for (PageElement* el : *els) {
        if (el->GetKind() == PageElementKind::Signature && !widget) {
            widget = static_cast<PdfSignature*>(el)->widget;
        }
        delete el;
    }
    delete els;
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(SignWidgetWithDlg_KeyImage(e.get(), nullptr, 0, widget), S_OK);
    EXPECT_EQ(drv::PendingAnswers(), 0u);
    // The token module must be unloaded again once the widget is signed.
    EXPECT_EQ(Pkcs11ModuleReferences(W(Module()).c_str()), 0u);
    e.reset();
    std::string after = ReadFile(path);
    EXPECT_EQ(after.compare(0, before.size(), before), 0);
    std::string sig = Sh("pdfsig " + Q(path));
    EXPECT_NE(sig.find("Signature is Valid."), std::string::npos) << sig;
}

TEST_F(SealSigningTest, TextAndInvisibleAppearances) {
    std::unique_ptr<LocalPKCS7Signer> signer(SignerFor(L"CN=Velloran Test SM2 Signer", L"SM2", "1234"));
    ASSERT_TRUE(signer);
    std::string path = CopyPdf("a4_10.pdf");
    {
        auto e = Open(path);
        ASSERT_TRUE(e);
        EngineSealView view(e.get(), 0);
        // A page outside the document is refused before anything is written.
        EXPECT_EQ(SignPDF_TextAppearance(L"Signer", nullptr, &view, e.get(), 11, DoubleRect(100, 100, 144, 72), nullptr,
                                         signer.get()),
                  E_INVALIDARG);
        char* pin = strdup("1234");
        CachePin(signer->certHandle, pin);
        free(pin);
        // Signs page 2 with a text appearance, with the PIN cached first since each signing leaves
        // none cached.
        EXPECT_EQ(SignPDF_TextAppearance(L"Signer", L"Velloran", &view, e.get(), 2, DoubleRect(100, 100, 144, 72),
                                         nullptr, signer.get()),
                  S_OK);
    }
    {
        // A new engine opens the file with the first signature on it, and an invisible signature
        // is added as a second revision.
        auto e = Open(path);
        ASSERT_TRUE(e);
        EngineSealView view(e.get(), 0);
        char* pin = strdup("1234");
        CachePin(signer->certHandle, pin);
        free(pin);
        EXPECT_EQ(SignPDF_Invisible(signer.get(), &view, e.get(), nullptr), S_OK);
    }
    int rc = 0;
    std::string check = Sh("qpdf --check " + Q(path), &rc);
    EXPECT_EQ(rc, 0) << check;
    // The second signature excuses the revision it adds to the first only
    // when its signer is trusted too.
    if (!gTrustedStore) {
        gTrustedStore = BuildTrustedStore();
    }
    // Both signatures must report status 1.
    EXPECT_EQ(Statuses(path), (std::vector<int>{1, 1}));
}

}  // namespace
