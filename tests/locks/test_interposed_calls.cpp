// What happens between two calls of the libraries, made to happen at a chosen point: this
// program defines flock and some of the core layer's functions itself, so the libraries call
// these first (the program comes first in symbol lookup); each forwards to the real one and,
// when a test arms it, acts or records just before or after. Races that a run of processes
// hits only by chance are so made deterministic, and the order of the lock releases seen.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "retention_helpers.h"
#include "support.h"

#define DRAV_EXPORTED __attribute__((visibility("default")))

namespace {

using namespace drav::test;

template <typename Fn>
Fn next(const char *name) {
    Fn fn = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
    if (fn == nullptr) std::abort();
    return fn;
}

// Runs once, at the next call of the interposed function that it is set for.
std::function<void()> before_flock;
std::function<void(const char *path)> after_add_section;

// The locks taken and given back (the flocks on lock files, whoever makes them: the core's
// lock calls and the library's own locks alike), and the releases of strings and hashes, in
// the order made.
bool recording = false;
std::vector<std::string> events;

std::string path_of(int fd) {
    char link[PATH_MAX];
    const ssize_t size =
        readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
    return size > 0 ? std::string(link, static_cast<size_t>(size)) : std::string();
}

std::vector<std::string> events_of(const std::string &kind) {
    std::vector<std::string> out;
    for (const std::string &event : events)
        if (event.starts_with(kind + " ")) out.push_back(event.substr(kind.size() + 1));
    return out;
}

}  // namespace

extern "C" DRAV_EXPORTED int flock(int fd, int operation) {
    static auto real = next<int (*)(int, int)>("flock");
    if (before_flock) std::exchange(before_flock, nullptr)();
    const int result = real(fd, operation);
    if (recording) {
        const std::string path = path_of(fd);
        if (path.starts_with(std::string(kLockRoot) + "/")) {
            if (operation & LOCK_UN)
                events.push_back("unlock " + path);
            else if (result == 0)
                events.push_back("lock " + path);
        }
    }
    return result;
}

extern "C" DRAV_EXPORTED int DLIBCFileAddSection(const char *path, const char *section,
                                                 const SZHASH *hash, int flags) noexcept {
    static auto real =
        next<int (*)(const char *, const char *, const SZHASH *, int)>("DLIBCFileAddSection");
    int result = real(path, section, hash, flags);
    if (after_add_section) std::exchange(after_add_section, nullptr)(path);
    return result;
}

extern "C" DRAV_EXPORTED void DLIBCStrPut(char *string) noexcept {
    static auto real = next<void (*)(char *)>("DLIBCStrPut");
    if (recording && string != nullptr) events.push_back("string");
    real(string);
}

extern "C" DRAV_EXPORTED void DLIBCSzHashFree(SZHASH *hash) noexcept {
    static auto real = next<void (*)(SZHASH *)>("DLIBCSzHashFree");
    if (recording && hash != nullptr) events.push_back("hash");
    real(hash);
}

namespace {

ino_t inode_of(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 ? st.st_ino : 0;
}

// The lock file is replaced or removed after the lock call opened it, before its flock: the
// flock then locks a file that no longer is the lock, and the call must notice and lock the
// file now at the path.
TEST(InterposedCalls, LockFileSwappedBetweenOpenAndFlockIsNotTheOneGranted) {
    const std::string path = "/tmp/lockfile";
    for (bool remove : {false, true}) {
        SCOPED_TRACE(remove ? "removed" : "replaced");
        write_file(path, "", 0600);
        before_flock = [&] {
            if (remove) {
                unlink(path.c_str());
            } else {
                write_file(path + ".new", "", 0600);
                rename((path + ".new").c_str(), path.c_str());
            }
        };
        int handle = -1;
        ASSERT_NE(DLIBCFileLockByFile(path.c_str(), CORE_LOCK_EXCLUSIVE, &handle), 0);
        EXPECT_FALSE(before_flock);  // the swap happened
        auto now = stat_of(path);
        ASSERT_TRUE(now);
        EXPECT_EQ(inode_of(handle), now->st_ino);
        EXPECT_EQ(DLIBCFileUnlockByFile(handle), 0);
    }
}

// A symlink planted at the section's path after the section was written and before its mode
// and owner are set: the file it points to is left as it is.
TEST(InterposedCalls, SectionReplacedByASymlinkBeforeItsModeIsSetIsNotFollowed) {
    const std::string outside = "/tmp/outside";
    write_file(outside, "keep", 0666);
    ASSERT_EQ(chown(outside.c_str(), 12345, 12345), 0);
    ASSERT_EQ(DRAVRETENTIONEnsureConfigDirectories("/tmp/r", "p", "n"), 0);
    after_add_section = [&](const char *path) {
        unlink(path);
        if (symlink(outside.c_str(), path) != 0) std::abort();
    };
    SZHASH *hash = DLIBCSzHashAlloc(0);
    EXPECT_EQ(DRAVRETENTIONEnsureSection("/tmp/r/p/n/policy", "policy", hash), -1);
    DLIBCSzHashFree(hash);
    EXPECT_FALSE(after_add_section);
    auto st = stat_of(outside);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->st_uid, 12345u);
    EXPECT_EQ(st->st_mode & 07777, 0666u);
    EXPECT_EQ(read_file(outside), "keep");
}

// Every operation that holds several locks takes both locks of each pair it touches and gives
// them back in the order in which it took them, also when it fails after taking them all.
TEST(InterposedCalls, MultiLockOperationsReleaseInTheOrderTaken) {
    RETENTION_POLICY policy = kOnesPolicy;
    const std::string root = std::string(kLockRoot) + "/p/";
    auto both = [&](const std::string &name) {
        return std::set<std::string>{root + name + "/policy", root + name + "/timezone"};
    };
    auto joined = [](std::set<std::string> a, const std::set<std::string> &b) {
        a.insert(b.begin(), b.end());
        return a;
    };
    struct Case {
        const char *what;
        std::function<int()> call;
        int result;
        std::set<std::string> locks;
    };
    const Case cases[] = {
        {"rename", [] { return DRAVRETENTIONRenamePolicy("p", "old", "new"); }, 0,
         joined(both("old"), both("new"))},
        {"rename onto a configured pair",
         [] { return DRAVRETENTIONRenamePolicy("p", "new", "other"); }, -1,
         joined(both("new"), both("other"))},
        {"remove", [] { return DRAVRETENTIONRemovePolicy("p", "new"); }, 0, both("new")},
    };
    ASSERT_EQ(DRAVRETENTIONSetPolicyInfo("p", "old", &policy), 0);
    ASSERT_EQ(DRAVRETENTIONSetPolicyInfo("p", "other", &policy), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        events.clear();
        recording = true;
        int result = c.call();
        recording = false;
        EXPECT_EQ(result, c.result);
        const std::vector<std::string> taken = events_of("lock");
        EXPECT_EQ(taken.size(), c.locks.size());
        EXPECT_EQ(std::set<std::string>(taken.begin(), taken.end()), c.locks);
        EXPECT_EQ(events_of("unlock"), taken);
    }
}

// A record operation gives back its lock first, then the path string, then the hash.
TEST(InterposedCalls, RecordOperationsReleaseTheLockBeforeThePathAndTheHash) {
    RETENTION_POLICY policy = kOnesPolicy;
    char zone[RETENTION_TZ_BUF_SIZE] = {};
    const std::pair<const char *, std::function<int()>> calls[] = {
        {"set policy", [&] { return DRAVRETENTIONSetPolicyInfo("p", "n", &policy); }},
        {"get policy", [&] { return DRAVRETENTIONGetPolicyInfo("p", "n", &policy); }},
        {"set timezone", [] { return DRAVRETENTIONSetPolicyTimezone("p", "n", "UTC0"); }},
        {"get timezone", [&] { return DRAVRETENTIONGetPolicyTimezone("p", "n", zone); }},
    };
    for (const auto &[what, call] : calls) {
        SCOPED_TRACE(what);
        events.clear();
        recording = true;
        EXPECT_EQ(call(), 0);
        recording = false;
        ASSERT_GE(events.size(), 3u);
        const std::vector<std::string> last(events.end() - 3, events.end());
        ASSERT_EQ(events_of("unlock").size(), 1u);
        EXPECT_EQ(last,
                  (std::vector<std::string>{"unlock " + events_of("unlock")[0], "string", "hash"}));
    }
}

}  // namespace
