// The plan's SVG timeline on the shipped example: every rule's marks stand apart on the
// compressed age axis, the axis is labelled at each scale, and kept and pruned differ in
// colour-blind-safe colours and in shape.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "support.h"

namespace {

using drav::test::read_file;
using drav::test::run_tool;

constexpr const char *kZone = "CET-1CEST,M3.5.0,M10.5.0/3";

// The x centres of the kept marks of each row, by the row's rule.
std::map<std::string, std::vector<double>> kept_marks(const std::string &svg) {
    std::map<std::string, std::vector<double>> rows;
    const std::regex row(R"re(<g class="row" data-rule="([^"]*)">)re");
    const std::regex mark(R"re(<rect class="kept" x="([-0-9.]+)" y="[0-9]+" width="([0-9.]+)")re");
    std::vector<std::pair<size_t, std::string>> starts;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), row); it != std::sregex_iterator();
         ++it)
        starts.emplace_back(static_cast<size_t>(it->position()), (*it)[1]);
    for (size_t r = 0; r < starts.size(); ++r) {
        size_t end = r + 1 < starts.size() ? starts[r + 1].first : svg.size();
        std::string body = svg.substr(starts[r].first, end - starts[r].first);
        auto &xs = rows[starts[r].second];
        for (auto it = std::sregex_iterator(body.begin(), body.end(), mark);
             it != std::sregex_iterator(); ++it)
            xs.push_back(std::stod((*it)[1]) + std::stod((*it)[2]) / 2);
        std::sort(xs.begin(), xs.end());
    }
    return rows;
}

TEST(CliTimeline, ShippedExampleIsLegible) {
    const std::string svg = "/tmp/example.svg";
    auto r = run_tool({"plan", DRAV_EXAMPLES_DIR "/plan-policy.json",
                       DRAV_EXAMPLES_DIR "/plan-targets.txt", "--timezone", kZone, "--svg", svg});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = read_file(svg);

    // Every rule of the example has a row, and its marks stand at least 3 px apart.
    const auto rows = kept_marks(text);
    const std::map<std::string, size_t> expected = {
        {"hourly", 24}, {"daily", 7},   {"weekly", 4}, {"monthly", 12},
        {"yearly", 2},  {"recent", 10}, {"locked", 5}, {"newest hour", 1}};
    for (const auto &[rule, count] : expected) {
        SCOPED_TRACE(rule);
        ASSERT_TRUE(rows.count(rule));
        const auto &xs = rows.at(rule);
        EXPECT_EQ(xs.size(), count);
        for (size_t i = 1; i < xs.size(); ++i) EXPECT_GE(xs[i] - xs[i - 1], 3.0) << "mark " << i;
    }
    // The axis is labelled at each scale, with ages and local dates; it starts at the spacing
    // of the targets (2h), so no scale finer than that stands empty.
    for (const char *label : {">now<", ">3h<", ">12h<", ">1d<", ">1w<", ">1mo<", ">6mo<", ">1y<",
                              ">hours<", ">days<", ">weeks<", ">months<", ">29 Jun<", ">Jul 2023<"})
        EXPECT_NE(text.find(label), std::string::npos) << label;
    for (const char *label : {">1h<", ">minutes<"})
        EXPECT_EQ(text.find(label), std::string::npos) << label;
    // Okabe-Ito blue and orange; kept is a tall bar, pruned a short tick.
    EXPECT_NE(text.find("#0072B2"), std::string::npos);
    EXPECT_NE(text.find("#E69F00"), std::string::npos);
    for (const char *unsafe : {"#1b9e4b", "#d7301f"})
        EXPECT_EQ(text.find(unsafe), std::string::npos) << unsafe;
    EXPECT_NE(text.find(R"(class="kept" x="1169.00" y="81" width="2" height="14")"),
              std::string::npos);
    EXPECT_NE(text.find(R"(width="1" height="6")"), std::string::npos);
    // Title, legend, zone and tooltips stay.
    for (const char *part : {"<title>dravretention plan</title>", "kept (tall bar)",
                             "pruned (short tick)", "zone CET-1CEST,M3.5.0,M10.5.0/3",
                             "<title>snap-20240630T2200Z  2024-07-01T00:00:00+02:00, 0s before "
                             "the newest: kept (recent, newest hour)</title>"})
        EXPECT_NE(text.find(part), std::string::npos) << part;
    EXPECT_EQ(std::system(("xmllint --noout " + svg).c_str()), 0);
}

// Pictures stay small whatever the input: marks that meet on the picture are drawn once, with
// their count in the tooltip.
TEST(CliTimeline, PicturesOfAnySizeStaySmall) {
    const std::string svg = "/tmp/large.svg";
    std::string targets;
    for (int i = 0; i < 200000; ++i)
        targets += "pool/fs@auto-" + std::to_string(i) + " " +
                   std::to_string(1500000000 + i * 300) + (i % 1000 == 0 ? " 1\n" : "\n");
    auto r = run_tool({"plan", "--periodic", "--recent", "--hourly", "24", "--daily", "30",
                       "--recently", "5000", "--timezone", kZone, "--svg", svg, "--only", "keep"},
                      targets);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string text = read_file(svg);
    EXPECT_LT(text.size(), 2'000'000u);
    EXPECT_NE(text.find(" targets pruned, pool/fs@auto-"), std::string::npos);
    EXPECT_NE(text.find(" targets kept, pool/fs@auto-"), std::string::npos);
    EXPECT_EQ(std::system(("xmllint --noout " + svg).c_str()), 0);

    // Everything kept, for 100,800 snapshots, and each rule in a shape of its own.
    r = run_tool({"simulate", "--policy-type", "0", "--every", "1h", "--for", "100800h", "--start",
                  "2000-01-01T00:00:00Z", "--timezone", "UTC0", "--svg", svg});
    ASSERT_EQ(r.status, 0) << r.err;
    text = read_file(svg);
    EXPECT_LT(text.size(), 2'000'000u);
    EXPECT_NE(text.find(" snapshots kept (retention off), "), std::string::npos);
    EXPECT_EQ(std::system(("xmllint --noout " + svg).c_str()), 0);

    // Two rules that keep everything between them, alternating along every row.
    r = run_tool({"simulate", "--periodic", "--recent", "--hourly", "4294967295", "--recently",
                  "4294967295", "--every", "1m", "--for", "100800m", "--start",
                  "2000-01-01T00:00:00Z", "--timezone", "UTC0", "--svg", svg});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_LT(read_file(svg).size(), 2'000'000u);

    // Every rule keeping everything, for 432,000 snapshots: thinned to the bound (fewer rows than
    // its 60 sampled runs), the picture still ends with the last run, the kept set at the end.
    std::vector<std::string> every_rule = {
        "simulate", "--periodic",           "--recent",   "--every", "10m",   "--for", "3000d",
        "--start",  "2000-01-01T00:00:00Z", "--timezone", "UTC0",    "--svg", svg};
    for (const char *count :
         {"--hourly", "--daily", "--weekly", "--monthly", "--yearly", "--recently"})
        every_rule.insert(every_rule.end(), {count, "4294967295"});
    r = run_tool(every_rule);
    ASSERT_EQ(r.status, 0) << r.err;
    text = read_file(svg);
    EXPECT_LT(text.size(), 2'000'000u);
    size_t rows = 0;
    for (size_t at = 0; (at = text.find("<g class=\"run\">", at)) != std::string::npos; ++at)
        ++rows;
    EXPECT_LT(rows, 60u);
    EXPECT_NE(text.find("old at the run of 2008-03-18T23:50:00+00:00"), std::string::npos);
}

struct Box {
    double x0, y0, x1, y1;
    bool meets(const Box &o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};

// The boxes of the marks of one class ("kept", "pruned") in a plan picture.
std::vector<Box> mark_boxes(const std::string &svg, const std::string &kind) {
    std::vector<Box> boxes;
    const std::regex mark(
        "<rect class=\"" + kind +
        R"re(" x="([-0-9.]+)" y="([0-9]+)" width="([0-9.]+)" height="([0-9]+)")re");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), mark); it != std::sregex_iterator();
         ++it) {
        const double x = std::stod((*it)[1]), y = std::stod((*it)[2]);
        boxes.push_back({x, y, x + std::stod((*it)[3]), y + std::stod((*it)[4])});
    }
    return boxes;
}

// Kept and pruned marks keep to lanes of their own: a run of locked targets across years
// never hides the pruned targets among them (each a third of a percent here), and both are
// drawn wherever there are any.
TEST(CliTimeline, NoMarkCoversAnother) {
    const std::string svg = "/tmp/lanes.svg";
    std::string targets;
    for (int i = 0; i < 200000; ++i)
        targets += "pool/fs@auto-" + std::to_string(i) + " " +
                   std::to_string(1500000000 + i * 300) + (i % 300 == 0 ? " 1\n" : "\n");
    auto r = run_tool({"plan", DRAV_EXAMPLES_DIR "/plan-policy.json", "--timezone", kZone, "--svg",
                       svg, "--only", "keep"},
                      targets);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = read_file(svg);
    const auto kept = mark_boxes(text, "kept"), pruned = mark_boxes(text, "pruned");
    ASSERT_FALSE(kept.empty());
    ASSERT_FALSE(pruned.empty());
    size_t covered = 0;
    for (const Box &p : pruned)
        for (const Box &k : kept) covered += p.meets(k);
    EXPECT_EQ(covered, 0u);
    // The pruned run under the locked marks spans most of the row.
    double widest = 0;
    for (const Box &p : pruned) widest = std::max(widest, p.x1 - p.x0);
    EXPECT_GT(widest, 300);
}

// The staircase fits a 1600 x 900 screen with the browser's bars (1600 x 760), whatever the
// schedule; every rule's band is at least 3 px tall and every mark 3 px wide, and the thin
// bands (hourly, recent, newest hour) are drawn in colours of at least 3:1 contrast on white.
TEST(CliTimeline, StaircaseFitsAScreenAndItsThinMarksShow) {
    const std::string svg = "/tmp/screen.svg";
    const std::vector<std::vector<std::string>> schedules = {
        {DRAV_EXAMPLES_DIR "/plan-policy.json", "--every", "2h", "--for", "366d"},
        {"--policy-type", "0", "--every", "1h", "--for", "100800h"},
        {DRAV_EXAMPLES_DIR "/plan-policy.json", "--every", "5m", "--for", "5000000m"},
    };
    auto contrast = [](const std::string &hex) {
        auto channel = [&](size_t at) {
            const double c = std::stoi(hex.substr(1 + 2 * at, 2), nullptr, 16) / 255.0;
            return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        const double l = 0.2126 * channel(0) + 0.7152 * channel(1) + 0.0722 * channel(2);
        return 1.05 / (l + 0.05);
    };
    for (const auto &schedule : schedules) {
        SCOPED_TRACE(schedule.back());
        std::vector<std::string> args = {"simulate"};
        args.insert(args.end(), schedule.begin(), schedule.end());
        args.insert(args.end(),
                    {"--start", "2023-07-01T00:00:00Z", "--timezone", kZone, "--svg", svg});
        auto r = run_tool(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string text = read_file(svg);
        std::smatch size;
        ASSERT_TRUE(std::regex_search(
            text, size, std::regex(R"re(<svg [^>]*width="([0-9]+)" height="([0-9]+)")re")));
        EXPECT_LE(std::stoi(size[1]), 1600);
        EXPECT_LE(std::stoi(size[2]), 760);
        const std::regex mark(
            R"re(<rect x="[-0-9.]+" y="[0-9]+" width="([0-9.]+)" height="([0-9]+)" fill="(#[0-9A-F]+)"><title>)re");
        size_t marks = 0;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), mark);
             it != std::sregex_iterator(); ++it, ++marks) {
            EXPECT_GE(std::stod((*it)[1]), 3.0) << it->str();
            EXPECT_GE(std::stoi((*it)[2]), 3) << it->str();
            if (std::stoi((*it)[2]) < 5) {
                EXPECT_GE(contrast((*it)[3]), 3.0) << it->str();
            }
        }
        EXPECT_GT(marks, 0u);
    }
}

// No targets: the axis names no date (not 1970). A daily schedule: the axis starts at a day.
// Each rule of a simulation has its own band of the row as well as its colour.
TEST(CliTimeline, AxesAndShapesFitTheInput) {
    const std::string svg = "/tmp/fit.svg";
    auto r = run_tool({"plan", "--periodic", "--hourly", "1", "--svg", svg}, "");
    ASSERT_EQ(r.status, 0) << r.err;
    std::string text = read_file(svg);
    EXPECT_EQ(text.find("1970"), std::string::npos);
    EXPECT_NE(text.find(">no targets<"), std::string::npos);

    r = run_tool({"simulate",   "--periodic", "--daily",   "7",
                  "--weekly",   "4",          "--monthly", "12",
                  "--yearly",   "2",          "--every",   "1d",
                  "--for",      "730d",       "--start",   "2022-01-01T00:00:00Z",
                  "--timezone", "UTC0",       "--svg",     svg});
    ASSERT_EQ(r.status, 0) << r.err;
    text = read_file(svg);
    for (const char *label : {">hours<", ">minutes<", ">1h<", ">12h<"})
        EXPECT_EQ(text.find(label), std::string::npos) << label;
    for (const char *label : {">days<", ">weeks<", ">months<", ">1w<", ">1mo<"})
        EXPECT_NE(text.find(label), std::string::npos) << label;
    // The band (y within the row, height) of each rule's marks, by its colour.
    std::map<std::string, std::set<std::string>> bands;
    const std::regex mark(
        R"re(<rect x="[0-9.]+" y="([0-9]+)" width="[0-9.]+" height="([0-9]+)" fill="(#[0-9A-F]+)"><title>)re");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), mark);
         it != std::sregex_iterator(); ++it)
        bands[(*it)[3]].insert(std::to_string((std::stoi((*it)[1]) - 84) % 10) + "+" +
                               (*it)[2].str());
    ASSERT_GE(bands.size(), 4u);  // daily, weekly, monthly, yearly, newest hour
    std::set<std::string> all;
    for (const auto &[colour, shapes] : bands) {
        EXPECT_EQ(shapes.size(), 1u) << colour;
        all.insert(shapes.begin(), shapes.end());
    }
    EXPECT_EQ(all.size(), bands.size());  // no two rules share a shape
}

TEST(CliTimeline, FewOrNoTargetsStillDraw) {
    const std::string svg = "/tmp/small.svg";
    for (const char *targets : {"", "a 1000\n", "a 1000\nb 1000\n"}) {
        SCOPED_TRACE(targets);
        auto r = run_tool({"plan", "--periodic", "--hourly", "1", "--svg", svg}, targets);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(std::system(("xmllint --noout " + svg).c_str()), 0);
        EXPECT_EQ(read_file(svg).find("nan"), std::string::npos);
    }
}

}  // namespace
