// The SVG timeline of a plan. Ages and dates are shown in the plan's zone, the one the rules
// used for their buckets.
#include "plan/plan_timeline.h"

#include <optional>
#include <sstream>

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

constexpr int kWidth = 1200;
constexpr int kLeft = 140;  // room for the row labels
constexpr int kRight = 30;
constexpr int kTop = 78;  // below the title, the legend and the scale names
constexpr int kRowHeight = 28;

// A row: every target, or the targets that a rule keeps.
struct Row {
    std::string label;
    uint32_t bit;  // 0: the row of all targets
    size_t count;
};

// The rows: every target, then each rule that keeps at least one target.
std::vector<Row> timeline_rows(const Plan &plan) {
    std::vector<Row> rows = {{"targets", 0, plan.targets.size()}};
    for (const auto &r : reason_names()) {
        size_t count = 0;
        for (size_t i = 0; i < plan.targets.size(); ++i)
            count += !plan.retention_off && (plan.reasons[i] & r.bit) != 0;
        if (count != 0) rows.push_back({r.name, r.bit, count});
    }
    return rows;
}

// The tooltip of a run of marks: the target itself when it is one, else the first and last.
std::string mark_run_title(const Plan &plan, const MarkRun &run, bool kept, uint64_t newest) {
    const auto &first = plan.targets[run.first];
    const auto &last = plan.targets[run.last];
    if (run.count == 1) {
        std::string why;
        for (const auto &w : reason_words(plan, run.first)) why += (why.empty() ? "" : ", ") + w;
        if (dropped(plan, run.first)) why = "given up by the extra drop: " + why;
        return std::string(first.id) + "  " + format_local(first.time) + ", " +
               format_duration(newest - first.time) +
               " before the newest: " + (kept ? "kept" : "pruned") +
               (why.empty() ? "" : " (" + why + ")");
    }
    return std::to_string(run.count) + " targets " + (kept ? "kept" : "pruned") + ", " + first.id +
           " (" + format_local(first.time) + ") to " + last.id + " (" + format_local(last.time) +
           "), " + format_duration(newest - first.time) + " to " +
           format_duration(newest - last.time) + " before the newest";
}

void write_row(std::ostream &out, const Plan &plan, const AgeAxis &axis, const Row &row, int y,
               uint64_t newest) {
    // The label above its count, both ending at the plot: no count is too long for it.
    out << "<g class=\"row\" data-rule=\"" << xml_text(row.label) << "\">\n"
        << "<text class=\"label\" x=\"" << kLeft - 8 << "\" y=\"" << y + 12
        << "\" text-anchor=\"end\">" << xml_text(row.label) << "</text><text class=\"count\" x=\""
        << kLeft - 8 << "\" y=\"" << y + 25
        << "\" text-anchor=\"end\" font-size=\"11\" fill=\"#777\">" << row.count << "</text>\n"
        << "<line x1=\"" << kLeft << "\" y1=\"" << y + kRowHeight << "\" x2=\"" << kWidth - kRight
        << "\" y2=\"" << y + kRowHeight << "\" stroke=\"#e4e4e4\"/>\n";
    // Each verdict keeps to its lane of the row (svg_palette.h): a run of kept marks never hides
    // the pruned targets among them, however many there are.
    for (int pass = 0; pass < 2; ++pass) {
        const bool want_kept = pass == 1;
        out << "<g fill=\"" << (want_kept ? kKeptColour : kPrunedColour) << "\">\n";
        MarkRun run;
        auto flush = [&] {
            if (run.count == 0) return;
            out << mark_run_rect(want_kept, run.x0, run.x1, y) << "<title>"
                << xml_text(mark_run_title(plan, run, want_kept, newest)) << "</title></rect>\n";
            run = MarkRun{};
        };
        for (size_t i = 0; i < plan.targets.size(); ++i) {
            if (plan.kept(i) != want_kept) continue;
            if (row.bit != 0 && (plan.retention_off || !(plan.reasons[i] & row.bit))) continue;
            const double x = axis.x(newest - plan.targets[i].time);
            if (!run.takes(x, want_kept)) flush();
            run.add(i, x);
        }
        flush();
        out << "</g>\n";
    }
    out << "</g>\n";
}

}  // namespace

void write_svg_timeline(std::ostream &out, const Plan &plan) {
    drav::TzSwitch zone(plan.timezone);
    const std::vector<Row> rows = timeline_rows(plan);
    const int bottom = kTop + static_cast<int>(rows.size()) * kRowHeight;
    const int height = bottom + 64;
    const bool empty = plan.targets.empty();
    const uint64_t newest = empty ? 0 : plan.targets.back().time;
    const uint64_t oldest = empty ? 0 : plan.targets.front().time;
    std::vector<uint64_t> times;
    times.reserve(plan.targets.size());
    for (const auto &t : plan.targets) times.push_back(t.time);
    const AgeAxis axis(kLeft, kWidth - kRight, newest - oldest, age_spacing(times));
    std::vector<uint64_t>().swap(times);
    const size_t kept = plan.kept_count();

    write_svg_start(out, kWidth, height, "dravretention plan");
    out << "<text x=\"" << kLeft
        << "\" y=\"22\" font-size=\"15\">dravretention plan: " << plan.targets.size()
        << " targets, " << kept << " kept, " << plan.targets.size() - kept << " pruned</text>\n";
    out << "<text x=\"" << kLeft << "\" y=\"40\" fill=\"#555\">"
        << xml_text(describe_policy(plan.policy) + "; zone " + zone_text(plan) +
                    keep_within_text(plan))
        << "</text>\n";
    write_mark_legend(out, kWidth - 150, 2);

    axis.draw(out, kTop, bottom, empty ? std::nullopt : std::optional<uint64_t>(newest));
    out << "<text x=\"" << (kLeft + kWidth - kRight) / 2 << "\" y=\"" << bottom + 50
        << "\" text-anchor=\"middle\" fill=\"#555\">"
        << xml_text(empty ? std::string("no targets")
                          : "age before the newest target (" + format_local(newest) +
                                "), logarithmic scale")
        << "</text>\n";
    for (size_t r = 0; r < rows.size(); ++r)
        write_row(out, plan, axis, rows[r], kTop + static_cast<int>(r) * kRowHeight, newest);
    out << "</svg>\n";
}

void write_svg_file(const std::string &path, const Plan &plan) {
    Progress stage("drawing " + path);
    std::ostringstream text;
    write_svg_timeline(text, plan);
    write_text_file(path, text.str());
}

}  // namespace dravtool
