#include "base/FileWatcher.h"

#include "win/file.h"
#include "win/thread.h"
#include "win/time.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const ULONGLONG kHangGuardMs = 20000;

// Waits until cond() holds; false when it still does not once the hang guard
// has run out.
bool WaitFor(const std::function<bool()>& cond) {
    ULONGLONG giveUp = GetTickCount64() + kHangGuardMs;
    while (!cond()) {
        if (GetTickCount64() > giveUp) {
            return false;
        }
        usleep(2000);
    }
    return true;
}

// What one observer has seen; outlives the observer, which the watcher owns.
struct Tally {
    std::atomic<int> count{0};
    std::atomic<bool> deleted{false};
    std::atomic<int> onCallerThread{0};
    DWORD testThread = GetCurrentThreadId();
};

class Counter : public FileChangeObserver {
  public:
    explicit Counter(std::shared_ptr<Tally> tally) : tally(std::move(tally)) {}
    ~Counter() override { tally->deleted = true; }
    void NotifyChanged() override {
        if (GetCurrentThreadId() == tally->testThread) {
            tally->onCallerThread++;
        }
        tally->count++;
    }
    std::shared_ptr<Tally> tally;
};

struct Watched {
    std::shared_ptr<Tally> tally = std::make_shared<Tally>();
    FileWatch* token = nullptr;
};

Watched Watch(const std::wstring& path) {
    Watched w;
    w.token = WatchFile(path.c_str(), new Counter(w.tally));
    return w;
}

// Changes reach the watcher in the order they were made. Modifying a watched
// file and waiting for its notification therefore shows that every change
// made before has been handled.
void Barrier(const TempDir& dir, const std::string& rel, const Watched& sentinel) {
    int before = sentinel.tally->count;
    EXPECT_TRUE(dir.Append(rel));
    ASSERT_TRUE(WaitFor([&] { return sentinel.tally->count > before; })) << "sentinel not notified";
}

int ThreadsNamed(const char* name) {
    int n = 0;
    DIR* d = opendir("/proc/self/task");
    while (dirent* e = readdir(d)) {
        std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string comm;
        if (std::getline(in, comm) && comm == name) {
            n++;
        }
    }
    closedir(d);
    return n;
}

class FileWatcher : public testing::Test {
  protected:
    void TearDown() override {
        FileWatcherForcePollingForTesting(false);
        StopFileWatcher();
    }
};

// Changes of the content or of the modification time count, each once, and
// so does a save by rename (a new version renamed onto the watched name);
// creating other files, renaming away and deleting notify nobody. Names are
// compared exactly, as Linux file names are.
TEST_F(FileWatcher, ModificationsNotifyOnceOtherChangesNotAtAll) {
    struct Case {
        const char* what;
        std::function<void(const TempDir&)> change;
        int expected;
    };
    const Case cases[] = {
        {"append", [](const TempDir& d) { EXPECT_TRUE(d.Append("watched.txt", "more")); }, 1},
        {"truncate", [](const TempDir& d) { ASSERT_EQ(truncate(d.Os("watched.txt").c_str(), 0), 0); }, 1},
        {"set the modification time",
         [](const TempDir& d) {
             timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
             ASSERT_EQ(utimensat(AT_FDCWD, d.Os("watched.txt").c_str(), times, 0), 0);
         },
         1},
        {"chmod", [](const TempDir& d) { ASSERT_EQ(chmod(d.Os("watched.txt").c_str(), 0600), 0); }, 0},
        {"create another file", [](const TempDir& d) { d.Write("other.txt", "data"); }, 0},
        {"save by rename",
         [](const TempDir& d) {
             d.Write("watched.txt.tmp", "saved");
             ASSERT_EQ(rename(d.Os("watched.txt.tmp").c_str(), d.Os("watched.txt").c_str()), 0);
         },
         1},
        {"rename away",
         [](const TempDir& d) { ASSERT_EQ(rename(d.Os("watched.txt").c_str(), d.Os("moved.txt").c_str()), 0); }, 0},
        {"delete", [](const TempDir& d) { ASSERT_EQ(unlink(d.Os("watched.txt").c_str()), 0); }, 0},
        {"same name in other case", [](const TempDir& d) { d.Write("Watched.txt", "data"); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.Write("watched.txt", "content");
        dir.Write("sentinel.txt", "");
        Watched watched = Watch(dir.W("watched.txt"));
        Watched sentinel = Watch(dir.W("sentinel.txt"));
        ASSERT_NE(watched.token, nullptr);
        ASSERT_NE(sentinel.token, nullptr);

        c.change(dir);
        Barrier(dir, "sentinel.txt", sentinel);
        EXPECT_EQ(watched.tally->count, c.expected);
        EXPECT_EQ(watched.tally->onCallerThread, 0);
        UnwatchFile(watched.token);
        UnwatchFile(sentinel.token);
        EXPECT_TRUE(watched.tally->deleted);
    }
}

// However often a file changes before the watcher takes the changes, its
// observer hears of them once; the folder is still watched afterwards.
TEST_F(FileWatcher, ChangesTakenTogetherNotifyEachFileOnce) {
    TempDir dir;
    dir.Write("a.txt", "");
    dir.Write("b.txt", "");
    Watched a = Watch(dir.W("a.txt"));
    Watched b = Watch(dir.W("b.txt"));
    ASSERT_NE(a.token, nullptr);
    ASSERT_NE(b.token, nullptr);

    FileWatcherLockForTesting();
    for (int i = 0; i < 5; i++) {
        EXPECT_TRUE(dir.Append("a.txt"));
        EXPECT_TRUE(dir.Append("b.txt"));
    }
    timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    utimensat(AT_FDCWD, dir.Os("a.txt").c_str(), times, 0);
    EXPECT_TRUE(dir.Append("a.txt"));
    FileWatcherUnlockForTesting();

    // a's last change comes after b's, so b's notification does not show
    // that a's have been handled: wait for both.
    ASSERT_TRUE(WaitFor([&] { return a.tally->count > 0 && b.tally->count > 0; }));
    Barrier(dir, "b.txt", b);
    EXPECT_EQ(a.tally->count, 1);
    Barrier(dir, "a.txt", a);
    EXPECT_EQ(a.tally->count, 2);
}

// The kernel keeps a folder's watch once, however the folder is spelled, and
// the watcher shares it among the folder's files; the last one to go removes
// it. A file named without a folder is watched in the current folder.
TEST_F(FileWatcher, OneKernelWatchPerFolder) {
    TempDir one;
    TempDir two;
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        one.Write(name, "");
    }
    two.Write("d.txt", "");

    Watched a = Watch(one.W("a.txt"));
    ASSERT_NE(a.token, nullptr);
    EXPECT_EQ(FileWatcherKernelWatchCountForTesting(), 1);
    Watched b = Watch(OsPathToWide((one.path + "/./b.txt").c_str()));
    ASSERT_NE(b.token, nullptr);
    EXPECT_EQ(FileWatcherKernelWatchCountForTesting(), 1);

    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    ASSERT_EQ(chdir(one.path.c_str()), 0);
    Watched c = Watch(L"c.txt");
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_NE(c.token, nullptr);
    EXPECT_EQ(FileWatcherKernelWatchCountForTesting(), 1);

    Watched d = Watch(two.W("d.txt"));
    ASSERT_NE(d.token, nullptr);
    EXPECT_EQ(FileWatcherKernelWatchCountForTesting(), 2);

    EXPECT_TRUE(one.Append("c.txt"));
    Barrier(one, "b.txt", b);
    EXPECT_EQ(c.tally->count, 1);
    EXPECT_EQ(a.tally->count, 0);

    // Removing some of a folder's files keeps the others notified.
    UnwatchFile(a.token);
    UnwatchFile(c.token);
    EXPECT_TRUE(a.tally->deleted);
    EXPECT_TRUE(c.tally->deleted);
    EXPECT_EQ(FileWatcherKernelWatchCountForTesting(), 2);
    EXPECT_TRUE(one.Append("a.txt"));
    Barrier(one, "b.txt", b);
    EXPECT_EQ(b.tally->count, 2);

    UnwatchFile(b.token);
    EXPECT_EQ(FileWatcherKernelWatchCountForTesting(), 1);
    Barrier(two, "d.txt", d);
    UnwatchFile(d.token);
    EXPECT_EQ(FileWatcherKernelWatchCountForTesting(), 0);
    UnwatchFile(nullptr);
}

TEST_F(FileWatcher, RefusedPathsDeleteTheObserver) {
    TempDir dir;
    dir.Write("file.txt", "x");
    dir.Write("folder/inside.txt", "x");
    const std::wstring refused[] = {dir.W("missing.txt"), dir.W("folder"), dir.W("file.txt/"),
                                    dir.W("missing/file.txt")};
    for (const std::wstring& path : refused) {
        Watched w = Watch(path);
        EXPECT_EQ(w.token, nullptr);
        EXPECT_TRUE(w.tally->deleted);
    }
    auto tally = std::make_shared<Tally>();
    EXPECT_EQ(WatchFile(nullptr, new Counter(tally)), nullptr);
    EXPECT_TRUE(tally->deleted);
}

// When the kernel drops changes because too many piled up, every locally
// watched file is told once, since any of them may have changed, and the
// folders stay watched.
TEST_F(FileWatcher, QueueOverflowNotifiesEveryLocalFileOnceAndKeepsWatching) {
    long maxQueued = 0;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> maxQueued;
    if (maxQueued <= 0 || maxQueued > 1000000) {
        GTEST_SKIP() << "inotify queue limit " << maxQueued;
    }
    TempDir one;
    TempDir two;
    one.Write("a.txt", "");
    one.Write("b.txt", "");
    two.Write("c.txt", "");
    Watched a = Watch(one.W("a.txt"));
    Watched b = Watch(one.W("b.txt"));
    Watched c = Watch(two.W("c.txt"));
    ASSERT_TRUE(a.token && b.token && c.token);

    int fa = open(one.Os("a.txt").c_str(), O_WRONLY | O_APPEND);
    int fb = open(one.Os("b.txt").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fa, 0);
    ASSERT_GE(fb, 0);
    FileWatcherLockForTesting();
    // Alternating files, so that the kernel cannot merge an event into the
    // one before it.
    for (long i = 0; i < maxQueued / 2 + 100; i++) {
        ASSERT_EQ(write(fa, "x", 1), 1);
        ASSERT_EQ(write(fb, "x", 1), 1);
    }
    FileWatcherUnlockForTesting();
    close(fa);
    close(fb);

    ASSERT_TRUE(WaitFor([&] { return a.tally->count > 0 && b.tally->count > 0 && c.tally->count > 0; }));
    Barrier(two, "c.txt", c);
    Barrier(one, "b.txt", b);
    EXPECT_EQ(a.tally->count, 1);
    EXPECT_EQ(b.tally->count, 2);
    EXPECT_EQ(c.tally->count, 2);
    Barrier(one, "a.txt", a);
}

// A polled file notifies when its time or size changes, and once when it is
// deleted; it takes no kernel watch.
TEST_F(FileWatcher, PolledFileNotifiesOnChangeAndOnceOnDeletion) {
    TempDir dir;
    dir.Write("remote.txt", "content");
    FileWatcherForcePollingForTesting(true);
    Watched w = Watch(dir.W("remote.txt"));
    FileWatcherForcePollingForTesting(false);
    ASSERT_NE(w.token, nullptr);
    EXPECT_EQ(FileWatcherKernelWatchCountForTesting(), 0);

    // Waits for one more complete check of the polled files. A check runs
    // with the watcher's lock held, so once the lock is ours none is halfway.
    auto anotherCheck = [] {
        FileWatcherLockForTesting();
        uint64_t start = FileWatcherPollCountForTesting();
        FileWatcherUnlockForTesting();
        return WaitFor([&] { return FileWatcherPollCountForTesting() > start; });
    };
    ASSERT_TRUE(anotherCheck());
    EXPECT_EQ(w.tally->count, 0);

    EXPECT_TRUE(dir.Append("remote.txt", "more"));
    ASSERT_TRUE(WaitFor([&] { return w.tally->count > 0; }));
    ASSERT_TRUE(anotherCheck());
    EXPECT_EQ(w.tally->count, 1);
    EXPECT_EQ(w.tally->onCallerThread, 0);

    ASSERT_EQ(unlink(dir.Os("remote.txt").c_str()), 0);
    ASSERT_TRUE(WaitFor([&] { return w.tally->count > 1; }));
    ASSERT_TRUE(anotherCheck());
    EXPECT_EQ(w.tally->count, 2);

    UnwatchFile(w.token);
    EXPECT_TRUE(w.tally->deleted);
}

// Polled files are checked every second even while changes of local files
// keep ending the watcher's wait sooner than that.
TEST_F(FileWatcher, PollingGoesOnWhileLocalFilesKeepChanging) {
    TempDir dir;
    dir.Write("remote.txt", "");
    dir.Write("busy.txt", "");
    FileWatcherForcePollingForTesting(true);
    Watched remote = Watch(dir.W("remote.txt"));
    FileWatcherForcePollingForTesting(false);
    Watched busy = Watch(dir.W("busy.txt"));
    ASSERT_TRUE(remote.token && busy.token);

    std::atomic<bool> stop{false};
    std::thread writer([&] {
        while (!stop) {
            EXPECT_TRUE(dir.Append("busy.txt"));
            usleep(50000);
        }
    });
    EXPECT_TRUE(dir.Append("remote.txt"));
    EXPECT_TRUE(WaitFor([&] { return remote.tally->count > 0; }));
    stop = true;
    writer.join();
    EXPECT_GT(busy.tally->count, 0);
}

// A deleted folder loses its watch: its files hear nothing more, but the
// same path can be watched again once the folder is back.
TEST_F(FileWatcher, DeletedFolderCanBeWatchedAgainWhenRecreated) {
    TempDir root;
    root.Write("dir/a.txt", "");
    root.Write("sentinel.txt", "");
    Watched sentinel = Watch(root.W("sentinel.txt"));
    Watched old = Watch(root.W("dir/a.txt"));
    ASSERT_NE(old.token, nullptr);
    EXPECT_EQ(FileWatcherKernelWatchCountForTesting(), 2);

    std::filesystem::remove_all(root.Os("dir"));
    ASSERT_TRUE(WaitFor([] { return FileWatcherKernelWatchCountForTesting() == 1; }));
    Barrier(root, "sentinel.txt", sentinel);

    root.Write("dir/a.txt", "");
    Watched again = Watch(root.W("dir/a.txt"));
    ASSERT_NE(again.token, nullptr);
    EXPECT_EQ(FileWatcherKernelWatchCountForTesting(), 2);
    Barrier(root, "dir/a.txt", again);
    EXPECT_EQ(old.tally->count, 0);

    UnwatchFile(old.token);
    EXPECT_EQ(FileWatcherKernelWatchCountForTesting(), 2);
    UnwatchFile(again.token);
    EXPECT_EQ(FileWatcherKernelWatchCountForTesting(), 1);
}

// The watcher thread runs from the first watch, named as far as Linux allows,
// and StopFileWatcher ends it and removes what is still watched; the next
// watch starts it again.
TEST_F(FileWatcher, WatcherThreadIsNamedAndEndsCleanly) {
    TempDir dir;
    dir.Write("a.txt", "");
    StopFileWatcher();
    EXPECT_EQ(FileWatcherKernelWatchCountForTesting(), -1);
    EXPECT_EQ(ThreadsNamed("FileWatcherThre"), 0);

    Watched w = Watch(dir.W("a.txt"));
    ASSERT_NE(w.token, nullptr);
    // The thread names itself once it runs.
    EXPECT_TRUE(WaitFor([] { return ThreadsNamed("FileWatcherThre") == 1; }));
    FileWatcherForcePollingForTesting(true);
    Watched polled = Watch(dir.W("a.txt"));
    FileWatcherForcePollingForTesting(false);
    ASSERT_NE(polled.token, nullptr);
    EXPECT_EQ(ThreadsNamed("FileWatcherThre"), 1);

    StopFileWatcher();
    // The thread has ended; the kernel lists it until its last instructions
    // have run.
    EXPECT_TRUE(WaitFor([] { return ThreadsNamed("FileWatcherThre") == 0; }));
    EXPECT_EQ(FileWatcherKernelWatchCountForTesting(), -1);
    EXPECT_TRUE(w.tally->deleted);
    EXPECT_TRUE(polled.tally->deleted);
    StopFileWatcher();

    Watched again = Watch(dir.W("a.txt"));
    ASSERT_NE(again.token, nullptr);
    EXPECT_TRUE(WaitFor([] { return ThreadsNamed("FileWatcherThre") == 1; }));
    Barrier(dir, "a.txt", again);
}

}  // namespace
