/*
 * Exercises the wide-character path helpers: splitting a path into directory, base name and
 * extension, joining, wildcard filters, normalisation, file identity and drive classification.
 * Most tests walk a table of inputs and expected results and print the offending input on failure.
 * Helpers that return newly allocated strings go through Str, which takes ownership and turns a
 * null result into a visible marker. Base name and extension are pointers into the caller's
 * buffer, not copies. The file-system tests build real files, links and permissions inside a
 * TempDir.
 */
#include "base/FileUtil.h"
#include "base/Owners.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The owner is created before the copy so the returned buffer is released on every path; a null
// result becomes "<null>" so it can still be compared as text.
std::wstring Str(wchar_t* s) {
    ScopedFree<wchar_t> owner(s);
    return s ? std::wstring(s) : std::wstring(L"<null>");
}

}  // namespace

TEST(Path, GetDirKeepsRootsAndServerNames) {
    struct Case {
        const wchar_t* in;
        const wchar_t* dir;
    };
    // Only a letter followed by a colon counts as a drive root ("1:\file.pdf" keeps just "1:"),
    // only two backslashes start a server name ("//server" gives "/"), and a trailing separator is
    // dropped before the split.
    const Case cases[] = {
        {L"file.pdf", L"."},
        {L"\\file.pdf", L"\\"},
        {L"/file.pdf", L"/"},
        {L"/", L"/"},
        {L"C:\\file.pdf", L"C:\\"},
        {L"c:/file.pdf", L"c:/"},
        {L"C:\\", L"C:\\"},
        {L"1:\\file.pdf", L"1:"},
        {L"\\\\server", L"\\\\server"},
        {L"\\\\server\\share", L"\\\\server"},
        {L"//server", L"/"},
        {L"C:\\a\\b.pdf", L"C:\\a"},
        {L"/home/u/b.pdf", L"/home/u"},
        {L"a/b\\c", L"a/b"},
        {L"/a/dir/", L"/a/dir"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Str(PathGetDir(c.in)), c.dir) << c.in;
    }
}

// Both results point into the input itself, so the asserts at the end of the loop check that they
// lie between its start and its terminator, with the extension never before the base name.
TEST(Path, BaseNameAndExtensionPointIntoThePath) {
    struct Case {
        const wchar_t* in;
        const wchar_t* base;
        const wchar_t* ext;
    };
    // A leading dot makes no extension for a bare name, yet "dir/.bashrc" takes the whole name as
    // its extension; a path ending in a separator has an empty base name.
    const Case cases[] = {
        {L"C:\\a\\b.pdf", L"b.pdf", L".pdf"},
        {L"C:\\a.b\\c", L"c", L""},
        {L"C:\\a\\b.tar.gz", L"b.tar.gz", L".gz"},
        {L"/home/u/a\\b.PDF", L"b.PDF", L".PDF"},
        {L"name", L"name", L""},
        {L".bashrc", L".bashrc", L""},
        {L"dir/.bashrc", L".bashrc", L".bashrc"},
        {L"file.", L"file.", L"."},
        {L"dir/", L"", L""},
        {L"", L"", L""},
    };
    for (const Case& c : cases) {
        const wchar_t* base = PathGetBaseName(c.in);
        const wchar_t* ext = PathGetExt(c.in);
        EXPECT_EQ(std::wstring(base), c.base) << c.in;
        EXPECT_EQ(std::wstring(ext), c.ext) << c.in;
        EXPECT_TRUE(base >= c.in && base <= c.in + wcslen(c.in)) << c.in;
        EXPECT_TRUE(ext >= base && ext <= c.in + wcslen(c.in)) << c.in;
    }
}

// Existing separators on either side are merged into one, and when one must be added it is "/"
// even after a backslash path ("C:\a" + "b" gives "C:\a/b"); a null side acts as empty, while an
// empty second part still leaves a separator.
TEST(Path, JoinPutsExactlyOneSeparatorBetween) {
    struct Case {
        const wchar_t* a;
        const wchar_t* b;
        const wchar_t* joined;
    };
    const Case cases[] = {
        {L"C:\\a\\", L"\\b", L"C:\\a\\b"},
        {L"/home/u", L"x.pdf", L"/home/u/x.pdf"},
        {L"/home/u/", L"/x.pdf", L"/home/u/x.pdf"},
        {L"/home/u", L"/x.pdf", L"/home/u/x.pdf"},
        {L"C:\\a", L"b", L"C:\\a/b"},
        {L"/", L"etc", L"/etc"},
        {L"dir", L"", L"dir/"},
        {nullptr, L"/abs", L"/abs"},
        {L"", L"rel", L"rel"},
        {L"a", nullptr, L"a"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Str(PathJoin(c.a, c.b)), c.joined) << (c.a ? c.a : L"null") << " + " << (c.b ? c.b : L"null");
    }
}

// Each ";"-separated pattern is tried against the base name only, ignoring case (including
// non-ASCII letters); empty patterns match nothing.
TEST(Path, FilterMatchesBaseNameAgainstEachPattern) {
    struct Case {
        const wchar_t* filter;
        const wchar_t* path;
        bool match;
    };
    // The "*a*a*a*b" case against twenty a's must still end with false, so backtracking has to
    // terminate on a name with no "b".
    const Case cases[] = {
        {L"*.pdf;*.xps", L"D:\\x\\Y.PDF", true},
        {L"*.pdf;*.xps", L"/docs/a.Xps", true},
        {L"*.pdf;*.xps", L"/docs/a.pdfx", false},
        {L"*.pdf", L"/docs.pdf/readme", false},
        {L"a?c", L"ac", false},
        {L"a?c", L"/x/ABC", true},
        {L"a?c", L"abbc", false},
        {L"*", L"anything.at.all", true},
        {L"*", L"/dir/", true},
        {L"a*", L"a", true},
        {L"*b", L"b", true},
        {L"a*b", L"a", false},  // "*" never tries the end of the name
        {L"*b", L"ab", true},
        {L"*.pdf", L".pdf", true},
        {L"x;*.pdf", L"/d/z.pdf", true},
        {L"x;;y", L"y", true},
        {L"x;", L"/d/z", false},
        {L"\u00c9t*", L"\u00e9t\u00e9.pdf", true},
        {L"*a*a*a*b", L"aaaaaaaaaaaaaaaaaaaa", false},
        {L"", L"a", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PathMatchFilter(c.filter, c.path), c.match) << c.filter << " / " << c.path;
    }
    // A pattern ends at ";": what follows is another pattern.
    EXPECT_TRUE(PathMatchWildcard(L"abc", L"a*c;zzz"));
    // A trailing "*" stops at ";" and matches the rest of "abc", while "ab" alone cannot match the
    // three-letter name.
    EXPECT_TRUE(PathMatchWildcard(L"abc", L"a*;zzz"));
    EXPECT_FALSE(PathMatchWildcard(L"abc", L"ab;c"));
    EXPECT_FALSE(PathMatchFilter(nullptr, L"a"));
}

// Relative input is resolved against the process's current directory; getcwd with a null buffer
// and size zero allocates the result, hence the free.
TEST(Path, NormalizeMakesAbsoluteWithoutDotParts) {
    char* cwd = getcwd(nullptr, 0);
    std::wstring here = OsPathToWide(cwd);
    free(cwd);
    EXPECT_EQ(Str(PathNormalize(L"x/../y/./z")), here + L"/y/z");
    // Repeated separators collapse and ".." removes the previous part, but a trailing "/" is kept;
    // the file need not exist, so this is pure text work.
    EXPECT_EQ(Str(PathNormalize(L"/a//b/../c/")), L"/a/c/");
    EXPECT_EQ(Str(PathNormalize(L"/no/such/../file")), L"/no/file");
    EXPECT_EQ(Str(PathNormalize(L"")), L"");  // cannot be made absolute: a copy
    EXPECT_EQ(PathNormalize(nullptr), nullptr);
}

// Builds a regular file, a copy with equal content, a directory, a symbolic link, a hard link and
// a file with all permission bits cleared, then compares pairs of paths.
TEST(Path, SameFileIsSameDeviceAndInode) {
    TempDir dir;
    std::ofstream(dir.Os("f")) << "same";
    std::ofstream(dir.Os("twin")) << "same";
    std::filesystem::create_directory(dir.Os("sub"));
    std::filesystem::create_symlink("f", dir.Os("link"));
    // link creates a hard link, so "hard" shares the inode of "f"; the test stops here if that
    // fails.
    ASSERT_EQ(link(dir.Os("f").c_str(), dir.Os("hard").c_str()), 0);
    std::ofstream(dir.Os("locked")) << "x";
    chmod(dir.Os("locked").c_str(), 0);
    std::filesystem::create_symlink("locked", dir.Os("locked-link"));

    struct Case {
        std::string a, b;
        bool same;
    };
    const Case cases[] = {
        {"f", "f", true},
        {"f", "./f", true},
        {"f", "sub/../f", true},
        {"f", "link", true},
        {"f", "hard", true},
        {"f", "twin", false},  // equal content is not identity
        {"sub", "sub/.", true},
        {"sub", "f", false},
        {"locked", "locked-link", true},  // identity needs no read access
        {"missing", "./missing", true},   // neither exists: the normalised paths
        {"missing", "Missing", false},    // names differing in case are different files
        {"f", "missing", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PathIsSameFile(dir.W(c.a).c_str(), dir.W(c.b).c_str()), c.same) << c.a << " vs " << c.b;
    }
    // A null path on either side never matches.
    EXPECT_FALSE(PathIsSameFile(nullptr, dir.W("f").c_str()));
    // Gives the owner read and write on "locked" again once the comparisons are done.
    chmod(dir.Os("locked").c_str(), 0600);
}

// Drive-letter and UNC paths are never on a fixed drive here, and null is rejected.
TEST(Path, DriveLettersNameNoDriveHere) {
    EXPECT_FALSE(PathIsOnFixedDrive(L"\\\\server\\share\\a.pdf"));
    EXPECT_FALSE(PathIsOnFixedDrive(L"C:\\a.pdf"));
    EXPECT_FALSE(PathIsOnFixedDrive(nullptr));
    // The folder of a file and the file itself are on the same kind of drive.
    TempDir dir;
    std::ofstream(dir.Os("f")) << "x";
    std::wstring folder = OsPathToWide(dir.path.c_str());
    // 4096 wide characters of room for the volume root returned by GetVolumePathNameW.
    std::wstring volume(4096, L'\0');
    ASSERT_TRUE(GetVolumePathNameW(folder.c_str(), volume.data(), (DWORD)volume.size()));
    // The expected answer comes from the volume of the temporary folder, so the test holds
    // whatever file system it runs on; file and folder must agree.
    bool fixed = GetDriveTypeW(volume.c_str()) == DRIVE_FIXED;
    EXPECT_EQ(PathIsOnFixedDrive(dir.W("f").c_str()), fixed);
    EXPECT_EQ(PathIsOnFixedDrive(folder.c_str()), fixed);
    // Only checked where /dev/shm reports itself as a RAM disk.
    if (GetDriveTypeW(L"/dev/shm") == DRIVE_RAMDISK) {
        EXPECT_FALSE(PathIsOnFixedDrive(L"/dev/shm"));
    }
}
