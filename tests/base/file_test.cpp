/*
 * Exercises the POSIX file helpers inside temporary folders. It covers whole-file reads and
 * writes, size, existence and time queries, and the FileReplacer, which builds a temporary file
 * beside its target and renames it over the target. It also covers transacted writes, the origin
 * attribute read as a zone, folder walking and pattern listing. Most cases set up awkward entries
 * (links, dangling links, fifos, folders and read-only files) and check both the result and that
 * nothing else in the folder changed, often by counting names. Some tests fork a child that drops
 * to user 65534 when running as root, since root may write anywhere.
 */
#include "base/DirWalker.h"
#include "base/FileUtil.h"
#include "base/Owners.h"
#include "base/TextOps.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

// Collects every path a DirWalker returns into a set and flags any path returned twice. A walker
// that fails to start gives an empty set, and after the last path Next must keep returning
// nullptr.
std::set<std::wstring> Walk(const std::wstring& dir, bool recursive) {
    std::set<std::wstring> found;
    DirWalker walker(dir.c_str(), recursive);
    if (!walker.Start()) {
        return found;
    }
    while (const wchar_t* p = walker.Next()) {
        EXPECT_TRUE(found.insert(p).second) << "returned twice";
    }
    EXPECT_EQ(walker.Next(), nullptr);
    return found;
}

}  // namespace

TEST(File, ReadAllAppendsTwoZeroBytes) {
    TempDir dir;
    dir.Write("empty", "");
    dir.Write("data", std::string("a\0b\xff", 4));
    std::filesystem::create_directory(dir.Os("sub"));

    size_t size = 99;
    // size starts at 99 so the check shows it was actually written.
    ScopedFree<char> empty(FileReadAll(dir.W("empty").c_str(), &size));
    ASSERT_NE(empty.Get(), nullptr);
    EXPECT_EQ(size, 0u);
    // Even an empty file gets a buffer, and both bytes past its content are zero.
    EXPECT_EQ(empty.Get()[0], 0);
    EXPECT_EQ(empty.Get()[1], 0);

    ScopedFree<char> data(FileReadAll(dir.W("data").c_str(), &size));
    ASSERT_NE(data.Get(), nullptr);
    EXPECT_EQ(size, 4u);
    // The six compared bytes are the file's four, with the inner zero and 0xFF intact, followed by
    // the two appended zeros.
    EXPECT_EQ(memcmp(data.Get(), "a\0b\xff\0\0", 6), 0);
    // The size out parameter may be null.
    ScopedFree<char> noSize(FileReadAll(dir.W("data").c_str(), nullptr));
    EXPECT_NE(noSize.Get(), nullptr);

    // A missing file and a folder both fail and leave size untouched at 99.
    for (const char* rel : {"missing", "sub"}) {
        size = 99;
        EXPECT_EQ(FileReadAll(dir.W(rel).c_str(), &size), nullptr) << rel;
        EXPECT_EQ(size, 99u) << rel;
    }
    EXPECT_EQ(FileReadAll(nullptr, &size), nullptr);
}

TEST(File, SizeExistenceAndPartialReads) {
    TempDir dir;
    dir.Write("f", "0123456789");
    std::filesystem::create_directory(dir.Os("sub"));
    std::filesystem::create_symlink("f", dir.Os("link"));
    std::filesystem::create_symlink("nowhere", dir.Os("dangling"));
    ASSERT_EQ(mkfifo(dir.Os("fifo").c_str(), 0600), 0);

    struct Case {
        const char* rel;
        bool exists;
        int64_t size;
    };
    // Links are followed to their target. A folder or a dangling link counts as absent with size
    // -1, while a fifo exists with size 0.
    const Case cases[] = {
        {"f", true, 10},         {"link", true, 10},     {"sub", false, -1},
        {"dangling", false, -1}, {"missing", false, -1}, {"fifo", true, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileExists(dir.W(c.rel).c_str()), c.exists) << c.rel;
        EXPECT_EQ(FileGetSize(dir.W(c.rel).c_str()), c.size) << c.rel;
    }
    EXPECT_FALSE(FileExists(nullptr));
    EXPECT_EQ(FileGetSize(nullptr), -1);

    char buf[16];
    memset(buf, 'z', sizeof(buf));
    // Reading 4 bytes writes exactly 4, so the fifth 'z' survives.
    EXPECT_TRUE(FileReadN(dir.W("f").c_str(), 4, buf));
    EXPECT_EQ(std::string(buf, 5), "0123z");
    memset(buf, 0, sizeof(buf));
    // Asking for 16 bytes of a 10-byte file fails, yet the 10 existing bytes are already in buf
    // and the zeroed rest ends the string.
    EXPECT_FALSE(FileReadN(dir.W("f").c_str(), 16, buf));  // shorter than asked
    EXPECT_EQ(std::string(buf), "0123456789");
    EXPECT_FALSE(FileReadN(dir.W("missing").c_str(), 1, buf));
}

TEST(File, ModTimeIsAFileTime) {
    TempDir dir;
    dir.Write("f", "x");
    // 2001-02-03 04:05:06.789 UTC
    struct timespec times[2] = {{981173106, 789000000}, {981173106, 789000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.Os("f").c_str(), times, 0), 0);
    // The value counts 100-nanosecond steps since 1601: (981173106 + 11644473600) s × 10^7 =
    // 126256467060000000, plus 789000000 ns / 100 = 7890000, gives 126256467067890000.
    EXPECT_EQ(FileGetModTime(dir.W("f").c_str()), 126256467067890000ULL);
    // 0 means no time could be read.
    EXPECT_EQ(FileGetModTime(dir.W("missing").c_str()), 0u);
    EXPECT_EQ(FileGetModTime(dir.W().c_str()), 0u);  // a folder cannot be opened as a file
    EXPECT_EQ(FileGetModTime(nullptr), 0u);
}

TEST(File, WriteAllReplacesTheFileWhole) {
    TempDir dir;
    EXPECT_TRUE(FileWriteAll(dir.W("new").c_str(), "fresh", 5));
    EXPECT_EQ(dir.Read("new"), "fresh");
    // Writing zero bytes still creates an empty file.
    EXPECT_TRUE(FileWriteAll(dir.W("empty").c_str(), "", 0));
    EXPECT_EQ(dir.Read("empty"), "");

    // A secret file stays private, and a reader of the old content keeps it.
    dir.Write("secret", "old content");
    chmod(dir.Os("secret").c_str(), 0600);
    // This descriptor is opened before the write. Had the write truncated the file in place it
    // would now read "new", so reading the old 11 bytes shows that a new file took over the name.
    int reader = open(dir.Os("secret").c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    EXPECT_TRUE(FileWriteAll(dir.W("secret").c_str(), "new", 3));
    EXPECT_EQ(dir.Read("secret"), "new");
    struct stat st;
    ASSERT_EQ(stat(dir.Os("secret").c_str(), &st), 0);
    // The replacement keeps the old file's 0600 mode.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    char buf[32] = {0};
    EXPECT_EQ(read(reader, buf, sizeof(buf)), 11);
    EXPECT_STREQ(buf, "old content");
    close(reader);

    // Through a link the file it names changes; the link stays.
    std::filesystem::create_symlink("secret", dir.Os("link"));
    EXPECT_TRUE(FileWriteAll(dir.W("link").c_str(), "via link", 8));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.Os("link")));
    EXPECT_EQ(dir.Read("secret"), "via link");

    // Failures leave everything as it was, with no temporary file behind.
    std::filesystem::create_directory(dir.Os("sub"));
    // Comparing name counts before and after catches any temporary file a failed write leaves
    // behind.
    size_t before = dir.Names().size();
    // A folder, a path in a missing folder and a null path each fail.
    EXPECT_FALSE(FileWriteAll(dir.W("sub").c_str(), "x", 1));
    EXPECT_FALSE(FileWriteAll(dir.W("nodir/f").c_str(), "x", 1));
    EXPECT_FALSE(FileWriteAll(nullptr, "x", 1));
    EXPECT_EQ(dir.Names().size(), before);
    EXPECT_EQ(dir.Read("secret"), "via link");
}

TEST(File, WriteAllIntoAFifoWritesInPlace) {
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.Os("fifo").c_str(), 0600), 0);
    // The nonblocking reader opens at once and is present before the write, so the writer's open
    // of the fifo finds a reader and the bytes wait in the pipe.
    int reader = open(dir.Os("fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_TRUE(FileWriteAll(dir.W("fifo").c_str(), "through", 7));
    char buf[16] = {0};
    EXPECT_EQ(read(reader, buf, sizeof(buf)), 7);
    EXPECT_STREQ(buf, "through");
    close(reader);
    struct stat st;
    // lstat checks the name itself, so it must still be a fifo and not a regular file put in its
    // place.
    ASSERT_EQ(lstat(dir.Os("fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Runs fn in a child process as an ordinary user (nobody when the test runs
// as root, who may write anywhere); the child's exit code is fn's result.
int RunAsOrdinaryUser(const std::function<int()>& fn) {
    pid_t pid = fork();
    if (pid == 0) {
        // Supplementary groups and group ids are dropped before the user id, because once the user
        // id is no longer root they can no longer be changed; any failure exits with 100.
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                               setresuid(65534, 65534, 65534) != 0)) {
            _exit(100);
        }
        // _exit hands fn's result back as the exit status without running exit handlers in the
        // child.
        _exit(fn());
    }
    int status = 0;
    // A failed fork, a failed wait or a child killed by a signal all give -1, which no case
    // expects.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// A file the user may write, in a folder that takes no new files (one of
// root's, or one without write permission): no temporary file can be made
// beside it, and writing it in place could leave it cut short on a full
// disk. Every writer refuses and leaves its bytes.
TEST(File, WriteInAFolderThatTakesNoNewFilesIsRefused) {
    TempDir dir;
    std::string old(81 * 1024, 'o');
    dir.Write("locked/out.txt", old);
    dir.Write("locked/notes.kdm", "[highlight]\r\n");
    // As root, the folder stays root's while both files go to user 65534, so the child may write
    // the files but not add entries to the folder. Otherwise, removing the folder's write bits
    // does the same for the current user.
    if (geteuid() == 0) {
        // The temporary folder is opened to others so the child's user can reach the files inside.
        chmod(dir.path.c_str(), 0755);
        chmod(dir.Os("locked").c_str(), 0755);  // root's
        ASSERT_EQ(chown(dir.Os("locked/out.txt").c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown(dir.Os("locked/notes.kdm").c_str(), 65534, 65534), 0);
    } else {
        chmod(dir.Os("locked").c_str(), 0555);
    }
    std::string fresh(94 * 1024, 'n');
    struct Case {
        const char* name;
        const char* file;
        bool transacted;
    } cases[] = {
        {"plain write", "locked/out.txt", false},
        {"transacted write", "locked/notes.kdm", true},
        {"new file", "locked/new.txt", false},
    };
    for (const Case& c : cases) {
        std::wstring path = dir.W(c.file);
        int rc = RunAsOrdinaryUser([&] {
            // ENOENT is accepted so that the new-file case passes this check.
            if (access(dir.Os(c.file).c_str(), W_OK) != 0 && errno != ENOENT) {
                return 3;  // the case needs a file the user may write
            }
            if (!c.transacted) {
                return FileWriteAll(path.c_str(), fresh.data(), fresh.size()) ? 1 : 0;
            }
            // The transacted case also commits, so a write the transaction had only staged would
            // still show up as a change.
            HANDLE txn = CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr);
            bool ok = FileWriteAllTransacted(fresh.data(), fresh.size(), &txn, path.c_str()) && CommitTransaction(txn);
            CloseHandle(txn);
            return ok ? 1 : 0;
        });
        EXPECT_EQ(rc, 0) << c.name << ": 0 refused, 1 written, 3 not writable, 100 no user change";
    }
    chmod(dir.Os("locked").c_str(), 0755);
    EXPECT_EQ(dir.Read("locked/out.txt"), old);
    EXPECT_EQ(dir.Read("locked/notes.kdm"), "[highlight]\r\n");
    EXPECT_FALSE(std::filesystem::exists(dir.Os("locked/new.txt")));
    // Only the two original files may remain, so no temporary file stayed behind.
    size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(dir.Os("locked")); it != std::filesystem::directory_iterator();
         ++it) {
        n++;
    }
    EXPECT_EQ(n, 2u);
}

// The temporary files a killed write leaves behind go with the next write
// of the same file that succeeds: only those of its own name pattern, of
// this user, regular files, last changed before this process started and
// held by no writer at work.
TEST(File, WriteRemovesWhatKilledWritesOfTheSameFileLeft) {
    struct Leftover {
        const char* name;
        bool removed;
    };
    // A name counts only as '.', the target name, '.', eight lowercase hex digits and '.tmp'.
    // Upper-case hex or TMP, seven or nine digits, a '-', a missing leading dot or a trailing '~'
    // all keep the file. The nested form counts only when the inner name is itself one of
    // doc.pdf's and the outer part matches again.
    const Leftover leftovers[] = {
        {".doc.pdf.0123abcd.tmp", true},
        {".doc.pdf.deadbeef.tmp", true},
        {".other.pdf.0123abcd.tmp", false},  // another file's
        {".doc.pdf.0123ABCD.tmp", false},
        {".doc.pdf.0123abc.tmp", false},
        {".doc.pdf.0123abcde.tmp", false},
        {".doc.pdf.0123abcd.tmp~", false},
        {"doc.pdf.0123abcd.tmp", false},
        {".doc.pdf.0123abcd.TMP", false},
        {".doc.pdf.012-abcd.tmp", false},
        // A temporary file of a temporary file of the target, as writers
        // handed a file under construction once made them.
        {"..doc.pdf.0123abcd.tmp.89abcdef.tmp", true},
        {"..other.pdf.0123abcd.tmp.89abcdef.tmp", false},
        {".doc.pdf.0123abcd.tmp.89abcdef.tmp", false},
        {"..doc.pdf.0123abcd.tmp.89abcdef.tmp~", false},
        {"..doc.pdf.0123ABCD.tmp.89abcdef.tmp", false},
    };
    // Both kinds of write must do the same cleanup, each in a fresh folder.
    for (bool transacted : {false, true}) {
        SCOPED_TRACE(transacted ? "transacted" : "plain");
        TempDir dir;
        dir.Write("doc.pdf", "old");
        // Leftovers are dated an hour back so they predate this process; the file written below
        // without aging must therefore stay.
        struct timespec hourAgo[2];
        clock_gettime(CLOCK_REALTIME, &hourAgo[0]);
        hourAgo[0].tv_sec -= 3600;
        hourAgo[1] = hourAgo[0];
        auto age = [&](const std::string& name) {
            // AT_SYMLINK_NOFOLLOW dates a link itself rather than the file it names.
            ASSERT_EQ(utimensat(AT_FDCWD, dir.Os(name).c_str(), hourAgo, AT_SYMLINK_NOFOLLOW), 0) << name;
        };
        for (const Leftover& l : leftovers) {
            dir.Write(l.name, "partial");
            age(l.name);
        }
        // Of this pattern, but not a killed write's leftover:
        dir.Write(".doc.pdf.11111111.tmp", "written since this process started");
        dir.Write("victim", "kept");
        // A link matching the pattern must be kept, and the file it points to must not be touched.
        std::filesystem::create_symlink("victim", dir.Os(".doc.pdf.22222222.tmp"));
        age(".doc.pdf.22222222.tmp");
        std::filesystem::create_directory(dir.Os(".doc.pdf.33333333.tmp"));
        age(".doc.pdf.33333333.tmp");
        dir.Write(".doc.pdf.44444444.tmp", "a writer at work");
        age(".doc.pdf.44444444.tmp");
        // An exclusive flock held on this file marks it as in use by a writer, so cleanup must
        // skip it.
        int held = open(dir.Os(".doc.pdf.44444444.tmp").c_str(), O_RDWR);
        ASSERT_GE(held, 0);
        ASSERT_EQ(flock(held, LOCK_EX), 0);
        const bool asRoot = geteuid() == 0;
        if (asRoot) {
            // Only root can give a file to another user, so this case runs only as root.
            dir.Write(".doc.pdf.55555555.tmp", "another user's");
            age(".doc.pdf.55555555.tmp");
            ASSERT_EQ(chown(dir.Os(".doc.pdf.55555555.tmp").c_str(), 65534, 65534), 0);
        }

        // A failed write removes nothing.
        std::filesystem::create_directory(dir.Os("sub"));
        EXPECT_FALSE(FileWriteAll(dir.W("sub").c_str(), "x", 1));
        // The folder write fails before any cleanup, so the first leftover must still be there.
        EXPECT_TRUE(std::filesystem::exists(dir.Os(".doc.pdf.0123abcd.tmp")));

        if (transacted) {
            HANDLE txn = CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr);
            EXPECT_TRUE(FileWriteAllTransacted("new", 3, &txn, dir.W("doc.pdf").c_str()));
            EXPECT_TRUE(CommitTransaction(txn));
            CloseHandle(txn);
        } else {
            EXPECT_TRUE(FileWriteAll(dir.W("doc.pdf").c_str(), "new", 3));
        }
        EXPECT_EQ(dir.Read("doc.pdf"), "new");
        for (const Leftover& l : leftovers) {
            // symlink_status checks each name without following links.
            EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(dir.Os(l.name))), !l.removed) << l.name;
        }
        for (const char* kept : {".doc.pdf.11111111.tmp", ".doc.pdf.22222222.tmp", ".doc.pdf.33333333.tmp",
                                 ".doc.pdf.44444444.tmp", "victim"}) {
            EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(dir.Os(kept)))) << kept;
        }
        if (asRoot) {
            EXPECT_TRUE(std::filesystem::exists(dir.Os(".doc.pdf.55555555.tmp")));
        }
        EXPECT_EQ(dir.Read("victim"), "kept");
        // The lock is held until after the checks, so the file counts as in use throughout.
        close(held);
    }
}

TEST(FileReplacer, BuildsBesideAndRenamesOnlyWhenComplete) {
    TempDir dir;
    dir.Write("doc.pdf", "0123456789");
    chmod(dir.Os("doc.pdf").c_str(), 0640);
    FileReplacer r;
    // Begin takes a narrow path and creates the temporary file beside the target.
    ASSERT_TRUE(r.Begin(dir.Os("doc.pdf").c_str()));
    EXPECT_TRUE(r.TargetExists());
    // CopyTarget(4) copies the target's first four bytes into the temporary file and Write appends
    // after them, so the commit yields "0123abc".
    ASSERT_TRUE(r.CopyTarget(4));
    ASSERT_TRUE(r.Write("abc", 3));
    // While incomplete: private, beside the target, and the target untouched.
    struct stat st;
    // TempPath names the temporary file, which stays 0600 in the target's folder until Commit.
    ASSERT_EQ(stat(r.TempPath(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::filesystem::path(r.TempPath()).parent_path(), std::filesystem::path(dir.Os("")));
    EXPECT_EQ(dir.Read("doc.pdf"), "0123456789");
    ASSERT_TRUE(r.Commit());
    EXPECT_EQ(dir.Read("doc.pdf"), "0123abc");
    ASSERT_EQ(stat(dir.Os("doc.pdf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // the target's mode, not the temporary one
    // After Commit only doc.pdf remains, because the temporary file was renamed onto it.
    EXPECT_EQ(dir.Names().size(), 1u);

    // Dropped uncommitted: nothing changes, nothing stays behind.
    {
        // Destroying a replacer without Commit removes its temporary file and leaves the target
        // unchanged.
        FileReplacer gone;
        ASSERT_TRUE(gone.Begin(dir.Os("doc.pdf").c_str()));
        ASSERT_TRUE(gone.Write("lost", 4));
    }
    EXPECT_EQ(dir.Read("doc.pdf"), "0123abc");
    EXPECT_EQ(dir.Names().size(), 1u);

    // A forced mode, and a new file made with 0666 less the umask.
    FileReplacer priv;
    // Passing true forces 0600 over the target's own mode.
    priv.SetMode(0600, true);
    ASSERT_TRUE(priv.Begin(dir.Os("doc.pdf").c_str()) && priv.Write("x", 1) && priv.Commit());
    ASSERT_EQ(stat(dir.Os("doc.pdf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Under umask 022 a new file gets 0666 & ~022 = 0644; the previous mask is restored
    // afterwards.
    mode_t mask = umask(022);
    EXPECT_TRUE(FileReplaceAll(dir.Os("fresh").c_str(), "new", 3));
    umask(mask);
    ASSERT_EQ(stat(dir.Os("fresh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(FileReplacer, KeepsTheDownloadedMark) {
    TempDir dir;
    dir.Write("downloaded.pdf", "old");
    const char url[] = "https://example.org/d.pdf";
    // Some filesystems refuse user attributes, and then the test cannot run.
    if (setxattr(dir.Os("downloaded.pdf").c_str(), "user.xdg.origin.url", url, strlen(url), 0) != 0) {
        GTEST_SKIP() << "no user attributes on " << dir.path;
    }
    EXPECT_TRUE(FileReplaceAll(dir.Os("downloaded.pdf").c_str(), "signed", 6));
    EXPECT_EQ(dir.Read("downloaded.pdf"), "signed");
    // The replacement still carries the origin attribute, which reads back as the internet zone.
    EXPECT_EQ(FileGetZoneId(dir.W("downloaded.pdf").c_str()), kZoneInternet);
}

TEST(FileReplacer, FollowsLinksToTheirFiles) {
    TempDir dir;
    dir.Write("dot/settings.txt", "old");
    std::filesystem::create_symlink("dot/settings.txt", dir.Os("link1"));
    // link2 holds link1's absolute path and link1 holds a relative one, so reaching the file takes
    // two hops.
    std::filesystem::create_symlink(dir.Os("link1"), dir.Os("link2"));  // a chain, absolute then relative
    std::filesystem::create_symlink("dot/later.txt", dir.Os("dangling"));
    std::filesystem::create_symlink("loop", dir.Os("loop"));
    int err = -1;
    // err receives the errno-style result, 0 on success.
    EXPECT_TRUE(FileReplaceAll(dir.Os("link2").c_str(), "new", 3, &err));
    EXPECT_EQ(err, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(dir.Os("link1")));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.Os("link2")));
    EXPECT_EQ(dir.Read("dot/settings.txt"), "new");
    // A link to a file not made yet makes it where the link points.
    EXPECT_TRUE(FileReplaceAll(dir.Os("dangling").c_str(), "made", 4));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.Os("dangling")));
    EXPECT_EQ(dir.Read("dot/later.txt"), "made");
    // A link to itself never resolves, so the call fails with ELOOP.
    EXPECT_FALSE(FileReplaceAll(dir.Os("loop").c_str(), "x", 1, &err));
    EXPECT_EQ(err, ELOOP);
}

TEST(FileReplacer, RefusesWhatItMayNotReplace) {
    TempDir dir;
    dir.Write("ro.pdf", "keep");
    chmod(dir.Os("ro.pdf").c_str(), 0444);
    std::filesystem::create_directory(dir.Os("sub"));
    ASSERT_EQ(mkfifo(dir.Os("fifo").c_str(), 0600), 0);
    size_t before = dir.Names().size();
    struct Case {
        const char* name;
        int err;
        bool asUserOnly;  // the superuser may write anything
    } cases[] = {
        {"ro.pdf", EACCES, true},
        {"sub", EISDIR, false},
        {"fifo", ENOTSUP, false},
        {"nodir/f", ENOENT, false},
    };
    for (const Case& c : cases) {
        if (c.asUserOnly && geteuid() == 0) {
            continue;
        }
        int err = 0;
        // Each refusal reports its own errno. A fifo gets ENOTSUP here, unlike FileWriteAll, which
        // writes into it.
        EXPECT_FALSE(FileReplaceAll(dir.Os(c.name).c_str(), "x", 1, &err)) << c.name;
        EXPECT_EQ(err, c.err) << c.name;
    }
    EXPECT_EQ(dir.Read("ro.pdf"), "keep");
    // The read-only file keeps its bytes and no temporary file is left.
    EXPECT_EQ(dir.Names().size(), before);
}

TEST(FileReplacer, RefusesATargetChangedSinceBegin) {
    TempDir dir;
    dir.Write("doc.pdf", "loaded");
    FileReplacer r;
    // With RefuseIfChanged set before Begin, Commit must fail with ESTALE once a different file
    // has taken the target's name.
    r.RefuseIfChanged();
    ASSERT_TRUE(r.Begin(dir.Os("doc.pdf").c_str()));
    ASSERT_TRUE(r.CopyTarget() && r.Write(" signed", 7));
    // Another program puts a new file there meanwhile.
    dir.Write("other", "theirs");
    // rename puts a new file at the name, the way another program saving would.
    ASSERT_EQ(rename(dir.Os("other").c_str(), dir.Os("doc.pdf").c_str()), 0);
    EXPECT_FALSE(r.Commit());
    EXPECT_EQ(r.Error(), ESTALE);
    EXPECT_EQ(dir.Read("doc.pdf"), "theirs");
    // The refused Commit leaves no temporary file, and "other" was renamed away, so only doc.pdf
    // remains, holding the other content.
    EXPECT_EQ(dir.Names().size(), 1u);
}

TEST(File, TransactedWriteShowsOnlyAfterCommit) {
    // LoadTransactionApi fills the dyn function pointers, and each must be set before it is
    // called.
    ASSERT_TRUE(LoadTransactionApi());
    ASSERT_TRUE(dyn::CreateTransaction && dyn::CommitTransaction && dyn::RollbackTransaction &&
                dyn::CreateFileTransactedW && dyn::DeleteFileTransactedW);
    TempDir dir;
    dir.Write("settings.txt", "old");

    HANDLE txn = dyn::CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr);
    ASSERT_NE(txn, INVALID_HANDLE_VALUE);
    // The write is staged in the transaction, so the file still reads "old" until the commit.
    EXPECT_TRUE(FileWriteAllTransacted("new", 3, &txn, dir.W("settings.txt").c_str()));
    EXPECT_EQ(dir.Read("settings.txt"), "old");
    EXPECT_TRUE(dyn::CommitTransaction(txn));
    EXPECT_EQ(dir.Read("settings.txt"), "new");
    CloseHandle(txn);

    // Closing without a commit rolls back.
    txn = dyn::CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr);
    EXPECT_TRUE(FileWriteAllTransacted("lost", 4, &txn, dir.W("settings.txt").c_str()));
    // Closing the handle without a commit drops the staged write, and the name count shows no
    // temporary file remains.
    CloseHandle(txn);
    EXPECT_EQ(dir.Read("settings.txt"), "new");
    EXPECT_EQ(dir.Names().size(), 1u);

    // Without a transaction the file is written at once.
    HANDLE none = nullptr;
    // A null handle value and a null handle pointer both write the file directly.
    EXPECT_TRUE(FileWriteAllTransacted("direct", 6, &none, dir.W("settings.txt").c_str()));
    EXPECT_EQ(dir.Read("settings.txt"), "direct");
    EXPECT_TRUE(FileWriteAllTransacted("direct2", 7, nullptr, dir.W("settings.txt").c_str()));
    EXPECT_EQ(dir.Read("settings.txt"), "direct2");
}

TEST(File, TransactedWriteFallsBackOnlyForOtherErrors) {
    LoadTransactionApi();
    TempDir dir;
    std::filesystem::create_directory(dir.Os("sub"));
    ASSERT_EQ(mkfifo(dir.Os("fifo").c_str(), 0600), 0);
    HANDLE txn = dyn::CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr);

    // Access denied (a folder) fails the write.
    EXPECT_FALSE(FileWriteAllTransacted("x", 1, &txn, dir.W("sub").c_str()));
    // A missing folder is "path not found": the plain write is tried, and
    // fails as well.
    EXPECT_FALSE(FileWriteAllTransacted("x", 1, &txn, dir.W("nodir/f").c_str()));
    // A fifo cannot be replaced: the plain write goes into it at once.
    int reader = open(dir.Os("fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // The fifo is written in place at once, and the transaction still commits.
    EXPECT_TRUE(FileWriteAllTransacted("piped", 5, &txn, dir.W("fifo").c_str()));
    char buf[8] = {0};
    EXPECT_EQ(read(reader, buf, sizeof(buf)), 5);
    close(reader);
    EXPECT_TRUE(dyn::CommitTransaction(txn));
    CloseHandle(txn);
    // Only sub and fifo remain, so none of the three attempts left a temporary file.
    EXPECT_EQ(dir.Names().size(), 2u);
}

TEST(File, ZoneMarkIsTheOriginAttribute) {
    TempDir dir;
    dir.Write("local.pdf", "x");
    dir.Write("downloaded.pdf", "x");
    const char* url = "https://example.org/a.pdf";
    if (setxattr(dir.Os("downloaded.pdf").c_str(), "user.xdg.origin.url", url, strlen(url), 0) != 0) {
        GTEST_SKIP() << "no user attributes on " << dir.path;
    }
    // A file without the attribute, a missing file and a null path all give -1.
    EXPECT_EQ(FileGetZoneId(dir.W("local.pdf").c_str()), -1);
    // A file with an origin URL reads as zone 3.
    EXPECT_EQ(FileGetZoneId(dir.W("downloaded.pdf").c_str()), 3);
    EXPECT_EQ(FileGetZoneId(dir.W("missing.pdf").c_str()), -1);
    EXPECT_EQ(FileGetZoneId(nullptr), -1);

    char value[64] = {0};
    EXPECT_TRUE(FileSetZoneIdInternet(dir.W("local.pdf").c_str()));
    EXPECT_EQ(FileGetZoneId(dir.W("local.pdf").c_str()), 3);
    // getxattr returns the value's length, 14 for "about:internet", with no terminating zero;
    // value was zeroed beforehand so STREQ works.
    EXPECT_EQ(getxattr(dir.Os("local.pdf").c_str(), "user.xdg.origin.url", value, sizeof(value)), 14);
    EXPECT_STREQ(value, "about:internet");

    // An origin the file has is kept.
    memset(value, 0, sizeof(value));
    // Marking a file that already has an origin succeeds but leaves its URL as it was.
    EXPECT_TRUE(FileSetZoneIdInternet(dir.W("downloaded.pdf").c_str()));
    getxattr(dir.Os("downloaded.pdf").c_str(), "user.xdg.origin.url", value, sizeof(value));
    EXPECT_STREQ(value, url);

    // A missing file cannot be marked.
    EXPECT_FALSE(FileSetZoneIdInternet(dir.W("missing.pdf").c_str()));
}

TEST(DirWalk, ReturnsEveryPlainFileOnce) {
    TempDir dir;
    TempDir outside;
    outside.Write("secret.txt", "s");
    dir.Write("top.pdf", "1");
    dir.Write(".hidden", "1");
    dir.Write("one/mid.txt", "2");
    dir.Write("one/two/deep.bin", "3");
    dir.Write("one/two/also deep", "3");
    std::filesystem::create_directory(dir.Os("empty"));
    std::filesystem::create_symlink("../top.pdf", dir.Os("one/link-to-file"));
    std::filesystem::create_directory_symlink("..", dir.Os("one/two/loop"));
    std::filesystem::create_directory_symlink(outside.path, dir.Os("one/out"));
    ASSERT_EQ(mkfifo(dir.Os("one/fifo").c_str(), 0600), 0);

    using Paths = std::set<std::wstring>;
    // The recursive walk yields only regular files reached without following links. Hidden files
    // are included; the link to a file, the loop link, the link to the outside folder and the fifo
    // are not.
    EXPECT_EQ(Walk(dir.W(), true), (Paths{dir.W("top.pdf"), dir.W(".hidden"), dir.W("one/mid.txt"),
                                          dir.W("one/two/deep.bin"), dir.W("one/two/also deep")}));
    EXPECT_EQ(Walk(dir.W(), false), (Paths{dir.W("top.pdf"), dir.W(".hidden")}));
    // A trailing slash gives the same paths, without a doubled separator.
    EXPECT_EQ(Walk(dir.W() + L"/", false), (Paths{dir.W("top.pdf"), dir.W(".hidden")}));
    EXPECT_EQ(Walk(dir.W("empty"), true), Paths{});
}

TEST(DirWalk, PassesOverFoldersItCannotList) {
    TempDir dir;
    dir.Write("a/f1", "1");
    dir.Write("b/locked/f2", "2");
    dir.Write("c/f3", "3");
    // Mode 0 removes the rights to list and enter the folder, but root can still list it, so the
    // expected set depends on access.
    chmod(dir.Os("b/locked").c_str(), 0);
    bool canList = access(dir.Os("b/locked").c_str(), R_OK | X_OK) == 0;  // root can
    std::set<std::wstring> expected = {dir.W("a/f1"), dir.W("c/f3")};
    if (canList) {
        expected.insert(dir.W("b/locked/f2"));
    }
    EXPECT_EQ(Walk(dir.W(), true), expected);
    // Rights are given back after the walk.
    chmod(dir.Os("b/locked").c_str(), 0755);

    DirWalker missing(dir.W("missing").c_str(), true);
    // Start fails for a missing folder, and Next after a failed Start returns nullptr.
    EXPECT_FALSE(missing.Start());
    EXPECT_EQ(missing.Next(), nullptr);
    DirWalker notStarted(dir.W().c_str(), true);
    // Next before Start returns nullptr.
    EXPECT_EQ(notStarted.Next(), nullptr);
    DirWalker ofFile(dir.W("a/f1").c_str(), true);
    // Start fails when the path is a file.
    EXPECT_FALSE(ofFile.Start());
}

TEST(DirWalk, CollectEntriesByPattern) {
    TempDir dir;
    dir.Write("a.pdf", "");
    dir.Write("B.PDF", "");
    dir.Write("c.txt", "");
    dir.Write("sub1/x", "");
    std::filesystem::create_directory(dir.Os("sub2.pdf"));
    std::filesystem::create_directory_symlink("sub1", dir.Os("dirlink"));
    std::filesystem::create_symlink("a.pdf", dir.Os("filelink.pdf"));
    ASSERT_EQ(mkfifo(dir.Os("fifo.pdf").c_str(), 0600), 0);

    // Each list starts with one item, "kept", to show that CollectDirEntries appends full paths
    // after what is already there; the lambda returns only the added paths.
    auto collect = [&](const std::string& pattern, bool dirsOnly, bool* result) {
        WStrArray list;
        list.Append(text::DupW(L"kept"));
        *result = CollectDirEntries(dir.W(pattern).c_str(), list, dirsOnly);
        std::set<std::wstring> got;
        EXPECT_STREQ(list.At(0), L"kept");
        for (size_t i = 1; i < list.Len(); i++) {
            got.insert(list.At(i));
        }
        return got;
    };
    using Paths = std::set<std::wstring>;
    bool ok;
    // dirsOnly lists folders only, including sub2.pdf despite its file-like name; the link to a
    // folder is not listed.
    EXPECT_EQ(collect("*", true, &ok), (Paths{dir.W("sub1"), dir.W("sub2.pdf")}));
    EXPECT_TRUE(ok);
    // Matching ignores case, so B.PDF counts; the link to a file counts, but the fifo and the
    // folder do not.
    EXPECT_EQ(collect("*.pdf", false, &ok), (Paths{dir.W("a.pdf"), dir.W("B.PDF"), dir.W("filelink.pdf")}));
    EXPECT_TRUE(ok);
    // Matches exist, none of the wanted kind: the list was not empty before.
    EXPECT_EQ(collect("c.*", true, &ok), Paths{});
    EXPECT_TRUE(ok);
    // Nothing matches at all.
    EXPECT_EQ(collect("*.xps", false, &ok), Paths{});
    // With no match at all the result is false, even though the list already holds an item.
    EXPECT_FALSE(ok);

    WStrArray empty;
    // With an empty list and no folders matching, the result is false; the files-only call finds
    // c.txt and adds one path.
    EXPECT_FALSE(CollectDirEntries(dir.W("c.*").c_str(), empty, true));
    EXPECT_TRUE(CollectDirEntries(dir.W("c.*").c_str(), empty, false));
    EXPECT_EQ(empty.Len(), 1u);
}
