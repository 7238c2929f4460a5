// plan --compare end to end, and the one JSON style of the tool's output.
#include <json-c/json.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "dravretention.h"
#include "json_owner.h"
#include "support.h"
#include "tool_json.h"

namespace {

using drav::test::member;
using drav::test::run_tool;
using drav::test::ToolResult;
using drav::test::write_file;

using Json = drav::JsonOwner;

// Type 4 is the recent rule (RETENTION_TYPE_RECENT), and the period counts are zero, so recently
// alone decides what is kept beside locked targets. It stands last, so the document ends in ":2}"
// for a count of 2, which the UsageErrors test relies on to spoil it.
std::string recent_doc(int recently) {
    return R"({"prefix":"tank","name":"home","policyType":4,"hourly":0,"daily":0,"weekly":0,)"
           R"("monthly":0,"yearly":0,"recently":)" +
           std::to_string(recently) + "}";
}

// a is locked; the recent rule keeps the newest ones.
constexpr const char *kTargets = "a 100 1\nb 200\nc 300\nd 400\ne 500\n";

TEST(CliCompare, ListsOnlyTheTargetsWhoseFateDiffers) {
    write_file("/tmp/two.json", recent_doc(2));
    write_file("/tmp/four.json", recent_doc(4));
    write_file("/tmp/t.txt", kTargets);
    // The first document is the "before" side and the --compare one the "after" side. With 2, d
    // and e stay beside the locked a: 3 kept. With 4, b and c join them: 5 kept. So b and c are
    // the two lines, and a, d and e, kept on both sides, go unlisted.
    ToolResult r = run_tool({"plan", "/tmp/two.json", "/tmp/t.txt", "--compare", "/tmp/four.json",
                             "--timezone", "UTC0"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "now kept    1970-01-01T00:03:20+00:00  b  prune -> keep (recent)\n"
              "now kept    1970-01-01T00:05:00+00:00  c  prune -> keep (recent)\n"
              "before (/tmp/two.json): 5 targets: 3 kept, 2 pruned (policy type 4, hourly 0, "
              "daily 0, weekly 0, monthly 0, yearly 0, recently 2)\n"
              "after (/tmp/four.json): 5 targets: 5 kept, 0 pruned (policy type 4, hourly 0, "
              "daily 0, weekly 0, monthly 0, yearly 0, recently 4)\n"
              "2 of 5 targets change: 2 now kept, 0 now pruned (zone UTC0 (--timezone); extra "
              "drop 0)\n");

    // The other way round, with an extra drop that both plans make.
    ToolResult back = run_tool({"plan", "--recent", "--recently", "4", "--compare", "/tmp/two.json",
                                "--extra-drop", "1", "--timezone", "UTC0"},
                               kTargets);
    ASSERT_EQ(back.status, 0) << back.err;
    // The extra drop of 1 gives up the oldest target that the rule picks on either side. With 4
    // the rule picks b to e and gives up b, so a, c, d and e stay; with 2 it picks d and e and
    // gives up d, so a and e stay. b is pruned on both sides and therefore missing from the list,
    // while d is lost to the drop and not to the smaller count.
    EXPECT_EQ(back.out,
              "now pruned  1970-01-01T00:05:00+00:00  c  keep (recent) -> prune\n"
              "now pruned  1970-01-01T00:06:40+00:00  d  keep (recent) -> prune (given up by "
              "the extra drop: recent)\n"
              "before (the rule options): 5 targets: 4 kept, 1 pruned (policy type 4, hourly 0, "
              "daily 0, weekly 0, monthly 0, yearly 0, recently 4)\n"
              "after (/tmp/two.json): 5 targets: 2 kept, 3 pruned (policy type 4, hourly 0, "
              "daily 0, weekly 0, monthly 0, yearly 0, recently 2)\n"
              "2 of 5 targets change: 0 now kept, 2 now pruned (zone UTC0 (--timezone); extra "
              "drop 1)\n");

    ToolResult json = run_tool({"plan", "--recent", "--recently", "4", "--compare", "/tmp/two.json",
                                "--format", "json", "--timezone", "UTC0"},
                               kTargets);
    ASSERT_EQ(json.status, 0) << json.err;
    Json doc(json_tokener_parse(json.out.c_str()));
    ASSERT_TRUE(doc) << json.out;
    EXPECT_EQ(json_object_get_int(member(doc.get(), "format")), 1);
    json_object *changed = member(doc.get(), "changed");
    ASSERT_EQ(json_object_array_length(changed), 2u);
    json_object *b = json_object_array_get_idx(changed, 0);
    EXPECT_STREQ(json_object_get_string(member(b, "id")), "b");
    EXPECT_TRUE(json_object_get_boolean(member(member(b, "before"), "keep")));
    EXPECT_FALSE(json_object_get_boolean(member(member(b, "after"), "keep")));
    EXPECT_STREQ(json_object_get_string(
                     json_object_array_get_idx(member(member(b, "before"), "reasons"), 0)),
                 "recent");
    EXPECT_EQ(json_object_get_int(member(member(doc.get(), "before"), "pruned")), 0);
    EXPECT_EQ(json_object_get_int(member(member(doc.get(), "after"), "pruned")), 2);
    json_object *summary = member(doc.get(), "summary");
    EXPECT_EQ(json_object_get_int(member(summary, "changed")), 2);
    EXPECT_EQ(json_object_get_int(member(summary, "now_pruned")), 2);
}

// Against the stored pair, in its stored zone: only asked for, the store is read.
TEST(CliCompare, StoredPolicyAndZone) {
    RETENTION_POLICY stored{};
    stored.policyType = RETENTION_TYPE_RECENT;
    stored.recentlyRetainNum = 2;
    ASSERT_EQ(DRAVRETENTIONSetPolicyInfo("tank", "home", &stored), 0);
    ASSERT_EQ(DRAVRETENTIONSetPolicyTimezone("tank", "home", "EST5EDT"), 0);
    write_file("/tmp/four.json", recent_doc(4));
    ToolResult r =
        run_tool({"plan", "--stored", "tank/home", "--compare", "/tmp/four.json"}, kTargets);
    ASSERT_EQ(r.status, 0) << r.err;
    // 200 seconds after the epoch is 00:03:20 UTC, which is 19:03:20 of the day before at five
    // hours behind. The date in the line thus shows that the stored zone was used.
    EXPECT_NE(r.out.find("now kept    1969-12-31T19:03:20-05:00  b  prune -> keep (recent)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("before (stored for \"tank\"/\"home\"): 5 targets: 3 kept"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("(zone EST5EDT (stored for \"tank\"/\"home\"); extra drop 0)"),
              std::string::npos)
        << r.out;
    // What plan --stored prunes is what run reports.
    ToolResult planned = run_tool({"plan", "--stored", "tank/home", "--only", "prune"}, kTargets);
    ToolResult ran = run_tool({"run", "tank", "home"}, kTargets);
    ASSERT_EQ(ran.status, 0) << ran.err;
    // run prints bare ids: b and c, since a count of 2 keeps d and e and the lock keeps a.
    EXPECT_EQ(ran.out, "b\nc\n");
    EXPECT_NE(planned.out.find("  b\n"), std::string::npos) << planned.out;
    EXPECT_NE(planned.out.find("  c\n"), std::string::npos) << planned.out;

    // A stored zone that a run refuses fails the plan as it fails the run.
    ASSERT_EQ(DRAVRETENTIONSetPolicyTimezone("tank", "home", "Mars/Olympus"), 0);
    EXPECT_EQ(run_tool({"run", "tank", "home"}, kTargets).status, 1);
    ToolResult refused = run_tool({"plan", "--stored", "tank/home"}, kTargets);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "dravretention: the timezone stored for \"tank\"/\"home\", \"Mars/Olympus\", is "
              "no zone a run can use, so its runs fail; store another with: dravretention "
              "timezone set tank home ZONE\n");
    // --timezone stands in for the stored zone.
    EXPECT_EQ(run_tool({"plan", "--stored", "tank/home", "--timezone", "UTC0"}, kTargets).status,
              0);
}

// What keeps plan --stored from reading a pair is said as the store's commands say it, with
// the same advice: a stored zone too long to read back, a prefix directory that others may
// write, a record that is a FIFO, a caller that is not root.
TEST(CliCompare, StoredPairFailuresSaidAsTheStoreSaysThem) {
    // The mount and the change of user cannot be undone in the test's own process, so they happen
    // in a child. Its result tells which step failed: 100 to 105 for a setup step, 106 for an
    // expectation, 0 when all held.
    const int status = drav::test::run_in_child([] {
        // A new mount namespace with an empty tmpfs over the store's parent hides the records that
        // other tests left. Mode 0755 leaves it writable by root alone, which the store demands of
        // its directories.
        if (unshare(CLONE_NEWNS) != 0 || mount("t", "/usr/drav/etc", "tmpfs", 0, "mode=0755"))
            return 100;
        write_file("/tmp/t.txt", kTargets);
        for (const char *prefix : {"long", "open", "fifo"})
            if (run_tool({"policy", "set", prefix, "p", "--keep-daily", "7"}).status != 0)
                return 101;
        // 85 characters pass the setter but exceed what can be read back, less than 80 bytes, so
        // the failure shows on reading.
        if (DRAVRETENTIONSetPolicyTimezone("long", "p", std::string(85, 'x').c_str()) != 0)
            return 102;
        const std::string store = "/usr/drav/etc/dravretention/";
        // Group and others get write permission, the condition that the message below names. The
        // policy was stored before this, while the directory was still acceptable.
        if (chmod((store + "open").c_str(), 0777) != 0) return 103;
        if (mkfifo((store + "fifo/p/timezone").c_str(), 0644) != 0) return 104;
        struct Case {
            const char *prefix;
            std::vector<std::string> store_command;
            std::string says;  // what both say, after "dravretention: cannot read the "
        };
        const Case cases[] = {
            {"long",
             {"timezone", "get", "long", "p"},
             "timezone of \"long\"/\"p\": the stored zone is too long to read back (80 bytes "
             "or more): store a shorter one with \"dravretention timezone set long p TZ\""},
            {"open",
             {"policy", "get", "open", "p"},
             "policy of \"open\"/\"p\": Operation not permitted; the store directory " + store +
                 "open is refused: it must be owned by root and writable by root alone; run "
                 "\"chown root:root " +
                 store + "open && chmod go-w " + store + "open\""},
            {"fifo",
             {"timezone", "get", "fifo", "p"},
             "timezone of \"fifo\"/\"p\": CORE_ERR_IO: a system call failed: Invalid argument; "
             "the stored file " +
                 store +
                 "fifo/p/timezone is a FIFO, not a regular file, which the library neither reads "
                 "nor replaces: remove it by hand (\"rm " +
                 store +
                 "fifo/p/timezone\"), and \"dravretention timezone set fifo p TZ\" "
                 "stores the record afresh"},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.prefix);
            const std::string says = "dravretention: cannot read the " + c.says + "\n";
            EXPECT_EQ(run_tool(c.store_command).err, says);
            const ToolResult plan =
                run_tool({"plan", "--stored", std::string(c.prefix) + "/p", "/tmp/t.txt"});
            EXPECT_EQ(plan.status, 1);
            EXPECT_EQ(plan.err, says);
        }
        // The order matters. The directory goes back to 0755 while the process is still root, or
        // the refusal of the earlier case would hide the plain denial; the group is changed before
        // the user, because after setuid() the right to change it is gone.
        if (chmod((store + "open").c_str(), 0755) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            return 105;
        const std::string user =
            "dravretention: cannot read the policy of \"open\"/\"p\": "
            "CORE_ERR_IO: a system call failed: Permission denied; the store "
            "and its locks need root: run the tool as root\n";
        EXPECT_EQ(run_tool({"policy", "get", "open", "p"}).err, user);
        EXPECT_EQ(run_tool({"plan", "--stored", "open/p", "/tmp/t.txt"}).err, user);
        // Expectations that fail in the child are recorded in the child's memory alone, so they
        // are turned into a status for the parent to see.
        return testing::Test::HasFailure() ? 106 : 0;
    });
    EXPECT_EQ(status, 0);
}

// On the shipped year of snapshots: the changed targets are exactly those that one plan
// prunes and the other keeps.
TEST(CliCompare, AgreesWithTwoPlans) {
    const std::string one = DRAV_EXAMPLES_DIR "/plan-policy.json";
    const std::string targets = DRAV_EXAMPLES_DIR "/plan-targets.txt";
    write_file("/tmp/other.json",
               R"({"policyType":1,"hourly":12,"daily":14,"weekly":2,"monthly":6,"yearly":1,)"
               R"("recently":0})");
    // Returns the ids that one policy prunes. EXPECT_ is used inside because a fatal ASSERT_ needs
    // a function returning void. The ids go into a set, so they must be unique in the listing for
    // the size comparison at the end to hold.
    auto pruned_ids = [&](const std::string &policy) {
        ToolResult r = run_tool({"plan", policy, targets, "--only", "prune", "--format", "json",
                                 "--timezone", "CET-1CEST,M3.5.0,M10.5.0/3"});
        EXPECT_EQ(r.status, 0) << r.err;
        Json doc(json_tokener_parse(r.out.c_str()));
        std::set<std::string> ids;
        json_object *list = member(doc.get(), "targets");
        for (size_t i = 0; i < json_object_array_length(list); ++i)
            ids.insert(json_object_get_string(member(json_object_array_get_idx(list, i), "id")));
        return ids;
    };
    const std::set<std::string> a = pruned_ids(one), b = pruned_ids("/tmp/other.json");
    std::set<std::string> expected;
    // Needs both ranges sorted, which std::set provides. The result holds the ids in exactly one
    // of the sets; an id pruned by both or by neither has the same fate twice and drops out.
    std::set_symmetric_difference(a.begin(), a.end(), b.begin(), b.end(),
                                  std::inserter(expected, expected.end()));
    // Two policies that agreed would let the comparison below pass with two empty sets and prove
    // nothing.
    ASSERT_FALSE(expected.empty());

    // The zone is the one pruned_ids() uses: period boundaries are local, and another zone could
    // shift a snapshot into a different day.
    ToolResult r = run_tool({"plan", one, targets, "--compare", "/tmp/other.json", "--format",
                             "json", "--timezone", "CET-1CEST,M3.5.0,M10.5.0/3"});
    ASSERT_EQ(r.status, 0) << r.err;
    Json doc(json_tokener_parse(r.out.c_str()));
    ASSERT_TRUE(doc);
    std::set<std::string> changed;
    json_object *list = member(doc.get(), "changed");
    for (size_t i = 0; i < json_object_array_length(list); ++i)
        changed.insert(json_object_get_string(member(json_object_array_get_idx(list, i), "id")));
    EXPECT_EQ(changed, expected);
    EXPECT_EQ(json_object_get_int(member(member(doc.get(), "before"), "pruned")),
              static_cast<int>(a.size()));
    EXPECT_EQ(json_object_get_int(member(member(doc.get(), "after"), "pruned")),
              static_cast<int>(b.size()));
}

TEST(CliCompare, UsageErrors) {
    write_file("/tmp/two.json", recent_doc(2));
    // Standard input can serve the targets or the compared policy, not both. --only and --svg are
    // refused together with --compare. --recent and --stored name two sources for the first
    // policy.
    const std::vector<std::vector<std::string>> cases = {
        {"plan", "--recent", "--compare", "-"},  // targets and compared policy on stdin
        {"plan", "--recent", "--compare", "/tmp/two.json", "--only", "keep"},
        {"plan", "--recent", "--compare", "/tmp/two.json", "--svg", "/tmp/x.svg"},
        {"plan", "--recent", "--stored", "tank/home"},
    };
    for (const auto &args : cases) {
        ToolResult r = run_tool(args, kTargets);
        EXPECT_EQ(r.status, 2) << args.back() << "\n" << r.err;
        EXPECT_EQ(r.out, "");
    }
    // The compared document is read as strictly as the first.
    std::string bad_doc = recent_doc(2);
    // Turns the number 2 into the string "2". This works because recently is the last key: ":2}"
    // occurs once, at the end. Were it not found, replace() would throw std::out_of_range.
    bad_doc.replace(bad_doc.find(":2}"), 3, ":\"2\"}");
    write_file("/tmp/bad.json", bad_doc);
    ToolResult bad = run_tool({"plan", "--recent", "--compare", "/tmp/bad.json"}, kTargets);
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err,
              "dravretention: /tmp/bad.json: \"recently\": expected a whole number from 0 to "
              "4294967295, got \"2\"\n");
}

// Every key of the tool's own output in one style, "format" first, slashes as they are.
void expect_tool_style(json_object *value, const std::string &path) {
    // Arrays and objects are walked recursively; path grows by "[]" or ".key" and serves just the
    // failure message, for example ".targets[].id".
    if (json_object_get_type(value) == json_type_array) {
        for (size_t i = 0; i < json_object_array_length(value); ++i)
            expect_tool_style(json_object_array_get_idx(value, i), path + "[]");
        return;
    }
    // Scalars end the walk, and so does a JSON null, which json-c represents as a null pointer and
    // gives a type of its own.
    if (json_object_get_type(value) != json_type_object) return;
    json_object_object_foreach(value, key, inner) {
        const std::string k = key;
        EXPECT_TRUE(std::all_of(k.begin(), k.end(),
                                [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; }))
            << path << "." << k;
        expect_tool_style(inner, path + "." + k);
    }
}

TEST(CliJsonStyle, OneStyleWithFormatAndPlainSlashes) {
    // The slash in the zone is what the test turns on: json-c writes it as "\/" unless told
    // otherwise.
    const std::string zone = "CET-1CEST,M3.5.0,M10.5.0/3";
    write_file("/tmp/two.json", recent_doc(2));
    RETENTION_POLICY stored{};
    stored.policyType = RETENTION_TYPE_RECENT;
    stored.recentlyRetainNum = 2;
    ASSERT_EQ(DRAVRETENTIONSetPolicyInfo("tank", "home", &stored), 0);
    const std::vector<std::vector<std::string>> outputs = {
        {"plan", "--periodic", "--timezone", zone, "--format", "json"},
        {"plan", "--periodic", "--timezone", zone, "--compare", "/tmp/two.json", "--format",
         "json"},
        {"run", "tank", "home", "--format", "json"},
    };
    for (const auto &args : outputs) {
        // The third argument from the end is the zone for the first plan and /tmp/two.json for the
        // second, so their traces differ.
        SCOPED_TRACE(args[0] + " " + args[1] + " " + args[args.size() - 3]);
        ToolResult r = run_tool(args, kTargets);
        ASSERT_EQ(r.status, 0) << r.err;
        // Read from the raw text, since parsing would undo the escapes checked next. rfind() from
        // position 0 can match at the start alone.
        EXPECT_EQ(r.out.rfind("{\"format\":1,", 0), 0u) << r.out;
        EXPECT_EQ(r.out.find("\\/"), std::string::npos) << r.out;
        Json doc(json_tokener_parse(r.out.c_str()));
        ASSERT_TRUE(doc) << r.out;
        expect_tool_style(doc.get(), "");
        // Shows that the output really carries a slash, without which the check above would prove
        // nothing for it. The run is left out, as it was given no zone.
        if (args[0] == "plan") {
            EXPECT_NE(r.out.find("M10.5.0/3"), std::string::npos);
        }
    }
    // The library's documents keep the library's form.
    ToolResult get = run_tool({"policy", "get", "tank", "home"});
    // Printed in mixed case and with a space after the colon, unlike the documents checked above.
    EXPECT_NE(get.out.find("\"policyType\": 4"), std::string::npos) << get.out;
}

}  // namespace
