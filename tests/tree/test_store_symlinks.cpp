// A symlink planted at a pair's prefix or name in the store, or at the lock root or a pair's
// lock directories, leads nowhere: no operation on the pair reads, writes, renames, removes or
// locks through it, each fails with errno ELOOP, and the link itself stays.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "store_support.h"

namespace {

using namespace drav::test;
namespace fs = std::filesystem;

const std::string kVictim = "/tmp/victim";  // another user's files, outside the store

// Every entry below the victim with its contents, as a text to compare.
std::map<std::string, std::string> victim_tree() {
    std::map<std::string, std::string> tree;
    for (const auto &entry : fs::recursive_directory_iterator(kVictim))
        tree[entry.path()] = entry.is_regular_file() ? read_file(entry.path()) : "(dir)";
    return tree;
}

// A pair directory of the victim's: records that read as a policy and a timezone.
void make_victim_pair(const std::string &dir) {
    fs::create_directories(dir);
    write_file(dir + "/policy",
               "[policy]\npolicyType=1\nhourlyRetainNum=1\ndailyRetainNum=1\nweeklyRetainNum=1\n"
               "monthlyRetainNum=1\nyearlyRetainNum=1\nrecentlyRetainNum=1\n");
    write_file(dir + "/timezone", "[timezone]\nposixTz=VICTIM\n");
    write_file(dir + "/other", "keep");
}

struct Operation {
    const char *what;
    std::function<int()> call;
};

TEST(StoreSymlinks, NoPairOperationActsThroughALinkAtThePrefixOrName) {
    const RETENTION_POLICY policy =
        RETENTION_POLICY{.policyType = RETENTION_TYPE_PERIODIC, .dailyRetainNum = 3};
    const Operation operations[] = {
        {"get policy",
         [] {
             RETENTION_POLICY read{};
             return DRAVRETENTIONGetPolicyInfo("p", "n", &read);
         }},
        {"get timezone",
         [] {
             char buffer[RETENTION_TZ_BUF_SIZE];
             return DRAVRETENTIONGetPolicyTimezone("p", "n", buffer);
         }},
        {"set policy", [&] { return DRAVRETENTIONSetPolicyInfo("p", "n", &policy); }},
        {"set timezone", [] { return DRAVRETENTIONSetPolicyTimezone("p", "n", "UTC0"); }},
        {"rename from", [] { return DRAVRETENTIONRenamePolicy("p", "n", "m"); }},
        {"rename to", [] { return DRAVRETENTIONRenamePolicy("p", "o", "n"); }},
        {"remove", [] { return DRAVRETENTIONRemovePolicy("p", "n"); }},
    };
    struct Link {
        const char *what;
        std::string at;      // where the link stands in the store
        std::string target;  // the victim's directory it leads to
    };
    const std::string lock_root = kLockRoot;
    const Link links[] = {
        {"link at the name", store_dir("p", "n"), kVictim + "/pair"},
        {"link at the prefix", std::string(kStoreRoot) + "/p", kVictim + "/prefix"},
        {"link at the lock directory of the name", lock_root + "/p/n", kVictim + "/pair"},
        {"link at the lock directory of the prefix", lock_root + "/p", kVictim + "/prefix"},
        {"lock root a link of root's", lock_root, kVictim + "/prefix"},
    };
    for (const Link &link : links) {
        SCOPED_TRACE(link.what);
        fs::remove_all(kStoreRoot);
        fs::remove_all(kLockRoot);
        fs::remove_all(kVictim);
        make_victim_pair(kVictim + "/pair");
        make_victim_pair(kVictim + "/prefix/n");
        make_victim_pair(kVictim + "/prefix/o");
        ASSERT_EQ(DRAVRETENTIONSetPolicyInfo("p", "o", &policy), 0);
        fs::remove_all(link.at);
        ASSERT_EQ(symlink(link.target.c_str(), link.at.c_str()), 0);
        const auto before = victim_tree();
        for (const Operation &op : operations) {
            SCOPED_TRACE(op.what);
            errno = 0;
            EXPECT_EQ(op.call(), -1);
            EXPECT_EQ(errno, ELOOP) << std::strerror(errno);
            EXPECT_EQ(victim_tree(), before);
            EXPECT_TRUE(fs::is_symlink(link.at));
        }
        EXPECT_FALSE(fs::exists(fs::symlink_status(store_dir("p", "m"))));
    }
}

}  // namespace
