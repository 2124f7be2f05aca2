// External viewers: usable entries counted in setting order, arguments split
// before the file and page are put in, and the readers located through the
// registry (values planted in a private hive).
#include "features/ExternalViewers.h"

#include "base/Owners.h"

#include "win/registry.h"

#include "test_env.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string Narrow(const wchar_t* s) {
    std::string out;
    for (; s && *s; s++) {
        out += (char)*s;
    }
    return out;
}

struct Launch {
    std::wstring program;
    std::vector<std::wstring> args;
};

// The viewers are real programs: a script that appends its name and
// arguments (each ended by a NUL byte, the record by a line break) to a log.
class ExternalViewers : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = tmp.path;
        wdir.assign(dir.begin(), dir.end());
        Recorder("/viewer");
        Touch("/my doc.pdf");
        Touch("/book.djvu");
        reg = std::make_unique<ScopedEnv>("VPDF_REGISTRY", (dir + "/reg").c_str());
    }
    void TearDown() override {
        reg.reset();
    }
    void Recorder(const std::string& name) {
        std::string path = dir + name;
        std::ofstream(path) << "#!/bin/sh\n{ printf '%s\\0' \"$0\" \"$@\"; echo; } >>'" << dir << "/launches'\n";
        chmod(path.c_str(), 0700);
    }
    // The launches logged so far, once there are at least n of them (the
    // programs run on their own: waits up to 10 s).
    std::vector<Launch> Launches(size_t n) {
        std::vector<Launch> out;
        for (int i = 0; i < 200; i++) {
            out.clear();
            std::ifstream in(dir + "/launches", std::ios::binary);
            std::string line;
            while (std::getline(in, line)) {
                Launch l;
                size_t pos = 0;
                for (size_t end; (end = line.find('\0', pos)) != std::string::npos; pos = end + 1) {
                    std::wstring field(line.begin() + (long)pos, line.begin() + (long)end);
                    if (l.program.empty()) {
                        l.program = field;
                    } else {
                        l.args.push_back(field);
                    }
                }
                out.push_back(l);
            }
            if (out.size() >= n) {
                break;
            }
            usleep(50 * 1000);
        }
        return out;
    }
    void ClearLaunches() { unlink((dir + "/launches").c_str()); }
    void Touch(const std::string& name) { std::ofstream(dir + name) << "x"; }
    std::wstring W(const char* name) { return wdir + std::wstring(name, name + strlen(name)); }
    void Plant(HKEY root, const wchar_t* key, const wchar_t* value, const std::wstring& data) {
        HKEY k;
        ASSERT_EQ(RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
        RegSetValueExW(k, value, 0, REG_SZ, (const BYTE*)data.c_str(), (DWORD)((data.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(k);
    }
    TempDir tmp{"vpdf-extv"};
    std::string dir;
    std::wstring wdir;
    std::unique_ptr<ScopedEnv> reg;
};

TEST_F(ExternalViewers, UsableEntriesInOrder) {
    std::wstring viewer = L"\"" + W("/viewer") + L"\"";
    std::wstring djvu = viewer + L" --djvu", any = viewer + L" --any", pdf = viewer + L" --pdf";
    std::vector<ExternalViewerEntry> e = {
        {djvu.c_str(), L"D", L"*.djvu"}, {any.c_str(), L"A", nullptr}, {pdf.c_str(), L"P", L"*.PDF;*.xps"}};
    std::wstring file = W("/my doc.pdf");
    EXPECT_TRUE(OpenWithConfiguredViewer(e, 0, file.c_str(), 3));
    Launches(1);
    EXPECT_TRUE(OpenWithConfiguredViewer(e, 1, file.c_str(), 3));
    EXPECT_FALSE(OpenWithConfiguredViewer(e, 2, file.c_str(), 3));
    std::vector<Launch> launches = Launches(2);
    ASSERT_EQ(launches.size(), 2u);
    EXPECT_EQ(launches[0].args, (std::vector<std::wstring>{L"--any", file}));
    EXPECT_EQ(launches[1].args, (std::vector<std::wstring>{L"--pdf", file}));
    EXPECT_EQ(launches[0].program, W("/viewer"));
    // No DiskAccess, a missing file, a missing program.
    EXPECT_FALSE(OpenWithConfiguredViewer(e, 0, file.c_str(), 3, false));
    EXPECT_FALSE(OpenWithConfiguredViewer(e, 0, W("/gone.pdf").c_str(), 3));
    std::vector<ExternalViewerEntry> missing = {{L"/nonexistent/prog %1", L"X", nullptr}};
    EXPECT_FALSE(OpenWithConfiguredViewer(missing, 0, file.c_str(), 3));
}

TEST_F(ExternalViewers, ArgumentsSplitThenSubstituted) {
    std::wstring file = W("/my doc.pdf");
    std::wstring prog = W("/viewer");
    struct {
        std::wstring cmd;
        std::vector<std::wstring> args;
    } cases[] = {
        // Only a program: the file as one argument.
        {L"\"" + prog + L"\"", {file}},
        // %p and no %1: page put in, file appended.
        {L"\"" + prog + L"\" -page %p", {L"-page", L"7"}},
        // %1 inside an argument, unchanged; the path's blank adds no argument.
        {L"\"" + prog + L"\" --file=%1 \"-p %p\"", {L"--file=" + file, L"-p 7"}},
    };
    cases[1].args.push_back(file);
    for (auto& c : cases) {
        ClearLaunches();
        std::vector<ExternalViewerEntry> e = {{c.cmd.c_str(), L"V", L"*"}};
        ASSERT_TRUE(OpenWithConfiguredViewer(e, 0, file.c_str(), 7));
        EXPECT_EQ(Launches(1).at(0).args, c.args);
    }
    // A file name with quotes and %1 stays one argument.
    Touch("/a\" %1 b.pdf");
    std::wstring odd = W("/a\" %1 b.pdf");
    ClearLaunches();
    std::wstring cmd = L"\"" + prog + L"\" %1";
    std::vector<ExternalViewerEntry> e = {{cmd.c_str(), L"V", nullptr}};
    ASSERT_TRUE(OpenWithConfiguredViewer(e, 0, odd.c_str(), 1));
    EXPECT_EQ(Launches(1).at(0).args, std::vector<std::wstring>{odd});
}

TEST_F(ExternalViewers, ReadersFromTheRegistry) {
    std::wstring file = W("/my doc.pdf");
    EXPECT_EQ(ScopedFree<wchar_t>(GetFoxitReaderPath()).Get(), nullptr);
    EXPECT_FALSE(CanViewWithPdfReader(BuiltinViewer::Foxit, 1, file.c_str()));
    Recorder("/Foxit Reader.exe");
    Plant(HKEY_LOCAL_MACHINE, L"Software\\Foxit Software\\Foxit Reader", L"InstallPath", wdir);
    ScopedFree<wchar_t> foxit(GetFoxitReaderPath());
    ASSERT_NE(foxit.Get(), nullptr);
    EXPECT_EQ(std::wstring(foxit.Get()), W("/Foxit Reader.exe"));
    // A planted value that names a folder is no program.
    Plant(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\AcroRd32.exe", nullptr, wdir);
    EXPECT_EQ(ScopedFree<wchar_t>(GetAdobeReaderPath()).Get(), nullptr);
    Plant(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Acrobat.exe", nullptr,
          W("/viewer"));
    EXPECT_EQ(std::wstring(ScopedFree<wchar_t>(GetAdobeReaderPath()).Get()), W("/viewer"));
    // PDF-XChange from the user's key when the machine has none.
    Recorder("/PDFXCview.exe");
    Plant(HKEY_CURRENT_USER, L"Software\\Tracker Software\\PDFViewer", L"InstallPath", wdir);
    EXPECT_NE(ScopedFree<wchar_t>(GetPdfXChangePath()).Get(), nullptr);

    EXPECT_TRUE(CanViewWithPdfReader(BuiltinViewer::Foxit, 1, file.c_str()));
    EXPECT_FALSE(CanViewWithPdfReader(BuiltinViewer::Foxit, 4, file.c_str()));
    EXPECT_FALSE(CanViewWithPdfReader(BuiltinViewer::Foxit, 1, W("/deleted.pdf").c_str()));
    EXPECT_FALSE(CanViewWithPdfReader(BuiltinViewer::Foxit, 1, file.c_str(), false));
    ASSERT_TRUE(OpenWithBuiltinViewer(BuiltinViewer::Foxit, 1, file.c_str(), 4, true));
    EXPECT_EQ(Launches(1).back().program, W("/Foxit Reader.exe"));
    EXPECT_EQ(Launches(1).back().args, (std::vector<std::wstring>{file, L"-n", L"4"}));
    ASSERT_TRUE(OpenWithBuiltinViewer(BuiltinViewer::PdfXChange, 1, file.c_str(), 4, true));
    EXPECT_EQ(Launches(2).back().args, (std::vector<std::wstring>{L"/A", L"page=4", file}));
    ASSERT_TRUE(OpenWithBuiltinViewer(BuiltinViewer::Adobe, 1, file.c_str(), 4, true));
    EXPECT_EQ(Launches(3).back().args, std::vector<std::wstring>{file});
    EXPECT_EQ(BuiltinViewerArgs(BuiltinViewer::Adobe, L"f.pdf", 2, true, 6),
              (std::vector<std::wstring>{L"/A", L"page=2", L"f.pdf"}));
}

// The XPS viewer and HTML Help of this system are programs on PATH: stubs
// in a folder of PATH stand for them. A folder named relatively (the
// current folder) is never searched.
TEST_F(ExternalViewers, XpsViewerAndHtmlHelpFromPath) {
    mkdir((dir + "/bin").c_str(), 0700);
    Touch("/paper.XPS");
    Touch("/paper.oxps");
    Touch("/manual.chm");
    std::wstring xps = W("/paper.XPS"), oxps = W("/paper.oxps"), chm = W("/manual.chm"), pdf = W("/my doc.pdf");
    std::wstring gone = W("/gone.chm");
    {
        // Found nowhere yet; a stub in the current folder does not count.
        Recorder("/mupdf");
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
        ASSERT_EQ(chdir(dir.c_str()), 0);
        ScopedEnv path("PATH", (std::string(".:") + dir + "/nothing-here:").c_str());
        EXPECT_EQ(ScopedFree<wchar_t>(GetXpsViewerPath()).Get(), nullptr);
        EXPECT_FALSE(CanViewWithBuiltinViewer(BuiltinViewer::XpsViewer, 0, xps.c_str()));
        EXPECT_FALSE(OpenWithBuiltinViewer(BuiltinViewer::XpsViewer, 0, xps.c_str(), 0, false));
        ASSERT_EQ(chdir(cwd), 0);
    }
    Recorder("/bin/okular");
    Recorder("/bin/kchmviewer");
    // A file that is not executable is no program.
    std::ofstream(dir + "/bin/evince") << "not a program";
    ScopedEnv path("PATH", (dir + "/empty:" + dir + "/bin:/usr/bin:/bin").c_str());
    ASSERT_EQ(std::wstring(ScopedFree<wchar_t>(GetXpsViewerPath()).Get()), W("/bin/okular"));
    ASSERT_EQ(std::wstring(ScopedFree<wchar_t>(GetHtmlHelpPath()).Get()), W("/bin/kchmviewer"));

    struct {
        BuiltinViewer kind;
        int engineKind;
        const wchar_t* file;
        bool disk;
        bool can;
    } cases[] = {
        // Without a loaded document the name decides, in any letter case.
        {BuiltinViewer::XpsViewer, 0, xps.c_str(), true, true},
        {BuiltinViewer::XpsViewer, 0, oxps.c_str(), true, true},
        {BuiltinViewer::XpsViewer, 0, pdf.c_str(), true, false},
        {BuiltinViewer::HtmlHelp, 0, chm.c_str(), true, true},
        {BuiltinViewer::HtmlHelp, 0, xps.c_str(), true, false},
        // With one, the engine kind: XPS 2, CHM 8 or 13; a PDF neither.
        {BuiltinViewer::XpsViewer, 2, pdf.c_str(), true, true},
        {BuiltinViewer::XpsViewer, 1, xps.c_str(), true, false},
        {BuiltinViewer::HtmlHelp, 8, chm.c_str(), true, true},
        {BuiltinViewer::HtmlHelp, 13, chm.c_str(), true, true},
        {BuiltinViewer::HtmlHelp, 1, chm.c_str(), true, false},
        // DiskAccess and a file that exists.
        {BuiltinViewer::XpsViewer, 0, xps.c_str(), false, false},
        {BuiltinViewer::HtmlHelp, 0, gone.c_str(), true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CanViewWithBuiltinViewer(c.kind, c.engineKind, c.file, c.disk), c.can)
            << (int)c.kind << " " << c.engineKind << " " << Narrow(c.file);
    }
    ASSERT_TRUE(OpenWithBuiltinViewer(BuiltinViewer::XpsViewer, 0, xps.c_str(), 5, false));
    // The viewers run on their own: the second could log before the first.
    ASSERT_EQ(Launches(1).size(), 1u);
    ASSERT_TRUE(OpenWithBuiltinViewer(BuiltinViewer::HtmlHelp, 8, chm.c_str(), 5, true));
    EXPECT_FALSE(OpenWithBuiltinViewer(BuiltinViewer::HtmlHelp, 0, pdf.c_str(), 5, false));
    std::vector<Launch> launches = Launches(2);
    ASSERT_EQ(launches.size(), 2u);
    // The document alone, whatever the page.
    EXPECT_EQ(launches[0].program, W("/bin/okular"));
    EXPECT_EQ(launches[0].args, std::vector<std::wstring>{xps});
    EXPECT_EQ(launches[1].program, W("/bin/kchmviewer"));
    EXPECT_EQ(launches[1].args, std::vector<std::wstring>{chm});
}

}  // namespace
