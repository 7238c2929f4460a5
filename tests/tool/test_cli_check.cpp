// `dravretention check`: every exit status of the monitoring plugins' convention with its one
// line (status, text, performance data after "|"), the thresholds' boundaries, an empty
// listing, a newest target after now, the refusals that make UNKNOWN, and the JSON form.
#include <json-c/json.h>

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "json_owner.h"
#include "support.h"
#include "tool_json.h"

namespace {

using drav::test::member;
using drav::test::run_tool;
using drav::test::ToolResult;
using drav::test::write_file;

using Json = drav::JsonOwner;

constexpr const char *kTargets = "/tmp/targets.txt";
// The newest of three, 10 June 2024 00:00 UTC; the order of the listing does not matter.
constexpr const char *kListing =
    "b 2024-06-09T00:00:00Z\nc 2024-06-10T00:00:00Z 1\na 2024-06-08T00:00:00Z\n";
// The expected lines share this part. "c" stands at 1717977600, and the ages are counted from
// there; the "+00:00" holds because in_utc() sets the zone before the tool runs.
constexpr const char *kNewest = "the newest target \"c\" (2024-06-10T00:00:00+00:00) is ";

// The local times of the texts are the process's: UTC here.
void in_utc() {
    // The final 1 overwrites a TZ that the environment already has; without it the expected local
    // times would depend on the machine.
    setenv("TZ", "UTC0", 1);
}

TEST(CliCheck, EveryStatusWithItsLine) {
    in_utc();
    write_file(kTargets, kListing);
    // One call of the tool and its exact result: args make the command line, input is fed to the
    // tool, and out is the whole of standard output including the closing newline.
    struct Case {
        const char *what;
        std::vector<std::string> args;
        std::string input;  // standard input
        int status;
        std::string out;
    };
    const std::vector<std::string> both = {"check", "--warn", "1d", "--crit", "2d", kTargets};
    // Copies the shared command line before it appends --now, so one case cannot change another's
    // arguments. The now is given either as an ISO time or as epoch seconds.
    auto at = [&](const char *now) {
        std::vector<std::string> args = both;
        args.insert(args.end(), {"--now", now});
        return args;
    };
    // An age is now minus 1717977600: 1718064001 gives 86401, one second past the warning of
    // 86400, while 1718150400 gives exactly 172800 and so remains a warning. The performance
    // fields are value, warning, critical and minimum; a threshold not given leaves its field
    // empty, as in "age=86400s;86399;;0". The empty listing has no age to report and the UNKNOWN
    // line no performance data at all. The bar of an id comes out as the two bytes c2 a6, and the
    // literal is split after them because a hex escape would otherwise take in the "f" that
    // follows.
    const Case cases[] = {
        {"ok", at("2024-06-10T12:00:00Z"), "", 0,
         std::string("RETENTION OK - ") + kNewest +
             "12h old; 3 targets | age=43200s;86400;172800;0 targets=3;;;0\n"},
        // An age equal to a threshold does not pass it, as in the plugins' ranges.
        {"at the warning age", at("1718064000"), "", 0,
         std::string("RETENTION OK - ") + kNewest +
             "1d old; 3 targets | age=86400s;86400;172800;0 targets=3;;;0\n"},
        {"a second past it", at("1718064001"), "", 1,
         std::string("RETENTION WARNING - ") + kNewest +
             "1d 1s old, more than the warning 1d; 3 targets | age=86401s;86400;172800;0 "
             "targets=3;;;0\n"},
        {"at the critical age", at("1718150400"), "", 1,
         std::string("RETENTION WARNING - ") + kNewest +
             "2d old, more than the warning 1d; 3 targets | age=172800s;86400;172800;0 "
             "targets=3;;;0\n"},
        {"critical", at("2024-06-13T00:00:00Z"), "", 2,
         std::string("RETENTION CRITICAL - ") + kNewest +
             "3d old, more than the critical 2d; 3 targets | age=259200s;86400;172800;0 "
             "targets=3;;;0\n"},
        // A threshold is said to the second, as the age is: its words are why it passed.
        {"a threshold of seconds",
         {"check", "-w", "23h59m59s", "--now", "2024-06-11T00:00:00Z", kTargets},
         "",
         1,
         std::string("RETENTION WARNING - ") + kNewest +
             "1d old, more than the warning 23h 59m 59s; 3 targets | age=86400s;86399;;0 "
             "targets=3;;;0\n"},
        {"only --crit",
         {"check", "-c", "2d", "--now", "2024-06-11T12:00:00Z", kTargets},
         "",
         0,
         std::string("RETENTION OK - ") + kNewest +
             "1d 12h old; 3 targets | age=129600s;;172800;0 targets=3;;;0\n"},
        {"only --warn, from standard input",
         {"check", "-w", "1h", "--now", "2024-06-10T02:00:00Z"},
         kListing,
         1,
         std::string("RETENTION WARNING - ") + kNewest +
             "2h old, more than the warning 1h; 3 targets | age=7200s;3600;;0 targets=3;;;0\n"},
        {"an empty listing",
         {"check", "-w", "1d", "-c", "2d"},
         "# none yet\n",
         2,
         "RETENTION CRITICAL - no targets: no snapshot is listed | targets=0;;;0\n"},
        // The age of a newest target after now says nothing of whether snapshots stopped.
        {"newest after now", at("2024-06-09T23:00:00Z"), "", 3,
         std::string("RETENTION UNKNOWN - the newest target \"c\" (2024-06-10T00:00:00+00:00) is "
                     "dated 1h after now (2024-06-09T23:00:00+00:00): check the clock and the "
                     "listing\n")},
        // A "|" of an id would start the performance data.
        {"an id with a bar",
         {"check", "-c", "2d", "--now", "1718020800"},
         "pool|fs@x 2024-06-10T00:00:00Z\n",
         0,
         "RETENTION OK - the newest target \"pool\xc2\xa6"
         "fs@x\" (2024-06-10T00:00:00+00:00) is "
         "12h old; 1 target | age=43200s;;172800;0 targets=1;;;0\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const ToolResult r = run_tool(c.args, c.input);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        // WARNING, CRITICAL and UNKNOWN are results of the check, not failures of the tool, so
        // standard error stays empty for them too.
        EXPECT_EQ(r.err, "");
    }
}

// UNKNOWN, exit 3, on standard output: what the check cannot look at, and every option it
// cannot take, also those the command line's parser refuses.
TEST(CliCheck, WhatItCannotTakeIsUnknown) {
    in_utc();
    write_file(kTargets, kListing);
    // text is a beginning, not the whole message: what follows it, such as the reason why a file
    // cannot be opened, is left open.
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string text;  // after "RETENTION UNKNOWN - "
    };
    // "1d1s" against "1d" is 86401 over 86400, the smallest excess in whole seconds that puts the
    // warning after the critical age. The last two rows fail for the shape of the command line: a
    // missing value and a repeated option.
    const Case cases[] = {
        {{"check", "-w", "1d", "/tmp/none.txt"}, "", "cannot open /tmp/none.txt: "},
        {{"check", "-w", "1d"}, "a yesterday\n", "standard input, line 1: "},
        {{"check", kTargets}, "", "check: give the ages to alert at: --warn DURATION and --crit "},
        {{"check", "-w", "3d", "-c", "2d", kTargets},
         "",
         "check: --warn 3d is more than --crit 2d: the warning comes first, at the smaller age"},
        {{"check", "-w", "1d1s", "-c", "1d", kTargets},
         "",
         "check: --warn 1d 1s is more than --crit 1d: the warning comes first"},
        {{"check", "-w", "2x", kTargets}, "", "--warn: expected a span such as 15m"},
        {{"check", "-w", "1d", "--now", "soon", kTargets}, "", "--now: "},
        {{"check", "-w", "1d", "--frob", kTargets}, "", "check: unknown option --frob"},
        {{"check", "-w", "1d", "--targets", kTargets, kTargets},
         "",
         "check: give the targets once: "},
        {{"check", "-w"}, "", "check: --warn needs a value"},
        {{"check", "-w", "1d", "-w", "2d", kTargets}, "", "check: --warn is given more than once"},
    };
    for (const Case &c : cases) {
        std::string trace;
        for (const auto &a : c.args) trace += " " + a;
        SCOPED_TRACE(trace);
        const ToolResult r = run_tool(c.args, c.input);
        EXPECT_EQ(r.status, 3);
        EXPECT_TRUE(r.out.starts_with("RETENTION UNKNOWN - " + c.text)) << r.out;
        // Without a measured age there is no performance data, so no bar may appear, and the
        // single newline counted next keeps the message to one line.
        EXPECT_EQ(r.out.find('|'), std::string::npos) << r.out;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
        EXPECT_EQ(r.err, "");
        // Asked for JSON, every one of them is the JSON document, wherever --format stands.
        for (const auto &format :
             std::vector<std::vector<std::string>>{{"--format", "json"}, {"--format=JSON"}}) {
            std::vector<std::string> args = c.args;
            // Directly after "check", so the format stands ahead of the option that is refused. At
            // the end it would follow the bare "-w" of one case and could be taken for its value.
            args.insert(args.begin() + 1, format.begin(), format.end());
            const ToolResult json = run_tool(args, c.input);
            EXPECT_EQ(json.status, 3) << format[0];
            Json root(json_tokener_parse(json.out.c_str()));
            ASSERT_TRUE(root) << json.out;
            EXPECT_STREQ(json_object_get_string(member(root.get(), "status")), "UNKNOWN");
            EXPECT_EQ(json_object_get_int(member(root.get(), "exit_status")), 3);
            // The message has no "RETENTION UNKNOWN - " in front: in JSON that word is the status
            // member.
            EXPECT_TRUE(std::string(json_object_get_string(member(root.get(), "message")))
                            .starts_with(c.text))
                << json.out;
            EXPECT_EQ(json.err, "");
        }
    }
    // --format given last counts, and a format of its own is no JSON.
    EXPECT_TRUE(run_tool({"check", "--format", "json", "--frob", "--format", "text"})
                    .out.starts_with("RETENTION UNKNOWN - "));
    // An unknown format is itself refused, so the answer falls back to the text line.
    EXPECT_TRUE(
        run_tool({"check", "--format", "xml", "--frob"}).out.starts_with("RETENTION UNKNOWN - "));
    EXPECT_EQ(run_tool({"check", "--help"}).status, 0);
}

TEST(CliCheck, JsonSaysTheSame) {
    in_utc();
    write_file(kTargets, kListing);
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *word;
        int64_t age;  // -1: null
    };
    // With 1d and 2d as thresholds, 12 hours is OK, 36 hours (129600 s) passes the warning alone,
    // and 3 days passes both and reports the more severe. The last now lies nine days before the
    // newest target, which leaves no age.
    const Case cases[] = {
        {{"--now", "2024-06-10T12:00:00Z"}, 0, "OK", 43200},
        {{"--now", "2024-06-11T12:00:00Z"}, 1, "WARNING", 129600},
        {{"--now", "2024-06-13T00:00:00Z"}, 2, "CRITICAL", 259200},
        {{"--now", "2024-06-01T00:00:00Z"}, 3, "UNKNOWN", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.word);
        std::vector<std::string> args = {"check", "-w",       "1d",   "-c",
                                         "2d",    "--format", "json", kTargets};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolResult r = run_tool(args);
        EXPECT_EQ(r.status, c.status);
        Json root(json_tokener_parse(r.out.c_str()));
        ASSERT_TRUE(root) << r.out;
        EXPECT_EQ(json_object_get_int(member(root.get(), "format")), 1);
        EXPECT_STREQ(json_object_get_string(member(root.get(), "status")), c.word);
        EXPECT_EQ(json_object_get_int(member(root.get(), "exit_status")), c.status);
        EXPECT_EQ(json_object_get_int64(member(root.get(), "warn")), 86400);
        EXPECT_EQ(json_object_get_int64(member(root.get(), "crit")), 172800);
        EXPECT_EQ(json_object_get_int64(member(root.get(), "targets")), 3);
        // The newest target is named in the UNKNOWN case as well: the listing was read, and just
        // the age is withheld.
        json_object *newest = member(root.get(), "newest");
        EXPECT_STREQ(json_object_get_string(member(newest, "id")), "c");
        EXPECT_EQ(json_object_get_int64(member(newest, "time")), 1717977600);
        json_object *age = nullptr;
        // json-c hands out a JSON null as a null pointer, so the pointer alone could not tell
        // "age":null from a missing key. json_object_object_get_ex() reports presence separately,
        // and the key must be present either way.
        ASSERT_TRUE(json_object_object_get_ex(root.get(), "age", &age));
        if (c.age < 0)
            EXPECT_EQ(age, nullptr);
        else
            EXPECT_EQ(json_object_get_int64(age), c.age);
    }
    // No --now is needed: with nothing listed there is no age, and the result is CRITICAL at any
    // time.
    const ToolResult empty = run_tool({"check", "-c", "2d", "--format", "json"}, "");
    EXPECT_EQ(empty.status, 2);
    Json root(json_tokener_parse(empty.out.c_str()));
    ASSERT_TRUE(root) << empty.out;
    EXPECT_STREQ(json_object_get_string(member(root.get(), "status")), "CRITICAL");
    EXPECT_EQ(json_object_get_int64(member(root.get(), "targets")), 0);
    // A listing it cannot read: the thresholds given are still said, the targets are not.
    const ToolResult unreadable = run_tool(
        {"check", "-c", "2d", "--format", "json", "--now", "2024-06-10T00:00:00Z", "/tmp/no"});
    EXPECT_EQ(unreadable.status, 3);
    // Compares the tail, since the message before it holds the reason for the failure. warn is
    // null because it was not given, and crit keeps its 172800. The newline is a literal of its
    // own because a raw string does not interpret escapes.
    EXPECT_TRUE(unreadable.out.ends_with(
        R"("now":1717977600,"warn":null,"crit":172800,"targets":null,"newest":null,"age":null})"
        "\n"))
        << unreadable.out;
}

}  // namespace
