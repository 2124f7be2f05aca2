#include "test_env.h"
#include "win/com.h"
#include "win/file.h"
#include "win/module.h"
#include "win/process.h"
#include "win/shell.h"
#include "win/sync.h"
#include "temp_dir.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <poll.h>
#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> SplitNul(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == 0) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

std::wstring W(const std::string& s) {
    return OsPathToWide(s.c_str());
}

mode_t ModeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::wstring KnownFolder(REFKNOWNFOLDERID id, DWORD flags, HRESULT* hr) {
    PWSTR path = reinterpret_cast<PWSTR>(1);
    *hr = SHGetKnownFolderPath(id, flags, nullptr, &path);
    std::wstring result = path ? path : L"<null>";
    CoTaskMemFree(path);
    return result;
}

// A stub xdg-open alone on PATH that records its arguments, NUL-separated.
class ShellExecute : public ::testing::Test {
  protected:
    ShellExecute()
        : bin(dir.path + "/bin"), log(dir.path + "/xdg-open.args"), path("PATH", (dir.path + "/bin").c_str()) {
        std::filesystem::create_directories(bin);
        WriteScript(bin + "/xdg-open", "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + log + "'\n");
    }

    static void WriteScript(const std::string& file, const std::string& body) {
        std::ofstream(file, std::ios::binary) << "#!/bin/sh\n" << body;
        chmod(file.c_str(), 0755);
    }

    // Launches with SEE_MASK_NOCLOSEPROCESS and waits for the process.
    BOOL Launch(const wchar_t* verb,
                const std::wstring& file,
                const wchar_t* params = nullptr,
                const wchar_t* directory = nullptr) {
        info = {};
        info.cbSize = sizeof(info);
        info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
        info.lpVerb = verb;
        info.lpFile = file.c_str();
        info.lpParameters = params;
        info.lpDirectory = directory;
        info.nShow = 1;
        SetLastError(0);
        BOOL ok = ShellExecuteExW(&info);
        if (ok) {
            EXPECT_NE(info.hProcess, nullptr);
            EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
            DWORD code = 99;
            EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
            EXPECT_EQ(code, 0u);
            CloseHandle(info.hProcess);
        } else {
            EXPECT_EQ(info.hProcess, nullptr);
        }
        return ok;
    }
    std::vector<std::string> XdgOpenArgs() const { return SplitNul(ReadFile(log)); }
    INT_PTR InstApp() const { return reinterpret_cast<INT_PTR>(info.hInstApp); }

    TempDir dir;
    std::string bin;
    std::string log;
    ScopedEnv path;
    SHELLEXECUTEINFOW info = {};
};

}  // namespace

TEST(KnownFolder, MapToTheXdgFolders) {
    TempDir dir;
    std::string home = dir.path + "/home";
    ScopedEnv h("HOME", home.c_str());
    struct Case {
        const char* config;
        const char* data;
        std::string roaming;
        std::string local;
    } cases[] = {
        {nullptr, nullptr, home + "/.config", home + "/.local/share"},
        {"", "", home + "/.config", home + "/.local/share"},
        {"relative/cfg", "relative/data", home + "/.config", home + "/.local/share"},
        {"/etc/../cfg//", "/data/", "/etc/../cfg", "/data"},
    };
    for (const Case& c : cases) {
        ScopedEnv config("XDG_CONFIG_HOME", c.config);
        ScopedEnv data("XDG_DATA_HOME", c.data);
        EXPECT_EQ(XdgConfigHome(), c.roaming);
        EXPECT_EQ(XdgDataHome(), c.local);
    }

    ScopedEnv config("XDG_CONFIG_HOME", (dir.path + "/cfg").c_str());
    ScopedEnv data("XDG_DATA_HOME", nullptr);
    WCHAR path[MAX_PATH];
    // Missing folders are made only when asked, and then private.
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_LOCAL_APPDATA, FALSE));
    mode_t old = umask(0);
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
    EXPECT_EQ(path, W(dir.path + "/cfg"));
    HRESULT hr;
    EXPECT_EQ(KnownFolder(FOLDERID_LocalAppDataLow, KF_FLAG_CREATE, &hr), W(home + "/.local/share"));
    EXPECT_EQ(hr, S_OK);
    umask(old);
    EXPECT_EQ(ModeOf(dir.path + "/cfg"), 0700u);
    EXPECT_EQ(ModeOf(home), 0700u);
    EXPECT_EQ(ModeOf(home + "/.local/share"), 0700u);
    EXPECT_TRUE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_APPDATA, FALSE));
    EXPECT_EQ(path, W(dir.path + "/cfg"));
    EXPECT_EQ(KnownFolder(FOLDERID_RoamingAppData, 0, &hr), W(dir.path + "/cfg"));
    EXPECT_EQ(KnownFolder(FOLDERID_LocalAppData, 0, &hr), W(home + "/.local/share"));
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
    EXPECT_EQ(std::wstring(path), L"/usr");

    // Folders the program does not use, and failures, give nothing.
    EXPECT_EQ(SHGetFolderPathW(nullptr, 0x0005 /* documents */, nullptr, SHGFP_TYPE_CURRENT, path), E_INVALIDARG);
    EXPECT_EQ(KnownFolder(IID_IUnknown, KF_FLAG_CREATE, &hr), L"<null>");
    EXPECT_EQ(hr, E_INVALIDARG);
    std::ofstream(dir.path + "/file") << "x";
    ScopedEnv fileAsFolder("XDG_DATA_HOME", (dir.path + "/file").c_str());
    EXPECT_EQ(KnownFolder(FOLDERID_LocalAppDataLow, KF_FLAG_CREATE, &hr), L"<null>");
    EXPECT_TRUE(FAILED(hr));
}

TEST(KnownFolder, LongPathsFailRatherThanBeingCut) {
    TempDir dir;
    std::string longPath = dir.path + "/" + std::string(200, 'd') + "/" + std::string(100, 'e');
    std::filesystem::create_directories(longPath);
    ScopedEnv config("XDG_CONFIG_HOME", longPath.c_str());
    WCHAR path[MAX_PATH];
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path),
              HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE));
    EXPECT_EQ(path[0], 0);
    HRESULT hr;
    EXPECT_EQ(KnownFolder(FOLDERID_RoamingAppData, 0, &hr), W(longPath));
}

TEST(KnownFolder, Shell32OffersKnownFolderLookUp) {
    HMODULE shell32 = LoadLibraryW(L"C:\\Windows\\system32\\SHELL32.dll");
    ASSERT_NE(shell32, nullptr);
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(shell32, "SHGetKnownFolderPath")),
              reinterpret_cast<void*>(&SHGetKnownFolderPath));
    FreeLibrary(shell32);
}

TEST_F(ShellExecute, DocumentsAndUrlsReachXdgOpenAsOneArgument) {
    std::string doc = dir.path + "/a;touch pwned $(id) `id` \"q\" -x.pdf";
    std::ofstream(doc) << "%PDF-1.4";
    ASSERT_TRUE(Launch(nullptr, W(doc)));
    EXPECT_GT(InstApp(), 32);
    EXPECT_EQ(XdgOpenArgs(), std::vector<std::string>{doc});
    EXPECT_FALSE(std::filesystem::exists(dir.path + "/pwned"));
    EXPECT_FALSE(std::filesystem::exists(bin + "/pwned"));

    // A relative name is found in the given folder and passed as a full path;
    // parameters of a document are not the document's business.
    std::filesystem::rename(doc, dir.path + "/-x.pdf");
    ASSERT_TRUE(Launch(L"OPEN", L"-x.pdf", L"--evil", W(dir.path).c_str()));
    EXPECT_EQ(XdgOpenArgs(), std::vector<std::string>{dir.path + "/-x.pdf"});

    const wchar_t* url = L"https://example.com/a b?x=1&y=$(id);z";
    ASSERT_TRUE(Launch(L"open", url));
    EXPECT_EQ(XdgOpenArgs(), std::vector<std::string>{"https://example.com/a b?x=1&y=$(id);z"});

    ASSERT_TRUE(Launch(L"explore", W(dir.path)));
    EXPECT_EQ(XdgOpenArgs(), std::vector<std::string>{dir.path});

    // A document that merely carries the execute bit is opened, not run.
    chmod((dir.path + "/-x.pdf").c_str(), 0755);
    ASSERT_TRUE(Launch(nullptr, W(dir.path + "/-x.pdf")));
    EXPECT_EQ(XdgOpenArgs(), std::vector<std::string>{dir.path + "/-x.pdf"});
}

TEST_F(ShellExecute, ProgramsRunWithTheirParametersSplit) {
    std::string out = dir.path + "/program.args";
    std::string program = dir.path + "/my viewer";
    WriteScript(program, "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + out + "'\n");
    ASSERT_TRUE(Launch(nullptr, W(program), L"/A \"page=3\"  \"C:\\a b\\x.pdf\" c\\\"d ;rm"));
    EXPECT_EQ(SplitNul(ReadFile(out)), (std::vector<std::string>{"/A", "page=3", "C:\\a b\\x.pdf", "c\"d", ";rm"}));
    EXPECT_FALSE(std::filesystem::exists(log)) << "xdg-open was not involved";
}

TEST_F(ShellExecute, FailuresReportWindowsCodes) {
    std::string doc = dir.path + "/doc.pdf";
    std::ofstream(doc) << "%PDF";
    struct Case {
        const wchar_t* verb;
        std::wstring file;
        std::wstring directory;
        DWORD error;
        INT_PTR instApp;
    } cases[] = {
        {nullptr, W(dir.path + "/missing.pdf"), L"", ERROR_FILE_NOT_FOUND, SE_ERR_FNF},
        {nullptr, W(doc + "/below"), L"", ERROR_PATH_NOT_FOUND, SE_ERR_PNF},
        {nullptr, L"doc.pdf", W(dir.path + "/missing"), ERROR_PATH_NOT_FOUND, SE_ERR_PNF},
        {L"print", W(doc), L"", ERROR_NO_ASSOCIATION, SE_ERR_NOASSOC},
        {L"explore", W(doc), L"", ERROR_NO_ASSOCIATION, SE_ERR_NOASSOC},
        {L"explore", L"https://example.com/", L"", ERROR_FILE_NOT_FOUND, SE_ERR_FNF},
        {nullptr, L"", L"", ERROR_INVALID_PARAMETER, SE_ERR_FNF},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(Launch(c.verb, c.file, nullptr, c.directory.empty() ? nullptr : c.directory.c_str())) << c.file;
        EXPECT_EQ(GetLastError(), c.error) << c.file;
        EXPECT_EQ(InstApp(), c.instApp) << c.file;
    }
    EXPECT_FALSE(std::filesystem::exists(log));

    // Without xdg-open there is nothing to open documents with.
    ScopedEnv empty("PATH", (dir.path + "/nothing-here").c_str());
    EXPECT_FALSE(Launch(nullptr, W(doc)));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_ASSOCIATION);
    EXPECT_EQ(InstApp(), SE_ERR_NOASSOC);
}

TEST(ShellExecuteHandle, OnlyWithNoCloseProcess) {
    SHELLEXECUTEINFOW sei = {};
    sei.cbSize = sizeof(sei);
    sei.fMask = SEE_MASK_FLAG_NO_UI;
    sei.lpFile = L"/bin/true";
    EXPECT_TRUE(ShellExecuteExW(&sei));
    EXPECT_EQ(sei.hProcess, nullptr);
    EXPECT_GT(reinterpret_cast<INT_PTR>(sei.hInstApp), 32);
}

namespace {

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        n++;
    }
    return n;
}

std::string OtherEntry(int i) {
    return "<bookmark href=\"file:///other/" + std::to_string(i) +
           ".txt\" added=\"2020-01-01T00:00:00Z\" modified=\"2020-01-01T00:00:00Z\" "
           "visited=\"2020-01-01T00:00:00Z\">\n    <info/>\n  </bookmark>";
}

}  // namespace

// Opened documents join the desktop's recently used files (written by a
// worker, waited for here): a new list is made; another program's entries stay as they were; a document opened
// again has one entry, counted twice, at the end; a list that is not one, or a
// path that is no file, leaves everything as it was.
TEST(RecentDocuments, AddsToTheDesktopList) {
    TempDir dir;
    ScopedEnv data("XDG_DATA_HOME", (dir.path + "/data").c_str());
    std::string pdf = dir.path + "/My report & notes.pdf";
    std::string book = dir.path + "/\xe4\xb9\xa6.epub";
    WriteText(pdf, "%PDF-1.4\n");
    WriteText(book, "PK");
    std::string list = dir.path + "/data/recently-used.xbel";
    ASSERT_EQ(RecentDocumentsFile(), list);

    SHAddToRecentDocs(SHARD_PATHW, W(pdf).c_str());

    ASSERT_TRUE(WaitForRecentDocuments(10000));
    std::string text = ReadText(list);
    EXPECT_NE(text.find("<xbel version=\"1.0\""), std::string::npos) << text;
    std::string uri = "file://" + dir.path + "/My%20report%20%26%20notes.pdf";
    EXPECT_NE(text.find("href=\"" + uri + "\""), std::string::npos) << text;
    EXPECT_NE(text.find("<mime:mime-type type=\"application/pdf\"/>"), std::string::npos) << text;
    EXPECT_NE(text.find("name=\"VelloranPDF\""), std::string::npos) << text;
    EXPECT_EQ(ModeOf(list), 0600u);

    // Another program's entries, then the same document again and a book.
    std::string others = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xbel version=\"1.0\">\n  " + OtherEntry(1) +
                         "\n  " +
                         text.substr(text.find("<bookmark "), text.rfind("</xbel>") - text.find("<bookmark ")) + "  " +
                         OtherEntry(2) + "\n</xbel>\n";
    WriteText(list, others);
    SHAddToRecentDocs(SHARD_PATHW, W(pdf).c_str());
    ASSERT_TRUE(WaitForRecentDocuments(10000));
    SHAddToRecentDocs(SHARD_PATHW, W(book).c_str());
    ASSERT_TRUE(WaitForRecentDocuments(10000));
    text = ReadText(list);
    EXPECT_NE(text.find(OtherEntry(1)), std::string::npos) << text;
    EXPECT_NE(text.find(OtherEntry(2)), std::string::npos) << text;
    EXPECT_EQ(Count(text, "href=\"" + uri + "\""), 1u) << text;
    EXPECT_NE(text.find("count=\"2\""), std::string::npos) << text;
    EXPECT_LT(text.find(OtherEntry(2)), text.find(uri)) << text;
    EXPECT_LT(text.find(uri), text.find("%E4%B9%A6.epub")) << text;
    EXPECT_NE(text.find("application/epub+zip"), std::string::npos) << text;

    // Bounded by this program's own entries (see CapsOnlyItsOwnEntries):
    // however many other programs keep, none of theirs goes.
    std::string full = "<xbel version=\"1.0\">\n";
    for (int i = 0; i < 600; i++) {
        full += "  " + OtherEntry(i) + "\n";
    }
    WriteText(list, full + "</xbel>\n");
    SHAddToRecentDocs(SHARD_PATHW, W(pdf).c_str());
    ASSERT_TRUE(WaitForRecentDocuments(10000));
    text = ReadText(list);
    EXPECT_EQ(Count(text, "<bookmark "), 601u);
    EXPECT_NE(text.find(OtherEntry(0)), std::string::npos);
    EXPECT_NE(text.find(OtherEntry(599)), std::string::npos);
    EXPECT_NE(text.find(uri), std::string::npos);

    // Left alone: a file that is no list, a missing document, no document.
    WriteText(list, "not a list");
    EXPECT_FALSE(AddToRecentDocumentsList(pdf));
    EXPECT_EQ(ReadText(list), "not a list");
    std::remove(list.c_str());
    SHAddToRecentDocs(SHARD_PATHW, W(dir.path + "/missing.pdf").c_str());
    ASSERT_TRUE(WaitForRecentDocuments(10000));
    SHAddToRecentDocs(SHARD_PATHW, nullptr);
    ASSERT_TRUE(WaitForRecentDocuments(10000));
    EXPECT_EQ(ReadText(list), "");
}

// Another program holding the list's lock keeps this one from writing
// (it gives up after its deadline, the list unchanged); once the lock is
// released the document goes in.
TEST(RecentDocuments, WaitsForAnotherWritersLock) {
    TempDir dir;
    ScopedEnv data("XDG_DATA_HOME", dir.path.c_str());
    std::string pdf = dir.path + "/doc.pdf";
    WriteText(pdf, "%PDF");
    std::string list = dir.path + "/recently-used.xbel";
    WriteText(list, "<xbel version=\"1.0\">\n</xbel>\n");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = fork();
    if (holder == 0) {
        // Only async-signal-safe calls in the child.
        int fd = open(list.c_str(), O_RDWR);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        char ok = fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0 ? 1 : 0;
        if (write(ready[1], &ok, 1) != 1) {
            _exit(1);
        }
        for (;;) {
            pause();
        }
    }
    ASSERT_GT(holder, 0);
    close(ready[1]);
    struct pollfd p {
        ready[0], POLLIN, 0
    };
    char ok = 0;
    bool locked = poll(&p, 1, 10000) == 1 && read(ready[0], &ok, 1) == 1 && ok == 1;
    close(ready[0]);
    EXPECT_TRUE(locked) << "the child did not lock the list within 10 s";
    if (locked) {
        EXPECT_FALSE(AddToRecentDocumentsList(pdf));
        EXPECT_EQ(ReadText(list), "<xbel version=\"1.0\">\n</xbel>\n");
    }
    kill(holder, SIGKILL);
    int status = 0;
    waitpid(holder, &status, 0);
    EXPECT_TRUE(AddToRecentDocumentsList(pdf));
    EXPECT_NE(ReadText(list).find("/doc.pdf\""), std::string::npos);
}

namespace {

// An entry another program wrote, in the shapes a desktop's XML writers
// produce (attributes on lines of their own, a comment in it, groups,
// applications, metadata of another owner).
const char kForeignList[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<xbel version=\"1.0\"\n"
    "      xmlns:bookmark=\"http://www.freedesktop.org/standards/desktop-bookmarks\"\n"
    "      xmlns:mime=\"http://www.freedesktop.org/standards/shared-mime-info\"\n"
    ">\n"
    "  <!-- written by another program -->\n"
    "  <bookmark\n"
    "      href=\"file:///home/u/notes.txt\"\n"
    "      added=\"2021-03-04T05:06:07Z\" modified=\"2021-03-04T05:06:07Z\" visited=\"2021-03-04T05:06:07Z\">\n"
    "    <title>My notes</title>\n"
    "    <info>\n"
    "      <metadata owner=\"http://freedesktop.org\">\n"
    "        <mime:mime-type type=\"text/plain\"/>\n"
    "        <!-- the editor keeps its groups here -->\n"
    "        <bookmark:groups>\n"
    "          <bookmark:group>Work</bookmark:group>\n"
    "        </bookmark:groups>\n"
    "        <bookmark:applications>\n"
    "          <bookmark:application name=\"gedit\" exec=\"&apos;gedit %u&apos;\" "
    "modified=\"2021-03-04T05:06:07Z\" count=\"7\"/>\n"
    "        </bookmark:applications>\n"
    "      </metadata>\n"
    "      <metadata owner=\"http://example.org/viewer\">page 12</metadata>\n"
    "    </info>\n"
    "  </bookmark>\n"
    "  <bookmark\thref=\"file:///home/u/plain.txt\" added=\"2021-01-01T00:00:00Z\" "
    "modified=\"2021-01-01T00:00:00Z\" visited=\"2021-01-01T00:00:00Z\"/>\n"
    "  <bookmark href=\"@DOC@\" added=\"2022-02-02T02:02:02Z\" modified=\"2022-02-02T02:02:02Z\" "
    "visited=\"2022-02-02T02:02:02Z\">\n"
    "    <info>\n"
    "      <metadata owner=\"http://freedesktop.org\">\n"
    "        <mime:mime-type type=\"application/pdf\"/>\n"
    "        <bookmark:applications>\n"
    "          <bookmark:application name=\"evince\" exec=\"&apos;evince %u&apos;\" "
    "modified=\"2022-02-02T02:02:02Z\" count=\"3\"/>\n"
    "        </bookmark:applications>\n"
    "      </metadata>\n"
    "    </info>\n"
    "  </bookmark>\n"
    "</xbel>\n";

// The use count GLib reads for an application of an entry, -1 when it has
// none.
int GlibCount(GBookmarkFile* list, const std::string& uri, const char* app) {
    char* exec = nullptr;
    unsigned count = 0;
    GDateTime* stamp = nullptr;
    if (!g_bookmark_file_get_application_info(list, uri.c_str(), app, &exec, &count, &stamp, nullptr)) {
        return -1;
    }
    g_free(exec);
    return (int)count;
}

}  // namespace

// The list is read as the XML it is: another program's entries, whatever
// the white space in their tags, comments, groups, applications and
// metadata, stay as they were (read back by GLib, as the desktop reads
// them); the document's own entry keeps the other programs' applications
// on it and moves to the end.
TEST(RecentDocuments, KeepsEveryOtherProgramsEntry) {
    TempDir dir;
    ScopedEnv data("XDG_DATA_HOME", dir.path.c_str());
    std::string pdf = dir.path + "/doc.pdf";
    WriteText(pdf, "%PDF-1.4\n");
    std::string uri = "file://" + dir.path + "/doc.pdf";
    std::string list = dir.path + "/recently-used.xbel";
    std::string before = kForeignList;
    before.replace(before.find("@DOC@"), 5, uri);
    WriteText(list, before);

    ASSERT_TRUE(AddToRecentDocumentsList(pdf));
    ASSERT_TRUE(AddToRecentDocumentsList(pdf));
    std::string text = ReadText(list);
    for (const char* kept :
         {"<!-- written by another program -->", "<!-- the editor keeps its groups here -->",
          "<metadata owner=\"http://example.org/viewer\">page 12</metadata>", "<title>My notes</title>",
          "<bookmark href=\"file:///home/u/plain.txt\" added=\"2021-01-01T00:00:00Z\" "
          "modified=\"2021-01-01T00:00:00Z\" visited=\"2021-01-01T00:00:00Z\"/>"}) {
        EXPECT_NE(text.find(kept), std::string::npos) << kept << "\n" << text;
    }

    GBookmarkFile* read = g_bookmark_file_new();
    GError* error = nullptr;
    ASSERT_TRUE(g_bookmark_file_load_from_file(read, list.c_str(), &error)) << (error ? error->message : "");
    gsize n = 0;
    char** uris = g_bookmark_file_get_uris(read, &n);
    ASSERT_EQ(n, 3u) << text;
    EXPECT_STREQ(uris[0], "file:///home/u/notes.txt");
    EXPECT_STREQ(uris[1], "file:///home/u/plain.txt");
    EXPECT_EQ(uris[2], uri);
    g_strfreev(uris);
    EXPECT_EQ(GlibCount(read, "file:///home/u/notes.txt", "gedit"), 7);
    gsize groups = 0;
    char** group = g_bookmark_file_get_groups(read, "file:///home/u/notes.txt", &groups, nullptr);
    ASSERT_EQ(groups, 1u);
    EXPECT_STREQ(group[0], "Work");
    g_strfreev(group);
    char* title = g_bookmark_file_get_title(read, "file:///home/u/notes.txt", nullptr);
    EXPECT_STREQ(title, "My notes");
    g_free(title);
    EXPECT_EQ(GlibCount(read, uri, "evince"), 3);
    EXPECT_EQ(GlibCount(read, uri, "VelloranPDF"), 2);
    char* mime = g_bookmark_file_get_mime_type(read, uri.c_str(), nullptr);
    EXPECT_STREQ(mime, "application/pdf");
    g_free(mime);
    GDateTime* added = g_bookmark_file_get_added_date_time(read, uri.c_str(), nullptr);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(g_date_time_get_year(added), 2022);
    g_bookmark_file_free(read);
}

// The list keeps at most 500 entries of this program's own, dropping its
// oldest; the list is every program's, so another program's entries (600
// written through GLib here, as desktop programs write them) and those it
// shares with this one are never dropped or changed.
TEST(RecentDocuments, CapsOnlyItsOwnEntries) {
    TempDir dir;
    ScopedEnv data("XDG_DATA_HOME", dir.path.c_str());
    std::string pdf = dir.path + "/doc.pdf";
    WriteText(pdf, "%PDF-1.4\n");
    std::string list = dir.path + "/recently-used.xbel";
    GBookmarkFile* written = g_bookmark_file_new();
    auto add = [&](const std::string& uri, const char* app, const char* exec) {
        g_bookmark_file_set_mime_type(written, uri.c_str(), "text/plain");
        g_bookmark_file_add_application(written, uri.c_str(), app, exec);
    };
    add("file:///shared.txt", "VelloranPDF", "'velloranpdf %u'");
    add("file:///shared.txt", "editor", "'editor %u'");
    for (int i = 0; i < 600; i++) {
        std::string uri = "file:///other/" + std::to_string(i) + ".txt";
        add(uri, "editor", "'editor %u'");
        g_bookmark_file_add_group(written, uri.c_str(), "Work");
    }
    for (int i = 0; i < 500; i++) {
        add("file:///own/" + std::to_string(i) + ".pdf", "VelloranPDF", "'velloranpdf %u'");
    }
    GError* error = nullptr;
    ASSERT_TRUE(g_bookmark_file_to_file(written, list.c_str(), &error)) << (error ? error->message : "");
    g_bookmark_file_free(written);
    std::string before = ReadText(list);
    // The oldest of this program's own entries: the first in the file.
    size_t firstOwn = before.find("href=\"file:///own/");
    ASSERT_NE(firstOwn, std::string::npos);
    std::string oldest = before.substr(firstOwn + 6, before.find('"', firstOwn + 6) - firstOwn - 6);

    ASSERT_TRUE(AddToRecentDocumentsList(pdf));

    GBookmarkFile* read = g_bookmark_file_new();
    ASSERT_TRUE(g_bookmark_file_load_from_file(read, list.c_str(), &error)) << (error ? error->message : "");
    for (int i = 0; i < 600; i++) {
        std::string uri = "file:///other/" + std::to_string(i) + ".txt";
        ASSERT_TRUE(g_bookmark_file_has_item(read, uri.c_str())) << uri;
        EXPECT_TRUE(g_bookmark_file_has_group(read, uri.c_str(), "Work", nullptr)) << uri;
        EXPECT_EQ(GlibCount(read, uri, "editor"), 1) << uri;
    }
    EXPECT_EQ(GlibCount(read, "file:///shared.txt", "VelloranPDF"), 1);
    EXPECT_EQ(GlibCount(read, "file:///shared.txt", "editor"), 1);
    EXPECT_FALSE(g_bookmark_file_has_item(read, oldest.c_str())) << oldest;
    int own = 0;
    for (int i = 0; i < 500; i++) {
        own += g_bookmark_file_has_item(read, ("file:///own/" + std::to_string(i) + ".pdf").c_str()) ? 1 : 0;
    }
    EXPECT_EQ(own, 499);
    EXPECT_EQ(GlibCount(read, "file://" + pdf, "VelloranPDF"), 1);
    EXPECT_EQ(g_bookmark_file_get_size(read), 600 + 1 + 499 + 1);
    g_bookmark_file_free(read);
}

// A fifo (or any file that is not a regular one) where the list should be
// is left alone at once, never waited on; so is a list another program
// keeps locked, by the queued write, within its deadline, while the caller
// goes on.
TEST(RecentDocuments, NeverWaitsOnAFifo) {
    TempDir dir;
    ScopedEnv data("XDG_DATA_HOME", dir.path.c_str());
    std::string pdf = dir.path + "/doc.pdf";
    WriteText(pdf, "%PDF");
    std::string list = dir.path + "/recently-used.xbel";
    ASSERT_EQ(mkfifo(list.c_str(), 0600), 0);
    pid_t child = fork();
    if (child == 0) {
        _exit(AddToRecentDocumentsList(pdf) ? 1 : 0);
    }
    ASSERT_GT(child, 0);
    int status = -1;
    for (int i = 0; i < 500 && waitpid(child, &status, WNOHANG) == 0; i++) {
        usleep(10000);
    }
    if (waitpid(child, &status, WNOHANG) == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "adding to a list that is a fifo still waited after 5 s";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    struct stat st;
    ASSERT_EQ(lstat(list.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// The list's name is the program's to write: a dangling link that leads out
// of its folder makes no file where it points (as root, another user's
// planted link in a shared sticky folder is refused as well, said on
// standard error); the user's own list kept as a link to a dotfile is
// written through.
TEST(RecentDocuments, PlantedLinksAreRefusedTheUsersOwnLinkWorks) {
    TempDir dir;
    std::string pdf = dir.path + "/doc.pdf";
    WriteText(pdf, "%PDF-1.4\n");
    ASSERT_EQ(mkdir((dir.path + "/secret").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir.path + "/S").c_str(), 01777), 0);
    ASSERT_EQ(chmod((dir.path + "/S").c_str(), 01777), 0);
    ScopedEnv data("XDG_DATA_HOME", (dir.path + "/S").c_str());
    std::string list = dir.path + "/S/recently-used.xbel";

    ASSERT_EQ(symlink((dir.path + "/secret/made").c_str(), list.c_str()), 0);
    EXPECT_FALSE(AddToRecentDocumentsList(pdf));
    struct stat st;
    EXPECT_NE(lstat((dir.path + "/secret/made").c_str(), &st), 0);
    if (geteuid() == 0) {
        // Another user's link to an existing file of the user's.
        WriteText(dir.path + "/secret/notes", "PRIVATE\n");
        std::remove(list.c_str());
        ASSERT_EQ(symlink((dir.path + "/secret/notes").c_str(), list.c_str()), 0);
        ASSERT_EQ(lchown(list.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(AddToRecentDocumentsList(pdf));
        EXPECT_EQ(ReadText(dir.path + "/secret/notes"), "PRIVATE\n");
    }

    // The twin: the user's own link to a dotfile of the user's.
    std::remove(list.c_str());
    WriteText(dir.path + "/secret/.recently-used.xbel", "");
    ASSERT_EQ(symlink((dir.path + "/secret/.recently-used.xbel").c_str(), list.c_str()), 0);
    EXPECT_TRUE(AddToRecentDocumentsList(pdf));
    EXPECT_NE(ReadText(dir.path + "/secret/.recently-used.xbel").find("doc.pdf"), std::string::npos);
    EXPECT_EQ(lstat(list.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}
