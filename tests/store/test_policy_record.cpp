// The policy record of a pair: round trips, the reading of stored text, missing keys,
// not-configured pairs, argument checks and the policy lock.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "retention_helpers.h"
#include "store_support.h"

using namespace drav::test;

namespace {

// Most cases store under this one pair and none of them clears it, so a record from an earlier
// case in the same process is still there. Cases that expect absent roots need a process in which
// nothing was stored before.
constexpr const char *kPrefix = "vol";
constexpr const char *kName = "data";

// The stored values as DRAVRETENTIONSetPolicyInfo writes them, read back through the core layer.
KeyValues stored_policy(const char *prefix, const char *name) {
    // The third argument names the record's file within the pair's directory. The same word is
    // passed again below as the section to find inside that file.
    const std::string path = store_file(prefix, name, "policy");
    SZHASH *hash = DLIBCSzHashAlloc(0);
    KeyValues out;
    // A result above zero means that the section was found with entries. Otherwise the list stays
    // empty, so a comparison with seven expected pairs fails and shows nothing stored, instead of
    // crashing.
    if (DLIBCFileGetSection(path.c_str(), "policy", &hash) > 0) {
        for (const char *key :
             {"policyType", "hourlyRetainNum", "dailyRetainNum", "weeklyRetainNum",
              "monthlyRetainNum", "yearlyRetainNum", "recentlyRetainNum"}) {
            const char *value = DLIBCSzHashGetValue(hash, key);
            // A null value cannot be turned into a string, so an absent key gets a visible
            // placeholder. It keeps its place in the list, and a mismatch then shows which key was
            // not written.
            out.emplace_back(key, value ? value : "<missing>");
        }
    }
    // Freed on both paths, since the allocation happens before it is known whether the section
    // exists.
    DLIBCSzHashFree(hash);
    return out;
}

// All records go to the same pair in turn, so every write after the first also has to replace the
// values of the record before it. A count that is 0 now and was 4294967295 before shows whether
// zeros are really stored.
TEST(PolicyRecord, WriteThenReadGivesBackEveryValue) {
    // The values sit at the edges of the 32-bit types: INT32_MIN and INT32_MAX for the signed
    // type, 4294967295 for the unsigned counts, and 2147483648, the first count that a signed
    // 32-bit conversion would spoil. Fields not named in an initializer are zero.
    const RETENTION_POLICY cases[] = {
        RETENTION_POLICY{.policyType = RETENTION_TYPE_PERIODIC,
                         .hourlyRetainNum = 24,
                         .dailyRetainNum = 7,
                         .weeklyRetainNum = 4,
                         .monthlyRetainNum = 12,
                         .yearlyRetainNum = 3},
        RETENTION_POLICY{.policyType = -1},
        RETENTION_POLICY{.policyType = RETENTION_TYPE_PERIODIC | RETENTION_TYPE_RECENT,
                         .hourlyRetainNum = 4294967295u,
                         .dailyRetainNum = 4294967295u,
                         .weeklyRetainNum = 4294967295u,
                         .monthlyRetainNum = 4294967295u,
                         .yearlyRetainNum = 4294967295u,
                         .recentlyRetainNum = 4294967295u},
        RETENTION_POLICY{.policyType = INT32_MIN,
                         .hourlyRetainNum = 1,
                         .dailyRetainNum = 2,
                         .weeklyRetainNum = 3,
                         .monthlyRetainNum = 4,
                         .yearlyRetainNum = 5,
                         .recentlyRetainNum = 6},
        RETENTION_POLICY{.policyType = INT32_MAX,
                         .hourlyRetainNum = 2147483648u,
                         .weeklyRetainNum = 1,
                         .yearlyRetainNum = 1},
        RETENTION_POLICY{.policyType = 0},
    };
    for (const RETENTION_POLICY &written : cases) {
        SCOPED_TRACE(testing::PrintToString(written));
        ASSERT_EQ(DRAVRETENTIONSetPolicyInfo(kPrefix, kName, &written), 0);
        // Starting from marker values makes a field that the read skipped differ from what was
        // written. A zeroed struct would hide that wherever the written value is 0.
        RETENTION_POLICY read = marker_policy();
        ASSERT_EQ(DRAVRETENTIONGetPolicyInfo(kPrefix, kName, &read), 0);
        EXPECT_EQ(fields(read), fields(written));
    }
}

TEST(PolicyRecord, FirstWriteCreatesTheTreeAndStoresPlainDecimalText) {
    // hourlyRetainNum is left out, so it is zero and must still appear in the file as "0". The
    // type must be printed as signed (-1) and the counts as unsigned (4294967295), not the other
    // way round.
    const RETENTION_POLICY policy = RETENTION_POLICY{.policyType = -1,
                                                     .dailyRetainNum = 4294967295u,
                                                     .weeklyRetainNum = 7,
                                                     .monthlyRetainNum = 8,
                                                     .yearlyRetainNum = 9,
                                                     .recentlyRetainNum = 10};
    ASSERT_EQ(DRAVRETENTIONSetPolicyInfo(kPrefix, kName, &policy), 0);
    // The three levels that the write has to make, from the top down: the store root, the prefix
    // below it and the pair's own directory.
    for (const std::string &dir : {std::string(kStoreRoot), std::string(kStoreRoot) + "/" + kPrefix,
                                   store_dir(kPrefix, kName)}) {
        auto st = stat_of(dir);
        ASSERT_TRUE(st && S_ISDIR(st->st_mode)) << dir;
    }
    auto st = stat_of(store_file(kPrefix, kName, "policy"));
    ASSERT_TRUE(st && S_ISREG(st->st_mode));
    // The mask 07777 drops the file type but keeps the setuid, setgid and sticky bits with the
    // permissions, so a stray special bit fails the check too.
    EXPECT_EQ(st->st_mode & 07777, 0644u);
    // Only the policy record was written.
    EXPECT_FALSE(exists(store_file(kPrefix, kName, "timezone")));
    // Listed in stored order, because the list serves twice: once against the values read through
    // the core layer, and once against the raw text line by line.
    const KeyValues expected = {
        {"policyType", "-1"},        {"hourlyRetainNum", "0"},  {"dailyRetainNum", "4294967295"},
        {"weeklyRetainNum", "7"},    {"monthlyRetainNum", "8"}, {"yearlyRetainNum", "9"},
        {"recentlyRetainNum", "10"},
    };
    EXPECT_EQ(stored_policy(kPrefix, kName), expected);
    // The keys are stored in this order, which readers of the file by hand may rely on.
    const std::string text = read_file(store_file(kPrefix, kName, "policy"));
    // The position is that of the opening bracket. "[policy]" has 8 characters, so at + 8 is the
    // newline that ends the header, and the first key has to follow it directly.
    std::string::size_type at = text.find("[policy]\n");
    ASSERT_NE(at, std::string::npos) << text;
    for (const auto &[key, value] : expected) {
        // The newline on both sides makes the match cover a whole line, so a longer key, a
        // trailing space or an inserted line fails.
        const std::string line = "\n" + key + "=" + value + "\n";
        ASSERT_EQ(text.compare(at + 8, line.size(), line), 0) << key << " out of order:\n" << text;
        // Neighbouring lines share one newline, hence the minus one. "\npolicyType=-1\n" is 15
        // characters long, so at moves by 14: with the header at 0, the first comparison starts at
        // 8 and the next at 22, the newline that ends the policyType line.
        at += line.size() - 1;
    }
}

// Text that some other writer, or a hand edit, left in the section reads by the 32-bit rules.
// Whatever the umask, the directories that a first write makes are 0755 less the umask (never
// more) and the record is 0644.
TEST(PolicyRecord, FirstWriteModesUnderEveryUmask) {
    const RETENTION_POLICY policy = kOnesPolicy;
    // 0 takes nothing away, 022 takes bits that 0755 does not have, and 077 takes everything from
    // group and others. The expected directory modes are therefore 0755, 0755 and 0700.
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        // A prefix for each mask, because a directory that already exists would keep the mode it
        // was made with. The number is printed in decimal, so 022 gives "umask18" and 077 gives
        // "umask63".
        const std::string prefix = "umask" + std::to_string(mask);
        const mode_t old = umask(mask);
        const int result = DRAVRETENTIONSetPolicyInfo(prefix.c_str(), kName, &policy);
        // Restored before the first assertion: a failed ASSERT returns from the test at once and
        // would leave the changed umask in force for the rest of the process.
        umask(old);
        ASSERT_EQ(result, 0);
        // The store root is left out because it is made once and then shared by all three rounds,
        // so it cannot show the effect of each mask.
        for (const std::string &dir :
             {std::string(kStoreRoot) + "/" + prefix, store_dir(prefix, kName)})
            EXPECT_EQ(stat_of(dir)->st_mode & 07777, 0755u & ~mask) << dir;
        // Under umask 077 a file merely created with 0644 would end up as 0600. Expecting 0644
        // here means that the record's mode must not depend on the caller's umask.
        EXPECT_EQ(stat_of(store_file(prefix, kName, "policy"))->st_mode & 07777, 0644u);
        RETENTION_POLICY read{};
        EXPECT_EQ(DRAVRETENTIONGetPolicyInfo(prefix.c_str(), kName, &read), 0);
    }
}

// The two kinds of number follow different rules. Counts take their base from the text, so "0x10"
// is 16 and "010" is 8, while the type is read as decimal, so "010" is 10 and "0x10" stops after
// its zero. Neither kind makes the read fail on text that is no number: it counts as 0.
TEST(PolicyRecord, StoredTextReadsByTheNumberRules) {
    struct Case {
        const char *type;
        const char *count;
        int32_t expectedType;
        uint32_t expectedCount;
    };
    // Out-of-range text is clamped, not cut to its low 32 bits: 99999999999 as a count gives
    // 4294967295, where cutting would give 1215752191. A count of "-1" becomes 4294967295 as well,
    // and a type beyond either end becomes INT32_MAX or INT32_MIN. An empty value is a present key
    // that reads as 0.
    const Case cases[] = {
        {"1", "0x10", 1, 16},
        {"1", "010", 1, 8},
        {"1", "12abc", 1, 12},
        {"1", "abc", 1, 0},
        {"1", "-1", 1, 4294967295u},
        {"1", "99999999999", 1, 4294967295u},
        {"1", "-99999999999", 1, 4294967295u},
        {"1", " +3", 1, 3},
        {"010", "1", 10, 1},
        {"0x10", "1", 0, 1},
        {" 7", "1", 7, 1},
        {"", "", 0, 0},
        {"99999999999", "1", INT32_MAX, 1},
        {"-99999999999", "1", INT32_MIN, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("type \"") + c.type + "\", count \"" + c.count + "\"");
        // Written directly as a section, since the library's own write takes numbers and could not
        // produce such text. The same count text goes under all six count keys, so one row checks
        // that they share one rule.
        write_section(kPrefix, kName, "policy", "policy",
                      {{"policyType", c.type},
                       {"hourlyRetainNum", c.count},
                       {"dailyRetainNum", c.count},
                       {"weeklyRetainNum", c.count},
                       {"monthlyRetainNum", c.count},
                       {"yearlyRetainNum", c.count},
                       {"recentlyRetainNum", c.count}});
        RETENTION_POLICY read = marker_policy();
        ASSERT_EQ(DRAVRETENTIONGetPolicyInfo(kPrefix, kName, &read), 0);
        const uint32_t n = c.expectedCount;
        EXPECT_EQ(fields(read), fields(RETENTION_POLICY{.policyType = c.expectedType,
                                                        .hourlyRetainNum = n,
                                                        .dailyRetainNum = n,
                                                        .weeklyRetainNum = n,
                                                        .monthlyRetainNum = n,
                                                        .yearlyRetainNum = n,
                                                        .recentlyRetainNum = n}));
    }
}

// A missing key ends the read: the fields before it are written in record order, the rest
// keep what the caller had.
TEST(PolicyRecord, MissingKeysLeaveTheFieldsFromThereOnUntouched) {
    // Each key has a value of its own, so a count that landed in the wrong field would be noticed.
    const KeyValues full = {
        {"policyType", "1"},        {"hourlyRetainNum", "2"},  {"dailyRetainNum", "3"},
        {"weeklyRetainNum", "4"},   {"monthlyRetainNum", "5"}, {"yearlyRetainNum", "6"},
        {"recentlyRetainNum", "7"},
    };
    // These two have to equal what marker_policy() puts into the counts and the type, as they
    // stand for "not written" in the expected records below.
    const uint32_t M = 0xA5A5A5A5u;
    const int32_t T = 0x5A5A5A5A;
    struct Case {
        const char *missing;
        const char *type;  // the stored policyType
        int expectedResult;
        RETENTION_POLICY expected;
    };
    // For the first six keys the read fails and the marker stays from the missing field onwards.
    // The recent count differs: with stored type 1 or 0 the read succeeds and sets that field to
    // 0, while with 4 or 5, which include RETENTION_TYPE_RECENT, it fails and leaves the marker.
    const Case cases[] = {
        {"policyType", "1", -1,
         RETENTION_POLICY{.policyType = T,
                          .hourlyRetainNum = M,
                          .dailyRetainNum = M,
                          .weeklyRetainNum = M,
                          .monthlyRetainNum = M,
                          .yearlyRetainNum = M,
                          .recentlyRetainNum = M}},
        {"hourlyRetainNum", "1", -1,
         RETENTION_POLICY{.policyType = RETENTION_TYPE_PERIODIC,
                          .hourlyRetainNum = M,
                          .dailyRetainNum = M,
                          .weeklyRetainNum = M,
                          .monthlyRetainNum = M,
                          .yearlyRetainNum = M,
                          .recentlyRetainNum = M}},
        {"dailyRetainNum", "1", -1,
         RETENTION_POLICY{.policyType = RETENTION_TYPE_PERIODIC,
                          .hourlyRetainNum = 2,
                          .dailyRetainNum = M,
                          .weeklyRetainNum = M,
                          .monthlyRetainNum = M,
                          .yearlyRetainNum = M,
                          .recentlyRetainNum = M}},
        {"weeklyRetainNum", "1", -1,
         RETENTION_POLICY{.policyType = RETENTION_TYPE_PERIODIC,
                          .hourlyRetainNum = 2,
                          .dailyRetainNum = 3,
                          .weeklyRetainNum = M,
                          .monthlyRetainNum = M,
                          .yearlyRetainNum = M,
                          .recentlyRetainNum = M}},
        {"monthlyRetainNum", "1", -1,
         RETENTION_POLICY{.policyType = RETENTION_TYPE_PERIODIC,
                          .hourlyRetainNum = 2,
                          .dailyRetainNum = 3,
                          .weeklyRetainNum = 4,
                          .monthlyRetainNum = M,
                          .yearlyRetainNum = M,
                          .recentlyRetainNum = M}},
        {"yearlyRetainNum", "1", -1,
         RETENTION_POLICY{.policyType = RETENTION_TYPE_PERIODIC,
                          .hourlyRetainNum = 2,
                          .dailyRetainNum = 3,
                          .weeklyRetainNum = 4,
                          .monthlyRetainNum = 5,
                          .yearlyRetainNum = M,
                          .recentlyRetainNum = M}},
        // An older section without the recent count reads when the recent rule is off...
        {"recentlyRetainNum", "1", 0,
         RETENTION_POLICY{.policyType = RETENTION_TYPE_PERIODIC,
                          .hourlyRetainNum = 2,
                          .dailyRetainNum = 3,
                          .weeklyRetainNum = 4,
                          .monthlyRetainNum = 5,
                          .yearlyRetainNum = 6}},
        {"recentlyRetainNum", "0", 0,
         RETENTION_POLICY{.policyType = 0,
                          .hourlyRetainNum = 2,
                          .dailyRetainNum = 3,
                          .weeklyRetainNum = 4,
                          .monthlyRetainNum = 5,
                          .yearlyRetainNum = 6}},
        // ...and is an error when it is on.
        {"recentlyRetainNum", "5", -1,
         RETENTION_POLICY{.policyType = RETENTION_TYPE_PERIODIC | RETENTION_TYPE_RECENT,
                          .hourlyRetainNum = 2,
                          .dailyRetainNum = 3,
                          .weeklyRetainNum = 4,
                          .monthlyRetainNum = 5,
                          .yearlyRetainNum = 6,
                          .recentlyRetainNum = M}},
        {"recentlyRetainNum", "4", -1,
         RETENTION_POLICY{.policyType = RETENTION_TYPE_RECENT,
                          .hourlyRetainNum = 2,
                          .dailyRetainNum = 3,
                          .weeklyRetainNum = 4,
                          .monthlyRetainNum = 5,
                          .yearlyRetainNum = 6,
                          .recentlyRetainNum = M}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("missing ") + c.missing + ", policyType " + c.type);
        KeyValues pairs;
        for (const auto &[key, value] : full) {
            if (key == c.missing) continue;
            // The row's own type replaces the "1" of the full list, which is what switches the
            // recent rule on or off. When policyType is itself the missing key, the row's type
            // goes unused.
            pairs.emplace_back(key, key == "policyType" ? c.type : value);
        }
        // The rows share one pair, so this has to replace the whole section: a key left over from
        // the row before would no longer be missing.
        write_section(kPrefix, kName, "policy", "policy", pairs);
        RETENTION_POLICY read = marker_policy();
        EXPECT_EQ(DRAVRETENTIONGetPolicyInfo(kPrefix, kName, &read), c.expectedResult);
        // Compared after failures too, because the partly filled record is part of what a caller
        // gets to see alongside -1.
        EXPECT_EQ(fields(read), fields(c.expected));
    }
}

// Not configured is the result 1, apart from 0 for success and -1 for failure, and the caller's
// record stays as it was. The check on the store root needs a process in which no earlier case has
// written.
TEST(PolicyRecord, PairsWithoutAStoredPolicyReadAsNotConfigured) {
    // Never written at all.
    RETENTION_POLICY read = marker_policy();
    EXPECT_EQ(DRAVRETENTIONGetPolicyInfo(kPrefix, kName, &read), 1);
    EXPECT_EQ(fields(read), fields(marker_policy()));
    EXPECT_FALSE(exists(kStoreRoot)) << "a read creates no store directory";

    // A pair that has only a timezone.
    ASSERT_EQ(DRAVRETENTIONSetPolicyTimezone(kPrefix, "tz-only", "UTC0"), 0);
    // The pair's directory exists by now, so its presence alone must not count as a stored policy.
    EXPECT_EQ(DRAVRETENTIONGetPolicyInfo(kPrefix, "tz-only", &read), 1);
    EXPECT_EQ(fields(read), fields(marker_policy()));

    // A policy file without the section "policy".
    write_section(kPrefix, "other-section", "policy", "other", {{"policyType", "1"}});
    // A file that lacks the section reads as not configured, whereas a "policy" section that is
    // present but has no keys is a failure, as the next case shows.
    EXPECT_EQ(DRAVRETENTIONGetPolicyInfo(kPrefix, "other-section", &read), 1);
    EXPECT_EQ(fields(read), fields(marker_policy()));
}

// A record without its keys, such as an empty section, fails with a code of its own (never
// with only an errno left from some earlier step), and the next write mends it.
TEST(PolicyRecord, ADamagedRecordFailsWithCorruptAndAWriteMendsIt) {
    // The third row gets past the type and the hourly count and fails at dailyRetainNum, so the
    // code is checked both when the first key is absent and when a later one is.
    const std::vector<std::pair<const char *, KeyValues>> cases = {
        {"an empty section", {}},
        {"no policyType", {{"hourlyRetainNum", "1"}}},
        {"a missing count", {{"policyType", "1"}, {"hourlyRetainNum", "1"}}},
    };
    for (const auto &[what, pairs] : cases) {
        SCOPED_TRACE(what);
        write_section(kPrefix, kName, "policy", "policy", pairs);
        errno = EEXIST;  // as a step before the read might leave it
        clear_error();
        RETENTION_POLICY read{};
        EXPECT_EQ(DRAVRETENTIONGetPolicyInfo(kPrefix, kName, &read), -1);
        // The recorded code was cleared just before the read, so it can only come from this call.
        EXPECT_EQ(DLIBCErrGet(), CORE_ERR_CORRUPT);
        const RETENTION_POLICY policy = kOnesPolicy;
        ASSERT_EQ(DRAVRETENTIONSetPolicyInfo(kPrefix, kName, &policy), 0);
        EXPECT_EQ(DRAVRETENTIONGetPolicyInfo(kPrefix, kName, &read), 0);
        EXPECT_EQ(fields(read), fields(policy));
    }
}

// A root, store or lock directory that another user owns or that group or others may write is
// refused with errno EPERM alone (nothing recorded), by reads and writes alike. (A lock root of
// that kind is moved aside and replaced instead: test_local_attackers.)
TEST(PolicyRecord, RefusedRootsAndStoreDirectoriesFailWithEperm) {
    // Each row starts from a good tree, spoils one directory, makes one call and repairs the
    // directory again. The refusal can then come only from the directory named in that row.
    const RETENTION_POLICY policy = kOnesPolicy;
    const std::string lock_dir = std::string(kLockRoot) + "/" + kPrefix, store_root = kStoreRoot;
    const std::string prefix_dir = store_root + "/" + kPrefix;
    struct Case {
        const char *what;
        std::string dir;
        mode_t mode;
        uid_t owner;
        bool write;  // the call that meets it: a write, or a read
    };
    // Modes 0777 and 0757 let others write and 0775 lets the group write, each with the right
    // owner. The rows with 65534 keep the accepted mode 0755, so there the owner alone is the
    // reason for the refusal.
    const Case cases[] = {
        {"a lock directory that others may write", lock_dir, 0777, 0, false},
        {"a lock directory of another user", lock_dir + "/" + kName, 0755, 65534, true},
        {"a store directory of another user, written", store_dir(kPrefix, kName), 0755, 65534,
         true},
        {"a store root that others may write", store_root, 0757, 0, true},
        {"a store root that the group may write", store_root, 0775, 0, false},
        {"a store root of another user, read", store_root, 0755, 65534, false},
        {"a prefix directory that others may write", prefix_dir, 0777, 0, true},
        {"a pair directory of another user, read", store_dir(kPrefix, kName), 0755, 65534, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // This write makes the store and lock directories that the row is about to spoil. It also
        // proves that the repair at the end of the previous row worked.
        ASSERT_EQ(DRAVRETENTIONSetPolicyInfo(kPrefix, kName, &policy), 0);
        ASSERT_EQ(chmod(c.dir.c_str(), c.mode), 0);
        ASSERT_EQ(chown(c.dir.c_str(), c.owner, 0), 0);
        clear_error();
        // Zeroed so that EPERM has to come from the call below and not from an earlier step.
        errno = 0;
        RETENTION_POLICY read{};
        EXPECT_EQ(c.write ? DRAVRETENTIONSetPolicyInfo(kPrefix, kName, &policy)
                          : DRAVRETENTIONGetPolicyInfo(kPrefix, kName, &read),
                  -1);
        EXPECT_EQ(errno, EPERM) << std::strerror(errno);
        EXPECT_EQ(DLIBCErrGet(), 0);
        // Without the repair, the write that opens the next row would be refused. The owner is put
        // back first, so that the mode is changed on a directory that the process owns again.
        ASSERT_EQ(chown(c.dir.c_str(), 0, 0), 0);
        ASSERT_EQ(chmod(c.dir.c_str(), 0755), 0);
    }
}

TEST(PolicyRecord, AnUnreadablePolicyFileIsAFailureNotAnAbsence) {
    make_store_dirs(kPrefix, kName);
    // A directory in the record's place makes the read fail even for root, whom permission bits on
    // a regular file would not stop.
    ASSERT_EQ(mkdir(store_file(kPrefix, kName, "policy").c_str(), 0755), 0);
    RETENTION_POLICY read = marker_policy();
    // The answer must be -1 and not 1: a caller told "not configured" would act as if no policy
    // had ever been set.
    EXPECT_EQ(DRAVRETENTIONGetPolicyInfo(kPrefix, kName, &read), -1);
    EXPECT_EQ(fields(read), fields(marker_policy()));
    const RETENTION_POLICY policy = kOnesPolicy;
    EXPECT_EQ(DRAVRETENTIONSetPolicyInfo(kPrefix, kName, &policy), -1);
}

TEST(PolicyRecord, BadArgumentsAreRefusedBeforeAnyFileIsTouched) {
    const RETENTION_POLICY policy = kOnesPolicy;
    struct Case {
        const char *prefix;
        const char *name;
        bool record;
    };
    // Both parts become path components. ".." would climb out of the store, "." would name the
    // parent directory itself, and a slash would add a level, so these are refused like a null
    // pointer. The row with false passes a null record with a valid pair.
    const Case cases[] = {
        {nullptr, kName, true}, {kPrefix, nullptr, true}, {kPrefix, kName, false},
        {"..", kName, true},    {".", kName, true},       {"a/b", kName, true},
        {kPrefix, "..", true},  {kPrefix, ".", true},     {kPrefix, "/", true},
    };
    for (const Case &c : cases) {
        // Null parts are replaced for the trace, because adding a null char pointer to a
        // std::string is undefined.
        SCOPED_TRACE(std::string("prefix ") + (c.prefix ? c.prefix : "(null)") + ", name " +
                     (c.name ? c.name : "(null)") + (c.record ? "" : ", null record"));
        RETENTION_POLICY read = marker_policy();
        clear_error();
        EXPECT_EQ(DRAVRETENTIONGetPolicyInfo(c.prefix, c.name, c.record ? &read : nullptr), -1);
        EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
        EXPECT_EQ(fields(read), fields(marker_policy()));
        // Cleared again between the two calls, so that the write has to record the code itself and
        // cannot pass on the one from the read.
        clear_error();
        EXPECT_EQ(DRAVRETENTIONSetPolicyInfo(c.prefix, c.name, c.record ? &policy : nullptr), -1);
        EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
        // Checked after each row, so the case needs absent roots at its start, and a row that
        // creates something is the one reported.
        expect_no_root_touched();
    }
}

TEST(PolicyRecord, ALockThatCannotBeTakenFailsWithoutTouchingTheStore) {
    // With a regular file in place of the lock root, no lock directory can be made below it.
    write_file(kLockRoot, "not a directory");
    const RETENTION_POLICY policy = kOnesPolicy;
    EXPECT_EQ(DRAVRETENTIONSetPolicyInfo(kPrefix, kName, &policy), -1);
    // The absent store root shows the order inside the write: the lock comes first, and
    // directories are made only once it is held.
    EXPECT_FALSE(exists(kStoreRoot));
    RETENTION_POLICY read = marker_policy();
    // Nothing is stored, yet the result is -1 and not 1, because the read needs its lock before it
    // can tell whether a policy exists.
    EXPECT_EQ(DRAVRETENTIONGetPolicyInfo(kPrefix, kName, &read), -1);
    EXPECT_EQ(fields(read), fields(marker_policy()));
}

TEST(PolicyRecord, AStoreThatCannotBeCreatedFailsTheWrite) {
    // A regular file where the pair's prefix directory belongs.
    mkdir(kStoreRoot, 0755);
    write_file(std::string(kStoreRoot) + "/" + kPrefix, "in the way");
    const RETENTION_POLICY policy = kOnesPolicy;
    EXPECT_EQ(DRAVRETENTIONSetPolicyInfo(kPrefix, kName, &policy), -1);
    // The file in the way keeps its content: the write reports failure and does not replace it
    // with a directory.
    EXPECT_EQ(read_file(std::string(kStoreRoot) + "/" + kPrefix), "in the way");
}

// Reads share the policy lock and writes exclude it; the timezone lock is a separate one.
TEST(PolicyRecord, ReadsAndWritesHoldThePolicyLock) {
    const RETENTION_POLICY policy = RETENTION_POLICY{.policyType = RETENTION_TYPE_PERIODIC,
                                                     .hourlyRetainNum = 2,
                                                     .dailyRetainNum = 3,
                                                     .weeklyRetainNum = 4,
                                                     .monthlyRetainNum = 5,
                                                     .yearlyRetainNum = 6,
                                                     .recentlyRetainNum = 7};
    ASSERT_EQ(DRAVRETENTIONSetPolicyInfo(kPrefix, kName, &policy), 0);
    {
        // The child's function returns true, a nonzero status, when the lock could not be taken.
        // The inner block ends this child's life before the writer below asks for the exclusive
        // lock, which a shared one still held would block.
        LockHoldingChild reader([] {
            int handle = -1;
            return DRAVRETENTIONPolicyLock(kPrefix, kName, CORE_LOCK_SHARED, &handle) != 0;
        });
        // Checked before the read, which would prove nothing about sharing if the other process
        // did not hold the lock.
        ASSERT_TRUE(reader.held());
        RETENTION_POLICY read = marker_policy();
        EXPECT_EQ(DRAVRETENTIONGetPolicyInfo(kPrefix, kName, &read), 0);
        EXPECT_EQ(fields(read), fields(policy));
    }
    LockHoldingChild writer([] {
        int handle = -1;
        return DRAVRETENTIONPolicyLock(kPrefix, kName, CORE_LOCK_EXCLUSIVE, &handle) != 0;
    });
    ASSERT_TRUE(writer.held());
    char buffer[RETENTION_TZ_BUF_SIZE];
    // Both timezone calls must succeed while the policy lock is held exclusively elsewhere. If the
    // two records shared one lock, they would fail as the policy read below does.
    EXPECT_EQ(DRAVRETENTIONSetPolicyTimezone(kPrefix, kName, "UTC0"), 0);
    EXPECT_EQ(DRAVRETENTIONGetPolicyTimezone(kPrefix, kName, buffer), 0);
    // The policy read gives up once the core layer's wait bound has passed.
    RETENTION_POLICY read = marker_policy();
    // A lock that stays taken is a failure, not an absence, and nothing is written to the caller's
    // record. This call waits for the full bound, so the case takes at least that long.
    EXPECT_EQ(DRAVRETENTIONGetPolicyInfo(kPrefix, kName, &read), -1);
    EXPECT_EQ(fields(read), fields(marker_policy()));
}

}  // namespace
