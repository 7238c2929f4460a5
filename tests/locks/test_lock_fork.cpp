// Locks across fork: a child holds none of its parent's locks and waits for them as any other
// process does, within the bound, whatever the parent's threads were doing at the fork.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "hardening.h"
#include "support.h"

namespace {

using namespace drav::test;
using namespace drav::test::hardening;

// Room for the work around the waits and for a loaded machine.
constexpr int64_t kMarginMs = 1500;

// Waits for a child until deadline_ms; kills it when it is still running then. Its exit status,
// or -1 when it had to be killed.
int wait_until(pid_t pid, int64_t deadline_ms) {
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (now_ms() >= deadline_ms) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(1000);
    }
}

// The address sanitizer's allocator (GCC 12's) is not fork-safe: a child forked while another
// thread allocates may hang in it, whatever the library does. The thread sanitizer's is, and its
// build runs this case.
#if defined(__SANITIZE_ADDRESS__)
#define DRAV_ALLOCATOR_FORK_SAFE 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DRAV_ALLOCATOR_FORK_SAFE 0
#endif
#endif
#ifndef DRAV_ALLOCATOR_FORK_SAFE
#define DRAV_ALLOCATOR_FORK_SAFE 1
#endif

#if DRAV_ALLOCATOR_FORK_SAFE
// Eight threads write, rename and remove four pairs while the main thread forks children that
// each store one policy: at the fork any thread may be inside a lock call, holding the mutex of
// a lock table or a lock itself. Every child must finish within the bound, and afterwards no
// pair may stay locked by a child.
TEST(LockFork, ChildrenForkedWhileThreadsAreInsideLockCallsFinish) {
    const char *names[] = {"a", "b", "c", "d"};
    const long forks = bound("DRAV_LOCK_FORKS", 300);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (uint32_t k = static_cast<uint32_t>(t) * 1000000u; !stop; ++k) {
                const char *name = names[k % 4];
                switch ((k + static_cast<uint32_t>(t)) % 4) {
                    case 0: {
                        const RETENTION_POLICY policy = policy_of(k);
                        DRAVRETENTIONSetPolicyInfo("f", name, &policy);
                        break;
                    }
                    case 1:
                        DRAVRETENTIONSetPolicyTimezone("f", name, timezone_of(k).c_str());
                        break;
                    case 2:
                        DRAVRETENTIONRenamePolicy("f", name, names[(k / 4) % 4]);
                        break;
                    default:
                        DRAVRETENTIONRemovePolicy("f", name);
                        break;
                }
            }
        });
    }
    long hung = 0, failed = 0;
    for (long i = 0; i < forks && hung == 0; ++i) {
        usleep(static_cast<useconds_t>((i * 7919) % 2000));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const RETENTION_POLICY policy = policy_of(static_cast<uint32_t>(900000000 + i));
            _exit(DRAVRETENTIONSetPolicyInfo("f", names[i % 4], &policy) == 0 ? 0 : 1);
        }
        const int status = wait_until(child, now_ms() + CORE_LOCK_WAIT_MS + kMarginMs);
        if (status == -1) ++hung;
        if (status != 0) ++failed;
    }
    stop = true;
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(hung, 0);
    EXPECT_EQ(failed, 0);
    // Nobody holds a lock now: every pair's locks are taken at once, by a thread here and by
    // another process.
    for (const char *name : names) {
        SCOPED_TRACE(name);
        for (int (*lock)(const char *, const char *, int, int *) :
             {&DRAVRETENTIONPolicyLock, &DRAVRETENTIONTimezoneLock}) {
            const int64_t start = now_ms();
            int handle = -1;
            ASSERT_NE(lock("f", name, CORE_LOCK_EXCLUSIVE, &handle), 0);
            EXPECT_EQ(DRAVRETENTIONUnlock(handle), 0);
            EXPECT_EQ(run_in_child([&] {
                          int h = -1;
                          return lock("f", name, CORE_LOCK_EXCLUSIVE, &h) != 0 ? 0 : 1;
                      }),
                      0);
            EXPECT_LT(now_ms() - start, 1000);
        }
    }
}

#endif

int list_nothing(const char *, RETENTION_TARGET **targets, uint32_t *count, int32_t *extraDropNum) {
    *targets = static_cast<RETENTION_TARGET *>(malloc(sizeof(RETENTION_TARGET)));
    *count = 0;
    *extraDropNum = 0;
    return 0;
}

// A parent holds both locks of a pair and lets the policy lock go after 3 s. Its children do not
// take those holds for their own: each call of theirs waits for them like another process, all
// its locks within one bound, and fails with CORE_ERR_BUSY on the timezone lock; the parent's
// hold of that one is intact afterwards.
TEST(LockFork, ChildOfAHolderWaitsForItsLocksWithinOneBound) {
    const RETENTION_POLICY policy = policy_of(7);
    ASSERT_EQ(DRAVRETENTIONSetPolicyInfo("p", "held", &policy), 0);
    ASSERT_EQ(DRAVRETENTIONSetPolicyInfo("p", "other", &policy), 0);
    int policy_lock = -1, timezone_lock = -1;
    ASSERT_NE(DRAVRETENTIONPolicyLock("p", "held", CORE_LOCK_EXCLUSIVE, &policy_lock), 0);
    ASSERT_NE(DRAVRETENTIONTimezoneLock("p", "held", CORE_LOCK_EXCLUSIVE, &timezone_lock), 0);

    struct Case {
        const char *what;
        int (*call)();
    };
    const Case cases[] = {
        {"rename of the held pair", [] { return DRAVRETENTIONRenamePolicy("p", "held", "new"); }},
        {"rename onto the held pair",
         [] { return DRAVRETENTIONRenamePolicy("p", "other", "held"); }},
        {"remove", [] { return DRAVRETENTIONRemovePolicy("p", "held"); }},
        {"run", [] { return DRAVRETENTIONRunPolicy("p", "held", list_nothing, nullptr, nullptr); }},
        {"timezone read",
         [] {
             char zone[RETENTION_TZ_BUF_SIZE];
             return DRAVRETENTIONGetPolicyTimezone("p", "held", zone);
         }},
    };
    const int64_t start = now_ms();
    std::vector<pid_t> children;
    for (const Case &c : cases) {
        children.push_back(start_child([&c] {
            clear_error();
            const int64_t began = now_ms();
            const int result = c.call();
            const int64_t took = now_ms() - began;
            if (result != -1) return 1;
            if (DLIBCErrGet() != CORE_ERR_BUSY) return 2;
            if (took < CORE_LOCK_WAIT_MS - 500) return 3;
            return took <= CORE_LOCK_WAIT_MS + kMarginMs ? 0 : 4;
        }));
    }
    usleep(3000 * 1000);
    EXPECT_EQ(DRAVRETENTIONUnlock(policy_lock), 0);
    for (size_t i = 0; i < children.size(); ++i)
        EXPECT_EQ(wait_until(children[i], start + 2 * CORE_LOCK_WAIT_MS + kMarginMs), 0)
            << cases[i].what << " (-1 still running, 1 not refused, 2 another error, 3 refused "
            << "early, 4 waited more than the bound)";
    // The timezone lock is the parent's still: another process cannot take it.
    const std::string path = std::string(kLockRoot) + "/p/held/timezone";
    EXPECT_EQ(run_in_child([&] {
                  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
                  return fd >= 0 && flock(fd, LOCK_SH | LOCK_NB) != 0 ? 0 : 1;
              }),
              0);
    EXPECT_EQ(DRAVRETENTIONUnlock(timezone_lock), 0);
    EXPECT_EQ(DRAVRETENTIONRemovePolicy("p", "held"), 0);
}

}  // namespace
