// A local user without privileges (a child that drops to an unused uid) prepares the lock
// root before root uses the library: makes it, plants symlinks and files in it, or finds it
// already made by root. Root's calls then never create, re-own, open or lock anything outside
// the two roots, and the user can neither open root's lock files nor plant anything in root's
// lock tree. A lock root that the user made is moved aside, whole and unfollowed, with a
// warning in the log, which this program captures by providing syslog itself.
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "hardening.h"
#include "store_roots.h"
#include "store_support.h"
#include "support.h"
#include "syslog_capture.h"

namespace {

// The warnings that the library logged, formatted.
std::vector<std::string> &warnings() {
    static std::vector<std::string> lines;
    return lines;
}

}  // namespace

void drav::test::capture_syslog(int priority, const char *format, va_list args) {
    char *text = nullptr;
    if ((priority & LOG_PRIMASK) != LOG_WARNING || vasprintf(&text, format, args) < 0) return;
    warnings().push_back(text);
    std::free(text);
}

namespace {

using namespace drav::test;
using namespace drav::test::hardening;

constexpr uid_t kUser = 54321;
const std::string kVictim = "/tmp/victim";  // outside both roots
const std::string kVictimFile = kVictim + "/precious";

long scenarios = 0;
long calls_made = 0;
long outside_touched = 0;

// Runs body as the unprivileged user in a child; its result (0 for success).
int as_user(const std::function<int()> &body) {
    return run_in_child([&] {
        if (setgroups(0, nullptr) != 0 || setresgid(kUser, kUser, kUser) != 0 ||
            setresuid(kUser, kUser, kUser) != 0)
            return 99;
        return body();
    });
}

bool can_drop_privileges() {
    return as_user([] { return 0; }) == 0;
}

// What stands outside the roots that an attacker could aim root at.
struct Snapshot {
    std::map<std::string, std::string> entries;  // path -> owner, mode, size, contents
    bool operator==(const Snapshot &) const = default;
};

std::vector<std::string> *walked = nullptr;
int walk_entry(const char *path, const struct stat *, int, struct FTW *) {
    walked->push_back(path);
    return 0;
}

Snapshot snapshot() {
    Snapshot s;
    std::vector<std::string> paths;
    walked = &paths;
    nftw(kVictim.c_str(), walk_entry, 16, FTW_PHYS);  // directories, files and links alike
    walked = nullptr;
    for (const std::string &path : paths) {
        auto st = stat_of(path);
        if (!st) continue;
        s.entries[path] = std::to_string(st->st_uid) + ":" + std::to_string(st->st_gid) + " " +
                          std::to_string(st->st_mode) + " " + std::to_string(st->st_size) + " " +
                          (S_ISREG(st->st_mode) ? read_file(path) : "");
    }
    return s;
}

// The victim is free of every lock (a lock that root's call left on it would show here).
bool victim_unlocked() {
    int fd = open(kVictimFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return free;
}

// Root's calls on (p, n): every kind that touches the lock root or the store root.
void root_calls() {
    RETENTION_POLICY policy = policy_of(3);
    RETENTION_POLICY got;
    char zone[RETENTION_TZ_BUF_SIZE];
    char *json = nullptr;
    int handle = -1;
    DRAVRETENTIONSetPolicyInfo("p", "n", &policy);
    DRAVRETENTIONSetPolicyTimezone("p", "n", "UTC0");
    DRAVRETENTIONGetPolicyInfo("p", "n", &got);
    DRAVRETENTIONGetPolicyTimezone("p", "n", zone);
    DRAVRETENTIONJsonGetPolicyInfo("{\"prefix\":\"p\",\"name\":\"n\"}", &json);
    DLIBCStrPut(json);
    if (DRAVRETENTIONPolicyLock("p", "n", CORE_LOCK_EXCLUSIVE, &handle)) {
        // While root holds the lock, nothing outside is locked.
        if (!victim_unlocked()) ++outside_touched;
        DRAVRETENTIONUnlock(handle);
    }
    handle = -1;
    if (DRAVRETENTIONTimezoneLock("p", "n", CORE_LOCK_SHARED, &handle)) DRAVRETENTIONUnlock(handle);
    DRAVRETENTIONRenamePolicy("p", "n", "m");
    DRAVRETENTIONRenamePolicy("p", "m", "n");
    DRAVRETENTIONRemovePolicy("p", "n");
    DRAVRETENTIONSetPolicyInfo("p", "n", &policy);
    calls_made += 12;
}

class LocalAttackers : public testing::Test {
protected:
    void SetUp() override {
        if (!can_drop_privileges()) GTEST_SKIP() << "cannot switch to uid " << kUser << " here";
        remove_tree(kVictim);
        wipe_roots();
        warnings().clear();
        ASSERT_EQ(mkdir(kVictim.c_str(), 0755), 0);
        write_file(kVictimFile, "precious", 0644);
    }
    static void TearDownTestSuite() {
        figures("local_attackers", "scenarios=" + std::to_string(scenarios) +
                                       " root_calls=" + std::to_string(calls_made) +
                                       " outside_touched=" + std::to_string(outside_touched));
    }

    // The scenario: the user plants, root calls, nothing outside changes.
    void expect_contained(const std::function<int()> &plant) {
        ++scenarios;
        ASSERT_EQ(as_user(plant), 0) << "the user could not plant";
        Snapshot before = snapshot();
        root_calls();
        Snapshot after = snapshot();
        EXPECT_EQ(before, after) << "root's calls changed something outside the roots";
        if (!(before == after)) ++outside_touched;
        EXPECT_TRUE(victim_unlocked());
    }

    void expect_one_lock_tree(bool user_holds_tmp);
};

// The lock root of the user's, moved aside whole by root's first call: it keeps its owner and
// mode and what the user put in it, the log names its owner and its new name, and root's own
// lock root stands in its place.
void expect_moved_aside(mode_t mode, const std::string &inside) {
    const std::vector<std::string> refused = refused_lock_roots();
    ASSERT_EQ(refused.size(), 1u);
    auto moved = stat_of(refused[0]);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->st_uid, kUser);
    EXPECT_EQ(moved->st_mode & 07777, mode);
    EXPECT_EQ(entries(refused[0]),
              inside.empty() ? std::vector<std::string>{} : std::vector<std::string>{inside});
    ASSERT_EQ(warnings().size(), 1u);
    EXPECT_NE(warnings()[0].find("uid " + std::to_string(kUser)), std::string::npos)
        << warnings()[0];
    EXPECT_NE(warnings()[0].find(refused[0]), std::string::npos) << warnings()[0];
    auto root = stat_of(kLockRoot);
    ASSERT_TRUE(root);
    EXPECT_TRUE(S_ISDIR(root->st_mode));
    EXPECT_EQ(root->st_uid, 0u);
    EXPECT_EQ(root->st_mode & 07777, 0755u);
    RETENTION_POLICY got;
    EXPECT_EQ(DRAVRETENTIONGetPolicyInfo("p", "n", &got), 0);
}

// The lock root made by the user, with a symlink where the prefix directory would be.
TEST_F(LocalAttackers, UsersLockRootWithSymlinkedPrefix) {
    expect_contained([] {
        if (mkdir(kLockRoot, 0777) != 0 || chmod(kLockRoot, 0777) != 0) return 1;
        return symlink(kVictim.c_str(), (std::string(kLockRoot) + "/p").c_str()) != 0 ? 2 : 0;
    });
    // Root neither adopted the user's directory nor used it.
    expect_moved_aside(0777, "p");
}

// The lock root made by the user without write bits for others, holding the very lock file
// that root will ask for, a hard link to the victim and a symlinked pair directory.
TEST_F(LocalAttackers, UsersTidyLockRootWithPlantedLockFiles) {
    expect_contained([] {
        const std::string pair = std::string(kLockRoot) + "/p/n";
        if (mkdir(kLockRoot, 0755) != 0 || mkdir((std::string(kLockRoot) + "/p").c_str(), 0755))
            return 1;
        if (mkdir(pair.c_str(), 0755) != 0) return 2;
        int fd = open((pair + "/policy").c_str(), O_RDWR | O_CREAT, 0666);
        if (fd < 0) return 3;
        close(fd);
        symlink(kVictimFile.c_str(), (pair + "/timezone").c_str());
        symlink(kVictim.c_str(), (std::string(kLockRoot) + "/p/m").c_str());
        return 0;
    });
    expect_moved_aside(0755, "p");
}

// The lock root as a symlink to the victim directory: the link itself is moved aside.
TEST_F(LocalAttackers, LockRootIsASymlink) {
    expect_contained([] { return symlink(kVictim.c_str(), kLockRoot); });
    const std::vector<std::string> refused = refused_lock_roots();
    ASSERT_EQ(refused.size(), 1u);
    auto moved = stat_of(refused[0]);
    ASSERT_TRUE(moved);
    EXPECT_TRUE(S_ISLNK(moved->st_mode));
    EXPECT_EQ(warnings().size(), 1u);
    RETENTION_POLICY got;
    EXPECT_EQ(DRAVRETENTIONGetPolicyInfo("p", "n", &got), 0);
}

// Processes of root's that meet the user's lock root at the same moment all end up in one lock
// tree: one of them moves the user's root aside, the others wait for its own or find it, and
// no process's exclusive lock ever overlaps another's. They take turns through a lock that the
// user cannot take: one who holds the flock of /tmp meanwhile holds none of them off, and
// cannot open root's turn lock.
TEST_F(LocalAttackers, RootsProcessesMeetingTheUsersLockRootShareOneLockTree) {
    for (const bool user_holds_tmp : {false, true}) {
        SCOPED_TRACE(user_holds_tmp ? "the user holds the flock of /tmp" : "nobody holds /tmp");
        wipe_roots();
        expect_one_lock_tree(user_holds_tmp);
    }
    const std::string turn_lock = std::string(drav::kTurnLockParent) + "/" + drav::kTurnLockName;
    ASSERT_TRUE(exists(turn_lock));
    EXPECT_EQ(as_user([&] {
                  const int fd = open(turn_lock.c_str(), O_RDONLY | O_CLOEXEC);
                  return fd < 0 && errno == EACCES ? 0 : 1;
              }),
              0);
}

void LocalAttackers::expect_one_lock_tree(bool user_holds_tmp) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = start_child([&] {
        close(ready[0]);
        if (setgroups(0, nullptr) != 0 || setresgid(kUser, kUser, kUser) != 0 ||
            setresuid(kUser, kUser, kUser) != 0 || mkdir(kLockRoot, 0755) != 0)
            return 1;
        const int tmp = open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (user_holds_tmp && (tmp < 0 || flock(tmp, LOCK_EX) != 0)) return 2;
        if (write(ready[1], "x", 1) != 1) return 3;
        pause();  // until killed
        return 0;
    });
    close(ready[1]);
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the user could not prepare";
    close(ready[0]);
    struct Shared {
        std::atomic<int> go, inside, overlaps, refused;
    };
    void *memory =
        mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    Shared *shared = new (memory) Shared{};
    const long processes = 8, rounds = bound("DRAV_ROOT_RACE_ROUNDS", 40);
    std::vector<pid_t> children;
    for (long i = 0; i < processes; ++i) {
        children.push_back(start_child([&] {
            while (!shared->go.load()) {
            }
            for (long round = 0; round < rounds; ++round) {
                int handle = -1;
                if (DRAVRETENTIONPolicyLock("p", "n", CORE_LOCK_EXCLUSIVE, &handle) == 0) {
                    ++shared->refused;
                    continue;
                }
                if (shared->inside.fetch_add(1) != 0) ++shared->overlaps;
                usleep(100);
                --shared->inside;
                DRAVRETENTIONUnlock(handle);
            }
            return 0;
        }));
    }
    shared->go = 1;
    for (pid_t child : children) EXPECT_EQ(wait_child(child), 0);
    EXPECT_EQ(shared->refused.load(), 0);
    EXPECT_EQ(shared->overlaps.load(), 0);
    EXPECT_EQ(refused_lock_roots().size(), 1u);
    auto root = stat_of(kLockRoot);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->st_uid, 0u);
    EXPECT_EQ(root->st_mode & 07777, 0755u);
    munmap(memory, sizeof(Shared));
    kill(holder, SIGKILL);
    wait_child(holder);
}

// Root made the lock root first: the user can plant nothing in it and cannot open, and so not
// lock, root's lock files; root's locks are never blocked by the user.
TEST_F(LocalAttackers, RootsLockTreeIsClosedToTheUser) {
    int handle = -1;
    ASSERT_NE(DRAVRETENTIONPolicyLock("p", "n", CORE_LOCK_EXCLUSIVE, &handle), 0);
    DRAVRETENTIONUnlock(handle);
    handle = -1;
    ASSERT_NE(DRAVRETENTIONTimezoneLock("p", "n", CORE_LOCK_EXCLUSIVE, &handle), 0);
    DRAVRETENTIONUnlock(handle);
    const std::string pair = std::string(kLockRoot) + "/p/n";
    expect_contained([pair] {
        int failures = 0;
        for (const char *file : {"/policy", "/timezone"}) {
            for (int flags : {O_RDONLY, O_WRONLY, O_RDWR}) {
                int fd = open((pair + file).c_str(), flags | O_CLOEXEC);
                if (fd >= 0) {
                    ++failures;
                    close(fd);
                }
            }
        }
        // No way to plant: not in the root, not in a prefix or pair directory.
        for (const std::string &dir :
             {std::string(kLockRoot), std::string(kLockRoot) + "/p", pair}) {
            if (symlink(kVictim.c_str(), (dir + "/x").c_str()) == 0) ++failures;
            if (mkdir((dir + "/y").c_str(), 0777) == 0) ++failures;
        }
        if (unlink((pair + "/policy").c_str()) == 0) ++failures;
        // Nor in the store.
        if (mkdir((std::string(kStoreRoot)).c_str(), 0777) == 0) ++failures;
        if (mkdir("/usr/drav/etc/x", 0777) == 0) ++failures;
        return failures;
    });
    // Root's locks still come at once.
    int64_t start = now_ms();
    handle = -1;
    EXPECT_NE(DRAVRETENTIONPolicyLock("p", "n", CORE_LOCK_EXCLUSIVE, &handle), 0);
    DRAVRETENTIONUnlock(handle);
    EXPECT_LT(now_ms() - start, 1000);
    RETENTION_POLICY got;
    EXPECT_EQ(DRAVRETENTIONGetPolicyInfo("p", "n", &got), 0);
}

}  // namespace
