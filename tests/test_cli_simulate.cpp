// `dravretention simulate` end to end: a case worked by hand, the property that running the
// policy after every snapshot ends where one plan over all of them does, the zone where it does
// not, the JSON form, the picture and the refusals.
#include <json-c/json.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "json_owner.h"
#include "support.h"
#include "tool_json.h"

namespace {

using drav::test::member;
using drav::test::read_file;
using drav::test::run_tool;
using drav::test::ToolResult;
using drav::test::write_file;

using Json = drav::JsonOwner;

// "time/reason+reason" for each kept target of a plan or a simulation document, oldest first.
std::vector<std::string> kept_of(const std::string &document, const char *array, bool only_kept) {
    Json root(json_tokener_parse(document.c_str()));
    EXPECT_TRUE(root) << document.substr(0, 200);
    std::vector<std::string> out;
    if (!root) return out;
    json_object *items = member(root.get(), array);
    for (size_t i = 0; i < json_object_array_length(items); ++i) {
        json_object *item = json_object_array_get_idx(items, i);
        if (only_kept && !json_object_get_boolean(member(item, "keep"))) continue;
        std::string entry = json_object_get_string(member(item, "local_time"));
        json_object *reasons = member(item, "reasons");
        // Appended piece by piece: a literal + std::string draws a false -Wrestrict from GCC 12
        // at -O3.
        for (size_t k = 0; k < json_object_array_length(reasons); ++k)
            entry.append(k ? "+" : "/")
                .append(json_object_get_string(json_object_array_get_idx(reasons, k)));
        out.push_back(entry);
    }
    return out;
}

// The targets a schedule makes, in the plan's input format.
std::string schedule_targets(uint64_t start, uint64_t every, uint64_t count) {
    std::string text;
    for (uint64_t k = 0; k < count; ++k)
        text += "t" + std::to_string(k) + " " + std::to_string(start + k * every) + "\n";
    return text;
}

// Hourly 2 and daily 2 for three days of hourly snapshots in UTC. At the end: 23:00 (newest
// hour), 22:00 and 21:00 (the two hours before it), and midnight of 3 and 2 January (the two
// days). Over the run the day rule leaves a day between its two midnights, so any age from 2h
// on has been a day's distance from a kept snapshot.
TEST(CliSimulate, SmallCaseWorkedByHand) {
    ToolResult r =
        run_tool({"simulate", "--periodic", "--hourly", "2", "--daily", "2", "--every", "1h",
                  "--for", "3d", "--start", "2024-01-01T00:00:00Z", "--timezone", "UTC0"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "simulate: 72 snapshots, one every 1h, from 2024-01-01T00:00:00+00:00 to "
              "2024-01-03T23:00:00+00:00\n"
              "policy type 1, hourly 2, daily 2, weekly 0, monthly 0, yearly 0, recently 0; "
              "zone UTC0\n"
              "at the end: 5 kept, 67 pruned (at most 5 kept at once)\n"
              "rule          kept  oldest\n"
              "hourly           2  2h ago, 2024-01-03T21:00:00+00:00\n"
              "daily            2  1d 23h ago, 2024-01-02T00:00:00+00:00\n"
              "newest hour      1  0s ago, 2024-01-03T23:00:00+00:00\n"
              "largest gap between kept snapshots, by age:\n"
              "under 1h      1h\n"
              "1h to 1d      1d\n"
              "1d to 1w      1d\n"
              "1w to 30d     -\n"
              "30d to 1y     -\n"
              "over 1y       -\n");

    // The same as JSON, with the kept snapshots; slashes of the zone are not escaped.
    r = run_tool({"simulate", "--periodic", "--hourly", "2", "--daily", "2", "--every", "1h",
                  "--for", "3d", "--start", "1704067200", "--timezone", "UTC0", "--format",
                  "json"});
    ASSERT_EQ(r.status, 0) << r.err;
    Json root(json_tokener_parse(r.out.c_str()));
    ASSERT_TRUE(root) << r.out;
    EXPECT_EQ(json_object_get_int(member(root.get(), "format")), 1);
    EXPECT_EQ(json_object_get_int64(member(member(root.get(), "schedule"), "snapshots")), 72);
    EXPECT_EQ(json_object_get_int64(member(member(root.get(), "summary"), "most_kept")), 5);
    json_object *gaps = member(root.get(), "gaps");
    EXPECT_EQ(json_object_get_int64(member(json_object_array_get_idx(gaps, 1), "largest_gap")),
              86400);
    EXPECT_EQ(json_object_get_type(member(json_object_array_get_idx(gaps, 5), "to")),
              json_type_null);
    EXPECT_EQ(kept_of(r.out, "kept", false),
              (std::vector<std::string>{
                  "2024-01-02T00:00:00+00:00/daily", "2024-01-03T00:00:00+00:00/daily",
                  "2024-01-03T21:00:00+00:00/hourly", "2024-01-03T22:00:00+00:00/hourly",
                  "2024-01-03T23:00:00+00:00/newest hour"}));
    r = run_tool({"simulate", "--recent", "--recently", "1", "--every", "1d", "--for", "1d",
                  "--start", "0", "--timezone", "CET-1CEST,M3.5.0,M10.5.0/3", "--format", "json"});
    EXPECT_NE(r.out.find("M10.5.0/3\""), std::string::npos) << r.out;
}

// With no extra drop, a scheduler that prunes after every snapshot is left with what one plan
// over all the snapshots keeps, with the same reasons, in every zone whose clocks never go back
// across midnight: random policies and schedules, and the shipped example.
TEST(CliSimulate, EndsWherePlanOfAllTargetsEnds) {
    struct Case {
        std::vector<std::string> policy;
        uint64_t start, every, count;
        std::string zone;
    };
    std::vector<Case> cases = {{{DRAV_EXAMPLES_DIR "/plan-policy.json"},
                                1688169600,
                                7200,
                                4392,
                                "CET-1CEST,M3.5.0,M10.5.0/3"}};
    const char *zones[] = {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0",
                           "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0",
                           "<-04>4<-03>,M9.1.6/24,M4.1.6/24"};
    const int32_t types[] = {1, 1, 5, 5, 4, 0x10, 2, 0, 0x15, 3};
    const uint64_t everies[] = {300, 900, 1800, 3600, 5400, 7200, 10800, 86400, 90000};
    std::mt19937_64 rng(17);
    auto pick = [&](uint64_t n) { return static_cast<size_t>(rng() % n); };
    for (int i = 0; i < 80; ++i) {
        Case c;
        // As documents read leniently: the tool refuses such types and counts as options.
        std::string doc = "{\"policyType\":" + std::to_string(types[pick(std::size(types))]);
        for (const char *rule : {"hourly", "daily", "weekly", "monthly", "yearly", "recently"}) {
            const uint32_t counts[] = {0, 0, 1, 2, 3, 5, 8};
            doc += std::string(",\"") + rule + "\":" + std::to_string(counts[pick(7)]);
        }
        const std::string file = "/tmp/policy-" + std::to_string(i) + ".json";
        write_file(file, doc + "}");
        c.policy = {"--lenient", "--policy", file};
        c.every = everies[pick(std::size(everies))];
        c.count = 1 + pick(700);
        c.start = 1546300800 + rng() % (1893456000 - 1546300800 - c.count * c.every);
        if (pick(2)) c.start -= c.start % c.every;
        c.zone = zones[pick(std::size(zones))];
        cases.push_back(c);
    }
    for (const Case &c : cases) {
        std::string trace = c.zone + " every " + std::to_string(c.every) + "s x" +
                            std::to_string(c.count) + " from " + std::to_string(c.start);
        for (const auto &p : c.policy) trace += " " + p;
        SCOPED_TRACE(trace);
        std::vector<std::string> sim_args = {"simulate"};
        sim_args.insert(sim_args.end(), c.policy.begin(), c.policy.end());
        sim_args.insert(sim_args.end(),
                        {"--every", std::to_string(c.every) + "s", "--for",
                         std::to_string(c.every * c.count) + "s", "--start",
                         std::to_string(c.start), "--timezone", c.zone, "--format", "json"});
        ToolResult sim = run_tool(sim_args);
        ASSERT_EQ(sim.status, 0) << sim.err;
        std::vector<std::string> plan_args = {"plan", "--allow-prune-all"};
        plan_args.insert(plan_args.end(), c.policy.begin(), c.policy.end());
        plan_args.insert(plan_args.end(), {"--timezone", c.zone, "--format", "json"});
        ToolResult plan = run_tool(plan_args, schedule_targets(c.start, c.every, c.count));
        ASSERT_EQ(plan.status, 0) << plan.err;
        EXPECT_EQ(kept_of(sim.out, "kept", false), kept_of(plan.out, "targets", true));
    }
}

// A zone whose clocks go back from 00:30 on Sunday to 23:30 on Saturday puts half an hour of
// Sunday between two stretches of Saturday, so one week key appears, disappears and appears
// again. A plan over all snapshots counts the second Saturday stretch as a week of its own and
// keeps its first snapshot; a scheduler has pruned that half hour of Sunday by then, the two
// Saturday stretches are one week again, and its start (kept by the yearly rule) is the week's.
TEST(CliSimulate, ClocksGoingBackAcrossMidnightAreNotMonotone) {
    const char *zone = "XST3XDT,M3.2.0,M11.1.0/0:30";
    const std::vector<std::string> policy = {"--periodic", "--weekly", "2", "--yearly", "1"};
    std::vector<std::string> sim_args = {"simulate"};
    sim_args.insert(sim_args.end(), policy.begin(), policy.end());
    sim_args.insert(sim_args.end(),
                    {"--every", "30m", "--for", "36h", "--start", "2024-11-02T12:00:00Z",
                     "--timezone", zone, "--format", "json"});
    ToolResult sim = run_tool(sim_args);
    ASSERT_EQ(sim.status, 0) << sim.err;
    std::vector<std::string> plan_args = {"plan"};
    plan_args.insert(plan_args.end(), policy.begin(), policy.end());
    plan_args.insert(plan_args.end(), {"--timezone", zone, "--format", "json"});
    ToolResult plan = run_tool(plan_args, schedule_targets(1730548800, 1800, 72));
    ASSERT_EQ(plan.status, 0) << plan.err;
    EXPECT_EQ(
        kept_of(sim.out, "kept", false),
        (std::vector<std::string>{
            "2024-11-02T10:00:00-02:00/weekly+yearly", "2024-11-03T00:00:00-03:00/weekly",
            "2024-11-03T20:00:00-03:00/newest hour", "2024-11-03T20:30:00-03:00/newest hour"}));
    EXPECT_EQ(kept_of(plan.out, "targets", true),
              (std::vector<std::string>{
                  "2024-11-02T10:00:00-02:00/yearly", "2024-11-02T23:30:00-03:00/weekly",
                  "2024-11-03T00:00:00-03:00/weekly", "2024-11-03T20:00:00-03:00/newest hour",
                  "2024-11-03T20:30:00-03:00/newest hour"}));
}

TEST(CliSimulate, PictureShowsTheKeptSetAsItEvolves) {
    const std::string svg = "/tmp/simulate.svg";
    ToolResult r = run_tool({"simulate", DRAV_EXAMPLES_DIR "/plan-policy.json", "--every", "2h",
                             "--for", "366d", "--start", "2023-07-01T00:00:00Z", "--timezone",
                             "CET-1CEST,M3.5.0,M10.5.0/3", "--svg", svg});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = read_file(svg);
    for (const char *part :
         {"<title>dravretention simulate</title>", ">yearly<", ">monthly<", ">weekly<", ">daily<",
          ">hourly<", ">months<", ">1mo<", "zone CET-1CEST,M3.5.0,M10.5.0/3",
          "<title>snap-20240101T000000Z  2024-01-01T01:00:00+01:00"})
        EXPECT_NE(text.find(part), std::string::npos) << part;
    EXPECT_EQ(std::system(("xmllint --noout " + svg).c_str()), 0);
    // One snapshot and retention off draw too.
    for (const char *type : {"1", "0"}) {
        r = run_tool({"simulate", "--policy-type", type, "--every", "1h", "--for", "1h", "--start",
                      "0", "--svg", svg});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(std::system(("xmllint --noout " + svg).c_str()), 0);
        EXPECT_EQ(read_file(svg).find("nan"), std::string::npos);
    }
}

TEST(CliSimulate, RefusesWhatItCannotSimulate) {
    const std::vector<std::string> base = {"simulate", "--periodic", "--daily", "1"};
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {{"--every", "15", "--for", "1d"}, 2, "--every: expected a span such as 15m"},
        {{"--every", "0m", "--for", "1d"}, 2, "--every: a span of more than 0s is needed"},
        {{"--every", "1h", "--for", "-1d"}, 2, "--for: expected a span"},
        {{"--every", "1x", "--for", "1d"}, 2, "got \"1x\""},
        {{"--every", "1h"}, 2, "--for is required"},
        {{"--every", "1s", "--for", "400d"}, 2, "makes 34560000 snapshots; at most 10000000"},
        {{"--every", "1h", "--for", "1d", "--start", "2038-01-19T00:00:00Z"},
         2,
         "runs past 2038-01-19T03:14:07Z"},
        {{"--every", "1h", "--for", "1d", "--start", "tomorrow"}, 2, "--start: "},
        {{"--every", "1h", "--for", "1d", "--timezone", "Mars/Olympus"},
         2,
         "--timezone \"Mars/Olympus\" is not a zone that a retention run can use"},
        {{"--every", "1h", "--for", "1d", "--start", "0", "--svg", "/tmp/no-dir/x.svg"},
         1,
         "cannot write /tmp/no-dir/x.svg"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = base;
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(args.back());
        ToolResult r = run_tool(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    ToolResult none = run_tool({"simulate", "--every", "1h", "--for", "1d"});
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.err.find("no policy"), std::string::npos) << none.err;
    ToolResult both = run_tool({"simulate", DRAV_EXAMPLES_DIR "/plan-policy.json", "--daily", "2",
                                "--every", "1h", "--for", "1d"});
    EXPECT_EQ(both.status, 2);
    EXPECT_NE(both.err.find("not both"), std::string::npos) << both.err;
    ToolResult bad_doc = run_tool({"simulate", "-", "--every", "1h", "--for", "1d"}, "{");
    EXPECT_EQ(bad_doc.status, 1);
    EXPECT_NE(bad_doc.err.find("standard input"), std::string::npos) << bad_doc.err;
}

}  // namespace
