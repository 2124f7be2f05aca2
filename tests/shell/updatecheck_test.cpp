// The update check's evaluation of an answer (the HTTPS transfer itself is
// tested end to end against a local server by tests/e2e/shell4_update.sh),
// the once-a-day rule, and an address that is not https never asked.
#include "window_fixture.h"

#include "base/TextOps.h"
#include "shell/Notifications.h"

#include "shell/AppUtil.h"
#include "shell/UpdateCheck.h"

#include "base/WinUtil.h"

#include "win/msgbox.h"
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
    DriverAndControls() {
        // Other fixtures of this executable may have dropped the settings.
        SetUpShellProcess();
        if (!gGlobalPrefs) {
            prefs::Load();
        }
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
        gUpdateDialogHook = DialogRecorder::Show;
        text::ReplaceWithCopyW(&gGlobalPrefs->versionToSkip, nullptr);
    }
    void TearDown() override {
        gUpdateDialogHook = nullptr;
        WriteRegStr(HKEY_CURRENT_USER, kUpdateUrlKey, kUpdateUrlValue, L"");
        WindowTest::TearDown();
    }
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
    gGlobalPrefs->timeOfLastUpdateCheck = {0, 0};
    StartUpdateCheck(win->frameWnd, true);
    EXPECT_EQ(gGlobalPrefs->timeOfLastUpdateCheck.dwHighDateTime, 0);
    EXPECT_EQ(gGlobalPrefs->timeOfLastUpdateCheck.dwLowDateTime, 0);

    // An hour ago: too soon.
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    uint64_t t = ((uint64_t)now.dwHighDateTime << 32 | now.dwLowDateTime) - 3600ull * 10000000;
    gGlobalPrefs->timeOfLastUpdateCheck = {(int32_t)(t >> 32), (int32_t)(uint32_t)t};
    StartUpdateCheck(win->frameWnd, true);
    EXPECT_EQ((uint32_t)gGlobalPrefs->timeOfLastUpdateCheck.dwLowDateTime, (uint32_t)t);
}

TEST_F(UpdateCheckTest, PlainHttpAddressIsNeverAsked) {
    WindowInfo* win = Open();
    ASSERT_TRUE(win);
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
    EXPECT_TRUE(text::StartsWithW(UpdateCheckUrl().c_str(), url.c_str()));

    drv::ExpectMessageBox(IDOK, L"Can't connect to the Internet (error 0x2ee6).");
    StartUpdateCheck(win->frameWnd, false);
    drv::WaitUntil([] { return drv::PendingAnswers() == 0; }, 10000);
    EXPECT_EQ(drv::PendingAnswers(), 0u);
    pollfd pfd = {listener, POLLIN, 0};
    EXPECT_EQ(poll(&pfd, 1, 200), 0) << "a connection was made";
    close(listener);
}
