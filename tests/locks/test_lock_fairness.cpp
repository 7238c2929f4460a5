// Fairness of the locks between processes: nobody who only waits holds anyone off for long (a
// waiter stopped by a signal, a writer that waits beside a long shared hold), a writer still
// gets in beside a crowd of readers, and so does a rename onto the name that the crowd reads;
// the later locks of a call keep the same order beside a writer that waits.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hardening.h"
#include "lock_protocol.h"
#include "support.h"

namespace {

using namespace drav::test;
using namespace drav::test::hardening;

// Far above any wait that the protocol allows a waiter to cause, far below the bound.
constexpr int64_t kPromptMs = CORE_LOCK_WAIT_MS / 10;

void pause_ms(int ms) {
    usleep(static_cast<useconds_t>(ms) * 1000);
}

// Reader processes that read one pair's policy in a loop until stopped, noting their slowest
// read and every read that failed.
class Crowd {
public:
    Crowd(const char *prefix, const char *name, int readers) {
        void *p = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                       -1, 0);
        if (p == MAP_FAILED) std::abort();
        shared_ = new (p) Shared{};
        for (int i = 0; i < readers; ++i) {
            children_.push_back(start_child([this, prefix, name] {
                while (!shared_->stop) {
                    RETENTION_POLICY policy{};
                    const int64_t start = now_ms();
                    const int result = DRAVRETENTIONGetPolicyInfo(prefix, name, &policy);
                    const long took = static_cast<long>(now_ms() - start);
                    ++shared_->reads;
                    if (result == -1) ++shared_->failed;
                    long seen = shared_->slowest_ms.load();
                    while (took > seen && !shared_->slowest_ms.compare_exchange_weak(seen, took)) {
                    }
                }
                return 0;
            }));
        }
    }
    ~Crowd() {
        stop();
        munmap(shared_, sizeof(Shared));
    }
    void stop() {
        shared_->stop = true;
        for (pid_t child : children_) wait_child(child);
        children_.clear();
    }
    long reads() const { return shared_->reads; }
    long failed() const { return shared_->failed; }
    long slowest_ms() const { return shared_->slowest_ms; }

private:
    struct Shared {
        std::atomic<bool> stop;
        std::atomic<long> reads, failed, slowest_ms;
    };
    Shared *shared_;
    std::vector<pid_t> children_;
};

using LockFn = int (*)(const char *, const char *, int, int *);

// A child that holds one of the pair's locks (the policy lock unless told) in mode until it is
// killed.
pid_t start_holder(const char *prefix, const char *name, int mode,
                   LockFn lock = DRAVRETENTIONPolicyLock) {
    const pid_t holder = start_child([=] {
        int handle = -1;
        if (lock(prefix, name, mode, &handle) == 0) return 1;
        write_file("/tmp/holding", "");
        for (;;) pause();
    });
    while (!exists("/tmp/holding")) pause_ms(1);
    unlink("/tmp/holding");
    return holder;
}

// A waiter that is stopped while it waits keeps nobody out once the holder it waited for is
// gone: reads and writes of the pair, from this process and from others, are all granted
// promptly. Once it runs again it gets the lock too.
TEST(LockFairness, AStoppedWaiterHoldsNobodyOff) {
    struct Case {
        const char *waiter;
        int held;  // the mode that the holder holds, so that the waiter waits
        int (*wait)();
    };
    const Case cases[] = {
        {"writer", CORE_LOCK_SHARED,
         [] {
             const RETENTION_POLICY policy = policy_of(2);
             return DRAVRETENTIONSetPolicyInfo("s", "n", &policy);
         }},
        {"reader", CORE_LOCK_EXCLUSIVE,
         [] {
             RETENTION_POLICY policy{};
             return DRAVRETENTIONGetPolicyInfo("s", "n", &policy);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("stopped ") + c.waiter);
        const RETENTION_POLICY first = policy_of(1);
        ASSERT_EQ(DRAVRETENTIONSetPolicyInfo("s", "n", &first), 0);
        const pid_t holder = start_holder("s", "n", c.held);
        const pid_t waiter = start_child(c.wait);
        pause_ms(300);  // the waiter waits
        ASSERT_EQ(kill(waiter, SIGSTOP), 0);
        kill(holder, SIGKILL);
        EXPECT_EQ(wait_child(holder), 128 + SIGKILL);
        for (int i = 0; i < 5; ++i) {
            const int64_t start = now_ms();
            RETENTION_POLICY policy{};
            EXPECT_EQ(DRAVRETENTIONGetPolicyInfo("s", "n", &policy), 0);
            const RETENTION_POLICY next = policy_of(static_cast<uint32_t>(10 + i));
            EXPECT_EQ(run_in_child([&] { return DRAVRETENTIONSetPolicyInfo("s", "n", &next); }), 0);
            EXPECT_EQ(run_in_child([&] { return DRAVRETENTIONGetPolicyInfo("s", "n", &policy); }),
                      0);
            EXPECT_LT(now_ms() - start, kPromptMs) << "round " << i;
        }
        ASSERT_EQ(kill(waiter, SIGCONT), 0);
        EXPECT_EQ(wait_child(waiter), 0);
    }
}

// A shared hold that lasts (3 s here) and a writer that waits for it: readers that come meanwhile
// find the lock held only shared and are let in promptly; the writer gets the lock soon after
// the hold ends, readers or not.
TEST(LockFairness, ReadersBesideALongSharedHoldAreLetIn) {
    constexpr int kHoldMs = 3000;
    const RETENTION_POLICY first = policy_of(1);
    ASSERT_EQ(DRAVRETENTIONSetPolicyInfo("l", "n", &first), 0);
    const int64_t start = now_ms();
    const pid_t holder = start_holder("l", "n", CORE_LOCK_SHARED);
    const pid_t writer = start_child([] {
        const RETENTION_POLICY policy = policy_of(2);
        return DRAVRETENTIONSetPolicyInfo("l", "n", &policy) == 0 ? 0 : 1;
    });
    pause_ms(200);  // the writer waits
    {
        Crowd crowd("l", "n", 4);
        pause_ms(kHoldMs - 200);
        kill(holder, SIGKILL);
        EXPECT_EQ(wait_child(writer), 0);
        const int64_t written = now_ms() - start;
        EXPECT_LT(written, kHoldMs + kPromptMs);
        crowd.stop();
        EXPECT_EQ(crowd.failed(), 0);
        EXPECT_LT(crowd.slowest_ms(), kPromptMs);
        EXPECT_GT(crowd.reads(), 20);
        figures("long_shared_hold", "hold_ms=" + std::to_string(kHoldMs) +
                                        " written_after_ms=" + std::to_string(written) +
                                        " reads=" + std::to_string(crowd.reads()) +
                                        " slowest_read_ms=" + std::to_string(crowd.slowest_ms()));
    }
    wait_child(holder);
}

// Writers are not starved by a crowd of readers, and neither is a rename onto the name that the
// crowd reads, nor the rename back: every call is granted, none reaches the bound.
TEST(LockFairness, WritesAndRenamesGetInBesideACrowdOfReaders) {
    const RETENTION_POLICY first = policy_of(1);
    ASSERT_EQ(DRAVRETENTIONSetPolicyInfo("c", "read", &first), 0);
    ASSERT_EQ(DRAVRETENTIONSetPolicyInfo("c", "moved", &first), 0);
    Crowd crowd("c", "read", 32);
    pause_ms(200);
    long slowest = 0;
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        const RETENTION_POLICY policy = policy_of(static_cast<uint32_t>(10 + i));
        int64_t start = now_ms();
        EXPECT_EQ(DRAVRETENTIONSetPolicyInfo("c", "read", &policy), 0);
        slowest = std::max<long>(slowest, static_cast<long>(now_ms() - start));
        // Out of the crowd's name onto a free one, and back onto the crowd's name.
        start = now_ms();
        EXPECT_EQ(DRAVRETENTIONRenamePolicy("c", "read", "aside"), 0);
        EXPECT_EQ(DRAVRETENTIONRenamePolicy("c", "aside", "read"), 0);
        slowest = std::max<long>(slowest, static_cast<long>(now_ms() - start));
        // The crowd's pair moves away and another takes its name.
        if (i % 2 == 0) {
            start = now_ms();
            EXPECT_EQ(DRAVRETENTIONRenamePolicy("c", "read", "aside"), 0);
            EXPECT_EQ(DRAVRETENTIONRenamePolicy("c", "moved", "read"), 0);
            EXPECT_EQ(DRAVRETENTIONRenamePolicy("c", "aside", "moved"), 0);
            slowest = std::max<long>(slowest, static_cast<long>(now_ms() - start));
        }
    }
    crowd.stop();
    EXPECT_EQ(crowd.failed(), 0);
    EXPECT_LT(slowest, CORE_LOCK_WAIT_MS / 2);
    figures("crowd", "readers=32 reads=" + std::to_string(crowd.reads()) +
                         " slowest_read_ms=" + std::to_string(crowd.slowest_ms()) +
                         " slowest_write_or_renames_ms=" + std::to_string(slowest));
}

// How many writers have claimed the lock file at path: each claim locks one slot byte
// (lock_protocol.h) for as long as its writer waits.
int claims(const std::string &path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    int count = 0;
    for (int slot = 0; slot < drav::lock::kSlots; ++slot)
        count += drav::lock::marked(fd, slot, 1) ? 1 : 0;
    close(fd);
    return count;
}

// Waits until count writers wait for the lock file at path; false when they do not in time.
bool await_claims(const std::string &path, int count) {
    const int64_t until = now_ms() + CORE_LOCK_WAIT_MS / 2;
    while (claims(path) < count) {
        if (now_ms() > until) return false;
        pause_ms(1);
    }
    return true;
}

int list_one(const char *, RETENTION_TARGET **targets, uint32_t *count, int32_t *extraDropNum) {
    *targets = static_cast<RETENTION_TARGET *>(calloc(1, sizeof(RETENTION_TARGET)));
    if (*targets == nullptr) return -1;
    (*targets)[0].time = 1709258400;
    *count = 1;
    *extraDropNum = 0;
    return 0;
}

// Children that are killed (and waited for) when the scope ends, however it ends.
class Children {
public:
    Children() = default;
    Children(const Children &) = delete;
    Children &operator=(const Children &) = delete;
    ~Children() {
        for (pid_t pid : pids_) {
            kill(pid, SIGKILL);
            wait_child(pid);
        }
    }
    pid_t adopt(pid_t pid) {
        pids_.push_back(pid);
        return pid;
    }
    // Its exit status, as wait_child gives it.
    int wait(pid_t pid) {
        pids_.erase(std::find(pids_.begin(), pids_.end(), pid));
        return wait_child(pid);
    }

private:
    std::vector<pid_t> pids_;
};

// The timezone lock is the later lock of a run, a remove and a rename: each takes the policy lock
// first, then this one within what is left of the call's bound. Here it is held shared by another
// process, and a writer (a zone write) waits for it. A run, a reader, is let in beside the shared
// hold after the writer's precedence; a remove or a rename, a writer, queues behind the waiting
// one and gets the lock after it, once the hold ends; none is refused. Who wrote last shows in
// the pair's records afterwards.
TEST(LockFairness, ACallsLaterLockKeepsItsTurnBesideAWaitingWriter) {
    // How long the hold lasts once both writers wait: longer than the slice after which a rename
    // gives up its try of a new name, while a call's later lock waits for the rest of its bound.
    constexpr int kHoldOnMs = 600;
    const std::string lock_file = std::string(kLockRoot) + "/t/a/timezone";
    struct Case {
        const char *call;
        int (*make)();
        bool queues;            // a writer: waits for the waiting one, and for the hold
        const char *zone_of_a;  // then, after both: the zone of a, or null for none
        const char *zone_of_b;
    };
    const Case cases[] = {
        {"run", [] { return DRAVRETENTIONRunPolicy("t", "a", list_one, nullptr, nullptr); }, false,
         "UTC0", nullptr},
        {"remove", [] { return DRAVRETENTIONRemovePolicy("t", "a"); }, true, nullptr, nullptr},
        {"rename", [] { return DRAVRETENTIONRenamePolicy("t", "a", "b"); }, true, nullptr, "UTC0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.call);
        DRAVRETENTIONRemovePolicy("t", "b");
        const RETENTION_POLICY policy = policy_of(1);
        ASSERT_EQ(DRAVRETENTIONSetPolicyInfo("t", "a", &policy), 0);
        ASSERT_EQ(DRAVRETENTIONSetPolicyTimezone("t", "a", "EST5EDT"), 0);
        Children children;
        const pid_t holder =
            children.adopt(start_holder("t", "a", CORE_LOCK_SHARED, DRAVRETENTIONTimezoneLock));
        const pid_t writer = children.adopt(start_child(
            [] { return DRAVRETENTIONSetPolicyTimezone("t", "a", "UTC0") == 0 ? 0 : 1; }));
        ASSERT_TRUE(await_claims(lock_file, 1)) << "the writer does not wait";
        const int64_t start = now_ms();
        const pid_t call = children.adopt(start_child([&c] { return c.make() == 0 ? 0 : 1; }));
        if (c.queues) {
            ASSERT_TRUE(await_claims(lock_file, 2)) << "the call does not wait";
            pause_ms(kHoldOnMs);
        } else {
            EXPECT_EQ(children.wait(call), 0);
            EXPECT_LT(now_ms() - start, kPromptMs);
        }
        kill(holder, SIGKILL);
        children.wait(holder);
        EXPECT_EQ(children.wait(writer), 0);
        if (c.queues) {
            EXPECT_EQ(children.wait(call), 0);
        }
        for (const auto &[name, zone] :
             {std::pair{"a", c.zone_of_a}, std::pair{"b", c.zone_of_b}}) {
            char read[RETENTION_TZ_BUF_SIZE] = {};
            EXPECT_EQ(DRAVRETENTIONGetPolicyTimezone("t", name, read), zone ? 0 : 1) << name;
            if (zone != nullptr) {
                EXPECT_STREQ(read, zone) << name;
            }
        }
    }
}

}  // namespace
