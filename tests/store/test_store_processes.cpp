// What several processes see of one pair's records: concurrent writers and readers always read
// a whole record that some writer wrote, and a writer killed at any instant leaves a record
// that still reads whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "store_support.h"

using namespace drav::test;

namespace {

constexpr const char *kPrefix = "vol";
constexpr const char *kName = "shared";

// Every record written here is made from one number, so a mix of two writes shows: the
// counts follow from policyType, the timezone repeats it.
RETENTION_POLICY policy_for(uint32_t n) {
    return RETENTION_POLICY{.policyType = static_cast<int32_t>(n),
                            .hourlyRetainNum = n + 1,
                            .dailyRetainNum = n + 2,
                            .weeklyRetainNum = n + 3,
                            .monthlyRetainNum = n + 4,
                            .yearlyRetainNum = n + 5,
                            .recentlyRetainNum = n + 6};
}
bool is_whole(const RETENTION_POLICY &p) {
    return p == policy_for(static_cast<uint32_t>(p.policyType));
}
std::string timezone_for(uint32_t n) {
    // Appended, not "<" + std::to_string(n): that draws a false -Wrestrict from GCC 12 at -O3.
    const std::string word = std::string(1, '<').append(std::to_string(n)).append(1, '>');
    std::string out;
    while (out.size() + word.size() < RETENTION_TZ_BUF_SIZE) out += word;
    return out;
}
bool is_whole(const char *timezone) {
    unsigned long n = 0;
    if (sscanf(timezone, "<%lu>", &n) != 1) return false;
    return timezone == timezone_for(static_cast<uint32_t>(n));
}

// Returns 0, or a code that tells which promise broke.
int write_loop(uint32_t first, int count) {
    for (int i = 0; i < count; ++i) {
        const uint32_t n = first + static_cast<uint32_t>(i);
        const RETENTION_POLICY policy = policy_for(n);
        if (DRAVRETENTIONSetPolicyInfo(kPrefix, kName, &policy) != 0) return 10;
        if (DRAVRETENTIONSetPolicyTimezone(kPrefix, kName, timezone_for(n).c_str()) != 0) return 11;
    }
    return 0;
}

int read_loop(int count) {
    bool policySeen = false, timezoneSeen = false;
    for (int i = 0; i < count; ++i) {
        RETENTION_POLICY policy = RETENTION_POLICY{.policyType = 0};
        switch (DRAVRETENTIONGetPolicyInfo(kPrefix, kName, &policy)) {
            case 0:
                if (!is_whole(policy)) return 20;
                policySeen = true;
                break;
            case 1:
                if (policySeen) return 21;  // once written, a record never goes away
                break;
            default:
                return 22;
        }
        char buffer[RETENTION_TZ_BUF_SIZE];
        switch (DRAVRETENTIONGetPolicyTimezone(kPrefix, kName, buffer)) {
            case 0:
                if (!is_whole(buffer)) return 23;
                timezoneSeen = true;
                break;
            case 1:
                if (timezoneSeen) return 24;
                break;
            default:
                return 25;
        }
    }
    return 0;
}

TEST(StoreProcesses, ConcurrentWritersAndReadersSeeWholeRecords) {
    constexpr int kWriters = 3, kReaders = 3, kWrites = 200, kReads = 400;
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kWriters + kReaders; ++i) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(go[1]);
            char byte;
            if (read(go[0], &byte, 1) != 0) _exit(2);  // all start when the pipe closes
            _exit(i < kWriters ? write_loop(1000u * static_cast<uint32_t>(i + 1), kWrites)
                               : read_loop(kReads));
        }
        children.push_back(pid);
    }
    close(go[0]);
    close(go[1]);
    for (size_t i = 0; i < children.size(); ++i) {
        int status = 0;
        ASSERT_EQ(waitpid(children[i], &status, 0), children[i]);
        ASSERT_TRUE(WIFEXITED(status)) << "child " << i << " killed by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0)
            << (i < kWriters ? "writer " : "reader ") << i << " (10-11 write, 20-25 read)";
    }
    RETENTION_POLICY policy = RETENTION_POLICY{.policyType = 0};
    ASSERT_EQ(DRAVRETENTIONGetPolicyInfo(kPrefix, kName, &policy), 0);
    EXPECT_TRUE(is_whole(policy));
    // The record is the last write of one of the writers.
    const uint32_t n = static_cast<uint32_t>(policy.policyType);
    EXPECT_EQ(n % 1000, static_cast<uint32_t>(kWrites - 1));
}

TEST(StoreProcesses, AWriterKilledAtAnyInstantLeavesAWholeRecord) {
    ASSERT_EQ(write_loop(1, 1), 0);
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delayUs(0, 4000);
    uint32_t last = 1;
    for (int round = 1; round <= 40; ++round) {
        const uint32_t first = 100000u * static_cast<uint32_t>(round);
        const pid_t writer = fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) _exit(write_loop(first, 100000));
        usleep(static_cast<useconds_t>(delayUs(random)));
        kill(writer, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(writer, &status, 0), writer);
        ASSERT_TRUE(WIFSIGNALED(status))
            << "the writer ended before it was killed: " << WEXITSTATUS(status);

        RETENTION_POLICY policy = RETENTION_POLICY{.policyType = 0};
        ASSERT_EQ(DRAVRETENTIONGetPolicyInfo(kPrefix, kName, &policy), 0) << "round " << round;
        ASSERT_TRUE(is_whole(policy))
            << "round " << round << ": " << testing::PrintToString(policy);
        const uint32_t n = static_cast<uint32_t>(policy.policyType);
        // Old or new: the previous round's record or one of this writer's.
        EXPECT_TRUE(n == last || n >= first) << "round " << round << ": " << n;
        last = n;

        char buffer[RETENTION_TZ_BUF_SIZE];
        ASSERT_EQ(DRAVRETENTIONGetPolicyTimezone(kPrefix, kName, buffer), 0) << "round " << round;
        EXPECT_TRUE(is_whole(buffer)) << "round " << round << ": " << buffer;
    }
}

}  // namespace
