// Shell launching and processes with stub programs that record the argument
// vector they get, and shortcuts as desktop entries -- read back by our own
// reader and, where GLib's gio is installed, launched by it.
#include "test_env.h"
#include "base/Owners.h"
#include "base/ShellUtil.h"
#include "base/TextOps.h"

#include "win/clipboard.h"
#include "win/file.h"
#include "win/heap.h"
#include "win/ole.h"
#include "win/process.h"
#include "win/sync.h"
#include "win/thread.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

// Every path handed to the code under test goes through OsPathToWide, so the wide text the tests
// pass matches what the OS path form turns back into.
std::wstring W(const std::string& s) {
    return OsPathToWide(s.c_str());
}

// Only pieces closed by a NUL are kept; text after the last NUL is dropped. The recorder ends
// every field with a NUL, so "x\0\0" gives {"x", ""}, and an empty or missing log gives an empty
// vector.
std::vector<std::string> SplitNul(const std::string& s) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == 0) {
            parts.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

// A shell script that records its working folder and its arguments,
// NUL-separated, into `log` -- written beside it and renamed into place, so
// that the log appears whole.
void WriteRecorder(const std::string& file, const std::string& log) {
    // pwd -P logs the physical folder with symlinks resolved, which is why callers compare it
    // against canonical paths. The log path sits inside single quotes, so it must not itself hold
    // a single quote.
    std::ofstream(file, std::ios::binary)
        << "#!/bin/sh\n"
           "{ printf '%s\\0' \"$(pwd -P)\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } > '"
        << log << ".part' && /bin/mv '" << log << ".part' '" << log << "'\n";
    // Without the execute bit, neither a direct start nor a PATH lookup of the stub could run it.
    chmod(file.c_str(), 0755);
}

// The recorder runs on its own after a launch that does not wait for it:
// wait for its log (this bounds a hang, it measures nothing).
std::vector<std::string> AwaitLog(const std::string& log) {
    // 3000 polls of 10 ms give up after about 30 seconds; the log is then read anyway, and the
    // caller's size or content checks fail.
    for (int i = 0; i < 3000 && !std::filesystem::exists(log); i++) {
        Sleep(10);
    }
    return SplitNul(ReadFile(log));
}

// Turns wide arguments into the same byte form the recorder logs, so expected vectors can be
// compared with AwaitLog output directly.
std::vector<std::string> Utf8Args(const std::vector<std::wstring>& args) {
    std::vector<std::string> out;
    for (const std::wstring& a : args) {
        out.push_back(WideToOsPath(a.c_str()));
    }
    return out;
}

// Tries each ':'-separated PATH entry in order and returns the first executable match. For PATH
// "/a:/b" it tests "/a/gio", then "/b/gio". Because the loop runs while start <= size, an empty
// PATH or a trailing colon still tries one candidate with an empty folder.
std::optional<std::string> FindInPath(const char* name) {
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) {
            end = dirs.size();
        }
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

// The exit code starts at 99, so a failed GetExitCodeProcess cannot pass as a clean exit of 0. The
// handle is closed here, so callers must not use it afterwards.
DWORD RunToEnd(HANDLE process) {
    EXPECT_EQ(WaitForSingleObject(process, INFINITE), WAIT_OBJECT_0);
    DWORD code = 99;
    EXPECT_TRUE(GetExitCodeProcess(process, &code));
    CloseHandle(process);
    return code;
}

// The arguments the program's own shortcuts carry.
const wchar_t kShortcutArgs[] =
    L"\"/docs/Q3 report; rm -rf ~/$HOME `id`.pdf\" -page 12 -view \"continuous\" -zoom fitwidth "
    L"-scroll 0,120 -reuse-instance";

}  // namespace

// PATH is set to hold only the stub folder, so the recorder is the xdg-open that ShellLaunch runs.
// Its log then shows exactly what argument vector the document or URL arrived as.
TEST(ShellUtil, ShellLaunchHandsDocumentsToXdgOpenAsOneArgument) {
    TempDir dir;
    std::string bin = dir.path + "/bin";
    std::filesystem::create_directories(bin);
    std::string log = dir.path + "/xdg-open.log";
    WriteRecorder(bin + "/xdg-open", log);
    ScopedEnv path("PATH", bin.c_str());

    struct Case {
        std::string target;  // a file made in dir when it starts with "/"
        std::string expected;
    } cases[] = {
        {"/a;touch pwned $(touch pwned2) `touch pwned3`.pdf",
         dir.path + "/a;touch pwned $(touch pwned2) `touch pwned3`.pdf"},
        {"/-rf \"q\".pdf", dir.path + "/-rf \"q\".pdf"},
        {"https://example.com/a b?x=1&y=$(id)", "https://example.com/a b?x=1&y=$(id)"},
    };
    for (const Case& c : cases) {
        std::string target = c.target;
        // Local cases get a real file inside dir, since ShellLaunch is expected to refuse a
        // missing file. The URL case is passed through as written.
        if (target[0] == '/') {
            target = dir.path + target;
            std::ofstream(target) << "%PDF-1.4\n";
        }
        // The previous case's log is removed first; otherwise AwaitLog would return at once with
        // stale content.
        std::filesystem::remove(log);
        ASSERT_TRUE(ShellLaunch(W(target).c_str())) << target;
        std::vector<std::string> got = AwaitLog(log);
        // Two entries means the working folder plus one argument: the target was not split at
        // spaces, quotes or shell syntax.
        ASSERT_EQ(got.size(), 2u) << target;
        EXPECT_EQ(got[1], c.expected);
    }
    // None of the embedded command substitutions may have run in either folder, which would show
    // up as these files.
    for (const char* name : {"pwned", "pwned2", "pwned3"}) {
        EXPECT_FALSE(std::filesystem::exists(dir.path + "/" + name)) << name;
        EXPECT_FALSE(std::filesystem::exists(bin + "/" + name)) << name;
    }

    // A null target, a missing file, and the verb "print" on an existing file are all expected to
    // fail.
    EXPECT_FALSE(ShellLaunch(nullptr));
    EXPECT_FALSE(ShellLaunch(W(dir.path + "/missing.pdf").c_str()));
    EXPECT_FALSE(ShellLaunch(W(dir.path + "/-rf \"q\".pdf").c_str(), nullptr, L"print"));
}

// The program path holds a space, and the parameter string is split the way a command line is. No
// folder is given, so the stub is expected to log the test's current folder.
TEST(ShellUtil, ShellLaunchRunsProgramsWithSplitParameters) {
    TempDir dir;
    std::string program = dir.path + "/viewer tool";
    std::string log = dir.path + "/viewer.log";
    WriteRecorder(program, log);
    // Traced: "a b" stays one argument with its quotes removed, c\"d becomes c"d, and $(id) stays
    // literal text because no shell reads it.
    ASSERT_TRUE(ShellLaunch(W(program).c_str(), L"\"a b\" c\\\"d $(id)", L"open"));
    std::vector<std::string> got = AwaitLog(log);
    EXPECT_EQ(got, (std::vector<std::string>{std::filesystem::current_path().string(), "a b", "c\"d", "$(id)"}));
}

// StartProcess splits the line itself and runs the first token directly. The passed folder becomes
// the child's working folder, and it is logged in canonical form.
TEST(ShellUtil, StartProcessRunsTheProgramWithoutAShell) {
    TempDir dir;
    std::string log = dir.path + "/start.log";
    WriteRecorder(dir.path + "/rec", log);
    // The splitting rules shown here: double quotes group words, single quotes are kept as text,
    // "" gives an empty argument, \" gives a quote, and unquoted $(touch pwned2) splits at its
    // space into two arguments.
    std::wstring line = W("\"" + dir.path + "/rec\" \"a;touch pwned\" $(touch pwned2) 'q' \"\" x\\\"y");
    HANDLE process = StartProcess(line.c_str(), W(dir.path).c_str());
    ASSERT_NE(process, nullptr);
    // RunToEnd waits for the recorder itself, so its log is complete and can be read without
    // AwaitLog.
    EXPECT_EQ(RunToEnd(process), 0u);
    EXPECT_EQ(SplitNul(ReadFile(log)),
              (std::vector<std::string>{std::filesystem::canonical(dir.path).string(), "a;touch pwned", "$(touch",
                                        "pwned2)", "'q'", "", "x\"y"}));
    EXPECT_FALSE(std::filesystem::exists(dir.path + "/pwned"));
    EXPECT_FALSE(std::filesystem::exists(dir.path + "/pwned2"));

    // A bare name is found in PATH, and the command's relative names are the
    // working folder's.
    process = StartProcess(L"touch made-here", W(dir.path).c_str());
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(RunToEnd(process), 0u);
    EXPECT_TRUE(std::filesystem::exists(dir.path + "/made-here"));

    // A null command line, a program that does not exist, and a working folder that does not exist
    // are each expected to give a null handle.
    EXPECT_EQ(StartProcess(nullptr, nullptr), nullptr);
    EXPECT_EQ(StartProcess(W("\"" + dir.path + "/missing\" a").c_str(), nullptr), nullptr);
    EXPECT_EQ(StartProcess(L"touch x", W(dir.path + "/no-such-folder").c_str()), nullptr);
}

// Each argument vector is encoded and decoded again and must come back unchanged. The encoded line
// may hold no newline, tab or CR, because an entry value must fit on one line.
TEST(ShellUtil, DesktopExecLinesRoundTrip) {
    std::vector<std::vector<std::string>> vectors = {
        {"/usr/bin/velloranpdf"},
        {"/opt/my viewer/velloranpdf", "a b", "q\"x", "d$y", "bs\\z", "100%", "%f", "%%"},
        {"prog", "", "tab\tx", "nl\nx", "cr\rx", "back`tick", "'single'", "<>|&;*?#~()", "a=b", "-x"},
        {"/home/\xe7\x94\xa8\xe6\x88\xb7/bin/v", "\xe6\x96\x87\xe4\xbb\xb6 1.pdf", " lead", "trail ", "\\\\server\\s"},
    };
    for (const auto& argv : vectors) {
        std::string line;
        ASSERT_TRUE(DesktopExecLine(argv, &line)) << argv[0];
        EXPECT_EQ(line.find_first_of("\n\t\r"), std::string::npos) << line;
        std::vector<std::string> back;
        ASSERT_TRUE(DesktopExecArgs(line, &back)) << line;
        EXPECT_EQ(back, argv) << line;
    }

    // The form in the file: quoted where needed, with the quoting escapes
    // doubled by the value escapes, and percent signs doubled.
    std::string line;
    ASSERT_TRUE(DesktopExecLine({"/usr/bin/v", "a b", "q\"x", "d$y", "bs\\z", "100%", "plain", "", "t\tx"}, &line));
    EXPECT_EQ(line, "/usr/bin/v \"a b\" \"q\\\\\"x\" \"d\\\\$y\" \"bs\\\\\\\\z\" 100%% plain \"\" \"t\\tx\"");

    // Expected to be refused: an empty vector, control characters, a byte that does not form valid
    // UTF-8, and a program path holding '='.
    struct Bad {
        std::vector<std::string> argv;
    } bad[] = {
        {{}},
        {{"/usr/bin/v", "bell\a"}},
        {{"/usr/bin/v", "nul\x7f"}},
        {{"/usr/bin/v", "latin1 \xe9"}},
        {{"/opt/a=b/v"}},
    };
    for (const Bad& b : bad) {
        EXPECT_FALSE(DesktopExecLine(b.argv, &line)) << (b.argv.empty() ? "empty" : b.argv.back());
    }
}

// Lines written by other tools: field codes such as %U and %f are dropped, %% gives %, runs of
// spaces separate words, and the value escape \s reads as a space. An empty line succeeds with no
// arguments, and an unterminated quote fails.
TEST(ShellUtil, DesktopExecArgsOfLinesWrittenElsewhere) {
    struct Case {
        std::string line;
        std::optional<std::vector<std::string>> expected;
    } cases[] = {
        {"evince %U", std::vector<std::string>{"evince"}},
        {"env A=1 prog --x=%%y %f", std::vector<std::string>{"env", "A=1", "prog", "--x=%y"}},
        {"  spaced   out  ", std::vector<std::string>{"spaced", "out"}},
        {"\\sprog", std::vector<std::string>{"prog"}},
        {"\"/opt/with space/bin\" \"a\\\\\"b\"", std::vector<std::string>{"/opt/with space/bin", "a\"b"}},
        {"prog \"x\\\\'y\"", std::vector<std::string>{"prog", "x\\'y"}},
        {"prog \"unterminated", std::nullopt},
        {"", std::vector<std::string>{}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv;
        bool ok = DesktopExecArgs(c.line, &argv);
        EXPECT_EQ(ok, c.expected.has_value()) << c.line;
        // Contents are compared only when both sides succeeded; a mismatch in success alone is
        // already caught by the check above.
        if (ok && c.expected) {
            EXPECT_EQ(argv, *c.expected) << c.line;
        }
    }
}

// The file is named .lnk but holds a desktop entry. Name comes from the shortcut's file name
// without its extension, Path is the program's folder, and Exec holds the program followed by
// kShortcutArgs split as SplitCommandLineW splits it.
TEST(ShellUtil, ShortcutsRoundTrip) {
    TempDir dir;
    std::string folder = dir.path + "/my apps";
    std::filesystem::create_directories(folder);
    std::string program = folder + "/velloran pdf";
    std::string shortcut = dir.path + "/Q3 report.lnk";
    std::wstring description = L"Bookmark shortcut to page 12 of Q3 report; rm.pdf";

    ASSERT_TRUE(CreateShortcut(W(shortcut).c_str(), W(program).c_str(), kShortcutArgs, description.c_str()));
    ScopedFree<wchar_t> target(ResolveShortcut(W(shortcut).c_str()));
    ASSERT_NE(target.Get(), nullptr);
    EXPECT_EQ(std::wstring(target.Get()), W(program));

    std::string text = ReadFile(shortcut);
    EXPECT_EQ(text.rfind("[Desktop Entry]\nType=Application\nName=Q3 report\n", 0), 0u) << text;
    EXPECT_NE(text.find("\nComment=Bookmark shortcut to page 12 of Q3 report; rm.pdf\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nPath=" + folder + "\n"), std::string::npos) << text;
    size_t exec = text.find("\nExec=");
    ASSERT_NE(exec, std::string::npos);
    // The offset of 6 skips "\nExec="; the value runs to the next newline.
    std::string execLine = text.substr(exec + 6, text.find('\n', exec + 1) - exec - 6);
    std::vector<std::string> argv;
    ASSERT_TRUE(DesktopExecArgs(execLine, &argv));
    std::vector<std::string> expected = Utf8Args(SplitCommandLineW(kShortcutArgs));
    expected.insert(expected.begin(), program);
    EXPECT_EQ(argv, expected);

    // Without arguments and description.
    std::string bare = dir.path + "/bare.lnk";
    // With null arguments and description, the expected file has no Comment key and an Exec
    // holding only the quoted program.
    ASSERT_TRUE(CreateShortcut(W(bare).c_str(), W(program).c_str(), nullptr, nullptr));
    EXPECT_EQ(ReadFile(bare),
              "[Desktop Entry]\nType=Application\nName=bare\nExec=\"" + program + "\"\nPath=" + folder + "\n");
}

// gio launch runs the entry the same way a desktop would. The recorder's log shows whether Exec
// and Path were written in a form gio reads back, including a description that holds a percent
// sign.
TEST(ShellUtil, ShortcutsLaunchWithTheirArgumentsThroughGio) {
    std::optional<std::string> gio = FindInPath("gio");
    if (!gio) {
        GTEST_SKIP() << "gio (libglib2.0-bin) is not installed";
    }
    TempDir dir;
    std::string folder = dir.path + "/bin dir";
    std::filesystem::create_directories(folder);
    std::string program = folder + "/viewer";
    std::string log = dir.path + "/viewer.log";
    WriteRecorder(program, log);
    std::string shortcut = dir.path + "/view.lnk";
    ASSERT_TRUE(CreateShortcut(W(shortcut).c_str(), W(program).c_str(), kShortcutArgs, L"100% sure"));

    std::wstring line = W("\"" + *gio + "\" launch \"" + shortcut + "\"");
    HANDLE process = StartProcess(line.c_str(), nullptr);
    ASSERT_NE(process, nullptr);
    // This waits only for gio; the recorder may finish later, so the log is awaited.
    EXPECT_EQ(RunToEnd(process), 0u);
    std::vector<std::string> expected = Utf8Args(SplitCommandLineW(kShortcutArgs));
    expected.insert(expected.begin(), std::filesystem::canonical(folder).string());  // the working folder
    EXPECT_EQ(AwaitLog(log), expected);
}

// For a Link entry the file URL is percent-decoded: %20 becomes a space and %25 becomes %. CRLF
// line ends, localized keys and spaces around '=' are accepted, and only the Desktop Entry group
// counts. A non-file URL, a missing or broken Exec, a Directory type, non-entry bytes and an empty
// file each give null.
TEST(ShellUtil, ShortcutTargetsOfOtherEntries) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string content;
        std::optional<std::string> target;
    } cases[] = {
        {"link.lnk", "# made elsewhere\n[Desktop Entry]\nType=Link\nName=Doc\nURL=file:///srv/a%20b%25.pdf\n",
         "/srv/a b%.pdf"},
        {"web.lnk", "[Desktop Entry]\nType=Link\nURL=https://example.com/\n", std::nullopt},
        {"app.desktop", "[Desktop Entry]\r\nName[de]=Anzeige\r\nType = Application\r\nExec=\"/opt/v w/bin\" %F\r\n",
         "/opt/v w/bin"},
        {"second-group.lnk",
         "[Desktop Entry]\nType=Application\nExec=/usr/bin/a\n[Desktop Action x]\nExec=/usr/bin/b\n", "/usr/bin/a"},
        {"no-exec.lnk", "[Desktop Entry]\nType=Application\n", std::nullopt},
        {"broken-exec.lnk", "[Desktop Entry]\nType=Application\nExec=\"/usr/bin/a\n", std::nullopt},
        {"directory.lnk", "[Desktop Entry]\nType=Directory\nName=x\n", std::nullopt},
        {"windows.lnk", std::string("L\0\0\0\x01\x14\x02\0", 8), std::nullopt},
        {"empty.lnk", "", std::nullopt},
    };
    for (const Case& c : cases) {
        std::string file = dir.path + "/" + c.name;
        std::ofstream(file, std::ios::binary) << c.content;
        ScopedFree<wchar_t> target(ResolveShortcut(W(file).c_str()));
        if (!c.target) {
            EXPECT_EQ(target.Get(), nullptr) << c.name;
        } else {
            ASSERT_NE(target.Get(), nullptr) << c.name;
            EXPECT_EQ(std::wstring(target.Get()), W(*c.target)) << c.name;
        }
    }
    EXPECT_EQ(ResolveShortcut(W(dir.path + "/missing.lnk").c_str()), nullptr);
    EXPECT_EQ(ResolveShortcut(nullptr), nullptr);
}

// Every refused case is checked for a leftover file at the same path, so a half-written shortcut
// would fail the next check.
TEST(ShellUtil, ShortcutsThatCannotBeWrittenLeaveNoFile) {
    TempDir dir;
    std::string shortcut = dir.path + "/s.lnk";
    struct Case {
        std::string program;
        const wchar_t* args;
        const wchar_t* description;
    } cases[] = {
        {"/opt/a=b/v", nullptr, nullptr},
        {"/usr/bin/v", L"\"bell\a\"", nullptr},
        {"/usr/bin/v", nullptr, L"escape \x1b[31m"},
        {"/usr/bin/v\x01", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(CreateShortcut(W(shortcut).c_str(), W(c.program).c_str(), c.args, c.description));
        EXPECT_FALSE(std::filesystem::exists(shortcut));
    }
    // A missing parent folder and a null shortcut path also fail.
    EXPECT_FALSE(CreateShortcut(W(dir.path + "/no-folder/s.lnk").c_str(), L"/usr/bin/v", nullptr, nullptr));
    EXPECT_FALSE(CreateShortcut(nullptr, L"/usr/bin/v", nullptr, nullptr));
}

// Reference counts traced: creation gives 1, QueryPersistFile adds 1 and QueryInterface adds 1,
// making 3. The Release below drops this to 2. The file interface's Release then returns 1 and the
// link's returns 0, which shows that both interfaces share one object and one count.
TEST(ShellUtil, ShellLinkInstances) {
    IShellLinkW* link = nullptr;
    ASSERT_TRUE(CreateShellLinkInstance(&link, CLSID_ShellLink));
    ASSERT_NE(link, nullptr);
    // An occupied out-pointer is left alone.
    IShellLinkW* held = link;
    EXPECT_FALSE(CreateShellLinkInstance(&link, CLSID_ShellLink));
    EXPECT_EQ(link, held);

    IPersistFile* file = QueryPersistFile(link);
    ASSERT_NE(file, nullptr);
    void* back = nullptr;
    EXPECT_EQ(file->QueryInterface(IID_IShellLinkW, &back), S_OK);
    EXPECT_EQ(back, (void*)link);
    link->Release();

    // A path that does not fit is refused, not cut.
    EXPECT_EQ(link->SetPath(L"/usr/bin/velloranpdf"), S_OK);
    wchar_t small[8];
    // The path is 20 characters plus its terminator, so 21 slots fit exactly and 8 are refused.
    EXPECT_EQ(link->GetPath(small, 8, nullptr, 0), HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
    wchar_t exact[21];
    EXPECT_EQ(link->GetPath(exact, 21, nullptr, 0), S_OK);
    EXPECT_STREQ(exact, L"/usr/bin/velloranpdf");

    EXPECT_EQ(file->Release(), 1u);
    EXPECT_EQ(link->Release(), 0u);

    IShellLinkW* none = nullptr;
    const CLSID unknown = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    // An unrecognized class ID fails and leaves the out-pointer null.
    EXPECT_FALSE(CreateShellLinkInstance(&none, unknown));
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(QueryPersistFile(nullptr), nullptr);
}

namespace {

// The file: URI Python makes of a path (RFC 8089, percent-encoding every byte
// other than an unreserved character or "/"), as an independent oracle.
std::string PythonFileUri(const std::string& path) {
    // The path is placed inside single quotes, so it must not hold one; none of the test names do.
    // If popen fails, the result is an empty string.
    std::string cmd = "python3 -c 'import pathlib,sys; print(pathlib.Path(sys.argv[1]).as_uri())' '" + path + "'";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[512];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof(buf), p)) > 0) {
        out.append(buf, n);
    }
    if (p) {
        pclose(p);
    }
    // print adds a newline, which is removed so the result can be compared with a bare URI.
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

std::string UriListOf(IDataObject* data) {
    // The URI list is requested as an HGLOBAL. On failure the returned marker can never equal a
    // real URI, so the comparison fails visibly.
    FORMATETC format = {(WORD)kCfUriList, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium = {};
    if (data->GetData(&format, &medium) != S_OK) {
        return "(no list)";
    }
    std::string list((const char*)GlobalLock(medium.hGlobal));
    GlobalUnlock(medium.hGlobal);
    ReleaseStgMedium(&medium);
    return list;
}

}  // namespace

// The list is expected to hold one URI ending in CRLF, as text/uri-list lines do. FileUriOfPath
// must give the same URI without the line end, and reading the object back must give the original
// path.
TEST(ShellUtil, FileDataObjectsHoldTheFilesUriList) {
    TempDir dir;
    for (const char* name : {"plain.pdf", "with spaces.pdf", "caf\xc3\xa9 \xe4\xb8\xad\xe6\x96\x87.pdf",
                             "100% #1 & a+b=c?.pdf"}) {
        std::string path = dir.path + "/" + name;
        std::ofstream(path) << "%PDF-1.4\n";
        IDataObject* data = MakeFileDataObject(W(path).c_str(), nullptr);
        ASSERT_NE(data, nullptr) << name;
        std::string expected = PythonFileUri(path);
        EXPECT_EQ(UriListOf(data), expected + "\r\n") << name;
        EXPECT_EQ(FileUriOfPath(W(path).c_str()), expected) << name;
        // Read back, the list names the file itself.
        std::vector<std::wstring> files = FilePathsOfDataObject(data);
        ASSERT_EQ(files.size(), 1u) << name;
        EXPECT_EQ(files[0], W(path)) << name;

        // Only the URI list is offered.
        FORMATETC text = {CF_UNICODETEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        STGMEDIUM medium = {};
        EXPECT_EQ(data->GetData(&text, &medium), DV_E_FORMATETC);
        data->Release();
    }

    // A relative path becomes the full path of the file.
    char* cwd = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    IDataObject* relative = MakeFileDataObject(L"with spaces.pdf", nullptr);
    ASSERT_EQ(chdir(cwd), 0);
    free(cwd);
    ASSERT_NE(relative, nullptr);
    EXPECT_EQ(UriListOf(relative), PythonFileUri(dir.path + "/with spaces.pdf") + "\r\n");
    relative->Release();

    // No object for what is no file.
    EXPECT_EQ(MakeFileDataObject(W(dir.path + "/missing.pdf").c_str(), nullptr), nullptr);
    EXPECT_EQ(MakeFileDataObject(W(dir.path).c_str(), nullptr), nullptr);
    EXPECT_EQ(MakeFileDataObject(nullptr, nullptr), nullptr);
    EXPECT_TRUE(FilePathsOfDataObject(nullptr).empty());
}
