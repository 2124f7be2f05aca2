// The signing configuration in the registry: defaults, the module list
// merge, the CSP filter, the signing texts of the signing dialogs, and the
// two settings dialogs answered through the automation driver.

#include "base/Translations.h"
#include "signing/SignConfig.h"
#include "signing/SignSettingsDialogs.h"
#include "signing/TimeStampWrap.h"
#include "test_env.h"

#include "win/controls.h"
#include "win/dialog.h"
#include "win/driver.h"
#include "win/message.h"
#include "win/window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

const std::string kKey = "[Software\\AppDataLow\\Software\\VelloranPDF.Zol\\";

// Both hives in a fresh folder, written as text by each test.
class SignConfigTest : public ::testing::Test {
  protected:
    SignConfigTest()
        : dir(std::filesystem::temp_directory_path() /
              ("vpdf-signcfg-" + std::to_string(getpid()) + "-" + std::to_string(counter++))),
          env("VPDF_REGISTRY", (std::filesystem::create_directories(dir), dir.c_str())) {
        drv::Reset();
    }
    ~SignConfigTest() override {
        drv::Reset();
        std::filesystem::remove_all(dir);
    }
    void WriteHive(const char* name, const std::string& text) { std::ofstream(dir / name, std::ios::binary) << text; }
    std::string Hive() const { return ReadFile((dir / "HKCU").string()); }
    bool HiveHas(const std::string& line) const { return Hive().find(line) != std::string::npos; }
    // Runs a dialog answered by the actions; its result.
    INT_PTR Answer(int templateId, INT_PTR (*dialog)(HWND), std::vector<drv::DialogAction> actions) {
        drv::SetActive(true);
        drv::ExpectDialog(templateId, std::move(actions));
        INT_PTR r = dialog(nullptr);
        EXPECT_TRUE(drv::Failures().empty()) << (drv::Failures().empty() ? "" : drv::Failures()[0]);
        EXPECT_EQ(drv::PendingAnswers(), 0u);
        return r;
    }

    static inline int counter = 0;
    std::filesystem::path dir;
    ScopedEnv env;
};

drv::DialogAction Check(int id, int state) {
    return {drv::DialogAction::Check, id, L"", state};
}
drv::DialogAction Text(int id, const wchar_t* text) {
    return {drv::DialogAction::SetText, id, text, 0};
}
drv::DialogAction Select(int id, const wchar_t* text) {
    return {drv::DialogAction::Select, id, text, 0};
}
drv::DialogAction Press(int id) {
    return {drv::DialogAction::Press, id, L"", 0};
}

std::wstring Str(wchar_t* s) {
    std::wstring r = s ? s : L"(null)";
    free(s);
    return r;
}

// Whether signing asks for a timestamp, and from which server ("" when not).
bool SigningTimeStamp(std::wstring* url = nullptr) {
    wchar_t* server = nullptr;
    bool on = IsTimeStampEnabled(&server);
    if (url) {
        *url = server ? server : L"";
    }
    free(server);
    return on;
}

}  // namespace

TEST_F(SignConfigTest, DefaultsWhenNothingIsStored) {
    EXPECT_EQ(GetSM2CSPFilter(), nullptr);
    EXPECT_EQ(Str(GetPKCS11ModulePaths()), L"UKEY_NORV_NORVKey.dll");
    EXPECT_EQ(ReadSigAppearance(), 3u);
    std::wstring url = L"x";
    EXPECT_FALSE(SigningTimeStamp(&url));
    EXPECT_EQ(url, L"");
    EXPECT_FALSE(TimeStampEnableCheckedInDialog());
}

TEST_F(SignConfigTest, ModuleListMerge) {
    struct Case {
        const wchar_t* configured;
        const wchar_t* merged;
    } cases[] = {
        {nullptr, L"UKEY_NORV_NORVKey.dll"},
        {L"", L"UKEY_NORV_NORVKey.dll"},
        {L"/opt/a/x.so|/opt/b/UKEY_NORV_NORVKey.dll", L"/opt/a/x.so|/opt/b/UKEY_NORV_NORVKey.dll"},
        // The default only counts as the last entry: it is tried again.
        {L"/opt/b/UKEY_NORV_NORVKey.dll|/opt/a/x.so",
         L"/opt/b/UKEY_NORV_NORVKey.dll|/opt/a/x.so|UKEY_NORV_NORVKey.dll"},
        {L"C:\\Keys\\ukey_norv_norvkey.DLL", L"C:\\Keys\\ukey_norv_norvkey.DLL"},
        {L"/usr/lib/softhsm/libsofthsm2.so", L"/usr/lib/softhsm/libsofthsm2.so|UKEY_NORV_NORVKey.dll"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MergePKCS11ModulePaths(c.configured), c.merged) << (c.configured ? c.configured : L"(none)");
    }
    EXPECT_EQ(SplitModuleList(L"|a||b|"), (std::vector<std::wstring>{L"a", L"b"}));
    struct Loadable {
        const wchar_t* entry;
        bool yes;
    } loadable[] = {
        {L"/usr/lib/softhsm/libsofthsm2.so", true},
        {L"UKEY_NORV_NORVKey.dll", false},
        {L"C:\\Windows\\System32\\x.dll", false},
        {L"lib/x.so", false},
        {L"../x.so", false},
    };
    for (const Loadable& l : loadable) {
        EXPECT_EQ(IsLoadableModulePath(l.entry), l.yes) << l.entry;
    }
    // The stored value is read back as it stands, Windows entries included.
    WriteHive("HKCU", kKey + "x86P11Path]\n\"Path\"=sz:\"C:\\\\Keys\\\\k.dll|/opt/k.so\"\n");
    EXPECT_EQ(Str(GetPKCS11ModulePaths()), L"C:\\Keys\\k.dll|/opt/k.so|UKEY_NORV_NORVKey.dll");
    // A stored list longer than seal loading takes is refused.
    WriteHive("HKCU", kKey + "x86P11Path]\n\"Path\"=sz:\"/" + std::string(511, 'a') + "\"\n");
    EXPECT_EQ(GetPKCS11ModulePaths(), nullptr);
}

TEST_F(SignConfigTest, CspFilterAndTimestampValues) {
    WriteHive("HKCU", kKey + "CSPFilter]\n\"Enable\"=dword:00000000\n\"CSPName\"=sz:\"SM2 CSP\"\n" + kKey +
                          "TimeStamp]\n\"Enable\"=sz:\"TRUE\"\n\"URL\"=sz:\"http://127.0.0.1/tsa\"\n");
    EXPECT_EQ(GetSM2CSPFilter(), nullptr);
    // Signing takes only "true"; the dialog shows any letter case as on.
    std::wstring url;
    EXPECT_FALSE(SigningTimeStamp(&url));
    EXPECT_EQ(url, L"");
    EXPECT_TRUE(TimeStampEnableCheckedInDialog());
    WriteHive("HKCU", kKey + "CSPFilter]\n\"Enable\"=dword:00000001\n\"CSPName\"=sz:\"SM2 CSP\"\n" + kKey +
                          "TimeStamp]\n\"Enable\"=sz:\"true\"\n");
    EXPECT_EQ(Str(GetSM2CSPFilter()), L"SM2 CSP");
    // On, but no server to ask: the signature goes without a timestamp.
    EXPECT_FALSE(SigningTimeStamp());
    WriteHive("HKCU", kKey + "TimeStamp]\n\"Enable\"=sz:\"true\"\n\"URL\"=sz:\"http://127.0.0.1/tsa\"\n");
    EXPECT_TRUE(SigningTimeStamp(&url));
    EXPECT_EQ(url, L"http://127.0.0.1/tsa");
}

TEST_F(SignConfigTest, SignInfoStoredReasonFirstThenPresets) {
    WriteHive("HKCU", kKey + "SignInfo]\n\"Reason\"=sz:\"Approved\"\n\"Location\"=sz:\"Beijing\"\n");
    HWND parent = CreateWindowExW(0, L"Static", L"", WS_POPUP, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
    HWND combo = CreateWindowExW(0, L"ComboBox", L"", WS_CHILD | CBS_DROPDOWN, 0, 0, 200, 100, parent,
                                 (HMENU)(INT_PTR)IDC_SIGN_REASON, nullptr, nullptr);
    CreateWindowExW(0, L"Edit", L"", WS_CHILD, 0, 30, 200, 20, parent, (HMENU)(INT_PTR)IDC_SIGN_LOCATION, nullptr,
                    nullptr);
    CreateWindowExW(0, L"Edit", L"", WS_CHILD, 0, 60, 200, 20, parent, (HMENU)(INT_PTR)IDC_SIGN_CONTACT_INFO, nullptr,
                    nullptr);
    ASSERT_TRUE(parent && combo);
    LoadSignInfo(parent);
    ASSERT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), 5);
    wchar_t item[256];
    SendMessageW(combo, CB_GETLBTEXT, 0, (LPARAM)item);
    EXPECT_STREQ(item, L"Approved");
    SendMessageW(combo, CB_GETLBTEXT, 4, (LPARAM)item);
    EXPECT_STREQ(item, translations::Translate("I sign this document indicate that I agree to the terms"));
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 0);
    GetDlgItemTextW(parent, IDC_SIGN_LOCATION, item, 256);
    EXPECT_STREQ(item, L"Beijing");
    GetDlgItemTextW(parent, IDC_SIGN_CONTACT_INFO, item, 256);
    EXPECT_STREQ(item, L"");

    // Trimmed; blanks alone are an empty text that leaves its field null.
    SetDlgItemTextW(parent, IDC_SIGN_REASON, L"  \t ");
    SetDlgItemTextW(parent, IDC_SIGN_LOCATION, L"  Shanghai 上海 ");
    SetDlgItemTextW(parent, IDC_SIGN_CONTACT_INFO, L"a@b.c");
    pdf_sign_details details{};
    SaveSignInfo(parent, &details);
    EXPECT_EQ(details.reason, nullptr);
    ASSERT_NE(details.location, nullptr);
    EXPECT_STREQ(details.location, "Shanghai 上海");
    EXPECT_STREQ(details.contact_info, "a@b.c");
    pdf_clear_sign_details(&details);
    EXPECT_TRUE(HiveHas("\"Reason\"=sz:\"\"\n")) << Hive();
    EXPECT_TRUE(HiveHas("\"Location\"=sz:\"Shanghai \\u{4e0a}\\u{6d77}\"\n") ||
                HiveHas("\"Location\"=sz:\"Shanghai 上海\"\n"))
        << Hive();
    EXPECT_TRUE(HiveHas("\"ContactInfo\"=sz:\"a@b.c\"\n"));

    // With nothing stored the first item is empty.
    WriteHive("HKCU", "");
    SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    LoadSignInfo(parent);
    SendMessageW(combo, CB_GETLBTEXT, 0, (LPARAM)item);
    EXPECT_STREQ(item, L"");
    EXPECT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), 5);
    DestroyWindow(parent);
}

TEST_F(SignConfigTest, TimestampDialog) {
    // Unchecked with an empty URL: "false" and an empty URL.
    EXPECT_EQ(Answer(IDD_TIMESTAMP_SETTINGS, DialogTimeStampSettings, {Check(IDC_TIMESTAMP_ENABLE, 0), Press(IDOK)}),
              IDOK);
    EXPECT_TRUE(HiveHas(kKey + "TimeStamp]\n\"Enable\"=sz:\"false\"\n\"URL\"=sz:\"\"\n")) << Hive();

    // Checked with an empty URL: a warning, nothing written, the dialog stays.
    WriteHive("HKCU", "");
    drv::ExpectMessageBox(IDOK, L"Please input TimeStamp service URL");
    EXPECT_EQ(Answer(IDD_TIMESTAMP_SETTINGS, DialogTimeStampSettings,
                     {Check(IDC_TIMESTAMP_ENABLE, 1), Press(IDOK), Press(IDCANCEL)}),
              IDCANCEL);
    EXPECT_EQ(Hive(), "");

    // A stored "TRUE" opens checked: OK keeps it on, written as "true".
    WriteHive("HKCU", kKey + "TimeStamp]\n\"Enable\"=sz:\"TRUE\"\n\"URL\"=sz:\"http://a/\"\n");
    EXPECT_EQ(Answer(IDD_TIMESTAMP_SETTINGS, DialogTimeStampSettings,
                     {Text(IDC_TIMESTAMP_URL, L"http://127.0.0.1:8318/"), Press(IDOK)}),
              IDOK);
    EXPECT_TRUE(HiveHas("\"Enable\"=sz:\"true\"\n\"URL\"=sz:\"http://127.0.0.1:8318/\"\n")) << Hive();
    EXPECT_TRUE(SigningTimeStamp());

    // Cancel writes nothing.
    std::string before = Hive();
    EXPECT_EQ(
        Answer(IDD_TIMESTAMP_SETTINGS, DialogTimeStampSettings, {Check(IDC_TIMESTAMP_ENABLE, 0), Press(IDCANCEL)}),
        IDCANCEL);
    EXPECT_EQ(Hive(), before);
}

TEST_F(SignConfigTest, AppearanceDialog) {
    WriteHive("HKLM",
              "[SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\Microsoft Base Provider]\n"
              "\"Type\"=dword:00000001\n\"Image Path\"=sz:\"builtin:soft\"\n"
              "[SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\Test SM2 CSP]\n"
              "\"Type\"=dword:00000001\n\"Image Path\"=sz:\"builtin:soft\"\n");
    std::string module = (dir / "p11.so").string();
    std::ofstream(module) << "x";
    std::wstring wmodule(module.begin(), module.end());

    // Seal image with an existing module and the filter on.
    EXPECT_EQ(Answer(IDD_SIGNATURE_APPEARANCE, DialogSignatureAppearanceSettings,
                     {Check(IDC_AP_SEAL_IMAGE, 1), Text(IDC_AP_P11_PATH, wmodule.c_str()), Check(IDC_AP_CSP_FILTER, 1),
                      Select(IDC_AP_CSP_LIST, L"Test SM2 CSP"), Press(IDOK)}),
              IDOK);
    EXPECT_TRUE(HiveHas("\"Appearance\"=dword:00000003\n")) << Hive();
    EXPECT_TRUE(HiveHas("\"Path\"=sz:\"" + module + "\"\n")) << Hive();
    EXPECT_TRUE(HiveHas(kKey + "CSPFilter]\n\"Enable\"=dword:00000001\n\"CSPName\"=sz:\"Test SM2 CSP\"\n")) << Hive();
    EXPECT_EQ(Str(GetSM2CSPFilter()), L"Test SM2 CSP");

    // Providers whose names begin with "Microsoft" are not offered.
    drv::SetActive(true);
    drv::ExpectDialog(IDD_SIGNATURE_APPEARANCE, {Select(IDC_AP_CSP_LIST, L"Microsoft Base Provider"), Press(IDCANCEL)});
    DialogSignatureAppearanceSettings(nullptr);
    EXPECT_FALSE(drv::Failures().empty());
    drv::Reset();

    // A path that does not exist: a warning, the dialog stays; the
    // appearance is written already, the path is not.
    EXPECT_EQ(Answer(IDD_SIGNATURE_APPEARANCE, DialogSignatureAppearanceSettings,
                     {Check(IDC_AP_CUSTOM_NAME, 1), Press(IDOK)}),
              IDOK);
    EXPECT_TRUE(HiveHas("\"Appearance\"=dword:00000001\n")) << Hive();
    drv::ExpectMessageBox(IDOK, L"P11 module path is not exist");
    EXPECT_EQ(Answer(IDD_SIGNATURE_APPEARANCE, DialogSignatureAppearanceSettings,
                     {Check(IDC_AP_SEAL_IMAGE, 1), Text(IDC_AP_P11_PATH, L"/nonexistent/p11.so"), Press(IDOK),
                      Press(IDCANCEL)}),
              IDCANCEL);
    EXPECT_TRUE(HiveHas("\"Appearance\"=dword:00000003\n")) << Hive();
    EXPECT_TRUE(HiveHas("\"Path\"=sz:\"" + module + "\"\n")) << Hive();

    // Another appearance leaves the path alone; the filter off keeps the name.
    EXPECT_EQ(Answer(IDD_SIGNATURE_APPEARANCE, DialogSignatureAppearanceSettings,
                     {Check(IDC_AP_CERT_SUBJECT, 1), Check(IDC_AP_CSP_FILTER, 0), Press(IDOK)}),
              IDOK);
    EXPECT_TRUE(HiveHas("\"Appearance\"=dword:00000002\n")) << Hive();
    EXPECT_TRUE(HiveHas("\"Path\"=sz:\"" + module + "\"\n")) << Hive();
    EXPECT_TRUE(HiveHas("\"Enable\"=dword:00000000\n\"CSPName\"=sz:\"Test SM2 CSP\"\n")) << Hive();
    EXPECT_EQ(GetSM2CSPFilter(), nullptr);

    // An empty path with the seal image: stored empty, the default module
    // alone is used. A stored CSP name that is not offered leaves the list
    // without a selection, and OK stores the empty text.
    WriteHive("HKCU", kKey + "CSPFilter]\n\"Enable\"=dword:00000001\n\"CSPName\"=sz:\"Gone CSP\"\n" + kKey +
                          "x86P11Path]\n\"Path\"=sz:\"/opt/x.so\"\n");
    EXPECT_EQ(Answer(IDD_SIGNATURE_APPEARANCE, DialogSignatureAppearanceSettings,
                     {Check(IDC_AP_SEAL_IMAGE, 1), Text(IDC_AP_P11_PATH, L""), Press(IDOK)}),
              IDOK);
    EXPECT_TRUE(HiveHas("\"Path\"=sz:\"\"\n")) << Hive();
    EXPECT_TRUE(HiveHas("\"CSPName\"=sz:\"\"\n")) << Hive();
    EXPECT_EQ(Str(GetPKCS11ModulePaths()), L"UKEY_NORV_NORVKey.dll");

    // Cancel writes nothing.
    std::string before = Hive();
    EXPECT_EQ(Answer(IDD_SIGNATURE_APPEARANCE, DialogSignatureAppearanceSettings,
                     {Check(IDC_AP_INVISIBLE, 1), Press(IDCANCEL)}),
              IDCANCEL);
    EXPECT_EQ(Hive(), before);
}
