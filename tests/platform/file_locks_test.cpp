// The lock two writers of one file take turns on, with processes the way a
// user's machine has them: a helper forked during a write, a writer that
// ended while its helper lives, a holder stopped with Ctrl+Z and one still
// at work.
#include "win/file.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct LocksDir : TempDir {
    LocksDir() : TempDir("vpdf-locks") {}
};

using Clock = std::chrono::steady_clock;

// A helper that lives until the test lets it go (closes the pipe's write
// end, which the helper closes on its side), as a process forked without
// exec would: it shares every other descriptor.
pid_t ForkHelper(int release, int writeEnd) {
    pid_t pid = fork();
    if (pid == 0) {
        close(writeEnd);
        char c;
        while (read(release, &c, 1) < 0 && errno == EINTR) {
        }
        _exit(0);
    }
    return pid;
}

// Waits for the child's state change (WUNTRACED: its stop) within 10 s.
bool WaitChild(pid_t pid, int options, int* status) {
    auto end = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < end) {
        pid_t r = waitpid(pid, status, options | WNOHANG);
        if (r == pid) {
            return true;
        }
        if (r < 0) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

}  // namespace

// A helper forked during a write shares the writer's descriptors; the
// write's end lets the lock go all the same, whether it committed or was
// given up, so the next writer does not wait for the helper.
TEST(FileLocks, AForkedHelperDoesNotKeepTheFileLockedAfterTheWrite) {
    LocksDir dir;
    dir.Write("f", "old;");
    for (bool commit : {true, false}) {
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        pid_t helper = -1;
        {
            FileReplacer w;
            ASSERT_TRUE(w.Begin(dir.Os("f").c_str()));
            ASSERT_TRUE(w.CopyTarget() && w.Write("first;", 6));
            helper = ForkHelper(pipeFds[0], pipeFds[1]);
            ASSERT_GT(helper, 0);
            if (commit) {
                ASSERT_TRUE(w.Commit());
            }
        }
        FileReplacer next;
        next.SetLockWait(100);
        EXPECT_TRUE(next.Begin(dir.Os("f").c_str())) << (commit ? "after a commit: " : "after a discard: ")
                                                     << next.ErrorText();
        next.Discard();
        close(pipeFds[1]);
        close(pipeFds[0]);
        int status;
        EXPECT_TRUE(WaitChild(helper, 0, &status));
    }
    EXPECT_EQ(dir.Read("f"), "old;first;");
}

// A writer killed while its forked helper lives leaves the lock with the
// helper: the waiter names the helper, not the writer the kernel's list of
// locks still names, which has ended.
TEST(FileLocks, TheWaiterNamesTheProcessThatReallyHoldsTheLock) {
    LocksDir dir;
    dir.Write("f", "old");
    int pidPipe[2], release[2];
    ASSERT_EQ(pipe(pidPipe), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        close(pidPipe[0]);
        FileReplacer* w = new FileReplacer();  // never ended: the writer is gone
        if (!w->Begin(dir.Os("f").c_str())) {
            _exit(1);
        }
        pid_t helper = ForkHelper(release[0], release[1]);
        if (write(pidPipe[1], &helper, sizeof(helper)) != (ssize_t)sizeof(helper)) {
            _exit(1);
        }
        _exit(0);
    }
    close(pidPipe[1]);
    close(release[0]);
    int status;
    ASSERT_TRUE(WaitChild(writer, 0, &status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    pid_t helper = -1;
    ASSERT_EQ(read(pidPipe[0], &helper, sizeof(helper)), (ssize_t)sizeof(helper));
    close(pidPipe[0]);

    FileReplacer r;
    r.SetLockWait(100);
    EXPECT_FALSE(r.Begin(dir.Os("f").c_str()));
    EXPECT_EQ(r.Error(), EBUSY);
    EXPECT_NE(r.ErrorText().find("process " + std::to_string(helper) + ")"), std::string::npos) << r.ErrorText();
    EXPECT_EQ(r.ErrorText().find("process " + std::to_string(writer) + ")"), std::string::npos) << r.ErrorText();
    close(release[1]);  // the helper ends, and its lock with it
    r.SetLockWait(10000);
    EXPECT_TRUE(r.Begin(dir.Os("f").c_str())) << r.ErrorText();
}

// A holder at work (a signing save waiting for a timestamp server) is
// waited for longer than the wait; a stopped one only for the wait, and is
// named.
TEST(FileLocks, AHolderAtWorkIsWaitedForLongerThanAStoppedOne) {
    LocksDir dir;
    dir.Write("f", "old;");
    {
        FileReplacer holder;
        ASSERT_TRUE(holder.Begin(dir.Os("f").c_str()));
        ASSERT_TRUE(holder.CopyTarget() && holder.Write("held;", 5));
        auto start = Clock::now();
        std::thread work([&] {
            // Holds past the waiter's own wait of 300 ms.
            std::this_thread::sleep_until(start + std::chrono::milliseconds(500));
            EXPECT_TRUE(holder.Commit());
        });
        FileReplacer waiter;
        waiter.SetLockWait(300);
        bool ok = waiter.Begin(dir.Os("f").c_str()) && waiter.CopyTarget() && waiter.Write("next;", 5) &&
                  waiter.Commit();
        work.join();
        EXPECT_TRUE(ok) << waiter.ErrorText();
        EXPECT_EQ(dir.Read("f"), "old;held;next;");
    }

    pid_t stopped = fork();
    ASSERT_GE(stopped, 0);
    if (stopped == 0) {
        FileReplacer w;
        if (!w.Begin(dir.Os("f").c_str()) || !w.CopyTarget() || !w.Write("late;", 5)) {
            _exit(1);
        }
        raise(SIGSTOP);
        _exit(w.Commit() ? 0 : 1);
    }
    int status;
    ASSERT_TRUE(WaitChild(stopped, WUNTRACED, &status));
    ASSERT_TRUE(WIFSTOPPED(status));
    FileReplacer waiter;
    waiter.SetLockWait(1000);
    auto start = Clock::now();
    EXPECT_FALSE(waiter.Begin(dir.Os("f").c_str()));
    auto waited = Clock::now() - start;
    EXPECT_EQ(waiter.Error(), EBUSY);
    EXPECT_NE(waiter.ErrorText().find("process " + std::to_string(stopped) + ")"), std::string::npos)
        << waiter.ErrorText();
    // A holder at work would have had 3 s.
    EXPECT_LT(waited, std::chrono::milliseconds(2500));
    kill(stopped, SIGCONT);
    ASSERT_TRUE(WaitChild(stopped, 0, &status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(dir.Read("f"), "old;held;next;late;");
}
