// Writes under I/O faults: a full store file system (blocks, then inodes), a read-only store
// root, and a lock root that cannot be written. Every write fails with -1 and an error code or
// errno, leaves the previous record readable and leaves no temporary file behind; once the
// fault is gone, writes work again.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "hardening.h"
#include "support.h"

namespace {

using namespace drav::test;
using namespace drav::test::hardening;

// Makes real faults with tmpfs mounts, remounts and a plain file put where a directory belongs, so
// the process needs the right to mount. Each test seeds the old record, sets up its fault and
// calls expect_writes_fail, which tries to store other values through four calls and looks for
// strays after each one. The old record must then read back unchanged through expect_old_record.
// The helpers share the constants below and two counters, which the fixture reports once its last
// test has run.
const RETENTION_POLICY kOld = policy_of(1);
const RETENTION_POLICY kNew = policy_of(2);
const std::string kOldZone = timezone_of(1);
const std::string kNewZone = timezone_of(2);

// Both counters add up over the tests of one process. With all four tests run and every write
// failing as expected, each reaches 44: 16 for the full store (2 rounds, 2 pairs, 4 calls), 8 for
// the read-only store root, 16 for the unwritable lock root and 4 for the lock root that is a
// file.
long writes_tried = 0;
long writes_failed = 0;

// Call it before the fault begins, but after any mount over the store root, since such a mount
// hides what was written beneath it. A failed ASSERT returns from this helper alone.
void seed(const char *prefix, const char *name) {
    ASSERT_EQ(DRAVRETENTIONSetPolicyInfo(prefix, name, &kOld), 0);
    ASSERT_EQ(DRAVRETENTIONSetPolicyTimezone(prefix, name, kOldZone.c_str()), 0);
}

// Both buffers start zeroed, so a read that fails without writing to them leaves zeros to compare
// and not stack contents. A read needs the pair's lock, so the tests that spoil the lock root must
// restore it before they call this.
void expect_old_record(const char *prefix, const char *name) {
    RETENTION_POLICY got = {};
    EXPECT_EQ(DRAVRETENTIONGetPolicyInfo(prefix, name, &got), 0);
    EXPECT_EQ(std::memcmp(&got, &kOld, sizeof got), 0) << "policy changed";
    char zone[RETENTION_TZ_BUF_SIZE] = {};
    EXPECT_EQ(DRAVRETENTIONGetPolicyTimezone(prefix, name, zone), 0);
    EXPECT_EQ(kOldZone, zone) << "timezone changed";
}

void expect_no_strays() {
    std::vector<std::string> stray = stray_store_files();
    EXPECT_TRUE(stray.empty()) << "left behind: " << (stray.empty() ? "" : stray.front());
}

// Every kind of record write on (prefix, name), each expected to fail with -1.
void expect_writes_fail(const char *prefix, const char *name) {
    // The documents are joined without any escaping, so prefix and name must hold no quote,
    // backslash or control character.
    const std::string policy_doc = "{\"prefix\":\"" + std::string(prefix) + "\",\"name\":\"" +
                                   name +
                                   "\",\"policyType\":1,\"hourly\":2,\"daily\":3,"
                                   "\"weekly\":4,\"monthly\":5,\"yearly\":6,\"recently\":7}";
    const std::string zone_doc = "{\"prefix\":\"" + std::string(prefix) + "\",\"name\":\"" + name +
                                 "\",\"posixTz\":\"" + kNewZone + "\"}";
    const std::pair<const char *, std::function<int()>> writes[] = {
        {"SetPolicyInfo", [&] { return DRAVRETENTIONSetPolicyInfo(prefix, name, &kNew); }},
        {"SetPolicyTimezone",
         [&] { return DRAVRETENTIONSetPolicyTimezone(prefix, name, kNewZone.c_str()); }},
        {"JsonSetPolicyInfo", [&] { return DRAVRETENTIONJsonSetPolicyInfo(policy_doc.c_str()); }},
        {"JsonSetPolicyTimezone",
         [&] { return DRAVRETENTIONJsonSetPolicyTimezone(zone_doc.c_str()); }},
    };
    for (const auto &[what, write] : writes) {
        SCOPED_TRACE(what);
        // Both error channels are emptied before each write; otherwise an error left by the call
        // before could pass for this one's report.
        clear_error();
        errno = 0;
        int result = write();
        // Kept at once, because the checks and the search for strays below may themselves change
        // errno.
        int saved_errno = errno;
        ++writes_tried;
        EXPECT_EQ(result, -1);
        if (result == -1) ++writes_failed;
        EXPECT_TRUE(DLIBCErrGet() != 0 || saved_errno != 0) << "no error code, no errno";
        expect_no_strays();
    }
}

void mount_tmpfs(const std::string &where, const char *options) {
    // The result is not looked at, as the directory may exist already; if it could not be made,
    // the mount fails and reports it.
    mkdir(where.c_str(), 0755);
    ASSERT_EQ(mount("drav-test", where.c_str(), "tmpfs", 0, options), 0) << std::strerror(errno);
}

void set_read_only(const std::string &where, bool read_only) {
    // With MS_REMOUNT and MS_BIND together, only the read-only flag of this one mount changes, not
    // the file system under it. It works only on a mount point, so a plain directory must first be
    // mounted or bound onto itself.
    unsigned long flags = MS_REMOUNT | MS_BIND | (read_only ? MS_RDONLY : 0);
    ASSERT_EQ(mount(nullptr, where.c_str(), nullptr, flags, nullptr), 0) << std::strerror(errno);
}

// Fills the file system at dir: one file takes every free block, then empty files every
// free inode.
std::vector<std::string> fill(const std::string &dir, bool inodes) {
    std::vector<std::string> made;
    std::string big = dir + "/filler";
    int fd = open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    made.push_back(big);
    std::string block(4096, 'f');
    // A short write counts as progress and the loop goes on; it ends at the first call that writes
    // nothing, which must be for lack of space.
    while (write(fd, block.data(), block.size()) > 0) {
    }
    EXPECT_EQ(errno, ENOSPC);
    close(fd);
    // With inodes false the body never runs. With it true there is no upper bound, and the failing
    // open ends the loop; the files stay empty, so they need no data blocks, which the filler has
    // used up.
    for (int i = 0; inodes; ++i) {
        std::string path = dir + "/inode" + std::to_string(i);
        int f = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (f < 0) {
            EXPECT_EQ(errno, ENOSPC);
            break;
        }
        close(f);
        made.push_back(path);
    }
    return made;
}

class IoFaults : public testing::Test {
protected:
    static void TearDownTestSuite() {
        figures("io_faults", "writes_tried=" + std::to_string(writes_tried) +
                                 " writes_failed=" + std::to_string(writes_failed));
    }
};

TEST_F(IoFaults, FullStoreFileSystem) {
    // A small file system holds the store root; the fillers lie beside the root, not in it.
    mount_tmpfs("/usr/drav/etc", "size=256k,nr_inodes=4096,mode=0755");
    seed("p", "n");
    for (bool inodes : {false, true}) {
        SCOPED_TRACE(inodes ? "no inode left" : "no block left");
        std::vector<std::string> filler = fill("/usr/drav/etc", inodes);
        expect_writes_fail("p", "n");
        expect_writes_fail("q", "fresh");  // a pair's first write, directories and all
        // Removing every filler gives the space back, so the second round starts from a file
        // system with free blocks and inodes and does not inherit the first one's shortage.
        for (const std::string &path : filler) unlink(path.c_str());
        expect_old_record("p", "n");
        expect_no_strays();
        RETENTION_POLICY none;
        EXPECT_NE(DRAVRETENTIONGetPolicyInfo("q", "fresh", &none), 0);
    }
    // Space again: the same writes succeed.
    EXPECT_EQ(DRAVRETENTIONSetPolicyInfo("p", "n", &kNew), 0);
    EXPECT_EQ(DRAVRETENTIONSetPolicyTimezone("p", "n", kNewZone.c_str()), 0);
}

TEST_F(IoFaults, ReadOnlyStoreRoot) {
    mount_tmpfs(kStoreRoot, "mode=0755");
    seed("p", "n");
    set_read_only(kStoreRoot, true);
    expect_writes_fail("p", "n");
    expect_writes_fail("q", "fresh");
    clear_error();
    // These two calls change the store as well but lie outside expect_writes_fail, so the counters
    // do not include them.
    EXPECT_EQ(DRAVRETENTIONRenamePolicy("p", "n", "m"), -1);
    EXPECT_EQ(DRAVRETENTIONRemovePolicy("p", "n"), -1);
    expect_old_record("p", "n");  // reads still work
    expect_no_strays();
    set_read_only(kStoreRoot, false);
    EXPECT_EQ(DRAVRETENTIONSetPolicyInfo("p", "n", &kNew), 0);
}

TEST_F(IoFaults, UnwritableLockRoot) {
    seed("p", "n");  // the pair's lock files exist
    for (bool fresh : {false, true}) {
        SCOPED_TRACE(fresh ? "empty read-only lock root" : "lock files on a read-only root");
        if (fresh) {
            mount_tmpfs(kLockRoot, "mode=0755");
        } else {
            // Binding the lock root onto itself makes it a mount point that can be turned
            // read-only while its lock files stay visible. The other round's tmpfs hides them
            // instead.
            ASSERT_EQ(mount(kLockRoot, kLockRoot, nullptr, MS_BIND, nullptr), 0);
        }
        std::vector<std::string> before = files_below(kLockRoot);
        set_read_only(kLockRoot, true);
        expect_writes_fail("p", "n");
        expect_writes_fail("q", "fresh");
        EXPECT_EQ(DRAVRETENTIONRenamePolicy("p", "n", "m"), -1);
        EXPECT_EQ(DRAVRETENTIONRemovePolicy("p", "n"), -1);
        // Without its lock no read happens either.
        RETENTION_POLICY got;
        EXPECT_EQ(DRAVRETENTIONGetPolicyInfo("p", "n", &got), -1);
        EXPECT_EQ(files_below(kLockRoot), before);
        // Uncovers the writable lock root again, which the reads below need and from which the
        // next round starts.
        ASSERT_EQ(umount(kLockRoot), 0);
        expect_old_record("p", "n");
        expect_no_strays();
    }
}

TEST_F(IoFaults, LockRootIsAFile) {
    seed("p", "n");
    remove_tree(kLockRoot);
    write_file(kLockRoot, "not a directory");
    expect_writes_fail("p", "n");
    RETENTION_POLICY got;
    EXPECT_EQ(DRAVRETENTIONGetPolicyInfo("p", "n", &got), -1);
    EXPECT_EQ(read_file(kLockRoot), "not a directory");
    // The file must go before the old record is read, since a read fails as long as no lock can be
    // taken.
    unlink(kLockRoot);
    expect_old_record("p", "n");
    expect_no_strays();
}

}  // namespace
