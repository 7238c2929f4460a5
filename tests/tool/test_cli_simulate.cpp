// `dravretention simulate` end to end: a case worked by hand, the property that running the
// policy after every snapshot ends where one plan over all of them does, the zone where it does
// not, the JSON form, the picture and the refusals.
#include <json-c/json.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "cli_runner.h"
#include "dravretention.h"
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
    std::mt19937_64 rng(17), within_rng(18);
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
        // With the within rule too, a duration of its own draws (every other case).
        if ((&c - cases.data()) % 2 == 0) continue;
        const std::string within =
            std::to_string(c.every * (within_rng() % (c.count + 2)) + within_rng() % 3) + "s";
        SCOPED_TRACE("--keep-within " + within);
        sim_args.insert(sim_args.end(), {"--keep-within", within});
        plan_args.insert(plan_args.end(), {"--keep-within", within});
        sim = run_tool(sim_args);
        ASSERT_EQ(sim.status, 0) << sim.err;
        plan = run_tool(plan_args, schedule_targets(c.start, c.every, c.count));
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

// The straightforward scheduler: the library's plan over the kept set plus the new snapshot,
// at every step. "time/reason+reason" of the kept set at the end, the most kept at once and the
// largest gap of each age band, as the tool's JSON gives them.
struct Outcome {
    std::vector<std::string> kept;
    int64_t most_kept = 0;
    std::vector<int64_t> gaps;
};

Outcome straightforward_simulation(const RETENTION_POLICY &policy, const std::string &zone,
                                   uint64_t start, uint64_t every, uint64_t count,
                                   uint64_t within = 0) {
    const uint64_t bands[] = {0, 3600, 86400, 604800, 2592000, 31536000, UINT64_MAX};
    Outcome out;
    out.gaps.assign(6, 0);
    auto note = [&](uint64_t u, uint64_t v, uint64_t first, uint64_t last) {
        for (size_t b = 0; b < 6; ++b)
            if (first - v < bands[b + 1] && last - u > bands[b])
                out.gaps[b] = std::max<int64_t>(out.gaps[b], static_cast<int64_t>(v - u));
    };
    std::vector<RETENTION_TARGET> kept;
    std::vector<uint64_t> since;
    std::vector<uint32_t> reasons;
    uint64_t previous = 0;
    for (uint64_t k = 0; k < count; ++k) {
        const uint64_t now = start + k * every;
        RETENTION_TARGET t{};
        t.time = now;
        kept.push_back(t);
        since.push_back(now);
        reasons.assign(kept.size(), 0);
        EXPECT_EQ(
            DRAVRETENTIONPlanTargetsWithin(&policy, zone.c_str(), 0, within, kept.data(),
                                           static_cast<uint32_t>(kept.size()), reasons.data()),
            0);
        std::vector<RETENTION_TARGET> next;
        std::vector<uint64_t> next_since;
        std::vector<uint32_t> next_reasons;
        bool broken = false;
        for (size_t i = 0; i < kept.size(); ++i) {
            if (i > 0 && (reasons[i] == 0 || reasons[i - 1] == 0) && since[i] < now)
                note(kept[i - 1].time, kept[i].time, since[i], previous);
            if (reasons[i] == 0) {
                broken = true;
                continue;
            }
            next.push_back(kept[i]);
            next_since.push_back(broken ? now : since[i]);
            next_reasons.push_back(reasons[i]);
            broken = false;
        }
        kept.swap(next);
        since.swap(next_since);
        reasons.swap(next_reasons);
        out.most_kept = std::max<int64_t>(out.most_kept, static_cast<int64_t>(kept.size()));
        previous = now;
    }
    for (size_t i = 1; i < kept.size(); ++i)
        note(kept[i - 1].time, kept[i].time, since[i], previous);
    const char *words[] = {"hourly", "daily",  "weekly",      "monthly", "yearly",
                           "recent", "locked", "newest hour", "all",     "within"};
    for (size_t i = 0; i < kept.size(); ++i) {
        std::string entry = std::to_string(kept[i].time);
        if (policy.policyType == 0) entry += "/off";  // as the tool words retention off
        for (int b = 0, n = 0; b < 10 && policy.policyType != 0; ++b)
            if (reasons[i] & (1u << b)) entry.append(n++ ? "+" : "/").append(words[b]);
        out.kept.push_back(entry);
    }
    return out;
}

Outcome outcome_of(const std::string &document) {
    Outcome out;
    Json root(json_tokener_parse(document.c_str()));
    EXPECT_TRUE(root) << document.substr(0, 200);
    if (!root) return out;
    json_object *kept = member(root.get(), "kept");
    for (size_t i = 0; i < json_object_array_length(kept); ++i) {
        json_object *item = json_object_array_get_idx(kept, i);
        std::string entry = std::to_string(json_object_get_int64(member(item, "time")));
        json_object *reasons = member(item, "reasons");
        for (size_t k = 0; k < json_object_array_length(reasons); ++k)
            entry.append(k ? "+" : "/")
                .append(json_object_get_string(json_object_array_get_idx(reasons, k)));
        out.kept.push_back(entry);
    }
    out.most_kept = json_object_get_int64(member(member(root.get(), "summary"), "most_kept"));
    json_object *gaps = member(root.get(), "gaps");
    for (size_t i = 0; i < json_object_array_length(gaps); ++i)
        out.gaps.push_back(
            json_object_get_int64(member(json_object_array_get_idx(gaps, i), "largest_gap")));
    return out;
}

// The simulation decides again only what a new snapshot changes; it must end exactly where
// the straightforward scheduler ends, with the same most kept and gaps, whatever the counts
// (large ones keep many, so the rules' boundaries travel far), in zones whose clocks go back
// across midnight, where losing a neighbour changes whether a snapshot starts its period, and
// with a within rule (every other case once more, with a duration of its own draws).
TEST(CliSimulate, DecidesAsThePlanOfEveryStep) {
    const char *zones[] = {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3",
                           "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", "YST0YDT,M3.5.0/1,M10.5.0/0:30"};
    const int32_t types[] = {1, 5, 5, 5, 4, 0x15, 2, 0, 0x10};
    const uint64_t everies[] = {600, 1800, 3600, 5400, 7200, 21600, 86400};
    const uint32_t counts[] = {0, 1, 2, 3, 7, 40, 4294967295u};
    std::mt19937_64 rng(24), within_rng(25);
    auto pick = [&](uint64_t n) { return static_cast<size_t>(rng() % n); };
    for (int c = 0; c < 80; ++c) {
        RETENTION_POLICY policy{};
        policy.policyType = types[pick(std::size(types))];
        // As a document read leniently: the tool refuses such types as options.
        std::string doc = "{\"policyType\":" + std::to_string(policy.policyType);
        const char *members[] = {"hourly", "daily", "weekly", "monthly", "yearly", "recently"};
        uint32_t RETENTION_POLICY::*fields[] = {
            &RETENTION_POLICY::hourlyRetainNum, &RETENTION_POLICY::dailyRetainNum,
            &RETENTION_POLICY::weeklyRetainNum, &RETENTION_POLICY::monthlyRetainNum,
            &RETENTION_POLICY::yearlyRetainNum, &RETENTION_POLICY::recentlyRetainNum};
        for (int f = 0; f < 6; ++f) {
            policy.*fields[f] = counts[pick(std::size(counts))];
            doc += std::string(",\"") + members[f] + "\":" + std::to_string(policy.*fields[f]);
        }
        const std::string file = "/tmp/every-step-" + std::to_string(c) + ".json";
        write_file(file, doc + "}");
        std::vector<std::string> args = {"simulate", "--lenient", "--policy", file};
        uint64_t every = everies[pick(std::size(everies))], count = 1 + pick(400);
        uint64_t start = 1546300800 + rng() % 150000000;
        std::string zone = zones[pick(std::size(zones))];
        if (c % 2 == 0) {  // across 00:30 of 3 November 2024 going back to 23:30
            zone = "XST3XDT,M3.2.0,M11.1.0/0:30";
            every = 300 * (1 + pick(6));
            start = 1730601000 - 3600 * (2 + pick(40));
        }
        args.insert(args.end(), {"--every", std::to_string(every) + "s", "--for",
                                 std::to_string(every * count) + "s", "--start",
                                 std::to_string(start), "--timezone", zone, "--format", "json"});
        std::vector<uint64_t> withins = {0};
        if (c % 2 == 1) withins.push_back(every * (within_rng() % (count + 2)) + within_rng() % 3);
        for (const uint64_t within : withins) {
            std::vector<std::string> with = args;
            if (within != 0)
                with.insert(with.end(), {"--keep-within", std::to_string(within) + "s"});
            std::string trace;
            for (const auto &a : with) trace += " " + a;
            SCOPED_TRACE(trace);
            ToolResult r = run_tool(with);
            ASSERT_EQ(r.status, 0) << r.err;
            const Outcome got = outcome_of(r.out), want = straightforward_simulation(
                                                       policy, zone, start, every, count, within);
            EXPECT_EQ(got.kept, want.kept);
            EXPECT_EQ(got.most_kept, want.most_kept);
            EXPECT_EQ(got.gaps, want.gaps);
        }
    }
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

// Spans in years (365 days, as the picture's axis counts them) beside the other units, and a
// schedule that starts now, to the minute, as one without --start does.
TEST(CliSimulate, SchedulesInYearsAndFromNow) {
    auto schedule = [](const std::vector<std::string> &extra) {
        std::vector<std::string> args = {"simulate", "--periodic", "--daily",    "1",
                                         "--format", "json",       "--timezone", "UTC0"};
        args.insert(args.end(), extra.begin(), extra.end());
        ToolResult r = run_tool(args);
        EXPECT_EQ(r.status, 0) << r.err;
        Json root(json_tokener_parse(r.out.c_str()));
        EXPECT_TRUE(root) << r.out;
        json_object *s = root ? member(root.get(), "schedule") : nullptr;
        return s ? std::pair<uint64_t, uint64_t>(json_object_get_uint64(member(s, "start")),
                                                 json_object_get_uint64(member(s, "snapshots")))
                 : std::pair<uint64_t, uint64_t>(0, 0);
    };
    const struct {
        std::vector<std::string> span;
        uint64_t snapshots;
    } spans[] = {
        {{"--every", "1d", "--for", "1y"}, 365},
        {{"--every", "1d", "--for", "2y1w"}, 737},
        {{"--every", "1y", "--for", "10y"}, 10},
        {{"--every", "12h", "--for", "1y12h"}, 731},
    };
    for (const auto &c : spans) {
        SCOPED_TRACE(c.span[3]);
        std::vector<std::string> args = c.span;
        args.insert(args.end(), {"--start", "2000-01-01T00:00:00Z"});
        EXPECT_EQ(schedule(args).second, c.snapshots);
    }
    for (const char *start : {"now", ""}) {
        SCOPED_TRACE(start);
        std::vector<std::string> args = {"--every", "1h", "--for", "1d"};
        if (*start) args.insert(args.end(), {"--start", start});
        const auto before = static_cast<uint64_t>(std::time(nullptr)) / 60 * 60;
        const uint64_t got = schedule(args).first;
        const auto after = static_cast<uint64_t>(std::time(nullptr)) / 60 * 60;
        EXPECT_GE(got, before);
        EXPECT_LE(got, after);
    }
    ToolResult r =
        run_tool({"simulate", "--periodic", "--daily", "1", "--every", "1h", "--for", "1x"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("(units s, m, h, d, w, y; m is minutes, not months)"), std::string::npos)
        << r.err;
    // Wherever a duration is taken, the help says what m is: months to some.
    for (const char *command : {"simulate", "plan", "run", "check"}) {
        const ToolResult help = run_tool({command, "--help"});
        EXPECT_NE(help.out.find("m is minutes, not months"), std::string::npos) << command;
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
        // Whether a snapshot starts a period is asked with a target an hour after it.
        {{"--every", "10m", "--for", "30m", "--start", "2038-01-19T02:30:00Z"},
         2,
         "runs into the last hour before 2038-01-19T03:14:07Z"},
        {{"--every", "1h", "--for", "1d", "--start", "tomorrow"}, 2, "--start: "},
        {{"--every", "1h", "--for", "1d", "--timezone", "Mars/Olympus"},
         2,
         "simulate: a retention run cannot use the zone \"Mars/Olympus\": there is no zone "
         "Mars/Olympus under /usr/share/zoneinfo"},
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
