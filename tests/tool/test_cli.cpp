// The command-line tool end to end: the built binary run as a child process, which inherits
// this test's sandbox, with its output, its exit status and the store it leaves behind.
#include <fcntl.h>
#include <json-c/json.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "dravretention.h"
#include "json_owner.h"
#include "retention_helpers.h"
#include "sandbox.h"
#include "support.h"
#include "tool_json.h"

namespace {

using drav::test::exists;
using drav::test::kFullPolicy;
using drav::test::member;
using drav::test::read_file;
using drav::test::write_file;

using Result = drav::test::ToolResult;

// Standard input is a regular file here, empty unless the caller passes text, so a command that
// reads it meets end of file at once and does not wait on a terminal. Commands that do not read it
// can be given input all the same, which lets a loop hand the same text to each call.
Result run(const std::vector<std::string> &args, const std::string &input = "") {
    return drav::test::run_tool(args, input);
}

// The name is fixed, not made unique: a second call with the same name replaces the contents for
// whoever still holds the path. Returning the path lets a call stand inside an argument list,
// because the file is written before run starts the tool.
std::string scratch_file(const std::string &name, const std::string &contents) {
    const std::string path = "/tmp/" + name;
    write_file(path, contents);
    return path;
}

using Json = drav::JsonOwner;

// json_tokener_parse gives null for text it cannot parse, so callers assert on the result before
// they look inside. What json_object_array_get_idx returns is borrowed from the document, so the
// Json must outlive the pointers taken from it.
Json parse(const std::string &text) {
    return Json(json_tokener_parse(text.c_str()));
}

// A newline ends a line and does not separate two: "a\nb\n" gives {"a", "b"} with no empty last
// entry, while a blank line in the middle stays as an empty string. Tests rely on this when they
// compare line counts and take lines.back() as the summary.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // Text whose last line lacks a newline: for "ab" the end becomes 2, "ab" is pushed, and
        // start becomes 3, past the size, which stops the loop.
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// compare clamps the length to what s holds, so a string shorter than the prefix compares unequal
// and does not throw; position 0 is valid even in an empty string.
bool starts_with(const std::string &s, const std::string &prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// US Eastern time: the zone of the hourly case below.
using drav::test::kEastern;

// Hourly retain 2 on 10:05, 10:20, 10:40, 11:10 and 13:30 local time: 13:30 is the newest hour,
// the hourly rule keeps the first target of each of the two hours before it. Given out of order,
// with the times in three notations.
constexpr const char *kHourlyTargets =
    "# id time\n"
    "t1330 2021-06-01T13:30:00-04:00\n"
    "t1005 2021-06-01T14:05:00Z\n"
    "\n"
    "t1020 1622557200\n"
    "t1040 2021-06-01T16:40:00+02:00\n"
    "t1110 2021-06-01T15:10:00Z 0 0\n";

// ---- Unix behaviour ----

TEST(CliBasics, VersionHelpAndUsageErrors) {
    Result version = run({"--version"});
    // Compared whole, so an extra line or a missing newline fails.
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("dravretention ") + DRAV_VERSION + "\n");

    Result help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char *command : {"plan", "policy", "timezone", "rename", "remove", "run"})
        EXPECT_NE(help.out.find(command), std::string::npos) << command;

    // Help is asked at both levels, for a group such as policy and for the commands within it, and
    // must go to standard output with status 0, where usage errors go to standard error with
    // status 2.
    const std::vector<std::vector<std::string>> helps = {{"plan", "--help"},
                                                         {"policy", "--help"},
                                                         {"policy", "get", "--help"},
                                                         {"policy", "set", "--help"},
                                                         {"timezone", "--help"},
                                                         {"timezone", "get", "--help"},
                                                         {"timezone", "set", "--help"},
                                                         {"rename", "--help"},
                                                         {"remove", "--help"},
                                                         {"run", "--help"}};
    for (const auto &args : helps) {
        Result r = run(args);
        EXPECT_EQ(r.status, 0) << args[0];
        EXPECT_NE(r.out.find("Usage:"), std::string::npos) << args[0];
    }

    // Each entry breaks one rule of the command line: a missing or unknown command, too few names,
    // a policy given twice over, standard input claimed by both policy and targets, or a value out
    // of range. 4294967296 is 2^32, one more than 32 unsigned bits hold, and 80 characters is one
    // more than the longest zone that can be stored.
    const std::vector<std::vector<std::string>> usage_errors = {
        {},
        {"frobnicate"},
        {"--no-such-option"},
        {"policy"},
        {"policy", "get", "only-prefix"},
        {"rename", "p", "old"},
        {"plan"},  // no policy at all
        {"plan", "--policy", "x.json", "--periodic"},
        {"plan", "--policy", "-", "--targets", "-"},
        {"plan", "--periodic", "--hourly", "-1"},
        {"plan", "--periodic", "--hourly", "4294967296"},
        {"plan", "--periodic", "--format", "xml"},
        {"plan", "--periodic", "--timezone", std::string(80, 'x')},
        {"timezone", "set", "p", "n", std::string(80, 'x')},
        // Zones that a run could not use, refused before anything is read or stored.
        {"plan", "--periodic", "--timezone", "Mars/Olympus"},
        {"timezone", "set", "p", "n", "../../../../tmp/tzfifo"},
        {"run", "p", "n", "--format", "yaml"},
    };
    for (const auto &args : usage_errors) {
        Result r = run(args);
        // The first entry is an empty vector, for which args[0] would be undefined.
        std::string shown = args.empty() ? "(none)" : args[0] + " ...";
        // Status 2 is kept for usage errors. Elsewhere in these tests 1 means that the input or
        // the store failed and 3 that the pair is not configured, so scripts can tell them apart.
        EXPECT_EQ(r.status, 2) << shown << "\n" << r.err;
        EXPECT_TRUE(starts_with(r.err, "dravretention: ")) << r.err;
        EXPECT_EQ(r.out, "") << shown;
    }
}

// ---- plan ----

TEST(CliPlan, TextListsOldestFirstWithReasonsAndSummary) {
    // In Eastern daylight time the targets stand at 10:05, 10:20, 10:40, 11:10 and 13:30;
    // 1622557200, for one, is 14:20 UTC and so 10:20. The hour of 12 holds no target and uses up
    // none of the two hourly places, so they go to 11:10 and 10:05. If empty hours counted, 10:05
    // would be pruned.
    Result r = run({"plan", "--periodic", "--hourly", "2", "--timezone", kEastern}, kHourlyTargets);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> expected = {
        "keep   2021-06-01T10:05:00-04:00  t1005  hourly",
        "prune  2021-06-01T10:20:00-04:00  t1020",
        "prune  2021-06-01T10:40:00-04:00  t1040",
        "keep   2021-06-01T11:10:00-04:00  t1110  hourly",
        "keep   2021-06-01T13:30:00-04:00  t1330  newest hour",
    };
    auto lines = lines_of(r.out);
    // Five verdict lines and the summary make six. The size is asserted first because the loop
    // below indexes lines by the expected list.
    ASSERT_EQ(lines.size(), expected.size() + 1) << r.out;
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]);
    // Only the start of the summary is pinned, up to the hourly count; the zone is searched for
    // separately, so what stands between them may change without breaking the test. The type of 1
    // shows what --periodic alone selects.
    EXPECT_TRUE(starts_with(lines.back(), "5 targets: 3 kept, 2 pruned (policy type 1, hourly 2"))
        << lines.back();
    EXPECT_NE(lines.back().find(kEastern), std::string::npos);

    // --only keeps the summary of all targets.
    Result pruned =
        run({"plan", "--periodic", "--hourly", "2", "--timezone", kEastern, "--only", "prune"},
            kHourlyTargets);
    ASSERT_EQ(pruned.status, 0) << pruned.err;
    lines = lines_of(pruned.out);
    // Two pruned lines and the summary, whose counts still cover the five targets and not just
    // those listed.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], expected[1]);
    EXPECT_EQ(lines[1], expected[2]);
    EXPECT_TRUE(starts_with(lines[2], "5 targets: 3 kept, 2 pruned"));
}

TEST(CliPlan, PolicyDocumentLocksRecentAndExtraDrop) {
    // Recent 2 with one locked target and one extra drop: the drop gives up the oldest
    // retained target that is not locked.
    const std::string policy = scratch_file(
        "policy.json", R"({"prefix":"p","name":"n","policyType":4,"hourly":0,"daily":0,)"
                       R"("weekly":0,"monthly":0,"yearly":0,"recently":2})");
    // The third and fourth columns are both locks: a is locked by the first, c by the second, and
    // e spells out two zeros, which lock nothing. The recent rule takes d and e, the locks keep a
    // and c, and only b is left to prune: 4 kept, 1 pruned.
    const std::string targets = "a 100 1\nb 200\nc 300 0 1\nd 400\ne 500 0 0\n";
    Result r = run({"plan", "--policy", policy, "--timezone", "UTC0"}, targets);
    ASSERT_EQ(r.status, 0) << r.err;
    auto lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 6u) << r.out;
    const std::vector<std::pair<std::string, std::string>> verdicts = {
        {"keep", "locked"},
        {"prune", ""},
        {"keep", "locked"},
        {"keep", "recent"},
        {"keep", "recent"}};  // a lock of 0 is no lock
    for (size_t i = 0; i < verdicts.size(); ++i) {
        // The space after the verdict is part of the prefix, so a longer word that begins with
        // "keep" would not match.
        EXPECT_TRUE(starts_with(lines[i], verdicts[i].first + " ")) << lines[i];
        // A pruned target has no reason to look for, so its empty entry is skipped.
        if (!verdicts[i].second.empty()) {
            EXPECT_NE(lines[i].find(verdicts[i].second), std::string::npos) << lines[i];
        }
    }
    EXPECT_TRUE(starts_with(lines[5], "5 targets: 4 kept, 1 pruned (policy type 4")) << lines[5];

    // The sources are the reverse of the run above: the policy now comes through standard input,
    // and the targets come from a file. The two cannot share standard input, which is a usage
    // error.
    Result dropped = run({"plan", "--policy", "-", "--targets", scratch_file("t", targets),
                          "--extra-drop", "1", "--format", "json"},
                         read_file(policy));
    ASSERT_EQ(dropped.status, 0) << dropped.err;
    Json doc = parse(dropped.out);
    ASSERT_TRUE(doc) << dropped.out;
    json_object *list = member(doc.get(), "targets");
    ASSERT_EQ(json_object_array_length(list), 5u);
    // Without the drop a, c, d and e are retained. The oldest of them, a, is locked and so is c,
    // which makes d at index 3 the one given up; a, c and e remain, hence the 3 kept below.
    json_object *d = json_object_array_get_idx(list, 3);
    EXPECT_STREQ(json_object_get_string(member(d, "id")), "d");
    // A target lost to the extra drop is reported as not kept and also marked as dropped, which
    // tells it from one that no rule retained.
    EXPECT_FALSE(json_object_get_boolean(member(d, "keep")));
    EXPECT_TRUE(json_object_get_boolean(member(d, "dropped")));
    EXPECT_EQ(json_object_get_int(member(member(doc.get(), "summary"), "kept")), 3);
}

// File arguments fill in for --policy and --targets, in that order; with the rule options the
// one file argument is the targets.
TEST(CliPlan, FileArgumentsStandForPolicyAndTargets) {
    const std::string policy_doc =
        R"({"prefix":"p","name":"n","policyType":4,"hourly":0,"daily":0,)"
        R"("weekly":0,"monthly":0,"yearly":0,"recently":2})";
    const std::string policy = scratch_file("policy.json", policy_doc);
    const std::string targets_text = "a 100 1\nb 200\nc 300\nd 400\n";
    const std::string targets = scratch_file("targets.txt", targets_text);
    // The long form sets the standard: the later forms must print the same bytes. With a locked, c
    // and d recent and b pruned, the counts are 3 kept and 1 pruned, so a form that mixed up its
    // files or ignored the lock could not match by chance.
    Result expected = run({"plan", "--policy", policy, "--targets", targets, "--timezone", "UTC0"});
    ASSERT_EQ(expected.status, 0) << expected.err;
    ASSERT_NE(expected.out.find("4 targets: 3 kept, 1 pruned"), std::string::npos);

    // The input column holds whatever the arguments leave to standard input: the targets when only
    // a policy file is named, the policy when "-" stands in its place. In the last form --recent
    // with 2 builds the same policy from options, so its one file argument is the targets.
    struct Case {
        std::vector<std::string> args;
        std::string input;
    } same[] = {
        {{"plan", policy, "--targets", targets}, ""},
        {{"plan", policy, targets}, ""},
        {{"plan", policy}, targets_text},
        {{"plan", "-", targets}, policy_doc},
        {{"plan", "--policy", policy, targets}, ""},
        {{"plan", "--recent", "--recently", "2", targets}, ""},
    };
    for (const Case &c : same) {
        std::vector<std::string> args = c.args;
        // The zone is added to each form because the expected output was made with UTC0 and the
        // listing shows local times.
        args.insert(args.end(), {"--timezone", "UTC0"});
        Result r = run(args, c.input);
        EXPECT_EQ(r.status, 0) << args[1] << "\n" << r.err;
        EXPECT_EQ(r.out, expected.out) << args[1];
    }

    // One file too many for the places still open, counted with the policy options in mind, or "-"
    // standing for both inputs. These are refused with status 2 and no output, though the files
    // named exist and are readable.
    const std::vector<std::vector<std::string>> usage_errors = {
        {"plan", "--policy", policy, "--targets", targets, targets},
        {"plan", "--recent", targets, targets},
        {"plan", policy, targets, targets},
        {"plan", "-", "-"},
    };
    for (const auto &args : usage_errors) {
        Result r = run(args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_TRUE(starts_with(r.err, "dravretention: ")) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST(CliPlan, JsonOutputParsesBackAndJsonInputMatchesText) {
    // The same five targets in the same order as kHourlyTargets, with times as strings or plain
    // seconds and locks left out, 0 or false, which must all read as unlocked.
    const std::string json_targets = R"([
        {"id": "t1330", "time": "2021-06-01T13:30:00-04:00"},
        {"id": "t1005", "time": 1622556300, "user_lock": 0},
        {"id": "t1020", "time": 1622557200, "app_lock": false},
        {"id": "t1040", "time": "2021-06-01T14:40:00Z"},
        {"id": "t1110", "time": "2021-06-01T15:10:00Z"}])";
    const std::vector<std::string> args = {"plan",       "--periodic", "--hourly", "2",
                                           "--timezone", kEastern,     "--format", "json"};
    // Both runs take the very same arguments, so nothing on the command line says whether the
    // targets are text or JSON; the tool must tell from the content.
    Result from_text = run(args, kHourlyTargets);
    Result from_json = run(args, json_targets);
    ASSERT_EQ(from_text.status, 0) << from_text.err;
    ASSERT_EQ(from_json.status, 0) << from_json.err;
    EXPECT_EQ(from_text.out, from_json.out);

    Json doc = parse(from_text.out);
    ASSERT_TRUE(doc) << from_text.out;
    EXPECT_EQ(json_object_get_int(member(member(doc.get(), "policy"), "hourly")), 2);
    EXPECT_STREQ(json_object_get_string(member(doc.get(), "timezone")), kEastern);
    json_object *list = member(doc.get(), "targets");
    ASSERT_EQ(json_object_array_length(list), 5u);
    // Output order is by time, not input order: t1330 is given first in both inputs and comes out
    // last.
    const char *ids[] = {"t1005", "t1020", "t1040", "t1110", "t1330"};
    const bool keep[] = {true, false, false, true, true};
    for (size_t i = 0; i < 5; ++i) {
        json_object *t = json_object_array_get_idx(list, i);
        EXPECT_STREQ(json_object_get_string(member(t, "id")), ids[i]);
        EXPECT_EQ(json_object_get_boolean(member(t, "keep")), keep[i]) << ids[i];
    }
    json_object *first = json_object_array_get_idx(list, 0);
    // The time is printed in seconds and as local time with its offset: 1622556300 is 14:05 UTC,
    // shown as 10:05 at -04:00.
    EXPECT_EQ(json_object_get_int64(member(first, "time")), 1622556300);
    EXPECT_STREQ(json_object_get_string(member(first, "local_time")), "2021-06-01T10:05:00-04:00");
    // Index 4 is t1330, the newest target. It is kept by the newest hour alone, so its list has
    // exactly one reason, with the same wording as the text output.
    json_object *reasons = member(json_object_array_get_idx(list, 4), "reasons");
    ASSERT_EQ(json_object_array_length(reasons), 1u);
    EXPECT_STREQ(json_object_get_string(json_object_array_get_idx(reasons, 0)), "newest hour");
    json_object *summary = member(doc.get(), "summary");
    EXPECT_EQ(json_object_get_int(member(summary, "targets")), 5);
    EXPECT_EQ(json_object_get_int(member(summary, "pruned")), 2);
}

TEST(CliPlan, PolicyTypeZeroPrunesNothingAndRetainAllKeepsAll) {
    const std::string targets = "a 100\nb 200\n";
    // With type 0 there is no rule to prune by, and even an extra drop of 1 takes nothing: both
    // targets stay. A drop applied regardless would leave one.
    Result off = run({"plan", "--policy-type", "0", "--extra-drop", "1"}, targets);
    ASSERT_EQ(off.status, 0) << off.err;
    EXPECT_NE(off.out.find("2 targets: 2 kept, 0 pruned"), std::string::npos) << off.out;
    // Read leniently: the strict readings refuse a type without a rule bit.
    drav::test::write_file("/tmp/all.json",
                           R"({"policyType":16,"hourly":0,"daily":0,"weekly":0,"monthly":0,)"
                           R"("yearly":0,"recently":0})");
    Result all = run({"plan", "--lenient", "--policy", "/tmp/all.json"}, targets);
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_NE(all.out.find("keep   "), std::string::npos);
    // The reason stands last on its line, so the pattern takes in the newline; without it, "all"
    // could match in the middle of other text.
    EXPECT_NE(all.out.find("  all\n"), std::string::npos) << all.out;
    EXPECT_NE(all.out.find("2 targets: 2 kept, 0 pruned"), std::string::npos) << all.out;
}

TEST(CliPlan, TimesTheRulesCannotPlaceFail) {
    // 2147483648 is 2^31, one past the largest signed 32-bit value, 2147483647, which the message
    // must name. The line itself is well formed, so this is a limit on the time and not a matter
    // of syntax.
    Result r = run({"plan", "--periodic", "--hourly", "1"}, "a 2147483648\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("2147483647"), std::string::npos) << r.err;
}

TEST(CliPlan, BadInputNamesItsLineAndChangesNothing) {
    const std::string id255(255, 'i');
    const std::string id256(256, 'i');
    struct Case {
        std::string input;
        std::string where;  // what the message must name
    };
    const std::vector<Case> cases = {
        {"a 100\nlonely\n", "line 2"},
        {"a 100\nb 200 0 0 9\n", "line 2"},
        {"a 100\n\n# comment\nb yesterday\n", "line 4"},
        {"a 2021-03-14T01:00:00\n", "line 1"},   // no zone
        {"a 2021-02-29T01:00:00Z\n", "line 1"},  // no such day
        {"a 2021-03-14T24:00:00Z\n", "line 1"},
        {"a 2021-03-14T01:00:00+1\n", "line 1"},
        {"a 1969-12-31T23:59:59Z\n", "line 1"},
        {"a -5\n", "line 1"},
        {"a 99999999999999999999\n", "line 1"},
        {"a 100 locked\n", "line 1"},
        {"a 100 0 x\n", "line 1"},
        {"a 100 4294967296\n", "line 1"},
        {id255 + " 100\n" + id256 + " 200\n", "line 2"},
        {"[{\"id\": \"a\", \"time\": 100},\n {\"id\": \"b\"}]", "element 2"},
        {"[{\"id\": \"a\", \"time\": -1}]", "element 1"},
        {"[{\"id\": 5, \"time\": 1}]", "element 1"},
        {"[{\"id\": \"a\", \"time\": \"soon\"}]", "element 1"},
        {"[{\"id\": \"a\", \"time\": 1, \"user_lock\": \"yes\"}]", "element 1"},
        {"[{\"id\": \"" + id256 + "\", \"time\": 1}]", "element 1"},
        {"[1]", "element 1"},
        {"[\n{\"id\": \"a\",\n \"time\": 1,,}]", "line 3"},
        {"[{\"id\": \"a\", \"time\": 1}] trailing", "line 1"},
        {"[{\"id\": \"a\", \"time\": 1}", "not valid JSON"},
    };
    for (const auto &c : cases) {
        // The picture is asked for in each case so that its absence can be checked: input must be
        // read and accepted in full before an output file is made.
        const std::string svg = "/tmp/never.svg";
        Result r = run({"plan", "--recent", "--recently", "1", "--svg", svg}, c.input);
        EXPECT_EQ(r.status, 1) << c.input;
        // The message names the source first, in words when it is standard input and by path when
        // it is a file, as the missing file below shows.
        EXPECT_TRUE(starts_with(r.err, "dravretention: standard input")) << r.err;
        EXPECT_NE(r.err.find(c.where), std::string::npos) << c.input << "\n" << r.err;
        EXPECT_EQ(r.out, "") << c.input;
        EXPECT_FALSE(exists(svg)) << c.input;
    }
    // 255 bytes is the longest id there is room for.
    EXPECT_EQ(run({"plan", "--recent", "--recently", "1"}, id255 + " 100\n").status, 0);

    // A file that cannot be opened fails with status 1, not 2: the command line is well formed,
    // and the message carries the path and the system's own reason.
    Result missing = run({"plan", "--recent", "--targets", "/tmp/no-such-file"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("/tmp/no-such-file: No such file or directory"), std::string::npos)
        << missing.err;
    Result bad_policy = run({"plan", "--policy",
                             scratch_file("bad.json", R"({"prefix":"p",)"
                                                      R"("name":"n","policyType":1})")},
                            "a 1\n");
    // An incomplete policy document is bad input, not misuse of the command, so it also ends with
    // 1, and the message names the first thing found missing.
    EXPECT_EQ(bad_policy.status, 1);
    EXPECT_NE(bad_policy.err.find("\"hourly\" is missing"), std::string::npos) << bad_policy.err;
}

TEST(CliPlan, SvgTimelineIsWellFormed) {
    // Ids that need escaping, a locked target and a span of days.
    const std::string targets =
        "a<&>\"' 2021-03-01T00:00:00Z\nb 2021-03-05T12:00:00Z 1\nc 2021-03-10T00:00:00Z\n"
        "d 2021-03-14T06:00:00Z\ne 2021-03-14T07:30:00Z\n";
    const std::string svg = "/tmp/plan.svg";
    // With --daily 2 in Eastern time the days are local ones: a, at midnight UTC on 1 March,
    // belongs to 28 February. The US clocks went forward at 07:00 UTC on 14 March 2021, so d at
    // 06:00 and e at 07:30 lie on either side of the change but on the same local day.
    Result r =
        run({"plan", "--periodic", "--daily", "2", "--timezone", kEastern, "--svg", svg}, targets);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(exists(svg));
    const std::string text = read_file(svg);
    EXPECT_NE(text.find("<svg"), std::string::npos);
    // The first id consists of the five characters that XML reserves, after a letter. Each must
    // come out as its entity, or the id would be read as markup and the document would not parse.
    EXPECT_NE(text.find("a&lt;&amp;&gt;&quot;&apos;"), std::string::npos);
    // The angle brackets around each label match it as the whole text of an element, so an id or a
    // title that merely contains the word does not count.
    for (const char *row : {">targets<", ">daily<", ">locked<", ">newest hour<"})
        EXPECT_NE(text.find(row), std::string::npos) << row;
    // system returns 0 only if the shell found xmllint and it accepted the file. Where the program
    // is not installed the status is nonzero too, which is why the failure text says how to get
    // it.
    int status = std::system(("xmllint --noout " + svg + " 2>/tmp/xmllint.err").c_str());
    EXPECT_EQ(status, 0) << "xmllint (./do deps installs libxml2-utils): "
                         << read_file("/tmp/xmllint.err");

    // No targets still draws a document.
    r = run({"plan", "--periodic", "--svg", svg}, "");
    // An empty list has no first or last time to scale the picture by, yet the plan must succeed
    // and its picture must still be well-formed XML.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(std::system(("xmllint --noout " + svg).c_str()), 0);

    // The directory does not exist, so the picture cannot be created. That fails the command with
    // status 1 even though the plan itself is sound.
    Result unwritable = run({"plan", "--periodic", "--svg", "/tmp/no-dir/x.svg"}, "a 1\n");
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_NE(unwritable.err.find("/tmp/no-dir/x.svg"), std::string::npos) << unwritable.err;
}

TEST(CliPlan, ShippedExampleRuns) {
    // DRAV_EXAMPLES_DIR is a string literal joined to the file name at compile time. The listing
    // holds only kept targets, yet the summary counts all 4392. The last check counts lines that
    // contain "locked" anywhere, ids included, so an edit of the example files can change both
    // numbers.
    Result r = run({"plan", "--policy", DRAV_EXAMPLES_DIR "/plan-policy.json", "--timezone",
                    "CET-1CEST,M3.5.0,M10.5.0/3", "--targets",
                    DRAV_EXAMPLES_DIR "/plan-targets.txt", "--only", "keep"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto lines = lines_of(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(starts_with(lines.back(), "4392 targets: ")) << lines.back();
    // Every locked target of the example is kept.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string &l) { return l.find("locked") != l.npos; }),
              5);
}

// ---- stored policies ----

constexpr const char *kPolicyDoc =
    R"({"prefix":"tank","name":"home","policyType":5,"hourly":24,"daily":7,"weekly":4,)"
    R"("monthly":12,"yearly":2,"recently":10})";

TEST(CliStore, PolicySetAndGet) {
    Result missing = run({"policy", "get", "tank", "home"});
    // Status 3 is kept for a pair that is not configured, so a script can tell it from a failure
    // to read, which ends with 1.
    EXPECT_EQ(missing.status, 3);
    EXPECT_NE(missing.err.find("not configured"), std::string::npos) << missing.err;

    Result set = run({"policy", "set"}, kPolicyDoc);
    ASSERT_EQ(set.status, 0) << set.err;
    // The record is read back through the library in this process, which shares the sandbox's
    // store with the tool. What the tool stored is thus checked without trusting the tool's own
    // way of printing it.
    RETENTION_POLICY stored{};
    ASSERT_EQ(DRAVRETENTIONGetPolicyInfo("tank", "home", &stored), 0);
    using drav::test::operator==;
    // EXPECT_EQ would compare inside GoogleTest's templates, where the using-declaration above has
    // no effect; writing == here lets that operator be found.
    EXPECT_TRUE(stored == kFullPolicy);

    Result get = run({"policy", "get", "tank", "home"});
    ASSERT_EQ(get.status, 0) << get.err;
    Json doc = parse(get.out);
    ASSERT_TRUE(doc) << get.out;
    EXPECT_STREQ(json_object_get_string(member(doc.get(), "prefix")), "tank");
    EXPECT_EQ(json_object_get_int(member(doc.get(), "recently")), 10);

    // From a file, replacing the record.
    std::string other = kPolicyDoc;
    // The replaced text, "hourly":24 with its quotes, is 11 characters long. A change to the
    // hourly value in kPolicyDoc must be followed here, since find would otherwise return npos and
    // replace would throw.
    other.replace(other.find("\"hourly\":24"), 11, "\"hourly\":48");
    // No pair is named on the command line: policy set takes the prefix and name from the
    // document, so this replaces the record of tank/home.
    ASSERT_EQ(run({"policy", "set", scratch_file("p.json", other)}).status, 0);
    ASSERT_EQ(DRAVRETENTIONGetPolicyInfo("tank", "home", &stored), 0);
    EXPECT_EQ(stored.hourlyRetainNum, 48u);

    // A document the library cannot use stores nothing.
    Result incomplete = run({"policy", "set"}, R"({"prefix":"tank","name":"x","policyType":1})");
    EXPECT_EQ(incomplete.status, 1);
    EXPECT_NE(incomplete.err.find("\"hourly\" is missing"), std::string::npos) << incomplete.err;
    Result not_json = run({"policy", "set"}, "policy: yes");
    EXPECT_EQ(not_json.status, 1);
    EXPECT_NE(not_json.err.find("not valid JSON"), std::string::npos) << not_json.err;
    // The library returns 1 for a pair without a policy, apart from 0 for success and -1 for
    // failure. It proves that the refused document left no partial record under the name x.
    EXPECT_EQ(DRAVRETENTIONGetPolicyInfo("tank", "x", &stored), 1);

    // A prefix the store refuses is a usage error that states the rule.
    Result refused = run({"policy", "get", "..", "home"});
    // Here the name itself is at fault, so the status is 2, where an acceptable name without
    // records would give 3.
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("hold \"/\" or be \".\" or \"..\""), std::string::npos)
        << refused.err;
}

TEST(CliStore, TimezoneSetAndGet) {
    EXPECT_EQ(run({"timezone", "get", "tank", "home"}).status, 3);
    ASSERT_EQ(run({"timezone", "set", "tank", "home", kEastern}).status, 0);
    char zone[RETENTION_TZ_BUF_SIZE] = {};
    ASSERT_EQ(DRAVRETENTIONGetPolicyTimezone("tank", "home", zone), 0);
    EXPECT_STREQ(zone, kEastern);

    Result get = run({"timezone", "get", "tank", "home"});
    EXPECT_EQ(get.status, 0);
    // Text output is the bare zone and a newline, ready for use in a script.
    EXPECT_EQ(get.out, std::string(kEastern) + "\n");
    Result json = run({"timezone", "get", "tank", "home", "--format", "json"});
    ASSERT_EQ(json.status, 0) << json.err;
    Json doc = parse(json.out);
    ASSERT_TRUE(doc) << json.out;
    EXPECT_STREQ(json_object_get_string(member(doc.get(), "posixTz")), kEastern);

    // 79 bytes is the longest zone that reads back whole.
    const std::string longest = "<" + std::string(75, 'Z') + ">-1";
    // The length is 1 + 75 + 3 = 79 bytes: the opening bracket, the letters, then ">-1". The usage
    // errors above cover the next length, 80, which is refused. Reading it back compares the whole
    // string, so a cut last byte would show.
    ASSERT_EQ(run({"timezone", "set", "tank", "home", longest}).status, 0);
    EXPECT_EQ(run({"timezone", "get", "tank", "home"}).out, longest + "\n");
}

TEST(CliStore, RenameAndRemove) {
    // Before anything is stored, renaming or removing a pair reports it as not configured and does
    // not pass as a success with nothing to do.
    EXPECT_EQ(run({"rename", "tank", "home", "house"}).status, 3);
    EXPECT_EQ(run({"remove", "tank", "home"}).status, 3);

    ASSERT_EQ(run({"policy", "set"}, kPolicyDoc).status, 0);
    ASSERT_EQ(run({"timezone", "set", "tank", "home", kEastern}).status, 0);
    Result renamed = run({"rename", "tank", "home", "house"});
    ASSERT_EQ(renamed.status, 0) << renamed.err;
    EXPECT_EQ(run({"policy", "get", "tank", "home"}).status, 3);
    // Both records move with the pair: the policy is gone from the old name, and the zone is found
    // under the new one.
    EXPECT_EQ(run({"timezone", "get", "tank", "house"}).out, std::string(kEastern) + "\n");

    // Renaming onto a pair that holds records fails, saying that the new name is a pair.
    ASSERT_EQ(run({"policy", "set"}, kPolicyDoc).status, 0);
    // At this point house holds the moved policy and zone, while home has a fresh policy. The
    // message must blame the target name and not the source, and spell out the command that frees
    // it.
    Result onto = run({"rename", "tank", "home", "house"});
    EXPECT_EQ(onto.status, 1);
    EXPECT_EQ(onto.err,
              "dravretention: cannot rename \"tank\"/\"home\" to \"tank\"/\"house\": "
              "\"tank\"/\"house\" is configured already: remove it first (dravretention remove "
              "tank house), or choose another name\n");
    // Onto a directory that holds no records but other files: said so, and it stays as it is.
    const std::string stray = "/usr/drav/etc/dravretention/tank/stray";
    // The directory can be made by hand because tank, its parent, already exists in the store from
    // the records above.
    ASSERT_EQ(mkdir(stray.c_str(), 0755), 0);
    drav::test::write_file(stray + "/notes", "mine\n");
    Result onto_files = run({"rename", "tank", "home", "stray"});
    EXPECT_EQ(onto_files.status, 1);
    EXPECT_EQ(onto_files.err,
              "dravretention: cannot rename \"tank\"/\"home\" to \"tank\"/\"stray\": the "
              "directory " +
                  stray +
                  " holds no records but other files: move them away, or choose another name\n");
    // These two calls are checks as well as clean-up: unlink succeeds only if the file is still
    // there, and rmdir only if nothing else was put beside it, so the refused rename changed
    // nothing in the directory.
    EXPECT_EQ(unlink((stray + "/notes").c_str()), 0);
    EXPECT_EQ(rmdir(stray.c_str()), 0);

    Result removed = run({"remove", "tank", "house"});
    ASSERT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(run({"policy", "get", "tank", "house"}).status, 3);
    EXPECT_EQ(run({"timezone", "get", "tank", "house"}).status, 3);
    // The pair under the old name came through two refused renames and the removal of house with
    // its policy in place.
    EXPECT_EQ(run({"policy", "get", "tank", "home"}).status, 0);
}

// Targets with equal times are taken in listing order, the later one as the newer, by plan as by
// the run it foretells: the same ones pruned, in the same order.
TEST(CliStore, PlanTakesEqualTimesInTheRunsOrder) {
    ASSERT_EQ(run({"policy", "set"},
                  R"({"prefix":"tank","name":"home","policyType":4,"hourly":0,"daily":0,)"
                  R"("weekly":0,"monthly":0,"yearly":0,"recently":2})")
                  .status,
              0);
    ASSERT_EQ(run({"timezone", "set", "tank", "home", "UTC0"}).status, 0);
    struct Case {
        const char *targets;
        const char *pruned;  // oldest first
    };
    // With two recent places, the two newest are kept. In the second case c at 50 is oldest, then
    // b, a and d follow in listing order at 100, so c and b are pruned; sorting equal times by id
    // would prune a in place of b. In the third, w at 9 is newest and x is the last of the three
    // at 7, which leaves z and y.
    for (const Case &c :
         {Case{"a 100\nb 100\nc 100\n", "a\n"}, Case{"b 100\na 100\nc 50\nd 100\n", "c\nb\n"},
          Case{"z 7\ny 7\nw 9\nx 7\n", "z\ny\n"}}) {
        SCOPED_TRACE(c.targets);
        const Result ran = run({"run", "tank", "home"}, c.targets);
        ASSERT_EQ(ran.status, 0) << ran.err;
        EXPECT_EQ(ran.out, c.pruned);
        const Result planned =
            run({"plan", "--stored", "tank/home", "--only", "prune", "-0"}, c.targets);
        ASSERT_EQ(planned.status, 0) << planned.err;
        // With -0 the ids come without a summary, each ended by a null byte. Turning those bytes
        // into newlines makes the text directly comparable with what run printed.
        std::string ids = planned.out;
        std::replace(ids.begin(), ids.end(), '\0', '\n');
        EXPECT_EQ(ids, c.pruned);
    }
}

// A damaged record fails every command that reads it, with a message that names its file and
// the commands that replace or clear it; those commands, rename and remove work on the pair.
TEST(CliStore, DamagedRecordsAreNamedWithTheirRemedy) {
    const std::string dir = "/usr/drav/etc/dravretention/tank/home/";
    const std::string replace_policy =
        "; the stored file " + dir +
        "policy is damaged: \"dravretention policy set\" with the pair's policy document "
        "stores it afresh, or \"dravretention remove tank home\" removes the pair";
    const std::string replace_zone =
        "; the stored file " + dir +
        "timezone is damaged: \"dravretention timezone set tank home TZ\" stores it afresh, "
        "or \"dravretention remove tank home\" removes the pair";
    // The same cause appears in each message; what differs is the opening, which tells what the
    // command was doing, and the remedy, which depends on the record that is damaged.
    const std::string corrupt = ": CORE_ERR_CORRUPT: stored file is not a section file";
    const std::string targets = scratch_file("targets", "a 1622557200\n");
    struct Case {
        const char *record;
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {"policy",
         {"policy", "get", "tank", "home"},
         "cannot read the policy of \"tank\"/\"home\"" + corrupt + replace_policy},
        {"policy",
         {"run", "tank", "home", targets},
         "cannot read the policy of \"tank\"/\"home\"" + corrupt + replace_policy},
        {"policy",
         {"plan", "--stored", "tank/home", targets},
         "cannot read the policy of \"tank\"/\"home\"" + corrupt + replace_policy},
        {"timezone",
         {"timezone", "get", "tank", "home"},
         "cannot read the timezone of \"tank\"/\"home\"" + corrupt + replace_zone},
        {"timezone",
         {"timezone", "get", "tank", "home", "--format", "json"},
         "cannot read the timezone of \"tank\"/\"home\"" + corrupt + replace_zone},
        {"timezone",
         {"run", "tank", "home", targets},
         "the retention run of \"tank\"/\"home\" failed" + corrupt + replace_zone},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        // Both records are stored afresh in each round, so the one damaged by the round before is
        // whole again and only the record named by the case is at fault. This also relies on set
        // replacing a damaged file without needing to read it.
        ASSERT_EQ(run({"policy", "set"}, kPolicyDoc).status, 0);
        ASSERT_EQ(run({"timezone", "set", "tank", "home", kEastern}).status, 0);
        // A file that holds only this one line is refused as damaged, and is not taken for a
        // record with no settings.
        write_file(dir + c.record, "#drav-sections 1\r\n");
        Result failed = run(c.args);
        EXPECT_EQ(failed.status, 1);
        // The whole of standard error is compared, so a second message or a changed word fails.
        EXPECT_EQ(failed.err, "dravretention: " + c.message + "\n");
    }

    // Each entry mends one record. The policy command reads its document from standard input,
    // while the zone is an argument; the loop passes the document to both, and the second has no
    // use for it.
    const std::vector<std::vector<std::string>> mend = {
        {"policy", "set"}, {"timezone", "set", "tank", "home", "UTC0"}};
    for (const std::string record : {"policy", "timezone"}) {
        SCOPED_TRACE(record);
        // An empty file is the other form of damage tried here. Set must store over it, and the
        // get that follows must then succeed.
        write_file(dir + record, "");
        Result set = run(mend[record == "policy" ? 0 : 1], kPolicyDoc);
        EXPECT_EQ(set.status, 0) << set.err;
        EXPECT_EQ(run({record, "get", "tank", "home"}).status, 0);
        // The record is damaged again because the set above mended it: rename and remove have to
        // work on a pair whose record cannot be read.
        write_file(dir + record, "");
        Result renamed = run({"rename", "tank", "home", "house"});
        EXPECT_EQ(renamed.status, 0) << renamed.err;
        Result removed = run({"remove", "tank", "house"});
        EXPECT_EQ(removed.status, 0) << removed.err;
        // Removal takes the directory too, with the damaged file in it, and leaves no empty pair
        // behind.
        EXPECT_FALSE(exists("/usr/drav/etc/dravretention/tank/house"));
        // The pair's directory went away with the removal, and the next round writes its damaged
        // file straight into it, so a policy is stored to make the directory again.
        ASSERT_EQ(run({"policy", "set"}, kPolicyDoc).status, 0);
    }
}

// A record's path that is no regular file, and a lock file that the library refuses, are
// never replaced: the message names the file and says to remove it by hand, after which the
// next write stores the record (a lock file, the next call makes again).
TEST(CliStore, FilesThatAreNeverReplacedAreNamedWithTheirRemedy) {
    const std::string store = "/usr/drav/etc/dravretention/tank/home/";
    const std::string locks = "/tmp/dravretention/tank/home/";
    const std::string set_policy = "\"dravretention policy set\" with the pair's policy document";
    const std::string set_zone = "\"dravretention timezone set tank home TZ\"";
    // Builds the end of the message from the file, what kind of thing stands there, the command to
    // delete it and the command that stores it anew. A directory needs "rm -r ", so the caller
    // gives the command with its trailing space.
    auto record_advice = [&](const std::string &file, const std::string &kind,
                             const std::string &rm, const std::string &mend) {
        return "; the stored file " + store + file + " is " + kind +
               ", not a regular file, which the library neither reads nor replaces: remove it by "
               "hand (\"" +
               rm + store + file + "\"), and " + mend + " stores the record afresh";
    };
    // Lock files need no command that stores them again: they hold no data, and the next call
    // makes them.
    auto lock_advice = [&](const std::string &file) {
        return "; the lock file " + locks + file +
               " is refused: it must be a regular file of root's with one link; remove it (\"rm " +
               locks + file +
               "\": nothing under the lock root is data), and the next call makes "
               "it again";
    };
    // Only the path is fixed here. The file is written inside the loop, after the roots are
    // renewed, because /tmp starts afresh in each round.
    const std::string targets = "/tmp/targets";
    struct Case {
        const char *what;
        std::function<void()> plant;
        std::vector<std::vector<std::string>> calls;
        std::string advice;
    };
    const Case cases[] = {
        {"a FIFO at the policy",
         [&] {
             // The stored file has to go first: mkfifo, like the symlink and mkdir calls in the
             // cases below, fails if the name is taken.
             unlink((store + "policy").c_str());
             // Opening a FIFO to read blocks until a writer comes. A tool that tried would be
             // ended by the alarm in run_tool, with status 128 + 14 = 142 and not the expected 1.
             ASSERT_EQ(mkfifo((store + "policy").c_str(), 0644), 0);
         },
         {{"policy", "get", "tank", "home"}, {"policy", "set"}, {"run", "tank", "home", targets}},
         record_advice("policy", "a FIFO", "rm ", set_policy)},
        {"a symlink at the timezone",
         [&] {
             unlink((store + "timezone").c_str());
             // The link leads to a readable regular file, so a tool that followed it would find
             // something to open and would report other trouble than the link.
             ASSERT_EQ(symlink("/etc/passwd", (store + "timezone").c_str()), 0);
         },
         {{"timezone", "get", "tank", "home"},
          {"timezone", "set", "tank", "home", "UTC0"},
          {"run", "tank", "home", targets},
          {"run", "tank", "other", "home", "--targets-dir", "/tmp/td"}},
         record_advice("timezone", "a symlink", "rm ", set_zone)},
        {"a directory at the policy",
         [&] {
             unlink((store + "policy").c_str());
             // An empty directory is enough to stand in the record's way, and its advice differs
             // in using "rm -r ".
             ASSERT_EQ(mkdir((store + "policy").c_str(), 0755), 0);
         },
         {{"run", "tank", "home", targets}},
         record_advice("policy", "a directory", "rm -r ", set_policy)},
        {"a lock file of another user's",
         [&] { ASSERT_EQ(chown((locks + "timezone").c_str(), 1000, 1000), 0); },
         {{"timezone", "get", "tank", "home"}, {"policy", "set", "--timezone", "UTC0"}},
         lock_advice("timezone")},
        {"a symlink at a lock file",
         [&] {
             unlink((locks + "policy").c_str());
             ASSERT_EQ(symlink("/etc/passwd", (locks + "policy").c_str()), 0);
         },
         {{"policy", "set"}, {"rename", "tank", "home", "house"}},
         lock_advice("policy")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each round starts on renewed roots, since the calls under test must leave the planted
        // file where it is and it would spoil the next case. Everything the case needs is
        // therefore made again below.
        drav::test::renew_roots();
        write_file(targets, "a 1622557200\n");
        ASSERT_EQ(mkdir("/tmp/td", 0755), 0);
        // The run over two pairs takes its targets from a directory with one file per name, so
        // both names need one.
        write_file("/tmp/td/home", "a 1622557200\n");
        write_file("/tmp/td/other", "a 1622557200\n");
        ASSERT_EQ(run({"policy", "set", "tank", "other", "--keep-daily", "3"}).status, 0);
        ASSERT_EQ(run({"policy", "set"}, kPolicyDoc).status, 0);
        ASSERT_EQ(run({"timezone", "set", "tank", "home", kEastern}).status, 0);
        // Planted only now, because the tool refuses to store over such a file, and because the
        // lock files that two of the cases alter come into being with the calls above.
        c.plant();
        for (const std::vector<std::string> &call : c.calls) {
            SCOPED_TRACE(call[0] + " " + call[1]);
            Result failed = run(call, kPolicyDoc);
            EXPECT_EQ(failed.status, 1);
            // Only the end is compared, as the opening differs from command to command. In the run
            // over two pairs the broken one, home, is named last, so its advice must still close
            // the output.
            EXPECT_TRUE(failed.err.ends_with(c.advice + "\n")) << failed.err;
        }
    }
}

TEST(CliStore, RunReportsWhatPlanPrunes) {
    // The policy is read from standard input and the targets from a file, so that the same
    // document given to policy set can be passed to plan unchanged.
    const std::vector<std::string> plan_args = {"plan",
                                                "--policy",
                                                "-",
                                                "--timezone",
                                                kEastern,
                                                "--targets",
                                                scratch_file("t.txt", kHourlyTargets),
                                                "--only",
                                                "prune"};
    const std::string hourly_doc =
        R"({"prefix":"tank","name":"home","policyType":1,"hourly":2,"daily":0,)"
        R"("weekly":0,"monthly":0,"yearly":0,"recently":0})";

    Result not_configured = run({"run", "tank", "home"}, kHourlyTargets);
    // Without a stored policy nothing is listed: an empty output with status 3 cannot be mistaken
    // for a run that found nothing to prune.
    EXPECT_EQ(not_configured.status, 3);
    EXPECT_EQ(not_configured.out, "");

    ASSERT_EQ(run({"policy", "set"}, hourly_doc).status, 0);
    ASSERT_EQ(run({"timezone", "set", "tank", "home", kEastern}).status, 0);
    Result ran = run({"run", "tank", "home"}, kHourlyTargets);
    ASSERT_EQ(ran.status, 0) << ran.err;
    // Run prints the bare ids of the pruned targets, oldest first, with no verdict, time or
    // summary.
    EXPECT_EQ(ran.out, "t1020\nt1040\n");

    // The same decision as plan, whose pruned lines carry the ids in their third column.
    Result planned = run(plan_args, hourly_doc);
    ASSERT_EQ(planned.status, 0) << planned.err;
    auto lines = lines_of(planned.out);
    // Two pruned lines and the summary.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find(" t1020"), std::string::npos);
    EXPECT_NE(lines[1].find(" t1040"), std::string::npos);

    Result json = run({"run", "tank", "home", "--targets", scratch_file("t.txt", kHourlyTargets),
                       "--extra-drop", "1", "--format", "json"});
    ASSERT_EQ(json.status, 0) << json.err;
    Json doc = parse(json.out);
    ASSERT_TRUE(doc) << json.out;
    // The rules alone retain t1005, t1110 and t1330. The extra drop takes the oldest of these, and
    // it appears in its place by time, ahead of t1020 and t1040, and not at the end of the list.
    json_object *ids = member(doc.get(), "not_retained");
    ASSERT_EQ(json_object_array_length(ids), 3u);
    const char *expected[] = {"t1005", "t1020", "t1040"};  // the extra drop gives up t1005
    for (size_t i = 0; i < 3; ++i)
        EXPECT_STREQ(json_object_get_string(json_object_array_get_idx(ids, i)), expected[i]);

    // A bad line stops the run before the store is read.
    Result bad = run({"run", "tank", "home"}, "a 100\nb\n");
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("line 2"), std::string::npos) << bad.err;
    // The bad line is the second, yet the good one before it produces no output either: the list
    // is checked as a whole before a verdict is printed.
    EXPECT_EQ(bad.out, "");
}

// An address sanitizer's build reserves more address space than any limit here leaves: the
// tool could not start under one.
#if defined(__SANITIZE_ADDRESS__)
#define DRAV_ADDRESS_SPACE_LIMITS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the sanitizer through __has_feature, GCC through the macro tested above. The test
// of the feature is nested because a preprocessor without __has_feature could not parse the call
// in one condition with defined().
#define DRAV_ADDRESS_SPACE_LIMITS 0
#endif
#endif
#ifndef DRAV_ADDRESS_SPACE_LIMITS
#define DRAV_ADDRESS_SPACE_LIMITS 1
#endif

#if DRAV_ADDRESS_SPACE_LIMITS
// Under a limit of memory a valid input is never reported as invalid: a JSON input that the
// tool cannot hold is said to be too large for memory, as a text input is, whatever the limit
// at which it runs out (the array is read one element at a time, so that most limits here are
// enough).
TEST(CliTargets, RunningOutOfMemoryIsSaidSo) {
    // Two hundred thousand elements of about 50 bytes make a little over 10 MB of text, enough for
    // a low limit to matter. The times are a minute apart and end at 990307140, well within a
    // signed 32-bit integer, and the last element goes without its comma to keep the array valid.
    std::string json = "[\n";
    for (int i = 0; i < 200000; ++i)
        json += "{\"id\": \"pool/data@auto-" + std::to_string(i) +
                "\", \"time\": " + std::to_string(978307200 + i * 60) +
                (i < 199999 ? "},\n" : "}\n");
    json += "]\n";
    write_file("/tmp/targets.json", json);
    const char *other = std::getenv("DRAV_CLI");  // another build of the tool, as run_tool has it
    const std::string tool = other != nullptr && *other != '\0' ? other : DRAV_CLI_PATH;
    // Eleven limits, from 40 MB to 120 MB in steps of 8, move the point at which memory runs out
    // through different stages of the work.
    for (int megabytes = 40; megabytes <= 120; megabytes += 8) {
        SCOPED_TRACE(std::to_string(megabytes) + " MB");
        // run_tool is not used because the limit has to be set between fork and exec, so that it
        // binds the tool and not the test.
        const pid_t child = fork();
        if (child == 0) {
            const int null = open("/dev/null", O_WRONLY);
            const int err = open("/tmp/oom-err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(null, STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
            // Shifting by 20 turns megabytes into bytes: 40 becomes 41943040.
            const rlim_t bytes = static_cast<rlim_t>(megabytes) << 20;
            const rlimit limit{bytes, bytes};
            // The limit survives exec. Soft and hard are set alike, so the tool starts under both.
            setrlimit(RLIMIT_AS, &limit);
            // The list of a variadic call must end in a null pointer of pointer type; a plain 0
            // could be passed as an int.
            execl(tool.c_str(), tool.c_str(), "plan", "--keep-last", "1", "--targets",
                  "/tmp/targets.json", static_cast<char *>(nullptr));
            _exit(127);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        const std::string err = read_file("/tmp/oom-err");
        // A tool that died of a signal, as one that aborts on a failed allocation does, fails here
        // whatever it printed.
        ASSERT_TRUE(WIFEXITED(status)) << err;
        // A limit that proves sufficient is a valid outcome, so status 0 passes. Any other status
        // must come with this message alone, with no word of invalid JSON before or after it.
        if (WEXITSTATUS(status) != 0) {
            EXPECT_EQ(err, "dravretention: out of memory\n");
        }
    }
}
#endif

// Ids holding control characters are refused at input, naming the line or element, by plan
// and run alike: "old\nimportant-locked" once printed a locked snapshot's id on a line of its
// own, for a script to delete.
TEST(CliTargets, IdsWithControlCharactersAreRefused) {
    // The policy is there for the accepted input near the end: without it run would stop with
    // status 3 and show nothing about the ids.
    ASSERT_EQ(run({"policy", "set"}, kPolicyDoc).status, 0);
    struct Case {
        std::string input;
        std::string where;
    };
    const std::vector<Case> cases = {
        {"[{\"id\": \"old\\nimportant-locked\", \"time\": 100}]", "element 1"},
        {"[{\"id\": \"a\", \"time\": 1},\n {\"id\": \"\\u001b[2Jb\", \"time\": 2}]", "element 2"},
        {"[{\"id\": \"tab\\there\", \"time\": 1}]", "element 1"},
        {"[{\"id\": \"del\\u007f\", \"time\": 1}]", "element 1"},
        {"[{\"id\": \"nul\\u0000\", \"time\": 1}]", "element 1"},
        {"a 100\nb\x01c 200\n", "line 2"},
        {"esc\x1b[31m 100\n", "line 1"},
        {"a 100\n\nx\x7f 300\n", "line 3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"plan", "--recent", "--recently", "1"},
              std::vector<std::string>{"run", "tank", "home"}}) {
            // Both commands read their targets under the same rule, so neither can print an id
            // that the other would refuse.
            Result r = run(args, c.input);
            EXPECT_EQ(r.status, 1) << args[0];
            EXPECT_EQ(r.out, "") << args[0];
            EXPECT_NE(r.err.find(c.where), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("control character"), std::string::npos) << r.err;
        }
    }
    // Other bytes pass through unchanged: UTF-8, blanks within a JSON id.
    Result fine =
        run({"run", "tank", "home"},
            "[{\"id\": \"caf\u00e9 \u2603\", \"time\": 1}, {\"id\": \"b\", \"time\": 2}]");
    EXPECT_EQ(fine.status, 0) << fine.err;
    // An empty id would print as an empty line.
    Result empty =
        run({"run", "tank", "home"}, R"([{"id": "a", "time": 1}, {"id": "", "time": 2}])");
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.out, "");
    // The good first element does not save the list: the error names element 2 and nothing is
    // printed.
    EXPECT_NE(empty.err.find("element 2: the id is empty"), std::string::npos) << empty.err;
}

TEST(CliRun, NullEndedIdsForXargs) {
    const std::string hourly_doc =
        R"({"prefix":"tank","name":"home","policyType":1,"hourly":2,"daily":0,)"
        R"("weekly":0,"monthly":0,"yearly":0,"recently":0})";
    ASSERT_EQ(run({"policy", "set"}, hourly_doc).status, 0);
    ASSERT_EQ(run({"timezone", "set", "tank", "home", kEastern}).status, 0);
    // The length is given because a std::string made from the literal alone would stop at the
    // first null byte. Two ids of five characters with a null after each make 12.
    const std::string pruned("t1020\0t1040\0", 12);
    for (const char *flag : {"-0", "--null"}) {
        SCOPED_TRACE(flag);
        Result ran = run({"run", "tank", "home", flag}, kHourlyTargets);
        EXPECT_EQ(ran.status, 0) << ran.err;
        // There is no summary and no newline: the output holds the ids and their null bytes alone,
        // the same from run as from plan --only prune.
        EXPECT_EQ(ran.out, pruned);
        Result planned = run({"plan", "--periodic", "--hourly", "2", "--timezone", kEastern,
                              "--only", "prune", flag},
                             kHourlyTargets);
        EXPECT_EQ(planned.status, 0) << planned.err;
        EXPECT_EQ(planned.out, pruned);
    }
    Result kept =
        run({"plan", "--periodic", "--hourly", "2", "--timezone", kEastern, "--only", "keep", "-0"},
            kHourlyTargets);
    // Three kept ids of five characters, each with its null byte, make 18 bytes.
    EXPECT_EQ(kept.out, std::string("t1005\0t1110\0t1330\0", 18));
    // -0 lists the ids of one verdict, in no JSON.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"plan", "--periodic", "--hourly", "2", "-0"},
          std::vector<std::string>{"plan", "--periodic", "--only", "prune", "--format", "json",
                                   "-0"},
          std::vector<std::string>{"run", "tank", "home", "-0", "--format", "json"}}) {
        // The first call does not say which verdict it wants, and kept and pruned ids could not be
        // told apart in such a list; the other two ask for JSON at the same time. All three are
        // refused as usage errors.
        Result r = run(args, kHourlyTargets);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// A zone that a run could not use is refused before anything is stored or planned, saying why;
// a run over a zone stored otherwise names it.
TEST(CliStore, ZonesARunCannotUseAreRefused) {
    // The third zone below climbs out of the zone directory to this FIFO. Opening it to read would
    // block for want of a writer, and run_tool's alarm would then give a status other than 2, so
    // the test also shows that the tool does not hang on it.
    ASSERT_EQ(mkfifo("/tmp/tzfifo", 0644), 0);
    // Besides unknown names and the path to the FIFO, two strings in POSIX form are refused: one
    // names a summer time without the dates of its change, the other is spoiled only by the space
    // at its end.
    for (const char *zone : {"Mars/Olympus", "Europe/Pariss", "../../../../tmp/tzfifo", "CET-1CEST",
                             "CET-1CEST,M3.5.0,M10.5.0/3 "}) {
        SCOPED_TRACE(zone);
        const std::string refused = std::string("cannot use the zone \"") + zone + "\"";
        Result set = run({"timezone", "set", "tank", "home", zone});
        EXPECT_EQ(set.status, 2);
        EXPECT_NE(set.err.find(refused), std::string::npos) << set.err;
        // Status 3 shows that the refused zone was not stored. It holds in each round because
        // nothing has set a zone for this pair before the loop of accepted ones.
        EXPECT_EQ(run({"timezone", "get", "tank", "home"}).status, 3);
        Result plan = run({"plan", "--recent", "--recently", "1", "--timezone", zone}, "a 1\n");
        EXPECT_EQ(plan.status, 2);
        EXPECT_NE(plan.err.find(refused), std::string::npos) << plan.err;
        EXPECT_EQ(plan.out, "");
    }
    for (const char *zone : {"Europe/Paris", ":America/New_York", "", "UTC0"})
        EXPECT_EQ(run({"timezone", "set", "tank", "home", zone}).status, 0) << zone;

    ASSERT_EQ(run({"policy", "set"}, kPolicyDoc).status, 0);
    // Stored through the library, which takes a zone that the tool's own command refuses. This is
    // how a run can come to meet such a record.
    ASSERT_EQ(DRAVRETENTIONSetPolicyTimezone("tank", "home", "Mars/Olympus"), 0);
    Result ran = run({"run", "tank", "home"}, "a 1\n");
    // The fault lies in the store and not in the arguments, so the status is 1, where the same
    // zone on the command line gives 2.
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.out, "");
    EXPECT_NE(ran.err.find("cannot use the stored zone \"Mars/Olympus\""), std::string::npos)
        << ran.err;
    EXPECT_NE(ran.err.find("dravretention timezone set tank home ZONE"), std::string::npos)
        << ran.err;
}

// A root that is missing, refused or not writable is named, with what sets it right. The
// library's own failure is errno alone (DLIBCErrGet() is 0) where a directory cannot be made.
TEST(CliStore, UnusableRootsAreNamedWithTheirRemedy) {
    struct Case {
        const char *what;
        // A plain function pointer is enough since these lambdas capture nothing: they act on the
        // file system and on the process they run in.
        void (*break_roots)();
        std::vector<std::string> args;
        std::vector<std::string> message;
    };
    const std::string doc = kPolicyDoc;
    // Each message is a list of parts that must all appear in standard error; text between them is
    // left free. The cases differ in how the roots are spoiled, and the advice has to fit the
    // cause and not just repeat the system's error.
    const Case cases[] = {
        {"store root and its parent missing",
         [] { ASSERT_EQ(mount("t", "/usr/drav", "tmpfs", 0, "mode=0755"), 0); },
         {"policy", "set"},
         {"cannot store the policy of \"tank\"/\"home\": No such file or directory; the store "
          "root /usr/drav/etc/dravretention is missing and so is its parent /usr/drav/etc",
          "install the package dravretention-common",
          "\"systemd-tmpfiles --create dravretention.conf\" as root"}},
        {"store root missing, parent read-only",
         [] { ASSERT_EQ(mount("t", "/usr/drav/etc", "tmpfs", MS_RDONLY, "mode=0755"), 0); },
         {"timezone", "set", "tank", "home", "UTC0"},
         {"the store root /usr/drav/etc/dravretention is missing and its parent /usr/drav/etc "
          "is not writable (Read-only file system)",
          "dravretention-common"}},
        {"store root read-only",
         [] {
             // The directory has to exist before a file system can be mounted over it. The mount
             // then makes the root itself read-only while its parent stays as it was, unlike the
             // case above.
             ASSERT_EQ(mkdir("/usr/drav/etc/dravretention", 0755), 0);
             ASSERT_EQ(mount("t", "/usr/drav/etc/dravretention", "tmpfs", MS_RDONLY, "mode=0755"),
                       0);
         },
         {"policy", "set"},
         {"the store root /usr/drav/etc/dravretention is not writable (Read-only file system)"}},
        {"lock root a symlink of root's",
         [] {
             drav::test::renew_roots();
             ASSERT_EQ(symlink("/run", "/tmp/dravretention"), 0);
         },
         {"policy", "get", "tank", "home"},
         {"cannot read the policy of \"tank\"/\"home\"",
          "the lock root /tmp/dravretention is refused: it must be a directory, no symlink, "
          "owned by root and writable by root alone; remove it, then install the package "
          "dravretention-common"}},
        {"prefix directory writable by others",
         [] {
             // Roots of their own, as in a fresh sandbox.
             drav::test::renew_roots();
             ASSERT_EQ(mkdir("/usr/drav/etc/dravretention", 0755), 0);
             ASSERT_EQ(mkdir("/usr/drav/etc/dravretention/tank", 0777), 0);
             // mkdir's mode is cut by the umask, 0777 becoming 0755 under a umask of 022, so the
             // write permission for others has to be set by chmod.
             ASSERT_EQ(chmod("/usr/drav/etc/dravretention/tank", 0777), 0);
         },
         {"policy", "set"},
         {"cannot store the policy of \"tank\"/\"home\": Operation not permitted; the store "
          "directory /usr/drav/etc/dravretention/tank is refused: it must be owned by root and "
          "writable by root alone; run \"chown root:root /usr/drav/etc/dravretention/tank && "
          "chmod go-w /usr/drav/etc/dravretention/tank\""}},
        {"lock directory writable by others",
         [] {
             drav::test::renew_roots();
             ASSERT_EQ(mkdir("/tmp/dravretention", 0755), 0);
             ASSERT_EQ(mkdir("/tmp/dravretention/tank", 0777), 0);
             // chmod again because of the umask. Here the advice is to delete the directory and
             // not to narrow it, as locks hold nothing worth keeping.
             ASSERT_EQ(chmod("/tmp/dravretention/tank", 0777), 0);
         },
         {"policy", "get", "tank", "home"},
         {"cannot read the policy of \"tank\"/\"home\": Operation not permitted; the lock "
          "directory /tmp/dravretention/tank is refused: it must be owned by root and writable "
          "by root alone, and what others put in it is not to be kept; remove it (\"rm -rf "
          "/tmp/dravretention/tank\": nothing under the lock root is data), and the next call "
          "makes it again"}},
        {"no /proc",
         [] { ASSERT_EQ(mount("t", "/proc", "tmpfs", 0, "mode=0755"), 0); },
         {"timezone", "get", "tank", "home"},
         {"cannot read the timezone of \"tank\"/\"home\": CORE_ERR_IO: a system call failed: "
          "Function not implemented; /proc is not mounted, and the library reaches the store's "
          "and the locks' files through /proc/self/fd: mount it (mount -t proc proc /proc)"}},
        {"not root",
         [] {
             drav::test::renew_roots();
             // The group goes first: once the user is no longer root, the process may not change
             // its group. The roots are renewed before that, while the child still has root's
             // rights, and the test process itself stays root.
             ASSERT_EQ(setgid(65534), 0);
             ASSERT_EQ(setuid(65534), 0);
         },
         {"policy", "get", "tank", "home"},
         {"cannot read the policy of \"tank\"/\"home\": Operation not permitted; the store and "
          "its locks need root: run the tool as root"}},
    };
    // The library itself: errno only (first: the cases below leave the lock root refused).
    int lib_status = drav::test::run_in_child([] {
        if (unshare(CLONE_NEWNS) != 0) return 1;
        // An empty file system over /usr/drav hides the store root and its parent, so the store
        // directory cannot be made and the call ends in ENOENT.
        if (mount("t", "/usr/drav", "tmpfs", 0, "mode=0755") != 0) return 2;
        RETENTION_POLICY policy{};
        // Both places where an error can be left are cleared first, so that what is read
        // afterwards comes from this call.
        drav::test::clear_error();
        errno = 0;
        if (DRAVRETENTIONSetPolicyInfo("tank", "home", &policy) != -1) return 3;
        if (DLIBCErrGet() != 0) return 4;
        if (errno != ENOENT) return 5;
        return 0;
    });
    EXPECT_EQ(lib_status, 0) << "1-3: setup or result, 4: a core error recorded, 5: errno";

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case in a child with a mount namespace of its own, whose mounts end with it.
        int status = drav::test::run_in_child([&] {
            if (unshare(CLONE_NEWNS) != 0) return 2;
            c.break_roots();
            // An ASSERT that fails inside break_roots returns from that lambda alone. Checking
            // here stops the child before it runs the tool on roots that were only half prepared.
            if (::testing::Test::HasFailure()) return 1;
            Result r = run(c.args, doc);
            EXPECT_EQ(r.status, 1) << r.err;
            for (const std::string &part : c.message)
                EXPECT_NE(r.err.find(part), std::string::npos) << part << "\nin: " << r.err;
            // Failures recorded in the child are in its own copy of the test state, so they are
            // carried to the parent by the exit status, which is compared with 0 below.
            return ::testing::Test::HasFailure() ? 1 : 0;
        });
        EXPECT_EQ(status, 0);
    }
}

}  // namespace
