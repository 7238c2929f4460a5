// The timezone record of a pair: byte-for-byte round trips, the buffer bound, missing key,
// not-configured pairs, argument checks and the empty-string guarantee.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "retention_helpers.h"
#include "store_support.h"

using namespace drav::test;

namespace {

constexpr const char *kPrefix = "vol";
constexpr const char *kName = "data";

// A buffer one byte longer than a timezone buffer, filled with a marker, so a read that writes
// past RETENTION_TZ_BUF_SIZE or leaves stale bytes shows.
struct Buffer {
    char bytes[RETENTION_TZ_BUF_SIZE + 1];
    Buffer() { memset(bytes, 'X', sizeof bytes); }
    bool untouched() const {
        for (char c : bytes)
            if (c != 'X') return false;
        return true;
    }
};

TEST(TimezoneRecord, AnyTextRoundTripsByteForByte) {
    std::vector<std::string> cases = {
        "",
        "UTC0",
        "CET-1CEST,M3.5.0,M10.5.0/3",
        "<+0530>-5:30",
        " leading and trailing blanks ",
        "key = value ; # [section]",
        std::string(79, 'z'),
    };
    // Every byte but NUL, in pieces that fit the buffer.
    std::string all;
    for (int c = 1; c < 256; ++c) all.push_back(static_cast<char>(c));
    for (size_t at = 0; at < all.size(); at += 79) cases.push_back(all.substr(at, 79));

    for (const std::string &written : cases) {
        SCOPED_TRACE(testing::PrintToString(written));
        ASSERT_EQ(DRAVRETENTIONSetPolicyTimezone(kPrefix, kName, written.c_str()), 0);
        Buffer buffer;
        ASSERT_EQ(DRAVRETENTIONGetPolicyTimezone(kPrefix, kName, buffer.bytes), 0);
        EXPECT_EQ(std::string(buffer.bytes), written);
        EXPECT_EQ(buffer.bytes[RETENTION_TZ_BUF_SIZE], 'X') << "wrote past the buffer";
    }
    auto st = stat_of(store_file(kPrefix, kName, "timezone"));
    ASSERT_TRUE(st && S_ISREG(st->st_mode));
    EXPECT_EQ(st->st_mode & 07777, 0644u);
    EXPECT_FALSE(exists(store_file(kPrefix, kName, "policy")));
}

TEST(TimezoneRecord, TextTooLongForTheBufferIsStoredWholeButReadsCut) {
    for (size_t length : {80u, 81u, 300u}) {
        std::string written;
        for (size_t i = 0; i < length; ++i) written.push_back(static_cast<char>('a' + i % 26));
        SCOPED_TRACE(length);
        ASSERT_EQ(DRAVRETENTIONSetPolicyTimezone(kPrefix, kName, written.c_str()), 0);
        Buffer buffer;
        EXPECT_EQ(DRAVRETENTIONGetPolicyTimezone(kPrefix, kName, buffer.bytes), -1);
        EXPECT_EQ(std::string(buffer.bytes), written.substr(0, 79));
        EXPECT_EQ(buffer.bytes[RETENTION_TZ_BUF_SIZE], 'X');

        // The whole text is in the store.
        SZHASH *hash = DLIBCSzHashAlloc(0);
        const std::string path = store_file(kPrefix, kName, "timezone");
        ASSERT_GT(DLIBCFileGetSection(path.c_str(), "timezone", &hash), 0);
        const char *stored = DLIBCSzHashGetValue(hash, "posixTz");
        EXPECT_EQ(std::string(stored ? stored : "<missing>"), written);
        DLIBCSzHashFree(hash);
    }
}

TEST(TimezoneRecord, ASectionWithoutTheKeyReadsAsEmpty) {
    write_section(kPrefix, kName, "timezone", "timezone", {{"somethingElse", "UTC0"}});
    Buffer buffer;
    EXPECT_EQ(DRAVRETENTIONGetPolicyTimezone(kPrefix, kName, buffer.bytes), 0);
    EXPECT_STREQ(buffer.bytes, "");
}

// Every way out after the argument check leaves at least the empty string in the buffer.
TEST(TimezoneRecord, NotConfiguredAndFailedReadsLeaveTheEmptyString) {
    struct Case {
        const char *what;
        const char *name;
        int expected;
    };
    // Set up the pairs: one with only a policy, one whose file holds another section, one whose
    // timezone file cannot be read.
    const RETENTION_POLICY policy = kOnesPolicy;
    ASSERT_EQ(DRAVRETENTIONSetPolicyInfo(kPrefix, "policy-only", &policy), 0);
    write_section(kPrefix, "other-section", "timezone", "other", {{"posixTz", "UTC0"}});
    make_store_dirs(kPrefix, "unreadable");
    ASSERT_EQ(mkdir(store_file(kPrefix, "unreadable", "timezone").c_str(), 0755), 0);
    const Case cases[] = {
        {"never written", "never", 1},
        {"only a policy", "policy-only", 1},
        {"file without the section", "other-section", 1},
        {"timezone file is a directory", "unreadable", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Buffer buffer;
        EXPECT_EQ(DRAVRETENTIONGetPolicyTimezone(kPrefix, c.name, buffer.bytes), c.expected);
        EXPECT_STREQ(buffer.bytes, "");
    }
}

TEST(TimezoneRecord, ALockThatCannotBeTakenFailsWithTheEmptyString) {
    write_file(kLockRoot, "not a directory");
    EXPECT_EQ(DRAVRETENTIONSetPolicyTimezone(kPrefix, kName, "UTC0"), -1);
    EXPECT_FALSE(exists(kStoreRoot));
    Buffer buffer;
    EXPECT_EQ(DRAVRETENTIONGetPolicyTimezone(kPrefix, kName, buffer.bytes), -1);
    EXPECT_STREQ(buffer.bytes, "");
}

TEST(TimezoneRecord, BadArgumentsAreRefusedBeforeAnyFileIsTouched) {
    struct Case {
        const char *prefix;
        const char *name;
        bool buffer;
        bool touchesBuffer;  // only a null argument leaves the buffer as it was
    };
    const Case cases[] = {
        {nullptr, kName, true, false},  {kPrefix, nullptr, true, false},
        {kPrefix, kName, false, false}, {"..", kName, true, true},
        {"a/b", kName, true, true},     {kPrefix, ".", true, true},
        {kPrefix, "x/y", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("prefix ") + (c.prefix ? c.prefix : "(null)") + ", name " +
                     (c.name ? c.name : "(null)") + (c.buffer ? "" : ", null buffer"));
        Buffer buffer;
        clear_error();
        EXPECT_EQ(
            DRAVRETENTIONGetPolicyTimezone(c.prefix, c.name, c.buffer ? buffer.bytes : nullptr),
            -1);
        EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
        if (c.touchesBuffer)
            EXPECT_STREQ(buffer.bytes, "");
        else
            EXPECT_TRUE(buffer.untouched());
        clear_error();
        EXPECT_EQ(DRAVRETENTIONSetPolicyTimezone(c.prefix, c.name, c.buffer ? "UTC0" : nullptr),
                  -1);
        EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
        expect_no_root_touched();
    }
}

}  // namespace
