// Core file locks: the lock file, the answers to this process's own locks, release by the last
// handle, forked children, and a lock file replaced while a process waits.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "dravcore.h"
#include "lock_protocol.h"
#include "support.h"

namespace {

using namespace drav::test;

constexpr const char *kFile = "/tmp/lockfile";

// Whether another process could take the lock now: a fresh open file description in a child,
// asked without waiting.
bool free_for_others(const char *path, int op = LOCK_EX) {
    return run_in_child([&] {
               int fd = open(path, O_RDWR | O_CLOEXEC);
               if (fd < 0) return 2;
               return flock(fd, op | LOCK_NB) == 0 ? 0 : 1;
           }) == 0;
}

void pause_ms(unsigned ms) {
    usleep(ms * 1000);
}

TEST(CoreFileLock, CreatesAFileOfMode0600AndNarrowsAWiderOne) {
    umask(0);
    int handle = -1;
    ASSERT_NE(DLIBCFileLockByFile(kFile, CORE_LOCK_EXCLUSIVE, &handle), 0);
    EXPECT_GE(handle, 0);
    auto st = stat_of(kFile);
    ASSERT_TRUE(st);
    EXPECT_TRUE(S_ISREG(st->st_mode));
    EXPECT_EQ(st->st_mode & 07777, 0600u);
    EXPECT_EQ(st->st_uid, geteuid());
    EXPECT_FALSE(free_for_others(kFile, LOCK_SH));
    EXPECT_EQ(DLIBCFileUnlockByFile(handle), 0);
    EXPECT_TRUE(free_for_others(kFile));
    EXPECT_TRUE(exists(kFile));

    write_file("/tmp/wide", "", 0666);
    handle = -1;
    ASSERT_NE(DLIBCFileLockByFile("/tmp/wide", CORE_LOCK_SHARED, &handle), 0);
    EXPECT_EQ(stat_of("/tmp/wide")->st_mode & 07777, 0600u);
    EXPECT_EQ(DLIBCFileUnlockByFile(handle), 0);
}

TEST(CoreFileLock, RefusesAnythingButASingleLinkedRegularFileOfOurs) {
    write_file("/tmp/target", "keep", 0644);
    ASSERT_EQ(symlink("/tmp/target", "/tmp/link"), 0);
    ASSERT_EQ(symlink("/tmp/missing", "/tmp/dangling"), 0);
    ASSERT_EQ(mkdir("/tmp/dir", 0755), 0);
    ASSERT_EQ(mkfifo("/tmp/fifo", 0644), 0);
    write_file("/tmp/foreign", "", 0644);
    ASSERT_EQ(chown("/tmp/foreign", 12345, 12345), 0);
    write_file("/tmp/linked", "", 0644);
    ASSERT_EQ(link("/tmp/linked", "/tmp/second-link"), 0);

    for (const char *path :
         {"/tmp/link", "/tmp/dangling", "/tmp/dir", "/tmp/fifo", "/tmp/foreign", "/tmp/linked"}) {
        SCOPED_TRACE(path);
        clear_error();
        int handle = -1;
        EXPECT_EQ(DLIBCFileLockByFile(path, CORE_LOCK_EXCLUSIVE, &handle), 0);
        EXPECT_EQ(DLIBCErrGet(), CORE_ERR_IO);
        EXPECT_EQ(handle, -1);
    }
    EXPECT_FALSE(exists("/tmp/missing"));
    EXPECT_EQ(stat_of("/tmp/target")->st_mode & 07777, 0644u);
    EXPECT_TRUE(free_for_others("/tmp/target"));
    EXPECT_EQ(stat_of("/tmp/linked")->st_mode & 07777, 0644u);
    EXPECT_EQ(stat_of("/tmp/foreign")->st_mode & 07777, 0644u);

    int handle = -1;
    for (auto [path, mode, out] : {std::tuple<const char *, int, int *>{nullptr, 0, &handle},
                                   {kFile, 0, nullptr},
                                   {kFile, 2, &handle},
                                   {kFile, -1, &handle}}) {
        clear_error();
        EXPECT_EQ(DLIBCFileLockByFile(path, mode, out), 0);
        EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
    }
    EXPECT_EQ(handle, -1);
    EXPECT_FALSE(exists(kFile));
}

TEST(CoreFileLock, OwnLocksAreGrantedOrRefusedAtOnce) {
    struct Case {
        int held, asked;
        bool granted;
    };
    for (const Case &c :
         {Case{0, 0, true}, Case{1, 1, true}, Case{1, 0, true}, Case{0, 1, false}}) {
        SCOPED_TRACE(testing::Message() << "held " << c.held << " asked " << c.asked);
        int first = -1, second = -1;
        ASSERT_NE(DLIBCFileLockByFile(kFile, c.held, &first), 0);
        clear_error();
        auto start = std::chrono::steady_clock::now();
        int result = DLIBCFileLockByFile(kFile, c.asked, &second);
        auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_LT(waited, std::chrono::milliseconds(CORE_LOCK_WAIT_MS / 2));
        if (c.granted) {
            EXPECT_NE(result, 0);
            EXPECT_GE(second, 0);
            EXPECT_NE(second, first);
            EXPECT_EQ(DLIBCFileUnlockByFile(second), 0);
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BUSY);
            EXPECT_EQ(second, -1);
        }
        // The first hold is intact either way.
        EXPECT_FALSE(free_for_others(kFile, c.held == 1 ? LOCK_SH : LOCK_EX));
        EXPECT_EQ(DLIBCFileUnlockByFile(first), 0);
        EXPECT_TRUE(free_for_others(kFile));
    }
}

TEST(CoreFileLock, FileStaysLockedUntilTheLastHandleIsReleased) {
    int first = -1, second = -1;
    ASSERT_NE(DLIBCFileLockByFile(kFile, CORE_LOCK_EXCLUSIVE, &first), 0);
    ASSERT_NE(DLIBCFileLockByFile(kFile, CORE_LOCK_SHARED, &second), 0);
    EXPECT_EQ(DLIBCFileUnlockByFile(first), 0);
    EXPECT_FALSE(free_for_others(kFile, LOCK_SH));
    // A new request after the first handle went still joins the remaining exclusive hold.
    int third = -1;
    ASSERT_NE(DLIBCFileLockByFile(kFile, CORE_LOCK_EXCLUSIVE, &third), 0);
    EXPECT_EQ(DLIBCFileUnlockByFile(second), 0);
    EXPECT_FALSE(free_for_others(kFile, LOCK_SH));
    EXPECT_EQ(DLIBCFileUnlockByFile(third), 0);
    EXPECT_TRUE(free_for_others(kFile));
}

TEST(CoreFileLock, UnknownHandlesAreRefusedAndLeftOpen) {
    int handle = -1;
    ASSERT_NE(DLIBCFileLockByFile(kFile, CORE_LOCK_EXCLUSIVE, &handle), 0);
    ASSERT_EQ(DLIBCFileUnlockByFile(handle), 0);
    int plain = open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(plain, 0);
    for (int unknown : {handle, -1, plain, 100000}) {
        clear_error();
        EXPECT_EQ(DLIBCFileUnlockByFile(unknown), -1);
        EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
    }
    EXPECT_NE(fcntl(plain, F_GETFD), -1);
    close(plain);
}

TEST(CoreFileLock, ForkedChildNeitherReleasesNorKeepsTheParentsLock) {
    int handle = -1;
    ASSERT_NE(DLIBCFileLockByFile(kFile, CORE_LOCK_EXCLUSIVE, &handle), 0);
    // The child does not hold the parent's lock: it cannot release it, and its copy of the
    // descriptor is gone.
    EXPECT_EQ(run_in_child([&] {
                  if (DLIBCFileUnlockByFile(handle) != -1) return 1;
                  return fcntl(handle, F_GETFD) == -1 ? 0 : 2;
              }),
              0);
    EXPECT_FALSE(free_for_others(kFile, LOCK_SH));

    // A child that lives on does not keep the lock after the parent's release.
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    pid_t keeper = start_child([&] {
        close(pipe_fds[1]);
        char byte;
        return read(pipe_fds[0], &byte, 1) == 0 ? 0 : 1;
    });
    close(pipe_fds[0]);
    EXPECT_EQ(DLIBCFileUnlockByFile(handle), 0);
    EXPECT_TRUE(free_for_others(kFile));
    close(pipe_fds[1]);
    EXPECT_EQ(wait_child(keeper), 0);
}

// A child made by the clone system call itself runs no fork handlers, so it keeps its copy of
// the handle and shares the parent's flock: the parent's release must still free the lock
// for everyone else at once.
TEST(CoreFileLock, ReleaseFreesTheLockThoughAChildKeepsACopyOfTheHandle) {
    int handle = -1;
    ASSERT_NE(DLIBCFileLockByFile(kFile, CORE_LOCK_EXCLUSIVE, &handle), 0);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    std::fflush(nullptr);
    long pid = syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {  // only system calls here: the child shares no lock of the C library
        char byte;
        syscall(SYS_close, pipe_fds[1]);
        long got = syscall(SYS_read, pipe_fds[0], &byte, 1);
        bool kept = syscall(SYS_fcntl, handle, F_GETFD) != -1;
        syscall(SYS_exit_group, got == 0 && kept ? 0 : 1);
    }
    close(pipe_fds[0]);
    EXPECT_EQ(DLIBCFileUnlockByFile(handle), 0);
    EXPECT_TRUE(free_for_others(kFile));
    close(pipe_fds[1]);  // the child ends, reporting whether it still had its copy
    EXPECT_EQ(wait_child(static_cast<pid_t>(pid)), 0);
}

TEST(CoreFileLock, WaiterTakesTheLockWhenTheHolderReleasesIt) {
    int handle = -1;
    ASSERT_NE(DLIBCFileLockByFile(kFile, CORE_LOCK_EXCLUSIVE, &handle), 0);
    pid_t waiter = start_child([] {
        int h = -1;
        if (DLIBCFileLockByFile(kFile, CORE_LOCK_SHARED, &h) == 0) return 1;
        return exists("/tmp/released") ? 0 : 2;
    });
    pause_ms(200);
    write_file("/tmp/released", "");
    EXPECT_EQ(DLIBCFileUnlockByFile(handle), 0);
    EXPECT_EQ(wait_child(waiter), 0);
}

TEST(CoreFileLock, AWaitingWriterHoldsBackLaterReaders) {
    // While a shared hold lasts and a writer of another process waits for it, a later shared
    // request, from a third process or from another thread of the holder's, is not granted beside
    // the hold within the writer's precedence: it waits until the writer has had its turn, so
    // readers cannot keep it out.
    for (const bool later_is_thread : {false, true}) {
        SCOPED_TRACE(later_is_thread ? "later reader: a thread of the holder" : "a process");
        unlink("/tmp/written");
        // Past the readers' turn of the last write, in which every reader would go first.
        pause_ms(static_cast<unsigned>(2 * drav::lock::kTurnNs / drav::lock::kMsNs));
        int held = -1;
        ASSERT_NE(DLIBCFileLockByFile(kFile, CORE_LOCK_SHARED, &held), 0);
        const pid_t writer = start_child([] {
            int h = -1;
            if (DLIBCFileLockByFile(kFile, CORE_LOCK_EXCLUSIVE, &h) == 0) return 1;
            write_file("/tmp/written", "");
            pause_ms(100);
            return DLIBCFileUnlockByFile(h) == 0 ? 0 : 3;
        });
        // The writer now waits for the shared hold: its claim shows it (without one, as
        // before writers queued, the wait is given half a second).
        const int look = open(kFile, O_RDWR | O_CLOEXEC);
        for (int i = 0; i < 500 && !drav::lock::claimed(look); ++i) pause_ms(1);
        auto later_reader = [] {
            int h = -1;
            if (DLIBCFileLockByFile(kFile, CORE_LOCK_SHARED, &h) == 0) return 1;
            const bool after_writer = exists("/tmp/written");
            DLIBCFileUnlockByFile(h);
            return after_writer ? 0 : 2;  // 2: granted while the writer waited
        };
        int thread_result = -1;
        std::thread thread;
        pid_t reader = -1;
        if (later_is_thread)
            thread = std::thread([&] { thread_result = later_reader(); });
        else
            reader = start_child(later_reader);
        // The hold ends once the later reader waits, within the writer's precedence.
        for (int i = 0; i < 500 && !drav::lock::marked(look, drav::lock::kWaitingByte, 1); ++i)
            pause_ms(1);
        close(look);
        EXPECT_EQ(DLIBCFileUnlockByFile(held), 0);
        EXPECT_EQ(wait_child(writer), 0);
        if (later_is_thread) thread.join();
        EXPECT_EQ(later_is_thread ? thread_result : wait_child(reader), 0);
    }
}

TEST(CoreFileLock, WaiterMovesOnToTheFileThatReplacedTheHeldOne) {
    int old_file = -1;
    ASSERT_NE(DLIBCFileLockByFile(kFile, CORE_LOCK_EXCLUSIVE, &old_file), 0);
    pid_t waiter = start_child([] {
        int h = -1;
        return DLIBCFileLockByFile(kFile, CORE_LOCK_EXCLUSIVE, &h) != 0 ? 0 : 1;
    });
    pause_ms(200);
    write_file("/tmp/replacement", "", 0600);
    ASSERT_EQ(rename("/tmp/replacement", kFile), 0);
    // The old file stays locked until the waiter is done: it must take the new one meanwhile.
    EXPECT_EQ(wait_child(waiter), 0);
    EXPECT_EQ(DLIBCFileUnlockByFile(old_file), 0);
}

TEST(CoreFileLock, LockFileReplacedWhileWaitingIsNotSharedByTwoHolders) {
    int old_file = -1;
    ASSERT_NE(DLIBCFileLockByFile(kFile, CORE_LOCK_EXCLUSIVE, &old_file), 0);
    pid_t waiter = start_child([] {
        int h = -1;
        if (DLIBCFileLockByFile(kFile, CORE_LOCK_EXCLUSIVE, &h) == 0) return 1;
        return exists("/tmp/released") ? 0 : 2;
    });
    pause_ms(200);  // the waiter now waits on the old file
    // The replacement is locked before it takes the path, so that the waiter finds it held
    // however soon it sees the change.
    write_file("/tmp/replacement", "", 0600);
    int new_file = -1;
    ASSERT_NE(DLIBCFileLockByFile("/tmp/replacement", CORE_LOCK_EXCLUSIVE, &new_file), 0);
    ASSERT_EQ(rename("/tmp/replacement", kFile), 0);
    EXPECT_EQ(DLIBCFileUnlockByFile(old_file), 0);
    pause_ms(200);  // the waiter gets the old file's flock, finds it replaced, waits again
    write_file("/tmp/released", "");
    EXPECT_EQ(DLIBCFileUnlockByFile(new_file), 0);
    EXPECT_EQ(wait_child(waiter), 0);
}

}  // namespace
