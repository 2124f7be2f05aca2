/*
 * Checks the shell helpers: where the data folder goes, how a portable copy is told from an
 * installed one, PDF handler registration in both the registry and the XDG desktop files, merging
 * into mimeapps.list, TeX editor detection, window fitting, version text parsing and comparison,
 * URL origin and file-name handling, and word deletion in an edit control. The AppToolsTest
 * fixture points the registry variable and the XDG data and config homes at folders inside a fresh
 * temporary directory. It also resets the portable-install state around each test and grants every
 * restriction bit, so each fixture test starts unregistered with full rights. Tests that need only
 * pure functions or a bare window use plain TEST instead. Wide strings returned by malloc are
 * released through Take.
 */
#include "shell/AppTools.h"
#include "shell/AppUtil.h"
#include "shell/Restrictions.h"

#include "base/FileUtil.h"
#include "base/ShellUtil.h"
#include "base/TextOps.h"
#include "base/WinUtil.h"

#include "win/controls.h"
#include "win/window.h"

#include "test_env.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>

namespace {

class AppToolsTest : public ::testing::Test {
  protected:
    // Only the reg folder is made here. The data and config folders are left for the code under
    // test to create, which is why DataFolderIsPerUserAndPrivate can check the mode that code
    // applies.
    void SetUp() override {
        dir = tmp.path;
        // The ScopedEnv objects are kept in unique_ptr fields so the overridden variables stay set
        // for the whole test.
        reg = std::make_unique<ScopedEnv>("VPDF_REGISTRY", (dir + "/reg").c_str());
        data = std::make_unique<ScopedEnv>("XDG_DATA_HOME", (dir + "/data").c_str());
        config = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", (dir + "/config").c_str());
        mkdir((dir + "/reg").c_str(), 0700);
        // Reset before and after each test so the portable-install answer is worked out again
        // under this test's directories rather than carried over from another test.
        ResetPortableInstallForTesting();
        // Perm_All grants every right; RegisterNeedsRegistryRight narrows it inside its own body.
        gRestrictionBits = Perm_All;
    }
    void TearDown() override {
        ResetPortableInstallForTesting();
    }
    // Each char becomes one wchar_t, which gives the right text only for ASCII, as the temporary
    // paths used here are.
    std::wstring W(const std::string& s) { return std::wstring(s.begin(), s.end()); }
    TempDir tmp{"apptools_test"};
    std::string dir;
    std::unique_ptr<ScopedEnv> reg, data, config;
};

// Takes ownership of a malloc'd wide string, copies it and frees it; null becomes the text (null)
// so a failed call shows up in a comparison instead of crashing.
std::wstring Take(wchar_t* s) {
    std::wstring r = s ? s : L"(null)";
    free(s);
    return r;
}

}  // namespace

TEST_F(AppToolsTest, DataFolderIsPerUserAndPrivate) {
    EXPECT_FALSE(IsPortableInstall());
    // The copy is not portable, so the path is built under XDG_DATA_HOME plus the program's folder
    // name.
    std::wstring path = Take(AppDataFilePath(L"x.txt"));
    EXPECT_EQ(path, W(dir + "/data/VelloranPDF.Zol/x.txt"));
    struct stat st;
    // Asking for a path creates the folder as a side effect, with owner-only mode 0700.
    ASSERT_EQ(stat((dir + "/data/VelloranPDF.Zol").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A null file name yields the folder itself, with no trailing separator.
    EXPECT_EQ(Take(AppDataFilePath(nullptr)), W(dir + "/data/VelloranPDF.Zol"));
}

TEST_F(AppToolsTest, InstallLocationMeansInstalled) {
    // A copy of a program elsewhere: portable once its settings file sits
    // beside it, installed when the uninstall key names its folder.
    std::string progDir = dir + "/prog";
    mkdir(progDir.c_str(), 0700);
    std::wstring exe = W(progDir + "/velloranpdf");
    std::ofstream(progDir + "/velloranpdf") << "";
    // Only the program file is present, so the copy is not portable.
    EXPECT_FALSE(ComputePortableInstall(exe.c_str()));
    std::ofstream(progDir + "/VelloranPDF_Settings.txt") << "";
    EXPECT_TRUE(ComputePortableInstall(exe.c_str()));
    // An uninstall entry whose InstallLocation matches the program folder outweighs the settings
    // file beside it.
    WriteRegStr(HKEY_CURRENT_USER, kUninstallKey, L"InstallLocation", W(progDir).c_str());
    EXPECT_FALSE(ComputePortableInstall(exe.c_str()));
    // One naming another folder does not.
    WriteRegStr(HKEY_CURRENT_USER, kUninstallKey, L"InstallLocation", W(dir + "/elsewhere").c_str());
    EXPECT_TRUE(ComputePortableInstall(exe.c_str()));
}

TEST_F(AppToolsTest, PdfAssociation) {
    // Fresh registry and desktop folders, so nothing is registered yet.
    EXPECT_FALSE(IsRegisteredPdfHandler());
    // Another program's ProgID is the current .pdf default, so registering must keep a record of
    // it.
    WriteRegStr(HKEY_CURRENT_USER, L"Software\\Classes\\.pdf", nullptr, L"Other.Reader");
    WritePdfAssociation(HKEY_CURRENT_USER);
    EXPECT_TRUE(IsRegisteredPdfHandler());
    EXPECT_EQ(Take(ReadRegStr(HKEY_CURRENT_USER, L"Software\\Classes\\VelloranPDF.Zol", L"previous.pdf")),
              L"Other.Reader");
    // Read through HKEY_CLASSES_ROOT, so the values written for the current user are seen there.
    std::wstring open = Take(ReadRegStr(HKEY_CLASSES_ROOT, L"VelloranPDF.Zol\\shell\\open\\command", nullptr));
    wchar_t* exe = ProgramFilePath();
    // The file argument is quoted for paths with spaces, and %* passes on the remaining arguments.
    EXPECT_EQ(open, L"\"" + std::wstring(exe) + L"\" \"%1\" %*");
    EXPECT_EQ(Take(ReadRegStr(HKEY_CLASSES_ROOT, L"VelloranPDF.Zol\\shell\\printto\\command", nullptr)),
              L"\"" + std::wstring(exe) + L"\" -print-to \"%2\" \"%1\"");
    free(exe);

    // The desktop's side: the entry and the default application.
    std::string entry = ReadFile(dir + "/data/applications/VelloranPDF.Zol.desktop");
    // A registration for the current user also writes a desktop entry under
    // XDG_DATA_HOME/applications declaring the PDF type.
    EXPECT_NE(entry.find("MimeType=application/pdf;"), std::string::npos);
    std::string mimeapps = ReadFile(dir + "/config/mimeapps.list");
    EXPECT_NE(mimeapps.find("[Default Applications]\napplication/pdf=VelloranPDF.Zol.desktop;\n"), std::string::npos)
        << mimeapps;

    // Another program's explicit choice wins.
    WriteRegStr(HKEY_CURRENT_USER, (std::wstring(kFileExtsPdfKey) + L"\\UserChoice").c_str(), L"Progid",
                L"Other.Reader");
    EXPECT_FALSE(IsRegisteredPdfHandler());
}

// The desktop's default PDF application, found in xdg-mime's order, is the
// state shown, whatever a machine-wide registration says.
TEST_F(AppToolsTest, DesktopDefaultDecidesTheHandler) {
    // The system XDG folders are moved into the temporary directory and the desktop name and menu
    // prefix are cleared, so only the files written below take part.
    ScopedEnv configDirs("XDG_CONFIG_DIRS", (dir + "/etc-xdg").c_str());
    ScopedEnv dataDirs("XDG_DATA_DIRS", (dir + "/share").c_str());
    ScopedEnv desktop("XDG_CURRENT_DESKTOP", nullptr);
    ScopedEnv menuPrefix("XDG_MENU_PREFIX", nullptr);
    // Creates each parent folder by stopping at every '/' after the first character, then writes
    // the file; mkdir failing on a folder that already exists does no harm.
    auto write = [&](const std::string& rel, const std::string& text) {
        std::string path = dir + "/" + rel;
        for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
            mkdir(path.substr(0, at).c_str(), 0700);
        }
        std::ofstream(path) << text;
    };
    // A minimal application entry; the trailing %F is a field code, not part of the program.
    auto entry = [](const std::string& exec) {
        return "[Desktop Entry]\nType=Application\nName=X\nExec=" + exec + " %F\nMimeType=application/pdf;\n";
    };
    write("data/applications/other.desktop", entry("/bin/true"));
    write("data/applications/gone.desktop", entry("/nonexistent/viewer"));
    write("share/applications/vendor/shared.desktop", entry("true"));
    // The Exec program must exist, so a missing path gives an empty result.
    EXPECT_EQ(DesktopEntryProgram("gone.desktop"), "");
    EXPECT_NE(DesktopEntryProgram("other.desktop"), "");
    // vendor-app.desktop is found as vendor/app.desktop.
    EXPECT_NE(DesktopEntryProgram("vendor-shared.desktop"), "");

    // Nothing chosen anywhere: the program declaring the type.
    EXPECT_NE(DesktopDefaultApplication("application/pdf"), "");
    // The system's cache, then the lists, the user's first; an entry whose
    // program is missing passes the turn to the next list.
    write("share/applications/mimeinfo.cache", "[MIME Cache]\napplication/pdf=vendor-shared.desktop;\n");
    // Only the system cache names an entry, so it beats the programs that merely declare the type.
    EXPECT_EQ(DesktopDefaultApplication("application/pdf"), "vendor-shared.desktop");
    write("etc-xdg/mimeapps.list", "[Default Applications]\napplication/pdf=other.desktop;\n");
    // The system mimeapps.list outranks the cache.
    EXPECT_EQ(DesktopDefaultApplication("application/pdf"), "other.desktop");
    write("config/mimeapps.list",
          "[Added Associations]\napplication/pdf=vendor-shared.desktop;\n[Default Applications]\n"
          "application/pdf=gone.desktop;other.desktop;\n");
    // gone.desktop is skipped and other.desktop is taken from the same line, while the Added
    // Associations entry does not set the default.
    EXPECT_EQ(DesktopDefaultApplication("application/pdf"), "other.desktop");
    {
        // A desktop's own list comes before the plain one of the same folder.
        ScopedEnv current("XDG_CURRENT_DESKTOP", "Test:Other");
        write("config/other-mimeapps.list", "[Default Applications]\napplication/pdf=vendor-shared.desktop\n");
        EXPECT_EQ(DesktopDefaultApplication("application/pdf"), "vendor-shared.desktop");
    }

    // The machine-wide registration says this program; the user's desktop
    // says another: not the handler.
    WritePdfAssociation(HKEY_LOCAL_MACHINE);
    // The user has no .pdf key of its own, so HKEY_CLASSES_ROOT shows the machine value.
    EXPECT_EQ(Take(ReadRegStr(HKEY_CLASSES_ROOT, L".pdf", nullptr)), L"VelloranPDF.Zol");
    write("config/mimeapps.list", "[Default Applications]\napplication/pdf=other.desktop;\n");
    // The user's list names other.desktop, so the machine keys alone do not make this program the
    // handler.
    EXPECT_FALSE(IsRegisteredPdfHandler());
    // Registering for the user makes it the desktop's default.
    WritePdfAssociation(HKEY_CURRENT_USER);
    // Registering for the user rewrote config/mimeapps.list to name this program's desktop entry.
    EXPECT_EQ(DesktopDefaultApplication("application/pdf"), "VelloranPDF.Zol.desktop");
    EXPECT_TRUE(IsRegisteredPdfHandler());
    // The user picks another program on the desktop: no longer the handler,
    // whatever the keys say.
    write("config/mimeapps.list", "[Default Applications]\napplication/pdf=other.desktop;\n");
    EXPECT_FALSE(IsRegisteredPdfHandler());
}

TEST_F(AppToolsTest, MachineAssociationLeavesUserKeysAlone) {
    WritePdfAssociation(HKEY_LOCAL_MACHINE);
    EXPECT_EQ(Take(ReadRegStr(HKEY_LOCAL_MACHINE, L"Software\\Classes\\.pdf", nullptr)), L"VelloranPDF.Zol");
    HKEY key = nullptr;
    // The user's FileExts key must not even be created by a machine-wide registration.
    EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, kFileExtsPdfKey, 0, KEY_READ, &key), ERROR_SUCCESS);
    // No desktop entry is written for a machine-wide registration.
    EXPECT_FALSE(FileExists(W(dir + "/data/applications/VelloranPDF.Zol.desktop").c_str()));
}

TEST_F(AppToolsTest, RegisterNeedsRegistryRight) {
    // Only restricted use and disk access are granted, so RegisterAsPdfHandler must leave nothing
    // registered.
    gRestrictionBits = Perm_RestrictedUse | Perm_DiskAccess;
    RegisterAsPdfHandler();
    EXPECT_FALSE(IsRegisteredPdfHandler());
}

TEST_F(AppToolsTest, DesktopEntryKeepsOddProgramPaths) {
    // Quotes, backquotes, a dollar sign, a percent sign, spaces and a backslash each need escaping
    // in an Exec line.
    std::string exe = "/opt/we\"ird `x` $HOME 100%/velloran pdf\\bin";
    std::string entry;
    ASSERT_TRUE(MakePdfDesktopEntry(exe, &entry));
    size_t at = entry.find("\nExec=");
    ASSERT_NE(at, std::string::npos);
    // Cuts out the Exec value: at + 6 skips the newline and the five characters of Exec=, and the
    // length runs up to the next newline.
    std::string line = entry.substr(at + 6, entry.find('\n', at + 1) - at - 6);
    std::vector<std::string> args;
    // Parsing the line back by the desktop-entry rules must return the exact path as a single
    // argument.
    ASSERT_TRUE(DesktopExecArgs(line, &args));
    ASSERT_EQ(args.size(), 1u);  // the trailing %F is a field code
    EXPECT_EQ(args[0], exe);
}

TEST_F(AppToolsTest, MimeappsMergeKeepsOtherLines) {
    std::string path = dir + "/mimeapps.list";
    std::ofstream(path) << "[Added Associations]\ntext/plain=ed.desktop;\n\n[Default Applications]\n"
                           "image/png=viewer.desktop;\napplication/pdf=old.desktop;\n\n[Other]\nx=y\n";
    // The existing application/pdf line is replaced in place; other sections, blank lines and keys
    // stay byte for byte.
    ASSERT_TRUE(SetDefaultPdfApplication(path, "VelloranPDF.Zol.desktop"));
    EXPECT_EQ(ReadFile(path),
              "[Added Associations]\ntext/plain=ed.desktop;\n\n[Default Applications]\nimage/png=viewer.desktop;\n"
              "application/pdf=VelloranPDF.Zol.desktop;\n\n[Other]\nx=y\n");
    std::ofstream(path) << "[Default Applications]\nimage/png=viewer.desktop;\n\n[Other]\nx=y\n";
    // With no pdf line, it is added after the last key of Default Applications, before the blank
    // line that ends the section.
    ASSERT_TRUE(SetDefaultPdfApplication(path, "a.desktop"));
    EXPECT_EQ(ReadFile(path),
              "[Default Applications]\nimage/png=viewer.desktop;\napplication/pdf=a.desktop;\n\n[Other]\nx=y\n");
}

TEST_F(AppToolsTest, TeXEditors) {
    // Only the registry: no editor on the PATH.
    std::string path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", dir.c_str(), 1);
    // With nothing found, the fallback command with a %f placeholder is returned.
    EXPECT_EQ(Take(DetectTeXEditors(nullptr)), L"notepad %f");
    std::string editorDir = dir + "/npp";
    mkdir(editorDir.c_str(), 0700);
    std::string exe = editorDir + "/notepad++.exe";
    std::ofstream(exe) << "x";
    // Two rows naming the same program, and a row whose program is missing.
    WriteRegStr(HKEY_LOCAL_MACHINE, L"Software\\Vim\\Gvim", L"path", L"/nonexistent/gvim.exe");
    WriteRegStr(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\notepad++.exe", nullptr,
                W(exe).c_str());
    // The folder key leads to the same program as App Paths, so that program appears only once.
    WriteRegStr(HKEY_LOCAL_MACHINE, L"Software\\Notepad++", nullptr, W(editorDir).c_str());
    EXPECT_EQ(Take(DetectTeXEditors(nullptr)), L"\"" + W(exe) + L"\" -n%l \"%f\"");
    setenv("PATH", path.c_str(), 1);
}

TEST(WindowRect, CorrectionsDoNotCreep) {
    IntRect work(0, 0, 1920, 1040);
    struct {
        IntRect in, want;
    } cases[] = {
        {{100, 100, 800, 600}, {100, 100, 800, 600}},   // usable: unchanged
        {{100, 100, 30, 600}, {100, 100, 803, 600}},    // too narrow: the default width
        {{100, 100, 800, 20}, {100, 100, 800, 1040}},   // too low: the work area's height
        {{100, 100, 4000, 600}, {100, 100, 803, 600}},  // too wide
        {{3000, 2000, 800, 600}, {0, 0, 800, 600}},     // caption off screen: to the corner
        {{100, -40, 800, 600}, {0, 0, 800, 600}},       // caption above the screen
    };
    for (const auto& c : cases) {
        IntRect r = c.in;
        // Each corrected rectangle is fitted again and must come back unchanged, so repeated saves
        // and restores never drift.
        FitWindowRectToWorkArea(r, work, 23);
        EXPECT_EQ(r, c.want) << c.in.x << "," << c.in.y << " " << c.in.dx << "x" << c.in.dy;
        IntRect again = r;
        FitWindowRectToWorkArea(again, work, 23);
        EXPECT_EQ(again, r);
    }
}

TEST(Version, ValidTexts) {
    // One trailing line ending, CRLF or LF, is allowed; a lone CR, two LFs, an empty part, a
    // leading letter or a space are not.
    for (const char* ok : {"3.2.3.6", "3.2\r\n", "10\n", "3"}) {
        EXPECT_TRUE(IsValidVersionText(ok)) << ok;
    }
    for (const char* bad : {"3..2", "3.2.", "v3.2", "", "3.2\r", "3.2\n\n", "3 2"}) {
        EXPECT_FALSE(IsValidVersionText(bad)) << bad;
    }
}

TEST(Version, Compare) {
    EXPECT_GT(CompareWithOwnVersion(L"3.2.3.7"), 0);
    EXPECT_GT(CompareWithOwnVersion(L"3.10"), 0);
    EXPECT_LT(CompareWithOwnVersion(L"3.2.3"), 0);
    EXPECT_EQ(CompareWithOwnVersion(L"3.2.3.6"), 0);
    EXPECT_EQ(CompareWithOwnVersion(L"3.2.3.6.0"), 0);
    // Parts too large for a subtraction still compare right.
    EXPECT_EQ(CompareVersions(L"4294967295", L"0"), 1);
    EXPECT_EQ(CompareVersions(L"0", L"4294967295"), -1);
    EXPECT_EQ(CompareVersions(L"99999999999999999999", L"1"), 1);
}

TEST(FileOrigin, UntrustedOrigin) {
    // Network schemes count as untrusted; a drive path and a file URL in any letter case do not.
    EXPECT_TRUE(HasUntrustedOrigin(L"https://host/a.pdf", nullptr));
    EXPECT_TRUE(HasUntrustedOrigin(L"ftp://host/a.pdf", nullptr));
    EXPECT_FALSE(HasUntrustedOrigin(L"C:\\docs\\a.pdf", nullptr));
    EXPECT_FALSE(HasUntrustedOrigin(L"FILE:///tmp/a.pdf", nullptr));
    // Given only a path, a missing file is not reported as untrusted.
    EXPECT_FALSE(HasUntrustedOrigin(nullptr, L"/nonexistent/a.pdf"));
    wchar_t* path = text::DupW(L"E:\\docs\\a.pdf");
    // E: is not rewritten here: the call returns false and the text stays as given.
    EXPECT_FALSE(FixRemovableDriveLetter(&path));
    EXPECT_STREQ(path, L"E:\\docs\\a.pdf");
    free(path);
}

// The name is the text after the last '/', '?' or '#'. Percent escapes are decoded as UTF-8, and a
// '%' that starts no valid escape stays literal. A decoded '/' becomes '_', and an empty or '..'
// result gives null.
TEST(FileOrigin, FileNameFromUrl) {
    struct {
        const wchar_t* url;
        const wchar_t* name;  // null: no name
    } cases[] = {
        {L"https://host/docs/a.pdf", L"a.pdf"},
        {L"https://host/get?file=b.pdf", L"file=b.pdf"},
        {L"https://host/c.pdf#page=2", L"page=2"},
        {L"https://host/%E4%B8%AD%20x.pdf", L"\u4e2d x.pdf"},
        {L"https://host/100%.pdf", L"100%.pdf"},
        {L"https://host/dir/", nullptr},
        {L"", nullptr},
        // Decoded separators stay inside the name.
        {L"https://host/..%2F..%2Fetc%2Fpasswd", L".._.._etc_passwd"},
        {L"https://host/a/%2E%2E", nullptr},
    };
    for (const auto& c : cases) {
        wchar_t* name = FileNameFromUrl(c.url);
        if (c.name) {
            EXPECT_STREQ(name, c.name) << c.url;
        } else {
            EXPECT_EQ(name, nullptr) << c.url;
        }
        free(name);
    }
    // A null URL also gives null.
    EXPECT_EQ(FileNameFromUrl(nullptr), nullptr);
}

TEST(EditField, CtrlBackspaceDeletesTheWordBefore) {
    // A bare Edit popup is enough, since HandleEditControlMessage acts on the control directly.
    HWND edit = CreateWindowExW(0, L"Edit", L"", WS_POPUP, 0, 0, 200, 20, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(edit);
    struct {
        const wchar_t* text;
        int caret;
        const wchar_t* want;
    } cases[] = {
        {L"hello  world", 12, L"hello  "},
        {L"hello  world\x7f", 13, L"hello  "},  // the DEL Ctrl+Backspace typed goes too
        {L"one two  ", 9, L"one "},
        {L"abc def", 5, L"abc ef"},
        {L"", 0, L""},
    };
    // Deletion runs from the caret back over spaces and then one word. For "abc def" with the
    // caret at 5, only "d" goes, giving "abc ef"; for "one two  " at 9, both spaces and "two" go.
    for (const auto& c : cases) {
        SetWindowTextW(edit, c.text);
        SendMessageW(edit, EM_SETSEL, c.caret, c.caret);
        EXPECT_TRUE(HandleEditControlMessage(kEditDeleteWordMsg, edit, 0));
        wchar_t buf[64] = {};
        GetWindowTextW(edit, buf, 64);
        EXPECT_STREQ(buf, c.want) << c.caret;
    }
    SetWindowTextW(edit, L"select me");
    EXPECT_TRUE(HandleEditControlMessage(kEditSelectAllMsg, edit, 0));
    // start is preset to a nonzero value, so the check proves EM_GETSEL wrote it.
    DWORD start = 5, end = 0;
    SendMessageW(edit, EM_GETSEL, (WPARAM)&start, (LPARAM)&end);
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, 9u);
    // Messages it does not handle return false and leave the text alone.
    EXPECT_FALSE(HandleEditControlMessage(WM_KEYDOWN, edit, 'A'));
    DestroyWindow(edit);
}
