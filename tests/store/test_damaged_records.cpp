// A record file that is not a section file any more (empty, cut short, edited by hand, with
// CRLF line ends, or garbage) fails every read and run with CORE_ERR_CORRUPT, never as "not
// configured"; the next write of the record replaces it whole, and a rename or a remove of the
// pair works meanwhile. What stands at a record's name and is no regular file is never replaced.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "hardening.h"
#include "retention_helpers.h"
#include "store_support.h"

namespace {

using namespace drav::test;

constexpr const char *kZone = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr const char *kNewZone = "EST5EDT,M3.2.0,M11.1.0";

// The ways a record's text gets damaged, each made from the whole text.
struct Damage {
    const char *what;
    std::function<std::string(const std::string &)> make;
};
const Damage kDamages[] = {
    {"empty", [](const std::string &) { return std::string(); }},
    {"cut short", [](const std::string &text) { return text.substr(0, text.size() / 2); }},
    {"edited by hand (its checksum no longer matches)",
     [](const std::string &text) {
         std::string edited = text;
         const std::size_t value = edited.find('=') + 1;
         edited[value] = edited[value] == '9' ? '8' : '9';
         return edited;
     }},
    {"with CRLF line ends",
     [](const std::string &text) {
         std::string crlf;
         for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return crlf;
     }},
    {"garbage",
     [](const std::string &) {
         return std::string(
             "\x7f"
             "ELF\x02\x01\x01\0\xff\xfe",
             10);
     }},
};

int list_none(const char *, RETENTION_TARGET **targets, uint32_t *count, int32_t *extra) {
    *targets = static_cast<RETENTION_TARGET *>(malloc(1));
    *count = 0;
    *extra = 0;
    return *targets ? 0 : -1;
}

void store_both(const char *name) {
    const RETENTION_POLICY policy = kOnesPolicy;
    ASSERT_EQ(DRAVRETENTIONSetPolicyInfo("p", name, &policy), 0);
    ASSERT_EQ(DRAVRETENTIONSetPolicyTimezone("p", name, kZone), 0);
}

void damage(const char *name, const std::string &record, const Damage &how) {
    const std::string path = store_file("p", name, record);
    write_file(path, how.make(read_file(path)));
}

// The read of the record: its result and the code it recorded.
std::pair<int, int> read_record(const char *name, const std::string &record) {
    clear_error();
    int result;
    if (record == "policy") {
        RETENTION_POLICY policy{};
        result = DRAVRETENTIONGetPolicyInfo("p", name, &policy);
    } else {
        char zone[RETENTION_TZ_BUF_SIZE];
        result = DRAVRETENTIONGetPolicyTimezone("p", name, zone);
    }
    return {result, DLIBCErrGet()};
}

int write_record(const char *name, const std::string &record) {
    const RETENTION_POLICY policy = kFullPolicy;
    return record == "policy" ? DRAVRETENTIONSetPolicyInfo("p", name, &policy)
                              : DRAVRETENTIONSetPolicyTimezone("p", name, kNewZone);
}

std::set<std::string> files_of(const char *name) {
    const std::vector<std::string> names = entries(store_dir("p", name));
    return {names.begin(), names.end()};
}

// Each case starts from empty roots, so that the program passes run whole.
class DamagedRecords : public testing::Test {
protected:
    void SetUp() override { hardening::wipe_roots(); }
};

TEST_F(DamagedRecords, FailEveryReadAndRunAndTheNextWriteReplacesThem) {
    const std::pair<int, int> corrupt = {-1, CORE_ERR_CORRUPT};
    for (const std::string record : {"policy", "timezone"}) {
        const std::string other = record == "policy" ? "timezone" : "policy";
        for (const Damage &how : kDamages) {
            SCOPED_TRACE(record + " " + how.what);
            store_both("n");
            damage("n", record, how);
            errno = EEXIST;  // as a step before the read might leave it
            EXPECT_EQ(read_record("n", record), corrupt);
            EXPECT_EQ(read_record("n", other), std::make_pair(0, 0));
            clear_error();
            EXPECT_EQ(DRAVRETENTIONRunPolicy("p", "n", list_none, nullptr, nullptr), -1);
            EXPECT_EQ(DLIBCErrGet(), CORE_ERR_CORRUPT);

            // The write replaces the file whole, as a section file of the record alone, with the
            // record's mode, and leaves nothing else behind.
            ASSERT_EQ(write_record("n", record), 0);
            EXPECT_EQ(read_record("n", record), std::make_pair(0, 0));
            if (record == "policy") {
                RETENTION_POLICY read{};
                EXPECT_EQ(DRAVRETENTIONGetPolicyInfo("p", "n", &read), 0);
                EXPECT_EQ(fields(read), fields(kFullPolicy));
            } else {
                char zone[RETENTION_TZ_BUF_SIZE];
                EXPECT_EQ(DRAVRETENTIONGetPolicyTimezone("p", "n", zone), 0);
                EXPECT_STREQ(zone, kNewZone);
            }
            EXPECT_EQ(read_record("n", other), std::make_pair(0, 0));
            EXPECT_EQ(files_of("n"), (std::set<std::string>{"policy", "timezone"}));
            const auto st = stat_of(store_file("p", "n", record));
            ASSERT_TRUE(st);
            EXPECT_EQ(st->st_mode & 07777, 0644u);

            // Rename and remove act on the pair whatever its records hold.
            damage("n", record, how);
            EXPECT_EQ(DRAVRETENTIONRenamePolicy("p", "n", "m"), 0);
            EXPECT_EQ(read_record("m", record), corrupt);
            EXPECT_EQ(DRAVRETENTIONRemovePolicy("p", "m"), 0);
            EXPECT_FALSE(exists(store_dir("p", "m")));
        }
    }
}

// A directory, a symlink or a FIFO at a record's name is not the record's file: every write
// fails with CORE_ERR_IO and leaves it as it was.
TEST_F(DamagedRecords, WhatIsNoRegularFileIsNeverReplaced) {
    struct Planted {
        const char *what;
        std::function<int(const std::string &)> make;
        int errno_seen;
    };
    write_file("/tmp/target", "not the store's");
    const Planted planted[] = {
        {"a directory", [](const std::string &path) { return mkdir(path.c_str(), 0755); }, EISDIR},
        {"a symlink", [](const std::string &path) { return symlink("/tmp/target", path.c_str()); },
         ELOOP},
        {"a FIFO", [](const std::string &path) { return mkfifo(path.c_str(), 0644); }, EINVAL},
    };
    for (const std::string record : {"policy", "timezone"}) {
        for (const Planted &p : planted) {
            SCOPED_TRACE(record + " " + p.what);
            store_both("n");
            const std::string path = store_file("p", "n", record);
            ASSERT_EQ(unlink(path.c_str()), 0);
            ASSERT_EQ(p.make(path), 0);
            struct stat before {};
            ASSERT_EQ(lstat(path.c_str(), &before), 0);
            clear_error();
            errno = 0;
            EXPECT_EQ(write_record("n", record), -1);
            EXPECT_EQ(DLIBCErrGet(), CORE_ERR_IO);
            EXPECT_EQ(errno, p.errno_seen);
            struct stat after {};
            ASSERT_EQ(lstat(path.c_str(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(read_file("/tmp/target"), "not the store's");
            EXPECT_EQ(files_of("n"), (std::set<std::string>{"policy", "timezone"}));
            ASSERT_EQ(system(("rm -rf " + store_dir("p", "n")).c_str()), 0);
        }
    }
}

}  // namespace
