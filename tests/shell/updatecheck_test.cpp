// The update check's evaluation of an answer (the HTTPS transfer itself is
// tested end to end against a local server by tests/e2e/shell4_update.sh),
// the once-a-day rule, and an address that is not https never asked.
#include "window_fixture.h"

#include "base/TextOps.h"
#include "shell/Notifications.h"

#include "shell/AppTools.h"
#include "shell/AppUtil.h"
#include "shell/UpdateCheck.h"

#include "base/WinUtil.h"

#include "win/msgbox.h"
#include "win/registry.h"
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include "win/time.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "win/commctrl.h"

using namespace shelltest;

namespace {
// The common controls as the program's start-up registers them, and the
// driver answering the prompts these tests queue.
struct DriverAndControls {
    // Runs when the fixture is constructed, before SetUp. The destructor runs after TearDown, so
    // its check covers every prompt of the test.
    DriverAndControls() {
        // Other fixtures of this executable may have dropped the settings.
        SetUpShellProcess();
        if (!gGlobalPrefs) {
            prefs::Load();
        }
        // Registers the common control classes before any window of the test is created.
        INITCOMMONCONTROLSEX icc{};
        icc.dwSize = sizeof(icc);
        icc.dwICC = 0x7FF;
        InitCommonControlsEx(&icc);
        drv::SetActive(true);
    }
    ~DriverAndControls() {
        // Every prompt was answered as the test expected.
        EXPECT_TRUE(drv::Failures().empty()) << drv::Failures().front();
        drv::Reset();
    }
};
}  // namespace

namespace {

// Stands in for the update dialog: it records each version offered, reports the skip box as
// tickSkip says, and returns false. Its static members persist across tests, which is why SetUp
// clears them.
struct DialogRecorder {
    static inline std::vector<std::wstring> shown;
    static inline bool tickSkip = false;
    static bool Show(HWND, const wchar_t* version, bool* skip) {
        shown.push_back(version);
        *skip = tickSkip;
        return false;
    }
};

class UpdateCheckTest : public WindowTest {
  protected:
    DriverAndControls env;

  protected:
    void SetUp() override {
        WindowTest::SetUp();
        DialogRecorder::shown.clear();
        DialogRecorder::tickSkip = false;
        // The hook replaces the real dialog for every check in these tests. versionToSkip is
        // cleared so that a version skipped in an earlier test cannot silence this one.
        gUpdateDialogHook = DialogRecorder::Show;
        text::ReplaceWithCopyW(&gGlobalPrefs->versionToSkip, nullptr);
    }
    void TearDown() override {
        gUpdateDialogHook = nullptr;
        // An empty override address keeps later tests away from the servers and ports written
        // here.
        WriteRegStr(HKEY_CURRENT_USER, kUpdateUrlKey, kUpdateUrlValue, L"");
        WindowTest::TearDown();
    }
    // Uses the same address the program asks, so the answer passes the check that it came from the
    // update address. Tests change url when they test that check.
    UpdateCheckResult Answer(const char* data) {
        UpdateCheckResult r;
        r.url = UpdateCheckUrl();
        r.data = data;
        return r;
    }
};

}  // namespace

TEST_F(UpdateCheckTest, AnswersAreComparedWithTheOwnVersion) {
    WindowInfo* win = Open();
    ASSERT_TRUE(win);
    HWND frame = win->frameWnd;

    // Newer: the dialog shows the version without its line end.
    EXPECT_EQ(EvaluateUpdateInfo(Answer("3.2.4\r\n"), frame, false), 0u);
    ASSERT_EQ(DialogRecorder::shown.size(), 1u);
    EXPECT_EQ(DialogRecorder::shown[0], L"3.2.4");
    EXPECT_EQ(EvaluateUpdateInfo(Answer("3.2.3.6.1"), frame, true), 0u);
    EXPECT_EQ(DialogRecorder::shown.size(), 2u);

    // Not newer: a manual check says so, an automatic one says nothing.
    drv::ExpectMessageBox(IDOK, L"You have the latest version.");
    EXPECT_EQ(EvaluateUpdateInfo(Answer("3.2.3.6"), frame, false), 0u);
    EXPECT_EQ(drv::PendingAnswers(), 0u);
    // An older answer in an automatic check returns 0 and shows nothing.
    EXPECT_EQ(EvaluateUpdateInfo(Answer("3.2.3"), frame, true), 0u);
    EXPECT_EQ(DialogRecorder::shown.size(), 2u);

    // Invalid answers, answers from elsewhere and transfer errors.
    EXPECT_EQ(EvaluateUpdateInfo(Answer("v3.2.4"), frame, false), kUpdateInvalidAnswer);
    EXPECT_EQ(EvaluateUpdateInfo(Answer("<html>"), frame, false), kUpdateInvalidAnswer);
    UpdateCheckResult other = Answer("9.0");
    other.url = L"https://elsewhere.example/latest.txt";
    EXPECT_EQ(EvaluateUpdateInfo(other, frame, false), kUpdateInvalidAnswer);
    UpdateCheckResult failed = Answer("");
    failed.error = 12045;
    EXPECT_EQ(EvaluateUpdateInfo(failed, frame, false), 12045u);
    EXPECT_EQ(DialogRecorder::shown.size(), 2u);

    // A manual check reports the failure in a warning box.
    drv::ExpectMessageBox(IDOK, L"Can't connect to the Internet (error 0x2ee5).");
    UpdateCheckResult garbage = Answer("garbage");
    ProcessUpdateCheckResult(&garbage, false, frame);
    EXPECT_EQ(drv::PendingAnswers(), 0u);
    // An automatic one stays silent.
    ProcessUpdateCheckResult(&garbage, true, frame);
}

TEST_F(UpdateCheckTest, SkippedVersionSilencesOnlyAutomaticChecks) {
    WindowInfo* win = Open();
    ASSERT_TRUE(win);
    DialogRecorder::tickSkip = true;
    // Ticking the skip box in a manual check stores "3.3" as the version to skip. A later
    // automatic check of "3.3\r\n" shows nothing, because the line end is dropped before
    // comparing. A manual check of 3.3 and an automatic check of the newer 3.4 still open the
    // dialog.
    EvaluateUpdateInfo(Answer("3.3"), win->frameWnd, false);
    ASSERT_TRUE(gGlobalPrefs->versionToSkip);
    EXPECT_STREQ(gGlobalPrefs->versionToSkip, L"3.3");
    DialogRecorder::tickSkip = false;
    EvaluateUpdateInfo(Answer("3.3\r\n"), win->frameWnd, true);
    EXPECT_EQ(DialogRecorder::shown.size(), 1u);
    EvaluateUpdateInfo(Answer("3.3"), win->frameWnd, false);
    EXPECT_EQ(DialogRecorder::shown.size(), 2u);
    EvaluateUpdateInfo(Answer("3.4"), win->frameWnd, true);
    EXPECT_EQ(DialogRecorder::shown.size(), 3u);
}

TEST_F(UpdateCheckTest, AutomaticCheckAtMostOnceADayAndNeverFirst) {
    WindowInfo* win = Open();
    ASSERT_TRUE(win);
    // A zero last-check time counts as never checked: no check is started, and the time stays
    // zero.
    gGlobalPrefs->timeOfLastUpdateCheck = {0, 0};
    StartUpdateCheck(win->frameWnd, true);
    EXPECT_EQ(gGlobalPrefs->timeOfLastUpdateCheck.dwHighDateTime, 0);
    EXPECT_EQ(gGlobalPrefs->timeOfLastUpdateCheck.dwLowDateTime, 0);

    // An hour ago: too soon.
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // FILETIME counts 100-nanosecond units, so an hour is 3600 × 10^7 units. The result is then
    // split back into its high and low 32 bits.
    uint64_t t = ((uint64_t)now.dwHighDateTime << 32 | now.dwLowDateTime) - 3600ull * 10000000;
    gGlobalPrefs->timeOfLastUpdateCheck = {(int32_t)(t >> 32), (int32_t)(uint32_t)t};
    StartUpdateCheck(win->frameWnd, true);
    // The stored time is unchanged, so no check was started.
    EXPECT_EQ((uint32_t)gGlobalPrefs->timeOfLastUpdateCheck.dwLowDateTime, (uint32_t)t);
}

TEST_F(UpdateCheckTest, PlainHttpAddressIsNeverAsked) {
    WindowInfo* win = Open();
    ASSERT_TRUE(win);
    // The listener binds port 0 on the loopback address, letting the system pick a free port that
    // getsockname then reads back.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, (sockaddr*)&addr, sizeof(addr)), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t len = sizeof(addr);
    getsockname(listener, (sockaddr*)&addr, &len);
    std::wstring url = L"http://127.0.0.1:" + std::to_wstring(ntohs(addr.sin_port)) + L"/latest.txt";
    ASSERT_TRUE(WriteRegStr(HKEY_CURRENT_USER, kUpdateUrlKey, kUpdateUrlValue, url.c_str()));
    // The address read back starts with the one written, leaving room for the query the check
    // appends.
    EXPECT_TRUE(text::StartsWithW(UpdateCheckUrl().c_str(), url.c_str()));

    // A manual check of an http address ends in the failure box with code 0x2ee6.
    drv::ExpectMessageBox(IDOK, L"Can't connect to the Internet (error 0x2ee6).");
    StartUpdateCheck(win->frameWnd, false);
    drv::WaitUntil([] { return drv::PendingAnswers() == 0; }, 10000);
    EXPECT_EQ(drv::PendingAnswers(), 0u);
    pollfd pfd = {listener, POLLIN, 0};
    // Nothing to accept within 200 ms shows the check never connected to the listener.
    EXPECT_EQ(poll(&pfd, 1, 200), 0) << "a connection was made";
    close(listener);
}

// --- against a local HTTPS server ---

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Fixtures are found relative to this source file's directory, not the working directory.
const fs::path kFixtures = fs::path(__FILE__).parent_path() / "../fixtures";

// The test PKI, made once: a root, an intermediate and a "localhost" server.
const std::string& Pki() {
    // The static lambda runs the PKI script once per process, and later calls reuse the directory
    // even if that first run failed.
    static std::string path = [] {
        std::string p = TestDir() + "/pki";
        std::string cmd = "bash '" + (kFixtures / "pki/make_test_pki.sh").string() + "' '" + p + "' >/dev/null 2>&1";
        EXPECT_EQ(system(cmd.c_str()), 0);
        return p;
    }();
    return path;
}

// The root as the certificate stores keep it in the registry.
void TrustRoot() {
    // The certificate is stored in the current user's ROOT store under a key named by its SHA-1
    // thumbprint in upper-case hex.
    FILE* f = fopen((Pki() + "/root.pem").c_str(), "r");
    ASSERT_TRUE(f);
    X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr);
    fclose(f);
    ASSERT_TRUE(x);
    unsigned char* der = nullptr;
    int n = i2d_X509(x, &der);
    X509_free(x);
    ASSERT_GT(n, 0);
    unsigned char sha1[SHA_DIGEST_LENGTH];
    SHA1(der, (size_t)n, sha1);
    std::wstring key = L"Software\\Microsoft\\SystemCertificates\\ROOT\\Certificates\\";
    for (unsigned char b : sha1) {
        key += L"0123456789ABCDEF"[b >> 4];
        key += L"0123456789ABCDEF"[b & 15];
    }
    // The blob is a fixed 8-byte header, then the DER length as four bytes with the least
    // significant first, then the DER bytes.
    std::vector<BYTE> blob = {32, 0, 0, 0, 1, 0, 0, 0, (BYTE)n, (BYTE)(n >> 8), (BYTE)(n >> 16), (BYTE)(n >> 24)};
    blob.insert(blob.end(), der, der + n);
    OPENSSL_free(der);
    HKEY hkey = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &hkey, nullptr), 0);
    ASSERT_EQ(RegSetValueExW(hkey, L"Blob", 0, REG_BINARY, blob.data(), (DWORD)blob.size()), 0);
    RegCloseKey(hkey);
}

// "openssl s_server -HTTP" on 127.0.0.1 answering with the files of www.
struct TlsServer {
    TlsServer(const std::string& name, const std::string& cert, const std::string& key, const std::string& chain) {
        www = TestDir() + "/www_" + name;
        fs::create_directories(www);
        std::string log = www + "/../" + name + ".log";
        std::string pki = Pki();
        // exec replaces the shell with openssl, so pid is the server itself and the destructor's
        // SIGTERM reaches it. Port 0 lets the system choose the port, and the log reveals the
        // choice.
        std::string cmd = "cd '" + www + "' && exec openssl s_server -accept 127.0.0.1:0 -cert '" + pki + "/" + cert +
                          "' -key '" + pki + "/" + key + "' -cert_chain '" + pki + "/" + chain + "' -HTTP >'" + log +
                          "' 2>&1";
        const char* argv[] = {"/bin/sh", "-c", cmd.c_str(), nullptr};
        posix_spawn(&pid, "/bin/sh", nullptr, nullptr, (char**)argv, environ);
        for (int i = 0; i < 100 && port == 0; i++) {
            usleep(100000);
            std::ifstream in(log);
            std::string line;
            while (std::getline(in, line)) {
                if (line.rfind("ACCEPT 127.0.0.1:", 0) == 0) {
                    port = std::stoi(line.substr(17));
                }
            }
        }
    }
    ~TlsServer() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    // The answer to a GET of the update address (with its "?v=" query).
    void Serve(const std::string& body) {
        // With -HTTP the server sends the file named by the request path, query included, as the
        // whole response. So the file holds the status line and headers, and its name must match
        // the query the program appends.
        std::ofstream(www + "/latest.txt?v=3.2.3.6", std::ios::binary)
            << "HTTP/1.0 200 ok\r\nContent-Type: text/plain\r\n\r\n"
            << body;
    }
    // Uses the name "localhost", the name the server certificates are made for, rather than the
    // numeric address the server binds.
    std::wstring Url() { return L"https://localhost:" + std::to_wstring(port) + L"/latest.txt"; }
    pid_t pid = 0;
    int port = 0;
    std::string www;
};

}  // namespace

TEST_F(UpdateCheckTest, LocalHttpsServer) {
    setenv("VPDF_SYSTEM_ROOTS", "0", 1);
    WindowInfo* win = Open();
    ASSERT_TRUE(win);
    TrustRoot();
    {
        // The chain file holds the intermediate, so the good server sends it along with its own
        // certificate.
        std::ofstream chain(Pki() + "/chain.pem");
        chain << std::ifstream(Pki() + "/inter.pem").rdbuf();
    }
    TlsServer good("good", "server.pem", "server.key", "chain.pem");
    ASSERT_GT(good.port, 0);
    ASSERT_TRUE(WriteRegStr(HKEY_CURRENT_USER, kUpdateUrlKey, kUpdateUrlValue, good.Url().c_str()));
    auto runCheck = [&] {
        StartUpdateCheck(win->frameWnd, false);
        // Waits up to 15 s for every queued answer to be used and a dialog to be recorded.
        drv::WaitUntil([] { return drv::PendingAnswers() == 0 && !DialogRecorder::shown.empty(); }, 15000);
    };

    // A newer version: the update dialog.
    good.Serve("3.2.4\r\n");
    runCheck();
    ASSERT_EQ(DialogRecorder::shown.size(), 1u);
    EXPECT_EQ(DialogRecorder::shown[0], L"3.2.4");

    // Garbage: the failure text with the invalid-answer code.
    good.Serve("<html>not a version</html>");
    drv::ExpectMessageBox(IDOK, L"Can't connect to the Internet (error 0x2ee5).");
    StartUpdateCheck(win->frameWnd, false);
    drv::WaitUntil([] { return drv::PendingAnswers() == 0; }, 15000);
    EXPECT_EQ(drv::PendingAnswers(), 0u);

    // A server whose certificate does not chain to a trusted root.
    std::string selfSigned =
        "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost -addext "
        "subjectAltName=DNS:localhost -days 2 -keyout '" +
        Pki() + "/self.key' -out '" + Pki() + "/self.pem' >/dev/null 2>&1";
    ASSERT_EQ(system(selfSigned.c_str()), 0);
    // The self-signed certificate serves as its own chain, so nothing links it to the trusted
    // root.
    TlsServer stranger("stranger", "self.pem", "self.key", "self.pem");
    ASSERT_GT(stranger.port, 0);
    stranger.Serve("3.2.4");
    ASSERT_TRUE(WriteRegStr(HKEY_CURRENT_USER, kUpdateUrlKey, kUpdateUrlValue, stranger.Url().c_str()));
    // 0x2f0d is 12045 in decimal. The dialog count stays at 1.
    drv::ExpectMessageBox(IDOK, L"Can't connect to the Internet (error 0x2f0d).");
    StartUpdateCheck(win->frameWnd, false);
    drv::WaitUntil([] { return drv::PendingAnswers() == 0; }, 15000);
    EXPECT_EQ(drv::PendingAnswers(), 0u);
    EXPECT_EQ(DialogRecorder::shown.size(), 1u);
}

namespace {
int gAskCount = 0;
bool gAnswerYes = false;
bool gTickDontAsk = false;
// Records each question, reports the don't-ask box as gTickDontAsk says, and answers with
// gAnswerYes.
bool RecordAssociateQuestion(HWND, bool* dontAskAgain) {
    gAskCount++;
    *dontAskAgain = gTickDontAsk;
    return gAnswerYes;
}
}  // namespace

TEST_F(UpdateCheckTest, AssociationOffer) {
    WindowInfo* win = Open();
    ASSERT_TRUE(win);
    gAssociateDialogHook = RecordAssociateQuestion;
    gAskCount = 0;
    text::ReplaceWithCopyW(&gGlobalPrefs->associatedExtensions, L".pdf");
    gGlobalPrefs->associateSilently = false;

    // Declined: asked, nothing written.
    gAnswerYes = false;
    gTickDontAsk = true;
    // Declining with don't-ask ticked clears associatedExtensions and sets associateSilently, and
    // no handler is registered.
    EXPECT_FALSE(OfferDefaultReaderAssociation(win->frameWnd));
    EXPECT_EQ(gAskCount, 1);
    EXPECT_EQ(gGlobalPrefs->associatedExtensions, nullptr);
    EXPECT_TRUE(gGlobalPrefs->associateSilently);
    EXPECT_FALSE(IsRegisteredPdfHandler());

    // Silently with ".pdf": written without asking.
    text::ReplaceWithCopyW(&gGlobalPrefs->associatedExtensions, L".PDF");
    // With associateSilently set and the extension given as ".PDF", the handler is registered
    // without asking, and associateSilently is cleared afterwards.
    EXPECT_TRUE(OfferDefaultReaderAssociation(win->frameWnd));
    EXPECT_EQ(gAskCount, 1);
    EXPECT_TRUE(IsRegisteredPdfHandler());
    EXPECT_FALSE(gGlobalPrefs->associateSilently);

    // Already the handler: true at once.
    EXPECT_TRUE(OfferDefaultReaderAssociation(win->frameWnd));
    EXPECT_EQ(gAskCount, 1);
    // The hook is reset here because TearDown does not reset it.
    gAssociateDialogHook = nullptr;
}
