// The staircase picture of a simulation.
#include "svg_simulation.h"

#include <algorithm>
#include <ctime>
#include <sstream>

#include "age_axis.h"
#include "duration.h"
#include "plan.h"
#include "plan_output.h"
#include "svg_palette.h"
#include "svg_text.h"
#include "tool_support.h"

namespace dravtool {

namespace {

// Draws the sampled states of a simulation as rows of small coloured rectangles on an age axis. A
// first pass over the samples finds the greatest age and the union of the reason bits; the one
// scales the axis and the other selects the legend entries, so it has to finish before anything is
// written. Row s starts at kTop + s * kPitch, and the dates and the marks both rely on that to
// line up. kReach is an order of precedence: the legend is listed in it and a mark takes the first
// rule in it that matches.
constexpr int kWidth = 1200;
constexpr int kLeft = 140;
constexpr int kRight = 30;
constexpr int kTop = 96;
constexpr int kPitch = 5;  // pixels per sampled run

// The rules from the one that reaches furthest back: a snapshot takes the colour of the first
// that keeps it.
constexpr const char *kReach[] = {"yearly", "monthly", "weekly",      "daily", "hourly",
                                  "recent", "locked",  "newest hour", "all"};

// An unknown name gives 0, which matches no reason bits, so the tests that use the result fail
// without a special case.
uint32_t bit_of(const std::string &rule) {
    for (const auto &r : reason_names())
        if (rule == r.name) return r.bit;
    return 0;
}

}  // namespace

void write_svg_simulation(std::ostream &out, const Simulation &sim) {
    // Declared before any date is formatted and alive until the function returns, so the run dates
    // and the tooltips all fall within its lifetime.
    ZoneSwitch zone(sim.request.timezone);
    const auto &states = sim.samples;
    uint64_t max_age = 0;
    uint32_t seen = 0;  // reason bits that colour some mark
    for (const auto &s : states) {
        // Takes the front as the oldest snapshot, so times must ascend and none may lie after the
        // run, or the unsigned difference would wrap. A sample that kept nothing is passed over,
        // as front() needs an element.
        if (!s.times.empty()) max_age = std::max(max_age, s.time - s.times.front());
        for (uint32_t r : s.reasons) seen |= r;
    }
    const int rows = static_cast<int>(states.size());
    // At least one row of height is kept even without samples: 0 rows end at 96 + 5 = 101, 100
    // rows at 596.
    const int bottom = kTop + std::max(rows, 1) * kPitch;
    const int height = bottom + 64;
    // Half the snapshot interval, held between a minute and an hour: 1800 s gives 900, 60 s gives
    // 60 and a day gives 3600.
    const AgeAxis axis(kLeft, kWidth - kRight, max_age,
                       std::clamp<uint64_t>(sim.request.every / 2, 60, 3600));

    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\""
        << height << "\" viewBox=\"0 0 " << kWidth << ' ' << height
        << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
        << "<title>dravretention simulate</title>\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    out << "<text x=\"" << kLeft << "\" y=\"22\" font-size=\"15\">"
        << xml_text("dravretention simulate: a snapshot every " +
                    format_duration(sim.request.every) + ", " + std::to_string(sim.request.count) +
                    " in all; " + std::to_string(sim.kept.size()) + " kept at the end, at most " +
                    std::to_string(sim.most_kept) + " at once")
        << "</text>\n";
    out << "<text x=\"" << kLeft << "\" y=\"40\" fill=\"#555\">"
        << xml_text(describe_policy(sim.request.policy) + "; zone " +
                    (sim.request.timezone.empty() ? std::string("(process local time)")
                                                  : sim.request.timezone))
        << "</text>\n";
    // Legend: the colour of each rule that keeps some snapshot in the picture.
    out << "<g class=\"legend\">\n";
    int lx = kLeft;
    for (const char *rule : kReach) {
        // With retention off the "all" entry is let through whatever bits were seen, since marks
        // without a matching reason fall back to that colour.
        if ((seen & bit_of(rule)) == 0 && !(sim.retention_off && rule == std::string("all")))
            continue;
        const char *name = sim.retention_off ? "kept (retention off)" : rule;
        out << "<rect x=\"" << lx << "\" y=\"50\" width=\"10\" height=\"10\" fill=\""
            << rule_colour(rule) << "\"/><text x=\"" << lx + 14 << "\" y=\"59\">" << name
            << "</text>\n";
        // SVG text is not measured here, so the advance is estimated at 7 pixels a character plus
        // 24 for the swatch and gaps: "yearly" moves lx by 66.
        lx += 24 + 7 * static_cast<int>(std::string(name).size());
    }
    out << "<text x=\"" << lx + 10 << "\" y=\"59\" fill=\"#555\">(the rule that reaches "
        << "furthest back among those keeping it)</text>\n</g>\n";

    axis.draw(out, kTop, bottom, sim.end);
    out << "<text x=\"" << (kLeft + kWidth - kRight) / 2 << "\" y=\"" << bottom + 50
        << "\" text-anchor=\"middle\" fill=\"#555\">age of each kept snapshot after the run "
        << "(logarithmic scale); one row per sampled run, time going down</text>\n";

    // Dates of the runs down the left side, about every 60 pixels.
    out << "<g class=\"run-dates\" font-size=\"11\" text-anchor=\"end\" fill=\"#222\">\n";
    // 60 / 5 labels every 12th row; the lower bound of 1 keeps the loop advancing should kPitch
    // ever exceed 60.
    const int label_every = std::max(1, 60 / kPitch);
    for (int s = 0; s < rows; s += label_every) {
        // Starts empty so that a time local_tm cannot convert leaves a blank label instead of
        // unset bytes.
        char date[32] = "";
        if (auto tm = local_tm(states[s].time))
            std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", &*tm);
        out << "<text x=\"" << kLeft - 8 << "\" y=\"" << kTop + s * kPitch + kPitch << "\">" << date
            << "</text>\n";
    }
    out << "</g>\n";

    for (int s = 0; s < rows; ++s) {
        const auto &state = states[s];
        const int y = kTop + s * kPitch;
        out << "<g class=\"run\">\n";
        for (size_t i = 0; i < state.times.size(); ++i) {
            const uint32_t reasons = state.reasons[i];
            // The fallback for a mark whose reasons match nothing in kReach.
            const char *rule = "all";
            for (const char *r : kReach)
                if (reasons & bit_of(r)) {
                    rule = r;
                    break;
                }
            std::string why;
            // The tooltip names every reason, not just the one that gave the colour.
            for (const auto &r : reason_names())
                if (reasons & r.bit) why += (why.empty() ? "" : ", ") + std::string(r.name);
            if (sim.retention_off) why = "retention off";
            const uint64_t age = state.time - state.times[i];
            // Shifting by 1 centres the 2 pixel bar on its age, and a height of kPitch - 1 leaves
            // a 1 pixel gap between rows.
            out << "<rect x=\"" << coord(axis.x(age) - 1) << "\" y=\"" << y
                << "\" width=\"2\" height=\"" << kPitch - 1 << "\" fill=\"" << rule_colour(rule)
                << "\"><title>"
                << xml_text(simulated_id(state.times[i]) + "  " + format_local(state.times[i]) +
                            ", " + format_duration(age) + " old at the run of " +
                            format_local(state.time) + ": " + why)
                << "</title></rect>\n";
        }
        out << "</g>\n";
    }
    out << "</svg>\n";
}

// The picture is built in memory first, so an exception while drawing leaves the file untouched.
void write_simulation_svg_file(const std::string &path, const Simulation &sim) {
    std::ostringstream text;
    write_svg_simulation(text, sim);
    write_text_file(path, text.str());
}

}  // namespace dravtool
