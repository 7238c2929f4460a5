// What a successful call changed survives a power cut: the system calls of each store
// operation, recorded as they are made, come in the order that makes it so. A record's new
// text is synced before the rename that puts it in place and the directory after it; a
// directory that is made, or loses or gains an entry, is followed by a sync of the directory
// that holds the change.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "store_support.h"
#include "syscall_recorder.h"

namespace {

using namespace drav::test;

const std::string kRoot = kStoreRoot;

// The calls on the store (the lock root lies in /tmp, whose contents a reboot drops anyway).
std::vector<SysCall> store_calls(const std::function<void()> &body) {
    std::vector<SysCall> out;
    for (const SysCall &call : record_syscalls(body))
        if (call.path.starts_with("/usr/drav/")) out.push_back(call);
    return out;
}

std::string listing(const std::vector<SysCall> &calls) {
    std::string text;
    for (const SysCall &call : calls) text += "\n  " + call.text();
    return text;
}

// The index of the first call at or after from that is op on path (and to), or -1.
int find(const std::vector<SysCall> &calls, const std::string &op, const std::string &path,
         size_t from = 0, const std::string &to = "") {
    for (size_t i = from; i < calls.size(); ++i)
        if (calls[i].op == op && calls[i].path == path && calls[i].to == to)
            return static_cast<int>(i);  // of a case's few hundred calls
    return -1;
}

// Each of steps ("op path" or "rename from -> to") happens, in this order.
void expect_in_order(const std::vector<SysCall> &calls, const std::vector<std::string> &steps) {
    size_t at = 0;
    for (const std::string &step : steps) {
        int found = -1;
        for (size_t i = at; i < calls.size() && found < 0; ++i)
            if (calls[i].text() == step) found = static_cast<int>(i);  // of a few hundred
        EXPECT_GE(found, 0) << "missing, or out of order: " << step << "\ncalls:" << listing(calls);
        if (found < 0) return;
        at = static_cast<size_t>(found) + 1;
    }
}

// Every replacement of file: its temporary file synced, renamed over it, then the directory
// synced. At least one happened.
void expect_durable_replacements(const std::vector<SysCall> &calls, const std::string &file) {
    const std::string dir = file.substr(0, file.rfind('/'));
    int replacements = 0;
    for (const SysCall &call : calls) {
        if (call.op != "rename" || call.to != file) continue;
        ++replacements;
        expect_in_order(calls, {"sync " + call.path, call.text(), "sync " + dir});
    }
    EXPECT_GT(replacements, 0) << "no replacement of " << file << "\ncalls:" << listing(calls);
}

const RETENTION_POLICY kPolicy =
    RETENTION_POLICY{.policyType = RETENTION_TYPE_PERIODIC, .dailyRetainNum = 3};

TEST(Durability, RecordWritesSyncTheTextBeforeTheRenameAndTheDirectoryAfterIt) {
    struct Case {
        const char *what;
        std::function<void()> write;
        const char *file;
    };
    const Case cases[] = {
        {"policy", [] { ASSERT_EQ(DRAVRETENTIONSetPolicyInfo("p", "n", &kPolicy), 0); }, "policy"},
        {"timezone", [] { ASSERT_EQ(DRAVRETENTIONSetPolicyTimezone("p", "n", "UTC0"), 0); },
         "timezone"},
        {"JSON policy",
         [] {
             ASSERT_EQ(DRAVRETENTIONJsonSetPolicyInfo(
                           R"({"prefix": "p", "name": "n", "policyType": 1, "hourly": 0,
                               "daily": 3, "weekly": 0, "monthly": 0, "yearly": 0,
                               "recently": 0})"),
                       0);
         },
         "policy"},
        {"JSON timezone",
         [] {
             ASSERT_EQ(DRAVRETENTIONJsonSetPolicyTimezone(
                           R"({"prefix": "p", "name": "n", "posixTz": "UTC0"})"),
                       0);
         },
         "timezone"},
    };
    ASSERT_EQ(DRAVRETENTIONSetPolicyInfo("p", "n", &kPolicy), 0);
    ASSERT_EQ(DRAVRETENTIONSetPolicyTimezone("p", "n", "UTC0"), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expect_durable_replacements(store_calls(c.write), store_file("p", "n", c.file));
    }
}

TEST(Durability, AFirstWriteSyncsEveryDirectoryItMakes) {
    const auto calls =
        store_calls([] { ASSERT_EQ(DRAVRETENTIONSetPolicyInfo("p", "n", &kPolicy), 0); });
    expect_in_order(calls, {"mkdir " + kRoot, "sync /usr/drav/etc"});
    expect_in_order(calls, {"mkdir " + kRoot + "/p", "sync " + kRoot});
    expect_in_order(calls, {"mkdir " + store_dir("p", "n"), "sync " + kRoot + "/p"});
    expect_durable_replacements(calls, store_file("p", "n", "policy"));

    // Beside a pair that is there, only the new pair's directory is made and synced in.
    const auto second =
        store_calls([] { ASSERT_EQ(DRAVRETENTIONSetPolicyTimezone("p", "m", "UTC0"), 0); });
    expect_in_order(second, {"mkdir " + store_dir("p", "m"), "sync " + kRoot + "/p"});
    EXPECT_EQ(find(second, "mkdir", kRoot + "/p"), -1);
    expect_durable_replacements(second, store_file("p", "m", "timezone"));
}

TEST(Durability, RenameSyncsThePrefixDirectoryAfterIt) {
    ASSERT_EQ(DRAVRETENTIONSetPolicyInfo("p", "a", &kPolicy), 0);
    const auto calls = store_calls([] { ASSERT_EQ(DRAVRETENTIONRenamePolicy("p", "a", "b"), 0); });
    expect_in_order(calls, {"rename " + store_dir("p", "a") + " -> " + store_dir("p", "b"),
                            "sync " + kRoot + "/p"});
}

// The name that a remove moved the pair's directory to (its first call), or "".
std::string removal_dir(const std::vector<SysCall> &calls, const std::string &dir) {
    if (calls.empty() || calls[0].op != "rename" || calls[0].path != dir) return "";
    return calls[0].to;
}

TEST(Durability, RemoveSyncsEachDirectoryAfterItsEntriesWent) {
    // The pair leaves its name first, durably; then its records and directory go, and the
    // prefix directory is synced again after that.
    ASSERT_EQ(DRAVRETENTIONSetPolicyInfo("p", "a", &kPolicy), 0);
    ASSERT_EQ(DRAVRETENTIONSetPolicyTimezone("p", "a", "UTC0"), 0);
    const auto calls = store_calls([] { ASSERT_EQ(DRAVRETENTIONRemovePolicy("p", "a"), 0); });
    const std::string hidden = removal_dir(calls, store_dir("p", "a"));
    ASSERT_TRUE(hidden.starts_with(kRoot + "/p/.removed-")) << listing(calls);
    expect_in_order(
        calls, {"rename " + store_dir("p", "a") + " -> " + hidden, "sync " + kRoot + "/p",
                "unlink " + hidden + "/policy", "unlink " + hidden + "/timezone", "rmdir " + hidden,
                "sync " + kRoot + "/p"});

    // A directory that stays (it holds another file) is back under its name, synced, and has
    // its unlinks synced.
    ASSERT_EQ(DRAVRETENTIONSetPolicyInfo("p", "c", &kPolicy), 0);
    write_file(store_file("p", "c", "notes"), "keep");
    const auto kept = store_calls([] { EXPECT_EQ(DRAVRETENTIONRemovePolicy("p", "c"), -1); });
    const std::string kept_hidden = removal_dir(kept, store_dir("p", "c"));
    ASSERT_TRUE(kept_hidden.starts_with(kRoot + "/p/.removed-")) << listing(kept);
    expect_in_order(
        kept, {"unlink " + kept_hidden + "/policy", "sync " + kept_hidden,
               "rename " + kept_hidden + " -> " + store_dir("p", "c"), "sync " + kRoot + "/p"});
}

}  // namespace
