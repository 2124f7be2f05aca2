/*
 * Exercises the Windows file API layer built on POSIX files: conversion of paths between OS bytes
 * and wide strings, FILETIME arithmetic, and how CreateFileW, ReadFile, WriteFile, attribute,
 * find, path and volume calls map what the file system reports onto Windows results and last
 * errors. The transacted calls and FileReplacer are checked to write a temporary file beside the
 * target and put it in place only at commit, and two writers of one file are checked to serialize
 * on a lock. OwnFile, the checked opener, is shown refusing links, fifos and files of other users
 * according to its flags. FileDir gives each test a fresh temporary folder, Shell reads reference
 * facts from system tools, and ThreadSleeps watches a thread's current system call through /proc.
 */
#include "win/file.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// The test's folder.
struct FileDir : TempDir {
    // Each test gets its own temporary folder made with this prefix.
    FileDir() : TempDir("vpdf-file") {}
};

// Whether the thread is asleep in a timed wait, as a writer waiting for
// another one's lock is between its tries.
bool ThreadSleeps(pid_t tid) {
    // The first field of this /proc file is the number of the system call the thread is blocked
    // in. For a running thread the field is not a number, so the extraction fails and the function
    // returns false.
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long nr = -1;
    // Both sleep calls count, since a timed sleep may be made with either.
    return (f >> nr) && (nr == SYS_nanosleep || nr == SYS_clock_nanosleep);
}

// Output of a command run by the shell, without the final newline.
std::string Shell(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    // If the command cannot be started, the result is empty, which the callers treat like an
    // unknown answer.
    if (!p) {
        return out;
    }
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) {
        out.append(buf, n);
    }
    pclose(p);
    // Removes every trailing newline, so a one-line answer compares directly with a plain string.
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

// Fixes the share mode to FILE_SHARE_READ and passes no security attributes or template file, so
// the cases vary only in access, disposition and flags.
HANDLE Open(const std::wstring& path, DWORD access, DWORD disposition, DWORD flags = 0) {
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ, nullptr, disposition, flags, nullptr);
}

}  // namespace

// Bytes that are not valid UTF-8 become one lone low surrogate each, 0xDC00 plus the byte (0xFF
// gives 0xDCFF), so every byte sequence converts back to the same bytes.
TEST(FileApi, OsPathsRoundTripEveryByteSequence) {
    struct Case {
        const char* bytes;
        std::wstring wide;  // empty: only the round trip is checked
    };
    // The surrogate and overlong cases are invalid UTF-8 too. They have no expected wide form, so
    // only their round trip is checked.
    const Case cases[] = {
        {"/tmp/plain.pdf", L"/tmp/plain.pdf"},
        {"/d/\xe7\x94\xb5\xe5\xad\x90.pdf", L"/d/\u7535\u5b50.pdf"},
        {"a\xf0\x9f\x98\x80", L"a\U0001F600"},
        {"bad\xff\xfe", std::wstring(L"bad") + (wchar_t)0xDCFF + (wchar_t)0xDCFE},
        {"cut\xe4\xb8", std::wstring(L"cut") + (wchar_t)0xDCE4 + (wchar_t)0xDCB8},
        {"\xed\xa0\x80surrogate", L""},
        {"\xc0\xafoverlong", L""},
        {"back\\slash", L"back\\slash"},
    };
    for (const Case& c : cases) {
        std::wstring w = OsPathToWide(c.bytes);
        if (!c.wide.empty()) {
            EXPECT_EQ(w, c.wide) << c.bytes;
        }
        // Every case must come back byte for byte, including the escaped bytes and the backslash,
        // which is an ordinary character here.
        EXPECT_EQ(WideToOsPath(w.c_str()), c.bytes);
    }
    // Characters that are no Unicode scalar values cannot name a file.
    std::wstring odd = std::wstring(L"x") + (wchar_t)0xD800 + (wchar_t)0x110000;
    // A lone high surrogate and a value above the Unicode range are not escape values, so each
    // becomes the same three-byte replacement sequence instead of a raw byte.
    EXPECT_EQ(WideToOsPath(odd.c_str()), "x\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(FileApi, FileTimeKeeps1601EpochAnd100nsUnits) {
    // FILETIME counts 100 ns ticks since 1601. The Unix epoch is 11644473600 s later, which is
    // 116444736000000000 ticks.
    EXPECT_EQ(FileTimeFromUnix(0, 0), 116444736000000000ULL);
    // 2001-02-03 04:05:06.789 UTC
    EXPECT_EQ(FileTimeFromUnix(981173106, 789000000), 126256467067890000ULL);
    // 999999999 ns truncates to 9999999 ticks, not rounding up into the next second.
    EXPECT_EQ(FileTimeFromUnix(1, 999999999), 116444736000000000ULL + 10000000 + 9999999);
    // A time at or before 1601 clamps to 0 instead of wrapping to a huge unsigned count.
    EXPECT_EQ(FileTimeFromUnix(-kFileTimeUnixEpochSeconds, 0), 0ULL);
    EXPECT_EQ(FileTimeFromUnix(-kFileTimeUnixEpochSeconds - 1, 0), 0ULL);
    // The 64-bit value splits into a high and a low 32-bit half, and joining them gives the value
    // back.
    FILETIME ft = FileTimeFromU64(0x0123456789ABCDEFULL);
    EXPECT_EQ(ft.dwHighDateTime, 0x01234567u);
    EXPECT_EQ(FileTimeToU64(ft), 0x0123456789ABCDEFULL);
}

TEST(FileApi, CreateFileReportsWindowsErrors) {
    FileDir dir;
    dir.Write("f", "data");
    std::filesystem::create_directory(dir.Os("sub"));
    struct Case {
        std::string rel;
        DWORD access;
        DWORD disposition;
        DWORD flags;
        DWORD error;  // 0: success expected
        DWORD lastErrorOnSuccess;
    };
    // A path through a regular file counts as a missing path. A folder is refused with
    // ERROR_ACCESS_DENIED unless FILE_FLAG_BACKUP_SEMANTICS is given, even with zero access.
    const Case cases[] = {
        {"missing", GENERIC_READ, OPEN_EXISTING, 0, ERROR_FILE_NOT_FOUND, 0},
        {"nodir/missing", GENERIC_READ, OPEN_EXISTING, 0, ERROR_PATH_NOT_FOUND, 0},
        {"f/under-a-file", GENERIC_READ, OPEN_EXISTING, 0, ERROR_PATH_NOT_FOUND, 0},
        {"f", GENERIC_WRITE, CREATE_NEW, 0, ERROR_FILE_EXISTS, 0},
        {"sub", GENERIC_READ, OPEN_EXISTING, 0, ERROR_ACCESS_DENIED, 0},
        {"sub", 0, OPEN_EXISTING, 0, ERROR_ACCESS_DENIED, 0},
        {"sub", GENERIC_WRITE, CREATE_ALWAYS, 0, ERROR_ACCESS_DENIED, 0},
        {"sub", 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, 0, 0},
        {"f", GENERIC_READ, OPEN_EXISTING, 0, 0, 0},
        {"new1", GENERIC_WRITE, CREATE_ALWAYS, 0, 0, 0},
        {"f", GENERIC_WRITE, OPEN_ALWAYS, 0, 0, ERROR_ALREADY_EXISTS},
        {"new2", GENERIC_WRITE, OPEN_ALWAYS, 0, 0, 0},
        {"new3", GENERIC_WRITE, CREATE_NEW, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // The last error is seeded with a junk value, so a success case proves the call reset it
        // to 0 or set ERROR_ALREADY_EXISTS.
        SetLastError(12345);
        HANDLE h = Open(dir.W(c.rel), c.access, c.disposition, c.flags);
        if (c.error) {
            EXPECT_EQ(h, INVALID_HANDLE_VALUE) << c.rel;
            EXPECT_EQ(GetLastError(), c.error) << c.rel;
        } else {
            EXPECT_NE(h, INVALID_HANDLE_VALUE) << c.rel;
            EXPECT_EQ(GetLastError(), c.lastErrorOnSuccess) << c.rel;
            CloseHandle(h);
        }
    }
    // The OPEN_ALWAYS case above opened "f" for writing but left its content alone.
    EXPECT_EQ(dir.Read("f"), "data");  // OPEN_ALWAYS does not truncate

    // CREATE_ALWAYS on an existing file succeeds, empties it, and still reports
    // ERROR_ALREADY_EXISTS.
    HANDLE h = Open(dir.W("f"), GENERIC_WRITE, CREATE_ALWAYS);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
    CloseHandle(h);
    EXPECT_EQ(dir.Read("f"), "");
    // A null path fails instead of being dereferenced as a name.
    EXPECT_EQ(CreateFileW(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
}

TEST(FileApi, ReadAndWriteNeedTheAccessTheyUse) {
    FileDir dir;
    HANDLE w = Open(dir.W("f"), GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(w, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(w, "hello", 5, &n, nullptr));
    EXPECT_EQ(n, 5u);
    char buf[16];
    // Access is checked per call: a handle opened only for writing refuses ReadFile.
    EXPECT_FALSE(ReadFile(w, buf, sizeof(buf), &n, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    CloseHandle(w);

    HANDLE r = Open(dir.W("f"), GENERIC_READ, OPEN_EXISTING);
    ASSERT_NE(r, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(ReadFile(r, buf, sizeof(buf), &n, nullptr));  // a short read at the end is no error
    EXPECT_EQ(std::string(buf, n), "hello");
    // At end of file, ReadFile returns TRUE with 0 bytes read; the caller detects the end that
    // way, not by an error.
    EXPECT_TRUE(ReadFile(r, buf, sizeof(buf), &n, nullptr));
    EXPECT_EQ(n, 0u);
    EXPECT_FALSE(WriteFile(r, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    LARGE_INTEGER size;
    EXPECT_TRUE(GetFileSizeEx(r, &size));
    EXPECT_EQ(size.QuadPart, 5);
    CloseHandle(r);

    // A null handle is reported as ERROR_INVALID_HANDLE.
    EXPECT_FALSE(ReadFile(nullptr, buf, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

TEST(FileApi, OpeningAFifoDoesNotWaitForAWriter) {
    FileDir dir;
    ASSERT_EQ(mkfifo(dir.Os("fifo").c_str(), 0600), 0);
    // The open must return at once even though no writer has the fifo open.
    HANDLE h = Open(dir.W("fifo"), GENERIC_READ, OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char buf[4];
    // n starts at 1, so the check below proves ReadFile stored 0.
    DWORD n = 1;
    EXPECT_TRUE(ReadFile(h, buf, sizeof(buf), &n, nullptr));  // no writer: the end at once
    EXPECT_EQ(n, 0u);
    CloseHandle(h);
}

TEST(FileApi, HandleInformationIsDeviceInodeAndTimes) {
    FileDir dir;
    dir.Write("f", "12345");
    ASSERT_EQ(link(dir.Os("f").c_str(), dir.Os("hard").c_str()), 0);
    dir.Write("other", "12345");
    // The same instant as the FILETIME test, so ftLastWriteTime must equal 126256467067890000.
    struct timespec times[2] = {{981173106, 789000000}, {981173106, 789000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.Os("f").c_str(), times, 0), 0);

    auto info = [&](const std::string& rel) {
        BY_HANDLE_FILE_INFORMATION i;
        // The 0xAB fill makes any field that GetFileInformationByHandle left unset show up in the
        // checks.
        memset(&i, 0xAB, sizeof(i));
        // Zero access with backup semantics opens folders too. The empty name is the test's folder
        // itself.
        HANDLE h = Open(dir.W(rel), 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
        EXPECT_NE(h, INVALID_HANDLE_VALUE) << rel;
        EXPECT_TRUE(GetFileInformationByHandle(h, &i)) << rel;
        CloseHandle(h);
        return i;
    };
    BY_HANDLE_FILE_INFORMATION f = info("f");
    BY_HANDLE_FILE_INFORMATION hard = info("hard");
    BY_HANDLE_FILE_INFORMATION other = info("other");
    BY_HANDLE_FILE_INFORMATION folder = info("");
    struct stat st;
    ASSERT_EQ(stat(dir.Os("f").c_str(), &st), 0);
    // The volume serial is st_dev truncated to a DWORD, and the file index is the inode split into
    // high and low halves.
    EXPECT_EQ(f.dwVolumeSerialNumber, (DWORD)st.st_dev);
    EXPECT_EQ(((uint64_t)f.nFileIndexHigh << 32) | f.nFileIndexLow, (uint64_t)st.st_ino);
    // The hard link made above counts as a second link of the same inode.
    EXPECT_EQ(f.nNumberOfLinks, 2u);
    EXPECT_EQ(f.nFileSizeLow, 5u);
    EXPECT_EQ(f.dwFileAttributes, (DWORD)FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(FileTimeToU64(f.ftLastWriteTime), 126256467067890000ULL);
    // The hard link shares f's index, while a separate file with identical content does not.
    EXPECT_EQ(hard.nFileIndexLow, f.nFileIndexLow);
    EXPECT_NE(other.nFileIndexLow, f.nFileIndexLow);
    EXPECT_EQ(folder.dwFileAttributes, (DWORD)FILE_ATTRIBUTE_DIRECTORY);

    HANDLE h = Open(dir.W("f"), GENERIC_READ, OPEN_EXISTING);
    FILETIME write;
    // Null pointers skip the creation and access times, and only the write time is read.
    EXPECT_TRUE(GetFileTime(h, nullptr, nullptr, &write));
    EXPECT_EQ(FileTimeToU64(write), 126256467067890000ULL);
    CloseHandle(h);
}

TEST(FileApi, AttributesDescribeWhatTheNameLeadsTo) {
    FileDir dir;
    dir.Write("f", "abc");
    dir.Write("ro", "x");
    // A file without write permission must report FILE_ATTRIBUTE_READONLY.
    chmod(dir.Os("ro").c_str(), 0444);
    std::filesystem::create_directory(dir.Os("sub"));
    std::filesystem::create_symlink("f", dir.Os("link"));
    std::filesystem::create_directory_symlink("sub", dir.Os("dirlink"));
    std::filesystem::create_symlink("nowhere", dir.Os("dangling"));
    ASSERT_EQ(mkfifo(dir.Os("fifo").c_str(), 0600), 0);
    struct Case {
        const char* rel;
        DWORD attrs;  // INVALID_FILE_ATTRIBUTES: does not exist
        DWORD size;
    };
    // Links are followed for type and size but marked REPARSE_POINT. A link to a folder therefore
    // reports DIRECTORY as well, and a link to a file reports its target's size 3. A dangling link
    // counts as missing.
    const Case cases[] = {
        {"f", FILE_ATTRIBUTE_NORMAL, 3},
        {"ro", FILE_ATTRIBUTE_READONLY, 1},
        {"sub", FILE_ATTRIBUTE_DIRECTORY, 0},
        {"link", FILE_ATTRIBUTE_REPARSE_POINT, 3},
        {"dirlink", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, 0},
        {"fifo", FILE_ATTRIBUTE_DEVICE, 0},
        {"dangling", INVALID_FILE_ATTRIBUTES, 0},
        {"missing", INVALID_FILE_ATTRIBUTES, 0},
    };
    for (const Case& c : cases) {
        WIN32_FILE_ATTRIBUTE_DATA data;
        BOOL ok = GetFileAttributesExW(dir.W(c.rel).c_str(), GetFileExInfoStandard, &data);
        if (c.attrs == INVALID_FILE_ATTRIBUTES) {
            EXPECT_FALSE(ok) << c.rel;
            EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND) << c.rel;
            continue;
        }
        ASSERT_TRUE(ok) << c.rel;
        EXPECT_EQ(data.dwFileAttributes, c.attrs) << c.rel;
        EXPECT_EQ(data.nFileSizeLow, c.size) << c.rel;
    }
}

TEST(FileApi, FindFilesMatchesMasksAndDescribesEntries) {
    FileDir dir;
    dir.Write("a.pdf", "1");
    dir.Write("B.PDF", "22");
    dir.Write("c.txt", "333");
    dir.Write("pdf", "");
    std::filesystem::create_directory(dir.Os("sub"));
    std::filesystem::create_directory_symlink("sub", dir.Os("dirlink"));
    std::filesystem::create_symlink("a.pdf", dir.Os("filelink"));
    ASSERT_EQ(mkfifo(dir.Os("fifo").c_str(), 0600), 0);
    // A bound Unix socket leaves a socket file in the folder, listed like the fifo as a device.
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string sockPath = dir.Os("sock");
    // sun_path must hold the path and its terminator, or bind would get a cut name.
    ASSERT_LT(sockPath.size(), sizeof(addr.sun_path));
    memcpy(addr.sun_path, sockPath.c_str(), sockPath.size() + 1);
    ASSERT_EQ(bind(sock, (sockaddr*)&addr, sizeof(addr)), 0);

    // Collects every entry by name and fails on a name listed twice. The loop must end with
    // ERROR_NO_MORE_FILES, showing it ran out of entries rather than failing.
    auto find = [&](const std::wstring& pattern) {
        std::map<std::wstring, WIN32_FIND_DATAW> found;
        WIN32_FIND_DATAW data;
        HANDLE h = FindFirstFileW(pattern.c_str(), &data);
        if (h == INVALID_HANDLE_VALUE) {
            return found;
        }
        do {
            EXPECT_EQ(found.count(data.cFileName), 0u) << "listed twice";
            found[data.cFileName] = data;
        } while (FindNextFileW(h, &data));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_MORE_FILES);
        EXPECT_TRUE(FindClose(h));
        return found;
    };
    auto names = [&](const std::wstring& pattern) {
        std::set<std::wstring> n;
        for (const auto& [name, data] : find(pattern)) {
            n.insert(name);
        }
        return n;
    };
    using Names = std::set<std::wstring>;
    // Masks ignore case. "*.pdf" needs a dot, so the file named "pdf" is left out.
    EXPECT_EQ(names(dir.W("*.pdf")), (Names{L"a.pdf", L"B.PDF"}));
    EXPECT_EQ(names(dir.W("?.TXT")), (Names{L"c.txt"}));
    // Without the dot, "*pdf" also matches the bare name "pdf".
    EXPECT_EQ(names(dir.W("*pdf")), (Names{L"a.pdf", L"B.PDF", L"pdf"}));
    EXPECT_EQ(names(dir.W("pdf")), (Names{L"pdf"}));
    // "*.*" matches names with no dot too. 9 entries plus "." and ".." make 11.
    EXPECT_EQ(names(dir.W("*.*")).size(), 11u);

    std::map<std::wstring, WIN32_FIND_DATAW> all = find(dir.W("*"));
    ASSERT_EQ(all.size(), 11u);  // with "." and ".."
    EXPECT_TRUE(all.count(L".") && all.count(L".."));
    // operator[] would add an empty entry for a missing name. The size assertion above rules that
    // out for these lookups.
    EXPECT_EQ(all[L"B.PDF"].nFileSizeLow, 2u);
    EXPECT_EQ(all[L"B.PDF"].dwFileAttributes, (DWORD)FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(all[L"sub"].dwFileAttributes, (DWORD)FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(all[L"dirlink"].dwFileAttributes, (DWORD)(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
    EXPECT_EQ(all[L"filelink"].dwFileAttributes, (DWORD)FILE_ATTRIBUTE_REPARSE_POINT);
    EXPECT_EQ(all[L"fifo"].dwFileAttributes, (DWORD)FILE_ATTRIBUTE_DEVICE);
    EXPECT_EQ(all[L"sock"].dwFileAttributes, (DWORD)FILE_ATTRIBUTE_DEVICE);
    close(sock);

    WIN32_FIND_DATAW data;
    // No match gives ERROR_FILE_NOT_FOUND. A missing folder, or a file used as a folder, gives
    // ERROR_PATH_NOT_FOUND.
    EXPECT_EQ(FindFirstFileW(dir.W("*.xps").c_str(), &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(FindFirstFileW(dir.W("missing/*").c_str(), &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(FindFirstFileW(dir.W("a.pdf/*").c_str(), &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
}

TEST(FileApi, FullPathsAreMadeByTextAlone) {
    struct Case {
        const wchar_t* in;
        const wchar_t* out;
    };
    // Components are resolved as text only. ".." above the root stays at the root, a trailing
    // slash stays, missing folders are not checked, and a backslash is an ordinary character.
    const Case cases[] = {
        {L"/a/b/../c", L"/a/c"}, {L"/a/./b//c/", L"/a/b/c/"},   {L"/..", L"/"},           {L"/", L"/"},
        {L"/a/b/..", L"/a"},     {L"/x/missing/../y", L"/x/y"}, {L"/a\\b/c", L"/a\\b/c"},
    };
    for (const Case& c : cases) {
        wchar_t buf[64];
        LPWSTR filePart = nullptr;
        DWORD n = GetFullPathNameW(c.in, 64, buf, &filePart);
        EXPECT_EQ(std::wstring(buf), c.out) << c.in;
        // When the buffer is large enough, the length is returned without the terminator.
        EXPECT_EQ(n, wcslen(c.out));
    }
    char* cwd = getcwd(nullptr, 0);
    std::wstring expected = OsPathToWide(cwd) + L"/x/y";
    free(cwd);
    // A size query with an empty buffer returns the length plus the terminator. The filled call
    // then returns one less. A relative path is joined to the current folder.
    DWORD need = GetFullPathNameW(L"x/./y", 0, nullptr, nullptr);
    EXPECT_EQ(need, expected.size() + 1);
    std::wstring buf(need, L'\0');
    LPWSTR filePart = nullptr;
    EXPECT_EQ(GetFullPathNameW(L"x/./y", need, buf.data(), &filePart), need - 1);
    EXPECT_EQ(buf.c_str(), expected);
    // filePart points into the caller's buffer at the last component.
    EXPECT_EQ(std::wstring(filePart), L"y");
    // An empty path fails with 0.
    EXPECT_EQ(GetFullPathNameW(L"", 10, buf.data(), nullptr), 0u);

    // No short names here: the long form of an existing path is itself.
    wchar_t longBuf[8];
    // "/" fits and returns its length 1. A one-character buffer gets back the size needed, 2,
    // terminator included.
    EXPECT_EQ(GetLongPathNameW(L"/", longBuf, 8), 1u);
    EXPECT_EQ(std::wstring(longBuf), L"/");
    EXPECT_EQ(GetLongPathNameW(L"/", longBuf, 1), 2u);
    // Unlike GetFullPathNameW, this call checks that the path exists.
    EXPECT_EQ(GetLongPathNameW(L"/no/such/path", longBuf, 8), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
}

TEST(FileApi, DriveKindsComeFromTheMountTable) {
    FileDir dir;
    dir.Write("f", "");
    for (const wchar_t* root : {L"C:\\", L"c:", L"z:/"}) {
        // Drive letter roots do not exist here, so each reports DRIVE_NO_ROOT_DIR, as do a missing
        // path and a regular file.
        EXPECT_EQ(GetDriveTypeW(root), (UINT)DRIVE_NO_ROOT_DIR) << root;
    }
    EXPECT_EQ(GetDriveTypeW(dir.W("missing").c_str()), (UINT)DRIVE_NO_ROOT_DIR);
    EXPECT_EQ(GetDriveTypeW(dir.W("f").c_str()), (UINT)DRIVE_NO_ROOT_DIR);

    // The file-system type as stat(1) reads it, for folders whose kind it
    // settles.
    int checked = 0;
    // stat -f gives each folder's file system type. Types the test cannot classify are skipped,
    // and so are disk file systems mounted from an optical device, whose drive kind the type alone
    // does not settle.
    for (std::string path : {std::string("/"), dir.path, std::string("/dev/shm"), std::string("/run")}) {
        std::string type = Shell("stat -f -c %T '" + path + "' 2>/dev/null");
        UINT expected;
        if (type == "tmpfs" || type == "ramfs") {
            expected = DRIVE_RAMDISK;
        } else if (type == "nfs" || type == "smb2" || type == "cifs") {
            expected = DRIVE_REMOTE;
        } else if (type == "ext2/ext3" || type == "xfs" || type == "btrfs" || type == "overlayfs") {
            // rfind with start 0 is a prefix test on the mount source.
            if (Shell("findmnt -n -o SOURCE --target '" + path + "'").rfind("/dev/sr", 0) == 0) {
                continue;
            }
            expected = DRIVE_FIXED;
        } else {
            continue;
        }
        EXPECT_EQ(GetDriveTypeW(OsPathToWide(path.c_str()).c_str()), expected) << path << " " << type;
        // PathIsNetworkPathW must be true exactly for the folders classed as remote.
        EXPECT_EQ(PathIsNetworkPathW(OsPathToWide(path.c_str()).c_str()), expected == DRIVE_REMOTE) << path;
        checked++;
    }
    // At least one folder must have been classified, or the loop proved nothing.
    EXPECT_GT(checked, 0);
}

TEST(FileApi, VolumePathIsTheMountPoint) {
    FileDir dir;
    dir.Write("f", "");
    for (std::string path : {dir.Os("f"), std::string("/"), std::string("/proc"), std::string("/dev/shm")}) {
        // realpath resolves links first, so findmnt is asked about the real location. For stacked
        // mounts only the last output line is kept.
        std::string target = Shell("findmnt -n -o TARGET --target \"$(realpath '" + path + "')\"");
        // With a single line, rfind gives npos, and npos + 1 wraps to 0, keeping the whole answer.
        target = target.substr(target.rfind('\n') + 1);  // of stacked mounts, the one on top
        ASSERT_FALSE(target.empty()) << path;
        // The mount point is expected with a trailing slash, as GetVolumePathNameW returns it.
        if (target.back() != '/') {
            target += '/';
        }
        std::vector<wchar_t> buf(4096);
        ASSERT_TRUE(GetVolumePathNameW(OsPathToWide(path.c_str()).c_str(), buf.data(), (DWORD)buf.size())) << path;
        EXPECT_EQ(WideToOsPath(buf.data()), target) << path;
    }
    wchar_t small[2];
    // A two-character buffer cannot hold this mount point with its terminator, so the call fails
    // with ERROR_FILENAME_EXCED_RANGE.
    EXPECT_FALSE(GetVolumePathNameW(L"/proc/self", small, 2));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILENAME_EXCED_RANGE);
    wchar_t buf[16];
    // A path that does not exist has no volume path.
    EXPECT_FALSE(GetVolumePathNameW(L"/no/such/path", buf, 16));
}

TEST(FileApi, NetworkPathsByName) {
    // A name that starts with two slashes or backslashes and a server name counts as network by
    // its text alone. A bare double backslash, a drive path, a local path and null do not.
    EXPECT_TRUE(PathIsNetworkPathW(L"\\\\server\\share\\a.pdf"));
    EXPECT_TRUE(PathIsNetworkPathW(L"//server/share"));
    EXPECT_FALSE(PathIsNetworkPathW(L"\\\\"));
    EXPECT_FALSE(PathIsNetworkPathW(L"C:\\a.pdf"));
    EXPECT_FALSE(PathIsNetworkPathW(L"/no/such/path"));
    EXPECT_FALSE(PathIsNetworkPathW(nullptr));
}

TEST(FileApi, TransactedWriteReplacesTheFileOnlyAtCommit) {
    FileDir dir;
    dir.Write("f", "old");
    chmod(dir.Os("f").c_str(), 0600);
    struct stat before;
    ASSERT_EQ(stat(dir.Os("f").c_str(), &before), 0);

    HANDLE txn = CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr);
    ASSERT_NE(txn, INVALID_HANDLE_VALUE);
    // The write goes to a pending replacement beside "f". Commit puts it in place as a new inode
    // and keeps the 0600 mode.
    HANDLE h = CreateFileTransactedW(dir.W("f").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr, txn, nullptr, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // As without a transaction, replacing an existing file reports ERROR_ALREADY_EXISTS.
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
    DWORD n;
    EXPECT_TRUE(WriteFile(h, "new content", 11, &n, nullptr));
    CloseHandle(h);
    EXPECT_EQ(dir.Read("f"), "old");
    EXPECT_EQ(dir.Names().size(), 2u);  // the file and its pending replacement

    EXPECT_TRUE(CommitTransaction(txn));
    EXPECT_EQ(dir.Read("f"), "new content");
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"f"});
    struct stat after;
    ASSERT_EQ(stat(dir.Os("f").c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0600u);
    EXPECT_NE(after.st_ino, before.st_ino);  // replaced, not rewritten in place
    CloseHandle(txn);
}

TEST(FileApi, TransactionClosedWithoutCommitLeavesNoTrace) {
    FileDir dir;
    dir.Write("f", "old");
    // Rolling back, and closing the handle without committing, must each leave "f" with its old
    // content and no "new" file.
    for (bool rollback : {true, false}) {
        HANDLE txn = CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr);
        for (const char* name : {"f", "new"}) {
            HANDLE h = CreateFileTransactedW(dir.W(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr,
                                             txn, nullptr, nullptr);
            ASSERT_NE(h, INVALID_HANDLE_VALUE);
            DWORD n;
            WriteFile(h, "x", 1, &n, nullptr);
            CloseHandle(h);
        }
        // The delete is queued in the same transaction as the writes, and is discarded with them.
        EXPECT_TRUE(DeleteFileTransactedW(dir.W("f").c_str(), txn));
        if (rollback) {
            EXPECT_TRUE(RollbackTransaction(txn));
            // Commit after a rollback succeeds with nothing left to apply.
            EXPECT_TRUE(CommitTransaction(txn));  // nothing left to commit
        }
        CloseHandle(txn);
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"f"});
        EXPECT_EQ(dir.Read("f"), "old");
    }
}

TEST(FileApi, TransactedDeleteHappensAtCommit) {
    FileDir dir;
    dir.Write("f", "x");
    HANDLE txn = CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr);
    EXPECT_TRUE(DeleteFileTransactedW(dir.W("f").c_str(), txn));
    // The file stays until commit.
    EXPECT_TRUE(std::filesystem::exists(dir.Os("f")));
    EXPECT_TRUE(CommitTransaction(txn));
    EXPECT_FALSE(std::filesystem::exists(dir.Os("f")));
    // The transaction handle stays usable after commit, and a second delete finds nothing.
    EXPECT_FALSE(DeleteFileTransactedW(dir.W("f").c_str(), txn));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    CloseHandle(txn);
}

TEST(FileApi, TransactedCreateWritesThroughLinksAndRefusesWhatItCannotReplace) {
    FileDir dir;
    dir.Write("target", "old");
    std::filesystem::create_symlink("target", dir.Os("link"));
    std::filesystem::create_directory(dir.Os("sub"));
    ASSERT_EQ(mkfifo(dir.Os("fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink("nowhere", dir.Os("dangling"));
    HANDLE txn = CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr);

    // Through a link, the link's target is replaced and the link itself stays a link.
    HANDLE h = CreateFileTransactedW(dir.W("link").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr, txn,
                                     nullptr, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n;
    WriteFile(h, "new", 3, &n, nullptr);
    CloseHandle(h);
    // A dangling link: the file it names is made.
    h = CreateFileTransactedW(dir.W("dangling").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr, txn,
                              nullptr, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    WriteFile(h, "made", 4, &n, nullptr);
    CloseHandle(h);
    EXPECT_TRUE(CommitTransaction(txn));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.Os("link")));
    EXPECT_EQ(dir.Read("target"), "new");
    EXPECT_TRUE(std::filesystem::is_symlink(dir.Os("dangling")));
    EXPECT_EQ(dir.Read("nowhere"), "made");

    struct Case {
        const char* rel;
        DWORD disposition;
        DWORD error;
    };
    // Folders, a path with a missing folder, and fifos are refused. Dispositions other than
    // CREATE_ALWAYS are not supported inside a transaction.
    const Case cases[] = {
        {"sub", CREATE_ALWAYS, ERROR_ACCESS_DENIED},
        {"nodir/f", CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
        {"fifo", CREATE_ALWAYS, ERROR_NOT_SUPPORTED},
        {"target", OPEN_EXISTING, ERROR_NOT_SUPPORTED},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CreateFileTransactedW(dir.W(c.rel).c_str(), GENERIC_WRITE, 0, nullptr, c.disposition, 0, nullptr, txn,
                                        nullptr, nullptr),
                  INVALID_HANDLE_VALUE)
            << c.rel;
        EXPECT_EQ(GetLastError(), c.error) << c.rel;
    }
    // A null transaction handle is refused with ERROR_INVALID_HANDLE.
    EXPECT_EQ(CreateFileTransactedW(dir.W("target").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr,
                                    nullptr, nullptr, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    CloseHandle(txn);
    // The six names are target, link, sub, fifo, dangling and nowhere.
    EXPECT_EQ(dir.Names().size(), 6u);  // no temporary file left behind
}

TEST(FileApi, ExtendedAttributesRoundTrip) {
    FileDir dir;
    dir.Write("f", "");
    std::wstring f = dir.W("f");
    std::string value = "unchanged";
    // Probes whether this file system takes user attributes at all, and skips the test where it
    // does not.
    if (setxattr(dir.Os("f").c_str(), "user.probe", "1", 1, 0) != 0) {
        GTEST_SKIP() << "no user attributes on " << dir.path;
    }
    // A missing attribute is returned as ERROR_NOT_FOUND, and the output string is left untouched.
    EXPECT_EQ(GetFileExtendedAttribute(f.c_str(), "user.absent", &value), (DWORD)ERROR_NOT_FOUND);
    EXPECT_EQ(value, "unchanged");
    // Values are binary: the embedded NUL must survive the round trip, with length 3.
    EXPECT_TRUE(SetFileExtendedAttribute(f.c_str(), "user.v", "a\0b", 3));
    EXPECT_EQ(GetFileExtendedAttribute(f.c_str(), "user.v", &value), (DWORD)ERROR_SUCCESS);
    EXPECT_EQ(value, std::string("a\0b", 3));
    EXPECT_EQ(GetFileExtendedAttribute(dir.W("missing").c_str(), "user.v", &value), (DWORD)ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(SetFileExtendedAttribute(dir.W("missing").c_str(), "user.v", "x", 1));
}

// Transacted writes (the recent list, GDI+ Save, printing to a file) go
// through the one replacer: the new file keeps what the old one said about
// itself (its user attributes, the downloaded-file mark among them).
TEST(FileReplacer, TransactedWriteKeepsTheReplacedFilesAttributes) {
    FileDir dir;
    dir.Write("picture.png", "old");
    const char url[] = "https://example.org/p.png";
    if (setxattr(dir.Os("picture.png").c_str(), "user.xdg.origin.url", url, strlen(url), 0) != 0) {
        GTEST_SKIP() << "no user attributes on " << dir.path;
    }
    chmod(dir.Os("picture.png").c_str(), 0640);
    // A replacement through ReplaceFileContents must already keep the attribute and mode, for the
    // transacted write below to find them.
    EXPECT_TRUE(ReplaceFileContents(dir.Os("picture.png"), "png", 3));
    HANDLE txn = CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr);
    HANDLE h = CreateFileTransactedW(dir.W("picture.png").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr,
                                     txn, nullptr, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n;
    WriteFile(h, "newer", 5, &n, nullptr);
    CloseHandle(h);
    EXPECT_TRUE(CommitTransaction(txn));
    CloseHandle(txn);
    EXPECT_EQ(dir.Read("picture.png"), "newer");
    // Zero-filled, because getxattr does not add a terminator and EXPECT_STREQ needs one.
    char value[64] = {};
    EXPECT_EQ(getxattr(dir.Os("picture.png").c_str(), "user.xdg.origin.url", value, sizeof(value)),
              (ssize_t)strlen(url));
    EXPECT_STREQ(value, url);
    struct stat st;
    ASSERT_EQ(stat(dir.Os("picture.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"picture.png"});
}

// A writer handed a file another replacer is building (signing into the
// temporary copy that becomes the signed file) works in it: no temporary
// file of a temporary file, no second copy. Committed, its bytes are in the
// outer file; discarded, what it appended goes and the outer file is as it
// was.
TEST(FileReplacer, AWriterHandedAFileUnderConstructionWorksInIt) {
    // Both endings are run. When inner ends without Commit, its destructor discards what it
    // appended.
    for (bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "committed" : "discarded");
        FileDir dir;
        dir.Write("signed.pdf", "old");
        FileReplacer outer;
        ASSERT_TRUE(outer.Begin(dir.Os("signed.pdf").c_str()));
        ASSERT_TRUE(outer.Write("copy;", 5));
        {
            FileReplacer inner;
            // Beginning on the outer writer's temporary file reuses that file instead of making
            // another.
            ASSERT_TRUE(inner.Begin(outer.TempPath()));
            EXPECT_STREQ(inner.TempPath(), outer.TempPath());
            EXPECT_EQ(dir.Names().size(), 2u);  // the target and the one temporary file
            // Copying the target succeeds only for the full current length, 5 bytes of "copy;",
            // because the file is its own target. A partial copy of 2 bytes is refused.
            EXPECT_TRUE(inner.CopyTarget(5));
            EXPECT_FALSE(inner.CopyTarget(2));  // only the whole file is itself
            ASSERT_TRUE(inner.Write("signature", 9));
            if (commit) {
                ASSERT_TRUE(inner.Commit());
            }
        }
        // An inner commit changes only the outer temporary file. The target changes only at the
        // outer commit.
        EXPECT_EQ(dir.Read("signed.pdf"), "old");
        ASSERT_EQ(dir.Names().size(), 2u);
        ASSERT_TRUE(outer.Commit());
        EXPECT_EQ(dir.Read("signed.pdf"), commit ? "copy;signature" : "copy;");
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"signed.pdf"});
    }
    // A file that was built and put in place is an ordinary target again.
    FileDir dir;
    dir.Write("f", "x");
    FileReplacer first;
    ASSERT_TRUE(first.Begin(dir.Os("f").c_str()));
    std::string temp = first.TempPath();
    // After Discard, the temporary name is free. Writing another file there makes it an ordinary
    // file, so a new Begin must pick its own fresh temporary name.
    first.Discard();
    // dir.path plus one slash is cut off to get the name relative to the folder.
    dir.Write(temp.substr(dir.path.size() + 1), "someone else's");
    FileReplacer again;
    ASSERT_TRUE(again.Begin(temp.c_str()));
    EXPECT_STRNE(again.TempPath(), temp.c_str());
}

// The file printer never replaces a file: a taken name fails with EEXIST
// and leaves the finished file for the next name; the taken file (also a
// link at the name) is untouched, and nothing is left behind.
TEST(FileReplacer, NeverReplacingTakesOnlyAFreeName) {
    FileDir dir;
    dir.Write("doc.pdf", "someone's");
    chmod(dir.Os("doc.pdf").c_str(), 0400);
    std::filesystem::create_symlink("nowhere", dir.Os("doc (2).pdf"));
    FileReplacer r;
    ASSERT_TRUE(r.BeginNew(dir.Os("doc.pdf").c_str()));
    ASSERT_TRUE(r.Write("printed", 7));
    // A name taken since BeginNew makes Commit fail with EEXIST. The finished temporary file
    // stays, ready for CommitAsNew.
    EXPECT_FALSE(r.Commit());
    EXPECT_EQ(r.Error(), EEXIST);
    // A dangling link counts as taken and is not followed, so "nowhere" is never created.
    EXPECT_FALSE(r.CommitAsNew(dir.Os("doc (2).pdf")));
    EXPECT_EQ(r.Error(), EEXIST);
    ASSERT_TRUE(r.CommitAsNew(dir.Os("doc (3).pdf")));
    EXPECT_EQ(dir.Read("doc (3).pdf"), "printed");
    EXPECT_EQ(dir.Read("doc.pdf"), "someone's");
    EXPECT_FALSE(std::filesystem::exists(dir.Os("nowhere")));
    std::set<std::string> names;
    for (const std::string& n : dir.Names()) {
        names.insert(n);
    }
    EXPECT_EQ(names, (std::set<std::string>{"doc.pdf", "doc (2).pdf", "doc (3).pdf"}));
}

// Two writers of one file: the second waits for the first, then reads and
// replaces what the first wrote, so both changes stay. One that waits in
// vain fails naming the writer that holds the file.
TEST(FileReplacer, ASecondWriterWaitsAndBuildsOnTheFirstOnesFile) {
    FileDir dir;
    dir.Write("f", "old;");
    FileReplacer first;
    ASSERT_TRUE(first.Begin(dir.Os("f").c_str()));
    ASSERT_TRUE(first.CopyTarget() && first.Write("first;", 6));

    FileReplacer impatient;
    // With a wait of 50, Begin gives up while first holds the lock. It fails with EBUSY, and
    // ErrorText names this process as the holder.
    impatient.SetLockWait(50);
    EXPECT_FALSE(impatient.Begin(dir.Os("f").c_str()));
    EXPECT_EQ(impatient.Error(), EBUSY);
    EXPECT_NE(impatient.ErrorText().find("process " + std::to_string(getpid())), std::string::npos)
        << impatient.ErrorText();

    // The first commits only once the second is waiting for it (asleep
    // between its tries for the lock), however the threads are scheduled;
    // a second writer that does not wait ends without that.
    bool secondOk = false;
    // tid and done are atomic because the main thread polls them while the second thread runs.
    // secondOk and waitedFor are read only after join.
    std::string waitedFor;
    std::atomic<pid_t> tid{0};
    std::atomic<bool> done{false};
    std::thread second([&] {
        tid = gettid();
        FileReplacer r;
        r.SetLockWait(60000);
        // The chain stops at the first failure. CopyTarget runs after the lock is won, so it reads
        // first's committed content.
        secondOk = r.Begin(dir.Os("f").c_str()) && r.CopyTarget() && r.Write("second;", 7) && r.Commit();
        waitedFor = r.WaitedFor();
        done = true;
    });
    bool waiting = false;
    // Polls every millisecond for up to 30 s. It stops once the second thread is seen sleeping
    // between lock tries, or once that thread finished without waiting.
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !done && !waiting && std::chrono::steady_clock::now() < end;) {
        waiting = tid != 0 && ThreadSleeps(tid);
        if (!waiting) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    EXPECT_TRUE(waiting) << (done ? "the second writer finished without waiting for the first"
                                  : "the second writer did not wait for the lock within 30 s");
    // Committing only after the wait was observed forces the second writer to have blocked behind
    // first.
    ASSERT_TRUE(first.Commit());
    second.join();
    EXPECT_TRUE(secondOk);
    EXPECT_NE(waitedFor.find("process " + std::to_string(getpid())), std::string::npos) << waitedFor;
    // The order old, first, second shows that the second writer built on the first one's committed
    // file.
    EXPECT_EQ(dir.Read("f"), "old;first;second;");
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"f"});
}

// A writer working in another replacer's file that asks for an unchanged
// target gets it: a write that ignored the lock makes the commit fail and
// stays. A finished file waiting for a free name stays locked, so no sweep
// takes it however old it looks.
TEST(FileReplacer, ChecksReachTheOuterWriterAndFinishedFilesStayLocked) {
    FileDir dir;
    dir.Write("f", "old");
    FileReplacer outer;
    ASSERT_TRUE(outer.Begin(dir.Os("f").c_str()));
    ASSERT_TRUE(outer.CopyTarget());
    {
        FileReplacer inner;
        ASSERT_TRUE(inner.Begin(outer.TempPath()));
        // Asked by the inner writer, the unchanged-target check applies to the outer writer's
        // commit.
        inner.RefuseIfChanged();
        ASSERT_TRUE(inner.Write("+signed", 7));
        ASSERT_TRUE(inner.Commit());
    }
    // Appends straight to the target, bypassing the lock, after outer copied it.
    std::ofstream(dir.Os("f"), std::ios::app) << "+other";
    EXPECT_FALSE(outer.Commit());
    // The commit fails with ESTALE, so the outside append stays and no temporary file is left.
    EXPECT_EQ(outer.Error(), ESTALE);
    EXPECT_EQ(dir.Read("f"), "old+other");
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"f"});

    dir.Write("doc.pdf", "taken");
    FileReplacer printer;
    ASSERT_TRUE(printer.BeginNew(dir.Os("doc.pdf").c_str()));
    ASSERT_TRUE(printer.Write("printed", 7));
    EXPECT_FALSE(printer.Commit());
    std::string temp = printer.TempPath();
    // Backdates the finished file by many years. The sweep below must still skip it, because the
    // printer holds it locked.
    struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, temp.c_str(), old, 0), 0);
    RemoveStaleReplacementTemps(dir.Os("doc.pdf"));
    ASSERT_TRUE(std::filesystem::exists(temp));
    // The file kept through the sweep can still be committed under a free name.
    ASSERT_TRUE(printer.CommitAsNew(dir.Os("doc (2).pdf")));
    EXPECT_EQ(dir.Read("doc (2).pdf"), "printed");
}

// ---- The checked opener of the program's own files ----

namespace {

std::string ReadText(const std::string& path) {
    // Reads the whole file in binary mode. A file that cannot be opened reads as empty.
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace

// Links, fifos and files another user put where the program keeps its own,
// each beside its twin of the user's own. Another user's link is made by
// giving it to nobody (root only).
TEST(OwnFile, RefusesWhatAnotherUserPlantedAndOpensTheUsersOwn) {
    FileDir dir;
    std::string shared = dir.Os("S");
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    // chmod after mkdir sets the sticky bit and world write, which mkdir's mode can lose to the
    // umask.
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    dir.Write("private/notes", "PRIVATE\n");
    // Giving a link to another user needs root. The checks that need it run last, after a skip
    // point.
    bool root = geteuid() == 0;

    // The user's own link in the shared folder, to the user's file: followed.
    ASSERT_EQ(symlink(dir.Os("private/notes").c_str(), (shared + "/mine.log").c_str()), 0);
    {
        OwnFile f;
        // The user's own link is followed even in a shared sticky folder, and the write lands in
        // private/notes.
        ASSERT_TRUE(f.Open(shared + "/mine.log", kOwnAppend | kOwnCreate)) << f.Why();
        ASSERT_EQ(write(f.Fd(), "x\n", 2), 2);
    }
    EXPECT_EQ(ReadText(dir.Os("private/notes")), "PRIVATE\nx\n");

    // A fifo in place of a file read as the program's own: refused at once,
    // not waited on.
    ASSERT_EQ(mkfifo((shared + "/fifo").c_str(), 0600), 0);
    {
        OwnFile f;
        EXPECT_FALSE(f.Open(shared + "/fifo", kOwnRead));
        // A fifo is refused with ENOTSUP before any read could block on it.
        EXPECT_EQ(f.Error(), ENOTSUP);
        EXPECT_NE(f.Why().find("is a fifo, not a regular file: it is not read"), std::string::npos) << f.Why();
    }

    // A dangling link of the user's own that leads out of its folder makes
    // no file there; one that stays in its folder does.
    ASSERT_EQ(mkdir(dir.Os("data").c_str(), 0700), 0);
    // An absolute link from data/ to private/ leads out of its folder. Opening it with create
    // fails with EACCES and creates nothing.
    ASSERT_EQ(symlink(dir.Os("private/made").c_str(), dir.Os("data/list").c_str()), 0);
    {
        OwnFile f;
        EXPECT_FALSE(f.Open(dir.Os("data/list"), kOwnWrite | kOwnCreate));
        EXPECT_EQ(f.Error(), EACCES);
        EXPECT_FALSE(std::filesystem::exists(dir.Os("private/made")));
    }
    // A relative link inside private/ names a file in the same folder, so the create goes through.
    ASSERT_EQ(symlink("made-here", dir.Os("private/link").c_str()), 0);
    {
        OwnFile f;
        EXPECT_TRUE(f.Open(dir.Os("private/link"), kOwnWrite | kOwnCreate)) << f.Why();
        EXPECT_TRUE(std::filesystem::exists(dir.Os("private/made-here")));
    }

    // Made new: never an existing name; removed relative to its folder even
    // after the folder was renamed and another made under its name.
    ASSERT_EQ(mkdir(dir.Os("work").c_str(), 0700), 0);
    {
        OwnFile f;
        ASSERT_TRUE(f.Open(dir.Os("work/t1"), kOwnNew)) << f.Why();
        OwnFile again;
        // kOwnNew never opens an existing name and fails with EEXIST.
        EXPECT_FALSE(again.Open(dir.Os("work/t1"), kOwnNew));
        EXPECT_EQ(again.Error(), EEXIST);
        ASSERT_EQ(rename(dir.Os("work").c_str(), dir.Os("old").c_str()), 0);
        ASSERT_EQ(mkdir(dir.Os("work").c_str(), 0700), 0);
        dir.Write("work/t1", "someone else's\n");
        // Remove deletes t1 from the renamed folder it was made in. The new file at the old path
        // stays.
        EXPECT_TRUE(f.Remove());
        EXPECT_FALSE(std::filesystem::exists(dir.Os("old/t1")));
        EXPECT_EQ(ReadText(dir.Os("work/t1")), "someone else's\n");
    }

    if (!root) {
        // Everything above has already run. Only the checks on other users' links are skipped.
        GTEST_SKIP() << "links and files of another user need root";
    }
    // Another user's link in the shared folder: not followed, nothing
    // written, nothing made.
    ASSERT_EQ(symlink(dir.Os("private/notes").c_str(), (shared + "/trace.log").c_str()), 0);
    // lchown changes the owner of the link itself, not of its target.
    ASSERT_EQ(lchown((shared + "/trace.log").c_str(), 65534, 65534), 0);
    ASSERT_EQ(symlink(dir.Os("private/new").c_str(), (shared + "/dangling").c_str()), 0);
    ASSERT_EQ(lchown((shared + "/dangling").c_str(), 65534, 65534), 0);
    // A link to an existing file and a dangling link are both refused with EACCES when owned by
    // another user in the shared folder. Neither the target nor a new file is written.
    for (const char* name : {"trace.log", "dangling"}) {
        OwnFile f;
        EXPECT_FALSE(f.Open(shared + "/" + name, kOwnAppend | kOwnCreate)) << name;
        EXPECT_EQ(f.Error(), EACCES) << name;
        EXPECT_NE(f.Why().find("is a symbolic link owned by nobody in the shared folder"), std::string::npos)
            << f.Why();
    }
    EXPECT_EQ(ReadText(dir.Os("private/notes")), "PRIVATE\nx\n");
    EXPECT_FALSE(std::filesystem::exists(dir.Os("private/new")));
    // A folder link another user planted on the way.
    ASSERT_EQ(symlink(dir.Os("private").c_str(), (shared + "/prints").c_str()), 0);
    ASSERT_EQ(lchown((shared + "/prints").c_str(), 65534, 65534), 0);
    {
        OwnFile f;
        // The check also covers a folder link on the way, not only the last component.
        EXPECT_FALSE(f.Open(shared + "/prints", kOwnFolderOnly));
        EXPECT_EQ(f.Error(), EACCES);
    }
}

// Files the program trusts (the settings): the user's or root's, written by
// no one else, in folders of the user's or root's that no one else may
// write unless sticky; the way's links the user's or root's.
TEST(OwnFile, TrustedFilesMustBeTheUsersAndPrivate) {
    // Setting other owners needs root.
    if (geteuid() != 0) {
        GTEST_SKIP() << "files of another user need root";
    }
    FileDir dir;
    struct Row {
        const char* name;
        unsigned fileMode;
        uid_t fileOwner;
        unsigned folderMode;
        uid_t folderOwner;
        const char* refusal;  // null: read
    } rows[] = {
        {"own", 0600, 0, 0700, 0, nullptr},
        {"own, readable by all", 0644, 0, 0755, 0, nullptr},
        {"own, in a sticky open folder", 0600, 0, 01777, 0, nullptr},
        {"writable by all", 0666, 0, 0700, 0, "other users may write it (mode 0666)"},
        {"another user's", 0600, 65534, 0700, 0, "it belongs to nobody"},
        {"another user's open folder", 0600, 0, 0777, 65534, "belongs to nobody"},
        {"the user's open folder", 0600, 0, 0777, 0, "other users may write its folder"},
    };
    int i = 0;
    for (const Row& r : rows) {
        // Each row gets its own folder, f0, f1 and so on, so one row's modes and owners cannot
        // affect another.
        std::string folder = dir.Os("f" + std::to_string(i++));
        std::string file = folder + "/settings.txt";
        // The folder's prefix and the slash are cut off to get the path relative to dir.
        dir.Write(folder.substr(dir.Path().size() + 1) + "/settings.txt", "DefaultZoom = 400\n");
        ASSERT_EQ(chmod(file.c_str(), r.fileMode), 0);
        ASSERT_EQ(chown(file.c_str(), r.fileOwner, r.fileOwner), 0);
        ASSERT_EQ(chmod(folder.c_str(), r.folderMode), 0);
        ASSERT_EQ(chown(folder.c_str(), r.folderOwner, r.folderOwner), 0);
        OwnFile f;
        bool ok = f.Open(file, kOwnRead | kOwnPrivate);
        // A null refusal means the file must open and read. Otherwise Why must contain the given
        // reason text.
        if (!r.refusal) {
            EXPECT_TRUE(ok) << r.name << ": " << f.Why();
            std::string text;
            // Reads the whole file up to a limit of 1 << 20 bytes. 0 means success.
            EXPECT_EQ(ReadOwnFile(f.Fd(), 1 << 20, &text), 0);
            EXPECT_EQ(text, "DefaultZoom = 400\n") << r.name;
        } else {
            EXPECT_FALSE(ok) << r.name;
            EXPECT_EQ(f.Error(), EACCES) << r.name;
            EXPECT_NE(f.Why().find(r.refusal), std::string::npos) << r.name << ": " << f.Why();
        }
    }
    // The user's own link (kept with the dotfiles) to a file another user
    // made in a shared sticky folder: that file is not read.
    std::string shared = dir.Os("S");
    // chmod repeats the mode, because mkdir's mode may lose bits to the umask.
    ASSERT_EQ(mkdir(shared.c_str(), 01777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    dir.Write("S/his.txt", "InverseSearchCmdLine = evil\n");
    ASSERT_EQ(chown((shared + "/his.txt").c_str(), 65534, 65534), 0);
    // The link is in the user's own folder f0, but its target belongs to nobody. The ownership
    // check applies to the file the link reaches.
    ASSERT_EQ(symlink((shared + "/his.txt").c_str(), dir.Os("f0/linked.txt").c_str()), 0);
    OwnFile f;
    EXPECT_FALSE(f.Open(dir.Os("f0/linked.txt"), kOwnRead | kOwnPrivate));
    EXPECT_NE(f.Why().find("it belongs to nobody"), std::string::npos) << f.Why();
}

// A writer's temporary file is removed from the folder it was made in, also
// when that folder was renamed meanwhile and another made under its name.
TEST(FileReplacer, RemovesItsTemporaryFileFromTheFolderItMadeItIn) {
    FileDir dir;
    dir.Write("work/f.pdf", "old\n");
    FileReplacer r;
    // The temporary file is made in work/ next to the target.
    ASSERT_TRUE(r.Begin(dir.Os("work/f.pdf").c_str()));
    ASSERT_TRUE(r.Write("new\n", 4));
    ASSERT_EQ(rename(dir.Os("work").c_str(), dir.Os("old").c_str()), 0);
    ASSERT_EQ(mkdir(dir.Os("work").c_str(), 0700), 0);
    // With the folder renamed and a new work/ made in its place, Commit fails.
    EXPECT_FALSE(r.Commit());
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.Os("old"))) {
        left.push_back(e.path().filename().string());
    }
    // Only the untouched target is left in the renamed folder. The temporary file was removed from
    // there, not from the new work/.
    EXPECT_EQ(left, std::vector<std::string>{"f.pdf"});
    EXPECT_EQ(ReadText(dir.Os("old/f.pdf")), "old\n");
}
