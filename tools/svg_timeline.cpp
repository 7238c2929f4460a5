// The SVG timeline of a plan. Ages and dates are shown in the plan's zone, the one the rules
// used for their buckets.
#include "svg_timeline.h"

#include <sstream>

#include "age_axis.h"
#include "duration.h"
#include "plan_output.h"
#include "svg_palette.h"
#include "svg_text.h"
#include "tool_support.h"

namespace dravtool {

namespace {

// Draws a plan as labelled rows of marks placed by how much older each target is than the newest
// one. The rows are settled first, because their number fixes the bottom of the plot and the
// height of the image, both of which are written before any row. Every row then shares one axis,
// and a target is placed by the same newest - time in each, so its marks line up vertically across
// rows. plan.reasons is read with the indices of plan.targets, so the two must stay parallel.
constexpr int kWidth = 1200;
constexpr int kLeft = 140;  // room for the row labels
constexpr int kRight = 30;
constexpr int kTop = 78;  // below the title, the legend and the scale names
constexpr int kRowHeight = 28;

}  // namespace

void write_svg_timeline(std::ostream &out, const Plan &plan) {
    // Has to outlive every format_local call below, so it stays a named local of the whole
    // function.
    ZoneSwitch zone(plan.timezone);
    // The rows: every target, then each rule that keeps at least one target.
    struct Row {
        std::string label;
        uint32_t bit;  // 0: the row of all targets
        size_t count;
    };
    std::vector<Row> rows = {{"targets", 0, plan.targets.size()}};
    for (const auto &r : reason_names()) {
        size_t count = 0;
        // Adds 0 or 1 per target. With retention off the reasons are not read at all, every count
        // stays 0 and only the "targets" row remains.
        for (size_t i = 0; i < plan.targets.size(); ++i)
            count += !plan.retention_off && (plan.reasons[i] & r.bit) != 0;
        if (count != 0) rows.push_back({r.name, r.bit, count});
    }
    // Four rows end at 78 + 4 * 28 = 190, which makes the image 254 high; the extra 64 hold what
    // is written below the plot.
    const int bottom = kTop + static_cast<int>(rows.size()) * kRowHeight;
    const int height = bottom + 64;
    // Relies on targets being sorted from oldest to newest; otherwise the unsigned differences
    // from newest could wrap. An empty plan gets 0 for both, giving a span of 0 without calling
    // back() or front() on an empty vector.
    const uint64_t newest = plan.targets.empty() ? 0 : plan.targets.back().time;
    const uint64_t oldest = plan.targets.empty() ? 0 : plan.targets.front().time;
    std::vector<uint64_t> times;
    times.reserve(plan.targets.size());
    for (const auto &t : plan.targets) times.push_back(t.time);
    const AgeAxis axis(kLeft, kWidth - kRight, newest - oldest, age_unit(times));
    const size_t kept = plan.kept_count();

    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\""
        << height << "\" viewBox=\"0 0 " << kWidth << ' ' << height
        << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
        << "<title>dravretention plan</title>\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    out << "<text x=\"" << kLeft
        << "\" y=\"22\" font-size=\"15\">dravretention plan: " << plan.targets.size()
        << " targets, " << kept << " kept, " << plan.targets.size() - kept << " pruned</text>\n";
    out << "<text x=\"" << kLeft << "\" y=\"40\" fill=\"#555\">"
        << xml_text(describe_policy(plan.policy) + "; zone " + zone_text(plan)) << "</text>\n";
    write_mark_legend(out, kWidth - 240, 14);

    axis.draw(out, kTop, bottom, newest);
    out << "<text x=\"" << (kLeft + kWidth - kRight) / 2 << "\" y=\"" << bottom + 50
        << "\" text-anchor=\"middle\" fill=\"#555\">"
        << xml_text("age before the newest target (" + format_local(newest) +
                    "), logarithmic scale")
        << "</text>\n";

    for (size_t r = 0; r < rows.size(); ++r) {
        // Row 0 starts at 78 and row 2 at 134; the separator line is drawn at y + 28, the top of
        // the next row.
        const int y = kTop + static_cast<int>(r) * kRowHeight;
        out << "<g class=\"row\" data-rule=\"" << xml_text(rows[r].label) << "\">\n"
            << "<text x=\"" << kLeft - 44 << "\" y=\"" << y + 18 << "\" text-anchor=\"end\">"
            << xml_text(rows[r].label) << "</text><text x=\"" << kLeft - 8 << "\" y=\"" << y + 18
            << "\" text-anchor=\"end\" fill=\"#777\">" << rows[r].count << "</text>\n"
            << "<line x1=\"" << kLeft << "\" y1=\"" << y + kRowHeight << "\" x2=\""
            << kWidth - kRight << "\" y2=\"" << y + kRowHeight << "\" stroke=\"#e4e4e4\"/>\n";
        // Pruned marks first, so that kept ones are drawn over them where they crowd.
        for (int pass = 0; pass < 2; ++pass) {
            const bool want_kept = pass == 1;
            out << "<g fill=\"" << (want_kept ? kKeptColour : kPrunedColour) << "\">\n";
            for (size_t i = 0; i < plan.targets.size(); ++i) {
                // Each pass walks all targets and draws one kind, so every target that belongs to
                // the row is drawn exactly once.
                if (plan.kept(i) != want_kept) continue;
                // Membership depends on the reason bit and not on kept(), so a target that carries
                // the bit but is pruned still shows in the rule's row, in the pruned colour. Bit 0
                // skips the test and admits every target.
                if (rows[r].bit != 0 && (plan.retention_off || !(plan.reasons[i] & rows[r].bit)))
                    continue;
                const auto &t = plan.targets[i];
                std::string why;
                for (const auto &w : reason_words(plan, i)) why += (why.empty() ? "" : ", ") + w;
                // The reasons stay in the text after the prefix, so the tooltip still tells which
                // rules had applied to a dropped target.
                if (dropped(plan, i)) why = "given up by the extra drop: " + why;
                // mark_rect leaves its element open so that the title can be nested as a tooltip;
                // the closing tag written after it is therefore required.
                out << mark_rect(want_kept, axis.x(newest - t.time), y) << "<title>"
                    << xml_text(std::string(t.id) + "  " + format_local(t.time) + ", " +
                                format_duration(newest - t.time) +
                                " before the newest: " + (want_kept ? "kept" : "pruned") +
                                (why.empty() ? "" : " (" + why + ")"))
                    << "</title></rect>\n";
            }
            out << "</g>\n";
        }
        out << "</g>\n";
    }
    out << "</svg>\n";
}

// Nothing reaches the path until the whole document has been rendered, at the cost of holding it
// in memory, with one mark per target in each row it belongs to.
void write_svg_file(const std::string &path, const Plan &plan) {
    std::ostringstream text;
    write_svg_timeline(text, plan);
    write_text_file(path, text.str());
}

}  // namespace dravtool
