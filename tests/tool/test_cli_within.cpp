// --keep-within through the tool: the README's worked example line for line and held to the
// rule as other backup tools state it, run's ids, the edge cases (the boundary, 0, a duration
// longer than the history, locks, the extra drop, the guard), plan --compare and
// --compare-keep-within, simulate, and the refused durations.
#include <json-c/json.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "json_owner.h"
#include "support.h"
#include "tool_json.h"

namespace {

using drav::test::kHint;
using drav::test::member;
using drav::test::run_tool;
using drav::test::ToolResult;
using drav::test::write_file;

using Json = drav::JsonOwner;

// The list holds 19 targets 12 hours apart, from 2024-06-01T00:00Z to 2024-06-10T00:00Z, oldest
// first. The counts, dates and indexes expected in these tests are worked out from that spacing,
// so changing the file means recomputing them: index i is i * 12 hours after 1 June.
const std::string kExample = DRAV_EXAMPLES_DIR "/within-targets.txt";

// The README's example: the first of each of the 3 newest days, and everything of the last
// 2 days, of a snapshot every 12 hours that stopped on 10 June.
const std::vector<std::string> kExampleArgs = {
    "plan", "--keep-daily", "3", "--keep-within", "2d", "--timezone", "UTC0", "--only", "keep"};
// Two days before the newest target is 8 June 00:00, and the comparison is strict, so that one
// stays for its daily reason alone. The four later targets are within; two of them, 9 June 00:00
// and 10 June 00:00, are kept by other rules anyway. That makes 4 + 2 = 6 kept and 19 - 6 = 13
// pruned.
constexpr const char *kExampleOutput =
    "keep   2024-06-07T00:00:00+00:00  snap-20240607T0000Z  daily\n"
    "keep   2024-06-08T00:00:00+00:00  snap-20240608T0000Z  daily\n"
    "keep   2024-06-08T12:00:00+00:00  snap-20240608T1200Z  within\n"
    "keep   2024-06-09T00:00:00+00:00  snap-20240609T0000Z  daily, within\n"
    "keep   2024-06-09T12:00:00+00:00  snap-20240609T1200Z  within\n"
    "keep   2024-06-10T00:00:00+00:00  snap-20240610T0000Z  newest hour, within\n"
    "19 targets: 6 kept, 13 pruned (policy type 1, hourly 0, daily 3, weekly 0, monthly 0, "
    "yearly 0, recently 0; zone UTC0 (--timezone); extra drop 0; keep within 2d)\n";

// Takes args by value, so the constant base lists can be extended again and again without
// changing. The additions go at the end, which often puts options after the target file's path.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string> &more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// One entry of the plan's JSON "targets" array, with the reasons in the order the tool gave them.
struct Target {
    uint64_t time;
    bool keep;
    std::vector<std::string> reasons;
};

// Adds --format json to a plan command and returns its targets in output order. The status is
// checked with EXPECT because gtest's ASSERT macros return without a value and so cannot be used
// in a function that returns one.
std::vector<Target> plan_json(const std::vector<std::string> &args) {
    const ToolResult r = run_tool(with(args, {"--format", "json"}));
    EXPECT_EQ(r.status, 0) << r.err;
    Json root(json_tokener_parse(r.out.c_str()));
    std::vector<Target> out;
    // Output that does not parse gives an empty list, which a caller notices by checking the size
    // before it indexes.
    if (!root) return out;
    json_object *items = member(root.get(), "targets");
    for (size_t i = 0; i < json_object_array_length(items); ++i) {
        json_object *item = json_object_array_get_idx(items, i);
        Target t{static_cast<uint64_t>(json_object_get_int64(member(item, "time"))),
                 json_object_get_boolean(member(item, "keep")) != 0,
                 {}};
        json_object *reasons = member(item, "reasons");
        for (size_t k = 0; k < json_object_array_length(reasons); ++k)
            t.reasons.emplace_back(json_object_get_string(json_object_array_get_idx(reasons, k)));
        // The reasons were copied into std::string above because json-c's string pointers belong
        // to the JSON objects, while the returned targets outlive root.
        out.push_back(t);
    }
    return out;
}

// Compares whole words, so it suits both a target's reasons and a search for an option among
// arguments.
bool has(const std::vector<std::string> &words, const std::string &word) {
    for (const auto &w : words)
        if (w == word) return true;
    return false;
}

// Goes from plan to run: the same rule is first given as options, then stored as a policy and
// applied by name. The policy and timezone commands must come before the runs that use their
// names.
TEST(CliWithin, TheWorkedExampleOfTheReadme) {
    const ToolResult r = run_tool(with(kExampleArgs, {kExample}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kExampleOutput);

    // The rule as stated: a target is within when it is younger than the duration before the
    // newest target; the other rules decide as without the option.
    const std::vector<std::string> all = {"plan",       "--keep-daily", "3",
                                          "--timezone", "UTC0",         kExample};
    const std::vector<Target> plain = plan_json(all);
    const std::vector<Target> within = plan_json(with(all, {"--keep-within", "2d"}));
    // Both sizes are asserted first, since the loop indexes the two lists in step and back() needs
    // a non-empty one.
    ASSERT_EQ(plain.size(), 19u);
    ASSERT_EQ(within.size(), plain.size());
    // The list is oldest first, so the last entry has the largest time and the unsigned
    // subtraction below cannot wrap.
    const uint64_t newest = plain.back().time;
    for (size_t i = 0; i < plain.size(); ++i) {
        SCOPED_TRACE(i);
        // The limit is 172800 seconds and is exclusive. Index 14 is exactly 172800 older than the
        // newest and so not within; index 15 is 129600 older and is.
        const bool younger = newest - plain[i].time < 2 * 86400;
        EXPECT_EQ(has(within[i].reasons, "within"), younger);
        // The duration only ever adds to the kept set: index 15 turns from pruned to kept, while
        // index 12, 7 June 00:00, stays kept by the daily rule.
        EXPECT_EQ(within[i].keep, plain[i].keep || younger);
    }

    // run prints, oldest first, what the plan prunes.
    write_file("/tmp/daily.json",
               R"({"prefix":"tank","name":"home","policyType":1,"hourly":0,"daily":3,)"
               R"("weekly":0,"monthly":0,"yearly":0,"recently":0})");
    ASSERT_EQ(run_tool({"policy", "set", "/tmp/daily.json"}).status, 0);
    // The zone decides where a day begins, so it has to match the UTC0 of the plan for both to
    // choose the same daily targets.
    ASSERT_EQ(run_tool({"timezone", "set", "tank", "home", "UTC0"}).status, 0);
    const ToolResult run = run_tool({"run", "tank", "home", "--keep-within", "2d", kExample});
    EXPECT_EQ(run.status, 0) << run.err;
    // An id such as snap-20240601T0000Z is 19 characters and a newline, so 40 characters are the
    // first two lines, and the last 20 further down are the final one.
    EXPECT_EQ(run.out.substr(0, 40), "snap-20240601T0000Z\nsnap-20240601T1200Z\n");
    // One line for each pruned target: the 13 of the plan's summary, ending at 7 June 12:00.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 13);
    EXPECT_EQ(run.out.find("snap-20240608T1200Z"), std::string::npos);
    EXPECT_EQ(run.out.substr(run.out.size() - 20), "snap-20240607T1200Z\n");
    const ToolResult without = run_tool({"run", "tank", "home", kExample});
    // Without the duration 8 June 12:00 and 9 June 12:00 are pruned too, 13 + 2 = 15, which shows
    // that the option applied to the earlier run alone and was not stored.
    EXPECT_EQ(std::count(without.out.begin(), without.out.end(), '\n'), 15);

    // The run's guard judges the stored policy beyond the duration, as plan's does.
    write_file("/tmp/none.json",
               R"({"prefix":"tank","name":"none","policyType":2,"hourly":0,"daily":0,)"
               R"("weekly":0,"monthly":0,"yearly":0,"recently":0})");
    // Storing a policy that keeps nothing takes both flags here. The permission does not carry
    // over to a later run, which has to be given --allow-prune-all itself.
    ASSERT_EQ(
        run_tool({"policy", "set", "--lenient", "--allow-prune-all", "/tmp/none.json"}).status, 0);
    const ToolResult refused = run_tool({"run", "tank", "none", "--keep-within", "2d", kExample});
    EXPECT_EQ(refused.status, 4);
    // A refusal leaves standard output empty, so a consumer of the ids gets none to destroy. The
    // message counts 19 - 4 within = 15 targets.
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("but those within the keep-within duration (15 of 19 targets)"),
              std::string::npos)
        << refused.err;
    const ToolResult allowed =
        run_tool({"run", "tank", "none", "--keep-within", "2d", "--allow-prune-all", kExample});
    // The override lifts the refusal but not the duration: 15 ids are printed, and the four
    // targets within it stay.
    EXPECT_EQ(std::count(allowed.out.begin(), allowed.out.end(), '\n'), 15);

    // The same through several names of the prefix, each with the duration.
    ASSERT_EQ(run_tool({"policy", "set", "tank", "work", "--keep-daily", "3", "--timezone", "UTC0"})
                  .status,
              0);
    // mkdir fails if the directory already exists, so this needs a /tmp that has no lists
    // directory yet.
    ASSERT_EQ(mkdir("/tmp/lists", 0755), 0);
    // Each list is named after the policy it belongs to, which is how --targets-dir pairs the
    // names home and work with their targets.
    write_file("/tmp/lists/home", drav::test::read_file(kExample));
    write_file("/tmp/lists/work", drav::test::read_file(kExample));
    const ToolResult batch = run_tool(
        {"run", "tank", "home", "work", "--targets-dir", "/tmp/lists", "--keep-within", "2d"});
    EXPECT_EQ(batch.status, 0) << batch.err;
    // Both policies keep 3 daily and share the duration, so each prunes 13 and the batch prints 26
    // lines. In a batch an id is preceded by its policy's name, as in work/snap-20240607T1200Z.
    EXPECT_EQ(std::count(batch.out.begin(), batch.out.end(), '\n'), 26);
    EXPECT_NE(batch.out.find("work/snap-20240607T1200Z\n"), std::string::npos);
    EXPECT_EQ(batch.out.find("snap-20240608T1200Z"), std::string::npos);
}

TEST(CliWithin, EdgeCases) {
    const std::vector<std::string> daily = {"plan",       "--keep-daily", "3",
                                            "--timezone", "UTC0",         kExample};
    // 8 June 00:00 is exactly two days older than the newest: within one second more only.
    EXPECT_FALSE(has(plan_json(with(daily, {"--keep-within", "48h"}))[14].reasons, "within"));
    // Index 14 is 14 * 12 hours = 7 days after 1 June. Its age of 172800 seconds equals 48h, and
    // is below the limit only at 172801.
    EXPECT_TRUE(has(plan_json(with(daily, {"--keep-within", "48h1s"}))[14].reasons, "within"));
    // 0 is no rule: the same output as without the option.
    ToolResult zero = run_tool(with(daily, {"--keep-within", "0s"}));
    EXPECT_EQ(zero.status, 0) << zero.err;
    // The whole text is compared, summary included, so a zero duration must not add a "keep
    // within" note either.
    EXPECT_EQ(zero.out, run_tool(daily).out);
    // Longer than the history: everything stays, the extra drop too.
    const std::vector<Target> all =
        plan_json(with(daily, {"--keep-within", "1y", "--extra-drop", "100"}));
    // The targets span 9 days, far less than 1y. An extra drop of 100 is more than the 19 targets
    // there are, so only the duration can be what holds them.
    for (const Target &t : all) EXPECT_TRUE(t.keep && has(t.reasons, "within"));
    // The extra drop gives up the daily snapshots outside the duration, never one within.
    const ToolResult dropped =
        run_tool(with(daily, {"--keep-within", "2d", "--extra-drop", "100", "--only", "keep"}));
    EXPECT_EQ(dropped.status, 0) << dropped.err;
    // The text is cut before the summary, so just the rows are compared. 7 and 8 June 00:00, kept
    // as daily in the worked example, are gone; 9 June 00:00 is daily as well but stays because it
    // is within.
    EXPECT_EQ(dropped.out.substr(0, dropped.out.find("19 targets")),
              "keep   2024-06-08T12:00:00+00:00  snap-20240608T1200Z  within\n"
              "keep   2024-06-09T00:00:00+00:00  snap-20240609T0000Z  daily, within\n"
              "keep   2024-06-09T12:00:00+00:00  snap-20240609T1200Z  within\n"
              "keep   2024-06-10T00:00:00+00:00  snap-20240610T0000Z  newest hour, within\n");
    // A locked target keeps both reasons.
    const ToolResult locked = run_tool(
        {"plan", "--keep-last", "1", "--keep-within", "1h", "--only", "keep", "--timezone", "UTC0"},
        "old 2024-06-01T00:00:00Z 1\nmid 2024-06-09T23:30:00Z 1\nnew 2024-06-10T00:00:00Z\n");
    // A trailing 1 in the input marks a target as locked. mid is 30 minutes older than new and so
    // inside the 1h; old is 9 days older and has its lock alone.
    EXPECT_EQ(locked.out.substr(0, locked.out.find("3 targets")),
              "keep   2024-06-01T00:00:00+00:00  old  locked\n"
              "keep   2024-06-09T23:30:00+00:00  mid  locked, within\n"
              "keep   2024-06-10T00:00:00+00:00  new  recent, within\n");

    // The guard judges the policy beyond the duration: one that keeps nothing is refused.
    write_file("/tmp/none.json", R"({"policyType":2,"hourly":0,"daily":0,"weekly":0,)"
                                 R"("monthly":0,"yearly":0,"recently":0})");
    const ToolResult none = run_tool({"plan", "--lenient", "/tmp/none.json", "--keep-within", "2d",
                                      "--timezone", "UTC0", kExample});
    EXPECT_EQ(none.status, 4);
    EXPECT_EQ(none.out, "");
    EXPECT_TRUE(none.err.starts_with(
        "dravretention: plan: the policy prunes every unlocked target but those within the "
        "keep-within duration (15 of 19 targets): policy type 2 holds 0x2"))
        << none.err;
    // With the override the same plan succeeds; only the exit status is checked here.
    EXPECT_EQ(run_tool({"plan", "--lenient", "/tmp/none.json", "--keep-within", "2d",
                        "--allow-prune-all", kExample})
                  .status,
              0);

    // Among these are a number without a unit, an unknown unit, a negative, a fraction, and a
    // number too large for 64 bits.
    for (const char *bad : {"2", "2x", "-1d", "1.5d", "", "99999999999999999999s"}) {
        SCOPED_TRACE(bad);
        const ToolResult r = run_tool(with(daily, {"--keep-within", bad}));
        // Bad arguments exit with 2, which keeps them apart from the guard's refusal, 4.
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(r.err.starts_with("dravretention: --keep-within: ")) << r.err;
        EXPECT_TRUE(r.err.ends_with(kHint)) << r.err;
    }
}

// The duration given is said to the second wherever it is shown: one rounded off would name
// another rule (2d keeps less than 48h1s).
TEST(CliWithin, TheDurationIsShownToTheSecond) {
    // Holds options only, without a command, because the loop below inserts it between a case's
    // command and the rest of its arguments.
    const std::vector<std::string> daily = {"--keep-daily", "3", "--timezone", "UTC0"};
    const std::vector<std::string> simulate = {
        "simulate", "--every", "11h59m59s", "--for", "10d", "--start", "2024-06-01T00:00:00Z"};
    // args must start with the command name; text is a piece the output has to contain. The
    // closing bracket, newline or tag in most texts also pins that nothing follows the duration.
    struct Case {
        std::vector<std::string> args;
        std::string text;
    } const cases[] = {
        {{"plan", "--keep-within", "48h1s", kExample}, "; keep within 2d 1s)\n"},
        {{"plan", "--compare-keep-within", "47h59m59s", kExample},
         "; keep within 1d 23h 59m 59s)\n"},
        {with(simulate, {"--keep-within", "48h1s"}),
         "one every 11h 59m 59s, from 2024-06-01T00:00:00+00:00"},
        {with(simulate, {"--keep-within", "48h1s"}), "zone UTC0; keep within 2d 1s\n"},
        {with(simulate, {"--keep-within", "48h1s", "--svg", "/tmp/within.svg"}),
         "zone UTC0; keep within 2d 1s</text>"},
    };
    for (const Case &c : cases) {
        // The first case becomes: plan --keep-daily 3 --timezone UTC0 --keep-within 48h1s and then
        // the target file.
        std::vector<std::string> args = {c.args.front()};
        args.insert(args.end(), daily.begin(), daily.end());
        args.insert(args.end(), c.args.begin() + 1, c.args.end());
        const ToolResult r = run_tool(args);
        ASSERT_EQ(r.status, 0) << r.err;
        // With --svg the wanted text is in the picture, not on standard output, so the path read
        // here must be the one given in the case.
        const std::string out =
            has(args, "--svg") ? drav::test::read_file("/tmp/within.svg") : r.out;
        EXPECT_NE(out.find(c.text), std::string::npos) << c.text << "\n" << out;
    }
}

TEST(CliWithin, CompareShowsWhatTheDurationChanges) {
    const std::vector<std::string> daily = {"plan",       "--keep-daily", "3",
                                            "--timezone", "UTC0",         kExample};
    // Both sides use the same rules and only the after side has the duration. 9 June 00:00 gains a
    // reason but was kept already, so it is not listed: only a changed fate counts.
    const ToolResult added = run_tool(with(daily, {"--compare-keep-within", "2d"}));
    EXPECT_EQ(added.status, 0) << added.err;
    EXPECT_EQ(added.out,
              "now kept    2024-06-08T12:00:00+00:00  snap-20240608T1200Z  prune -> keep (within)\n"
              "now kept    2024-06-09T12:00:00+00:00  snap-20240609T1200Z  prune -> keep (within)\n"
              "before (the rule options): 19 targets: 4 kept, 15 pruned (policy type 1, hourly "
              "0, daily 3, weekly 0, monthly 0, yearly 0, recently 0)\n"
              "after (the rule options): 19 targets: 6 kept, 13 pruned (policy type 1, hourly 0, "
              "daily 3, weekly 0, monthly 0, yearly 0, recently 0; keep within 2d)\n"
              "2 of 19 targets change: 2 now kept, 0 now pruned (zone UTC0 (--timezone); extra "
              "drop 0)\n");
    // With --compare the duration holds for both policies, unless the compared side has its
    // own; the JSON sides say which.
    write_file("/tmp/d5.json", R"({"policyType":1,"hourly":0,"daily":5,"weekly":0,)"
                               R"("monthly":0,"yearly":0,"recently":0})");
    const ToolResult both = run_tool(
        with(daily, {"--keep-within", "2d", "--compare", "/tmp/d5.json", "--format", "json"}));
    EXPECT_EQ(both.status, 0) << both.err;
    Json root(json_tokener_parse(both.out.c_str()));
    ASSERT_TRUE(root);
    // The JSON gives the duration in seconds: 2 * 86400 = 172800.
    EXPECT_EQ(json_object_get_int64(member(member(root.get(), "before"), "keep_within")), 172800);
    EXPECT_EQ(json_object_get_int64(member(member(root.get(), "after"), "keep_within")), 172800);
    // Going from 3 to 5 daily adds 5 and 6 June 00:00. The targets within the duration are kept on
    // both sides and so do not differ.
    EXPECT_EQ(json_object_array_length(member(root.get(), "changed")), 2u);
    // The explicit 0s switches the duration off for the after side alone. 5 and 6 June 00:00 are
    // now kept by the 5 daily, while 8 and 9 June 12:00 lose their only reason: 2 + 2 = 4 changes.
    const ToolResult removed =
        run_tool(with(daily, {"--keep-within", "2d", "--compare", "/tmp/d5.json",
                              "--compare-keep-within", "0s"}));
    EXPECT_NE(removed.out.find("4 of 19 targets change: 2 now kept, 2 now pruned"),
              std::string::npos)
        << removed.out;
    const ToolResult svg =
        run_tool(with(daily, {"--compare-keep-within", "2d", "--svg", "/tmp/p.svg"}));
    // The combination is refused as a usage error, and the message names the option actually
    // given, --compare-keep-within.
    EXPECT_EQ(svg.status, 2);
    EXPECT_EQ(svg.err,
              std::string("dravretention: plan: --compare-keep-within lists the targets whose "
                          "fate differs; it takes neither --only nor --svg\n"));
}

TEST(CliWithin, SimulateKeepsTheLastDays) {
    const std::vector<std::string> args = {"simulate",
                                           "--keep-daily",
                                           "3",
                                           "--keep-within",
                                           "2d",
                                           "--every",
                                           "12h",
                                           "--for",
                                           "10d",
                                           "--start",
                                           "2024-06-01T00:00:00Z",
                                           "--timezone",
                                           "UTC0"};
    const ToolResult r = run_tool(args);
    EXPECT_EQ(r.status, 0) << r.err;
    // Ten days at 12 hours make 20 snapshots, the last at 10 June 12:00, hence 5 + 15.
    EXPECT_NE(r.out.find("recently 0; zone UTC0; keep within 2d\nat the end: 5 kept, 15 pruned"),
              std::string::npos)
        << r.out;
    // Two days before the last snapshot is 8 June 12:00, itself excluded, so four are within and
    // the oldest is 9 June 00:00, 36 hours back. The fifth kept snapshot is older and left to the
    // daily rule.
    EXPECT_NE(r.out.find("\nwithin           4  1d 12h ago, 2024-06-09T00:00:00+00:00\n"),
              std::string::npos)
        << r.out;
    const ToolResult json = run_tool(with(args, {"--format", "json"}));
    Json root(json_tokener_parse(json.out.c_str()));
    ASSERT_TRUE(root);
    // simulate has a single policy, so the seconds stand at the top level here and not under a
    // before and an after side.
    EXPECT_EQ(json_object_get_int64(member(root.get(), "keep_within")), 172800);
}

}  // namespace
