#include "test_env.h"
#include "win/file.h"
#include "win/process.h"
#include "win/program_path.h"
#include "win/sync.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

void WriteScript(const std::string& path, const std::string& body) {
    std::ofstream(path, std::ios::binary) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), 0755);
}

std::wstring W(const std::string& s) {
    return OsPathToWide(s.c_str());
}

// Runs a command line to its end; the exit code, or -1 when it did not start
// (the error is in GetLastError()).
long RunToEnd(const std::wstring& line, const std::wstring& cwd = L"", const wchar_t* app = nullptr) {
    std::wstring copy = line;
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(app, copy.empty() ? nullptr : copy.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        cwd.empty() ? nullptr : cwd.c_str(), &si, &pi)) {
        return -1;
    }
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_TRUE(CloseHandle(pi.hThread));
    EXPECT_TRUE(CloseHandle(pi.hProcess));
    return code;
}

// The arguments a child received, as a script that writes them NUL-separated
// into a file.
class ArgvRecorder {
  public:
    ArgvRecorder() : script(dir.path + "/record args"), out(dir.path + "/args") {
        WriteScript(script, "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + out + "'\n");
    }
    std::vector<std::string> Args() const {
        std::vector<std::string> args;
        std::string text = ReadFile(out);
        size_t start = 0;
        for (size_t i = 0; i < text.size(); i++) {
            if (text[i] == 0) {
                args.push_back(text.substr(start, i - start));
                start = i + 1;
            }
        }
        return args;
    }
    TempDir dir;
    std::string script;
    std::string out;
};

}  // namespace

TEST(CommandLine, SplitsByTheWindowsRules) {
    struct Case {
        const wchar_t* line;
        std::vector<std::wstring> args;
    } cases[] = {
        {L"a \"b c\" d", {L"a", L"b c", L"d"}},
        {L"\"\"", {L""}},
        {L"a\\\"b", {L"a\"b"}},                        // \" is a literal quote
        {L"a\\\\\"b c\"", {L"a\\b c"}},                // \\" is one backslash, then quoting
        {L"a\\\\\\\"b", {L"a\\\"b"}},                  // \\\" is a backslash and a quote
        {L"a\\\\\\\\\"b c\" d", {L"a\\\\b c", L"d"}},  // 4 backslashes: 2, then quoting
        {L"C:\\dir\\file.txt \\\\server\\share", {L"C:\\dir\\file.txt", L"\\\\server\\share"}},  // no quote: literal
        {L"trailing\\", {L"trailing\\"}},
        {L"\"a\"\"b\"", {L"ab"}},  // two quotes in a row: two toggles
        {L"\"unterminated quote", {L"unterminated quote"}},
        {L"x\"\"", {L"x"}},
        {L"  \t lead\r\ntrail\x3000ideographic ", {L"lead", L"trail", L"ideographic"}},
        {L"", {}},
        {L"   ", {}},
        {L"a;touch pwned $(id) `x` |y", {L"a;touch", L"pwned", L"$(id)", L"`x`", L"|y"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SplitCommandLineW(c.line), c.args) << c.line;
    }
    EXPECT_TRUE(SplitCommandLineW(nullptr).empty());
}

TEST(CommandLine, MaximumCountKeepsTheRestOfTheLine) {
    struct Case {
        const wchar_t* line;
        int max;
        std::vector<std::wstring> args;
    } cases[] = {
        {L"one two three", 2, {L"one", L"two three"}},
        {L"\"my viewer\"   -page %p  \"%1\" ", 2, {L"my viewer", L"-page %p  \"%1\" "}},
        {L"  a \\\"b c", 1, {L"a \\\"b c"}},
        {L"a b", 0, {}},
        {L"a   ", 2, {L"a"}},
        {L"a b", 5, {L"a", L"b"}},
        {L"a b c", -1, {L"a", L"b", L"c"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SplitCommandLineW(c.line, c.max), c.args) << c.line << " max " << c.max;
    }
}

TEST(CommandLine, ProgramNameKeepsItsBackslashes) {
    EXPECT_EQ(SplitCommandLineW(L"\"C:\\Program Files\\v\\\" \"x\\\"y\"", -1, true),
              (std::vector<std::wstring>{L"C:\\Program Files\\v\\", L"x\"y"}));
    EXPECT_EQ(SplitCommandLineW(L"a\\\"b\" c\" d", -1, true), (std::vector<std::wstring>{L"a\\b", L"c d"}));
    EXPECT_EQ(SplitCommandLineW(L"a\\\"b\" c\" d"), (std::vector<std::wstring>{L"a\"b c", L"d"}));
}

TEST(Process, ArgumentsReachTheProgramExactlyAndNoShellRuns) {
    ArgvRecorder rec;
    std::wstring line = L"\"" + W(rec.script) + L"\" \"a b\" c\\\"d \"\" 'q' $(touch${IFS}pwned) ;touch pwned* \xe4";
    EXPECT_EQ(RunToEnd(line, W(rec.dir.path)), 0);
    EXPECT_EQ(rec.Args(), (std::vector<std::string>{"a b", "c\"d", "", "'q'", "$(touch${IFS}pwned)", ";touch", "pwned*",
                                                    "\xc3\xa4"}));
    EXPECT_FALSE(std::filesystem::exists(rec.dir.path + "/pwned"));
}

TEST(Process, TouchMakesExactlyTheQuotedFile) {
    TempDir dir;
    EXPECT_EQ(RunToEnd(L"/bin/touch \"a;touch pwned\"", W(dir.path)), 0);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"a;touch pwned"});
}

TEST(Process, ExitCodesAndStillActive) {
    EXPECT_EQ(RunToEnd(L"/bin/true"), 0);
    EXPECT_EQ(RunToEnd(L"false"), 1) << "a bare name is searched in PATH";
    EXPECT_EQ(RunToEnd(L"sh -c \"exit 7\""), 7);
    EXPECT_EQ(RunToEnd(L"ignored -c \"exit 3\"", L"", L"/bin/sh"), 3) << "the application name is the program";

    // A child that would sleep for a day runs until killed.
    std::wstring line = L"/bin/sleep 100000";
    STARTUPINFOW si = {};
    PROCESS_INFORMATION pi = {};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, (DWORD)STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), WAIT_TIMEOUT);
    EXPECT_EQ(pi.dwProcessId, pi.dwThreadId);
    kill((pid_t)pi.dwProcessId, SIGKILL);
    EXPECT_EQ(WaitForSingleObject(pi.hThread, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, 128u + SIGKILL);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

TEST(Process, StartFailures) {
    TempDir dir;
    // Only folders any user may search, so that no folder of PATH answers
    // "access denied" for a name it does not hold.
    ScopedEnv path("PATH", "/usr/bin:/bin");
    std::string doc = dir.path + "/doc.txt";
    std::ofstream(doc) << "text";
    // A program in the current folder is not found by its bare name.
    WriteScript(dir.path + "/vpdf-only-here", "exit 0\n");
    std::string here = std::filesystem::current_path().string();
    std::filesystem::current_path(dir.path);
    long bare = RunToEnd(L"vpdf-only-here");
    DWORD bareError = GetLastError();
    long relative = RunToEnd(L"./vpdf-only-here");
    std::filesystem::current_path(here);
    EXPECT_EQ(bare, -1);
    EXPECT_EQ(bareError, (DWORD)ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(relative, 0) << "a relative path is from this process's folder";

    struct Case {
        std::wstring line;
        std::wstring cwd;
        DWORD error;
    } cases[] = {
        {L"/nonexistent/program", L"", ERROR_FILE_NOT_FOUND},
        {L"vpdf-no-such-program-anywhere", L"", ERROR_FILE_NOT_FOUND},
        {W(doc), L"", ERROR_ACCESS_DENIED},
        {L"/bin/true", W(dir.path + "/missing"), ERROR_DIRECTORY},
        {L"/bin/true", W(doc), ERROR_DIRECTORY},
        {L"   ", L"", ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(RunToEnd(c.line, c.cwd), -1) << c.line;
        EXPECT_EQ(GetLastError(), c.error) << c.line;
    }
    std::wstring line = L"/bin/true";
    PROCESS_INFORMATION pi;
    char env[] = "A=1\0";
    EXPECT_FALSE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, env, nullptr, nullptr, &pi));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}

// A program started by its bare name is found in PATH's absolute folders
// only: an empty entry or a relative one would run what the current folder
// (a document's folder, say) holds under that name.
TEST(Process, BareNamesSkipEmptyAndRelativePathEntries) {
    TempDir dir;
    std::string bin = dir.path + "/bin";
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(dir.path + "/rel");
    std::filesystem::create_directories(dir.path + "/plain/vpdf-probe");
    WriteScript(bin + "/vpdf-probe", "exit 7\n");
    // Planted where a relative entry or an empty one would find them.
    WriteScript(dir.path + "/vpdf-probe", "exit 3\n");
    WriteScript(dir.path + "/rel/vpdf-probe", "exit 3\n");
    // Not programs: a file without the execute bit, a folder.
    std::ofstream(dir.path + "/noexec") << "#!/bin/sh\nexit 3\n";
    std::filesystem::create_directories(dir.path + "/noexecdir");
    std::filesystem::copy_file(dir.path + "/noexec", dir.path + "/noexecdir/vpdf-probe");

    std::string here = std::filesystem::current_path().string();
    std::filesystem::current_path(dir.path);
    for (const std::string& entries : {":" + bin, "." + std::string(":") + bin, "rel:" + bin, "./rel::" + bin,
                                       dir.path + "/noexecdir:" + dir.path + "/plain:" + bin + "/"}) {
        ScopedEnv path("PATH", entries.c_str());
        EXPECT_EQ(FindProgramOnPath("vpdf-probe"), bin + "/vpdf-probe") << entries;
        EXPECT_EQ(RunToEnd(L"vpdf-probe"), 7) << entries;
    }
    {
        ScopedEnv path("PATH", ":.:rel");
        EXPECT_EQ(FindProgramOnPath("vpdf-probe"), "");
        EXPECT_EQ(RunToEnd(L"vpdf-probe"), -1);
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    }
    std::filesystem::current_path(here);
    // Names with a folder are never looked up; without PATH, the C
    // library's default folders are searched.
    EXPECT_EQ(FindProgramOnPath("bin/vpdf-probe"), "");
    EXPECT_EQ(FindProgramOnPath(""), "");
    ScopedEnv none("PATH", nullptr);
    EXPECT_NE(FindProgramOnPath("sh"), "");
}

TEST(Process, ChildGetsNoInheritedDescriptorsAndDefaultSignals) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);  // without close-on-exec
    ASSERT_EQ(dup2(fds[0], 57), 57);
    std::wstring line = L"/bin/sh -c \"test -e /proc/self/fd/57 || test -e /proc/self/fd/" + std::to_wstring(fds[1]) +
                        L" && exit 9; exit 0\"";
    EXPECT_EQ(RunToEnd(line), 0);
    close(57);
    close(fds[0]);
    close(fds[1]);

    // An ignored signal in this process is the default again in the child:
    // the shell dies of its own SIGINT.
    struct sigaction old;
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ignore, &old);
    long code = RunToEnd(L"/bin/sh -c \"kill -INT $$; exit 0\"");
    sigaction(SIGINT, &old, nullptr);
    EXPECT_EQ(code, 128 + SIGINT);
}

TEST(Process, ExitCodeOfOtherHandles) {
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(GetCurrentProcess(), &code));
    EXPECT_EQ(code, (DWORD)STILL_ACTIVE);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_FALSE(GetExitCodeProcess(event, &code));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    CloseHandle(event);
}
