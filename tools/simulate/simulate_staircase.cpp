// The staircase picture of a simulation.
#include "simulate/simulate_staircase.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <sstream>

#include "plan/plan.h"
#include "plan/plan_output.h"
#include "support/duration.h"
#include "support/progress.h"
#include "support/tool_support.h"
#include "svg/age_axis.h"
#include "svg/svg_palette.h"
#include "svg/svg_text.h"
#include "tz_switch.h"

namespace dravtool {

namespace {

// The picture fits a screen of 1600 x 900 with a browser's bars: at most 1600 x 760, for the 60
// sampled runs of a simulation (SimulationRequest::samples) and fewer.
constexpr int kWidth = 1200;
constexpr int kLeft = 140;
constexpr int kRight = 30;
constexpr int kTop = 84;
constexpr int kPitch = 10;  // pixels per sampled run: a row of 9 and a gap
constexpr int kRow = 9;
constexpr double kMarkWidth = 3;  // the least width of a mark, also of one snapshot
// About 2 MB of marks with their tooltips: beyond this, fewer sampled runs are drawn.
constexpr size_t kMaxMarks = 7000;

// Each rule's mark, one row per reason (checked below), in the order of reach: its place within a
// run's row and its colour. Colours alone are hard to tell apart on marks 3 px wide, so each
// rule also has a shape (a band of the row), none thinner than 3 px. The colours are
// Okabe-Ito's, which readers with any common form of colour blindness can tell apart; its sky
// blue (2.3:1 on white) and its light greys are too faint for a band 3 px tall: hourly takes the
// blue (5.2:1), recent the black, the newest hour a darker grey (4.5:1). A simulation locks
// nothing, so black stands for recent alone in its picture. The within rule's band is 7 px
// tall, the row but its edges: the sky blue shows.
struct RuleMark {
    uint32_t bit;
    int top, height;  // within the kRow pixels of a row
    const char *colour;
};
constexpr RuleMark kRuleMarks[] = {
    {RETENTION_REASON_YEARLY, 0, 9, "#CC79A7"},      {RETENTION_REASON_MONTHLY, 0, 5, "#D55E00"},
    {RETENTION_REASON_WEEKLY, 4, 5, "#E69F00"},      {RETENTION_REASON_DAILY, 2, 5, "#009E73"},
    {RETENTION_REASON_HOURLY, 0, 3, "#0072B2"},      {RETENTION_REASON_WITHIN, 1, 7, "#56B4E9"},
    {RETENTION_REASON_RECENT, 6, 3, "#000000"},      {RETENTION_REASON_LOCKED, 0, 9, "#000000"},
    {RETENTION_REASON_NEWEST_HOUR, 3, 3, "#777777"}, {RETENTION_REASON_ALL, 0, 9, "#0072B2"},
};
static_assert(one_row_per_reason(kRuleMarks, [](const RuleMark &m) { return m.bit; }),
              "every rule has its mark");

// The mark of a reason bit (of kReachOrder, as reach_of gives them).
const RuleMark &rule_mark(uint32_t bit) {
    for (const RuleMark &m : kRuleMarks)
        if (m.bit == bit) return m;
    return rule_mark(RETENTION_REASON_ALL);
}

// One drawn mark: runs of a sampled state that meet on the picture.
struct Mark {
    uint64_t oldest, newest, count;
    double x0, x1;
    uint32_t reasons, rule;
};

// Runs on one pixel column are drawn once, as the rule that reaches furthest among them; runs
// of one rule that meet (within a mark's least width) are drawn as one.
std::vector<Mark> marks_of(const SimulatedState &state, const AgeAxis &axis) {
    std::vector<Mark> marks;
    for (const KeptRun &run : state.runs) {
        const double x0 = axis.x(state.time - run.oldest);
        const double x1 = axis.x(state.time - run.newest);
        if (!marks.empty()) {
            Mark &m = marks.back();
            const bool same_column = std::floor(x0) <= std::floor(m.x1);
            if (same_column || (run.rule == m.rule && x0 - m.x1 < kMarkWidth)) {
                m.x1 = x1;
                m.count += run.count;
                m.newest = run.newest;
                m.reasons |= run.reasons;
                m.rule = reach_of(m.reasons);
                continue;
            }
        }
        marks.push_back({run.oldest, run.newest, run.count, x0, x1, run.reasons, run.rule});
    }
    return marks;
}

std::string reason_text(uint32_t reasons, bool off) {
    if (off) return "retention off";
    std::string why;
    for (const auto &r : reason_names())
        if (reasons & r.bit) why += (why.empty() ? "" : ", ") + std::string(r.name);
    return why;
}

// The colour and shape of each rule that keeps some snapshot in the picture: a swatch is a
// piece of a row at its own size, framed, with the rule's band in it.
void write_legend(std::ostream &out, uint32_t seen, bool retention_off) {
    out << "<g class=\"legend\">\n";
    int lx = kLeft;
    const int top = 50;
    for (uint32_t bit : kReachOrder) {
        if ((seen & bit) == 0 && !(retention_off && bit == RETENTION_REASON_ALL)) continue;
        const RuleMark &m = rule_mark(bit);
        const char *name = retention_off ? "kept (retention off)" : reason_word(bit);
        out << "<rect x=\"" << lx - 0.5 << "\" y=\"" << top - 0.5 << "\" width=\"21\" height=\""
            << kRow + 1 << "\" fill=\"white\" stroke=\"#bbb\"/>"
            << "<rect class=\"shape\" x=\"" << lx << "\" y=\"" << top + m.top
            << "\" width=\"20\" height=\"" << m.height << "\" fill=\"" << m.colour
            << "\"/><text x=\"" << lx + 25 << "\" y=\"" << top + 9 << "\">" << name << "</text>\n";
        lx += 36 + 7 * static_cast<int>(std::string(name).size());
    }
    out << "<text x=\"" << lx + 4 << "\" y=\"" << top + 9
        << "\" fill=\"#555\">(the rule that reaches "
        << "furthest back among those keeping it)</text>\n</g>\n";
}

// The top of the row of the shown run at index row (of the few dozen shown).
int row_top(size_t row) {
    return kTop + static_cast<int>(row) * kPitch;
}

// The dates of the shown runs down the left side, about every 60 pixels.
void write_run_dates(std::ostream &out, const std::vector<SimulatedState> &states,
                     const std::vector<size_t> &shown) {
    out << "<g class=\"run-dates\" font-size=\"11\" text-anchor=\"end\" fill=\"#222\">\n";
    const size_t label_every = std::max(1, 60 / kPitch);
    for (size_t s = 0; s < shown.size(); s += label_every) {
        char date[32] = "";
        if (auto tm = local_tm(states[shown[s]].time))
            std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", &*tm);
        out << "<text x=\"" << kLeft - 8 << "\" y=\"" << row_top(s) + kPitch << "\">" << date
            << "</text>\n";
    }
    out << "</g>\n";
}

// The tooltip of a mark: the snapshot itself when it is one, else the first and last.
std::string mark_title(const Mark &mark, uint64_t run_time, bool off) {
    if (mark.count == 1)
        return simulated_id(mark.oldest) + "  " + format_local(mark.oldest) + ", " +
               format_duration(run_time - mark.oldest) + " old at the run of " +
               format_local(run_time) + ": " + reason_text(mark.reasons, off);
    return std::to_string(mark.count) + " snapshots kept (" + reason_text(mark.reasons, off) +
           "), " + format_local(mark.oldest) + " to " + format_local(mark.newest) + ", " +
           format_duration(run_time - mark.oldest) + " to " +
           format_duration(run_time - mark.newest) + " old at the run of " + format_local(run_time);
}

// Every sampled run, unless their marks would make the picture large: then every second,
// third ... run, the last one always, so that the picture stays small whatever the input.
std::vector<size_t> shown_runs(const std::vector<std::vector<Mark>> &marks) {
    size_t total = 0;
    for (const auto &m : marks) total += m.size();
    const size_t stride = std::max<size_t>(1, (total + kMaxMarks - 1) / kMaxMarks);
    std::vector<size_t> shown;
    for (size_t s = 0; s < marks.size(); ++s)
        if (s % stride == 0 || s + 1 == marks.size()) shown.push_back(s);
    return shown;
}

// The row of one sampled run at y.
void write_run(std::ostream &out, const std::vector<Mark> &marks, uint64_t run_time, int y,
               bool off) {
    out << "<g class=\"run\">\n";
    for (const Mark &mark : marks) {
        const RuleMark &m = rule_mark(mark.rule);
        const std::string text = mark_title(mark, run_time, off);
        // On whole pixels, so that a mark shows in its full colour.
        const double left = std::round(mark.x0 - kMarkWidth / 2);
        const double right = std::max(left + kMarkWidth, std::round(mark.x1 + kMarkWidth / 2));
        out << "<rect x=\"" << coord(left) << "\" y=\"" << y + m.top << "\" width=\""
            << coord(right - left) << "\" height=\"" << m.height << "\" fill=\"" << m.colour
            << "\"><title>" << xml_text(text) << "</title></rect>\n";
    }
    out << "</g>\n";
}

}  // namespace

void write_svg_simulation(std::ostream &out, const Simulation &sim) {
    drav::TzSwitch zone(sim.request.timezone);
    const auto &states = sim.samples;
    uint64_t max_age = 0;
    uint32_t seen = 0;  // rules that colour some mark
    for (const auto &s : states) {
        max_age = std::max(max_age, s.oldest_age);
        for (const KeptRun &run : s.runs) seen |= run.rule;
    }
    const AgeAxis axis(kLeft, kWidth - kRight, max_age, sim.request.every);
    std::vector<std::vector<Mark>> marks;
    marks.reserve(states.size());
    for (const auto &s : states) marks.push_back(marks_of(s, axis));
    const std::vector<size_t> shown = shown_runs(marks);
    const int rows = static_cast<int>(shown.size());
    const int bottom = kTop + std::max(rows, 1) * kPitch;
    const int height = bottom + 64;

    write_svg_start(out, kWidth, height, "dravretention simulate");
    out << "<text x=\"" << kLeft << "\" y=\"22\" font-size=\"15\">"
        << xml_text("dravretention simulate: a snapshot every " +
                    format_exact_duration(sim.request.every) + ", " +
                    std::to_string(sim.request.count) + " in all; " +
                    std::to_string(sim.kept.size()) + " kept at the end, at most " +
                    std::to_string(sim.most_kept) + " at once")
        << "</text>\n";
    out << "<text x=\"" << kLeft << "\" y=\"40\" fill=\"#555\">"
        << xml_text(describe_policy(sim.request.policy) + "; zone " +
                    (sim.request.timezone.empty() ? std::string("(process local time)")
                                                  : sim.request.timezone) +
                    (sim.request.keep_within != 0
                         ? "; keep within " + format_exact_duration(sim.request.keep_within)
                         : ""))
        << "</text>\n";
    write_legend(out, seen, sim.retention_off);

    axis.draw(out, kTop, bottom, sim.end);
    out << "<text x=\"" << (kLeft + kWidth - kRight) / 2 << "\" y=\"" << bottom + 50
        << "\" text-anchor=\"middle\" fill=\"#555\">age of each kept snapshot after the run "
        << "(logarithmic scale); one row per sampled run, time going down</text>\n";

    write_run_dates(out, states, shown);

    for (size_t s = 0; s < shown.size(); ++s)
        write_run(out, marks[shown[s]], states[shown[s]].time, row_top(s), sim.retention_off);
    out << "</svg>\n";
}

void write_simulation_svg_file(const std::string &path, const Simulation &sim) {
    Progress stage("drawing " + path);
    std::ostringstream text;
    write_svg_simulation(text, sim);
    write_text_file(path, text.str());
}

}  // namespace dravtool
