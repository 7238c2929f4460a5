// The SVG timeline of a plan. Ticks fall on local calendar boundaries (hours, days, months or
// years of the plan's zone), so the picture lines up with the buckets that the rules used.
#include "svg_timeline.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "plan_output.h"
#include "tool_support.h"

namespace dravtool {

namespace {

constexpr int kWidth = 1200;
constexpr int kLeft = 110;  // room for the row labels
constexpr int kRight = 30;
constexpr int kTop = 70;
constexpr int kRowHeight = 28;
constexpr const char *kKeptColour = "#1b9e4b";
constexpr const char *kPrunedColour = "#d7301f";

std::string escape(const std::string &text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                // Control characters other than tab are not allowed in XML 1.0.
                if (static_cast<unsigned char>(c) < 0x20 && c != '\t')
                    out += '?';
                else
                    out += c;
        }
    }
    return out;
}

// Bytes that are not valid UTF-8 would make the document ill-formed; they become '?'.
std::string valid_utf8(const std::string &text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        size_t len = c < 0x80           ? 1
                     : (c >> 5) == 0x6  ? 2
                     : (c >> 4) == 0xe  ? 3
                     : (c >> 3) == 0x1e ? 4
                                        : 0;
        bool ok = len != 0 && i + len <= text.size();
        for (size_t k = 1; ok && k < len; ++k)
            ok = (static_cast<unsigned char>(text[i + k]) >> 6) == 0x2;
        if (ok) {
            out.append(text, i, len);
            i += len;
        } else {
            out += '?';
            ++i;
        }
    }
    return out;
}

struct Tick {
    uint64_t time;
    std::string label;
};

// Local calendar ticks between first and last: the finest unit that gives at most about 14.
std::vector<Tick> calendar_ticks(uint64_t first, uint64_t last) {
    struct Unit {
        int hours, days, months, years;
        const char *format;
    };
    static const Unit units[] = {
        {1, 0, 0, 0, "%H:%M"},    {6, 0, 0, 0, "%m-%d %H:%M"}, {0, 1, 0, 0, "%Y-%m-%d"},
        {0, 7, 0, 0, "%Y-%m-%d"}, {0, 0, 1, 0, "%Y-%m"},       {0, 0, 3, 0, "%Y-%m"},
        {0, 0, 0, 1, "%Y"},       {0, 0, 0, 5, "%Y"},          {0, 0, 0, 25, "%Y"},
    };
    std::vector<Tick> ticks;
    auto start_tm = local_tm(first);
    if (!start_tm || last > static_cast<uint64_t>(INT64_MAX)) return ticks;
    for (const auto &u : units) {
        std::tm tm = *start_tm;
        // Round down to the unit's boundary, then step forward in local calendar terms.
        tm.tm_sec = tm.tm_min = 0;
        if (u.hours) tm.tm_hour -= tm.tm_hour % u.hours;
        if (u.days || u.months || u.years) tm.tm_hour = 0;
        if (u.days == 7) tm.tm_mday -= tm.tm_wday;
        if (u.months || u.years) tm.tm_mday = 1;
        if (u.months) tm.tm_mon -= tm.tm_mon % u.months;
        if (u.years) tm.tm_mon = 0, tm.tm_year -= tm.tm_year % u.years;
        ticks.clear();
        for (int step = 0; step < 64; ++step) {
            std::tm at = tm;
            at.tm_hour += step * u.hours;
            at.tm_mday += step * u.days;
            at.tm_mon += step * u.months;
            at.tm_year += step * u.years;
            at.tm_isdst = -1;
            time_t t = mktime(&at);
            if (t == static_cast<time_t>(-1) || static_cast<uint64_t>(t) > last) break;
            if (t < 0 || static_cast<uint64_t>(t) < first) continue;
            char label[32];
            std::strftime(label, sizeof label, u.format, &at);
            ticks.push_back({static_cast<uint64_t>(t), label});
        }
        if (ticks.size() <= 14) return ticks;
    }
    return ticks;
}

}  // namespace

void write_svg_timeline(std::ostream &out, const Plan &plan) {
    ZoneSwitch zone(plan.timezone);
    // The rows: every target, then each rule that keeps at least one target.
    struct Row {
        std::string label;
        uint32_t bit;  // 0: the row of all targets
    };
    std::vector<Row> rows = {{"targets", 0}};
    for (const auto &r : reason_names()) {
        bool used = false;
        for (size_t i = 0; i < plan.targets.size() && !used; ++i)
            used = !plan.retention_off && (plan.reasons[i] & r.bit);
        if (used) rows.push_back({r.name, r.bit});
    }
    const int height = kTop + static_cast<int>(rows.size()) * kRowHeight + 60;
    const uint64_t first = plan.targets.empty() ? 0 : plan.targets.front().time;
    const uint64_t last = plan.targets.empty() ? 0 : plan.targets.back().time;
    const double span = last > first ? static_cast<double>(last - first) : 1.0;
    const double plot = kWidth - kLeft - kRight;
    auto x_of = [&](uint64_t t) {
        double x = kLeft + (last > first ? static_cast<double>(t - first) / span * plot : plot / 2);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.2f", x);
        return std::string(buf);
    };
    const size_t kept = plan.kept_count();

    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\""
        << height << "\" viewBox=\"0 0 " << kWidth << ' ' << height
        << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
        << "<title>dravretention plan</title>\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    out << "<text x=\"" << kLeft << "\" y=\"22\" font-size=\"15\">" << plan.targets.size()
        << " targets: " << kept << " kept, " << plan.targets.size() - kept << " pruned</text>\n";
    out << "<text x=\"" << kLeft << "\" y=\"40\" fill=\"#555\">"
        << escape(valid_utf8(
               describe_policy(plan.policy) + "; zone " +
               (plan.timezone.empty() ? std::string("(process local time)") : plan.timezone)))
        << "</text>\n";
    // Legend.
    out << "<rect x=\"" << kWidth - 190 << "\" y=\"12\" width=\"12\" height=\"12\" fill=\""
        << kKeptColour << "\"/><text x=\"" << kWidth - 172 << "\" y=\"22\">kept</text>\n"
        << "<rect x=\"" << kWidth - 120 << "\" y=\"12\" width=\"12\" height=\"12\" fill=\""
        << kPrunedColour << "\"/><text x=\"" << kWidth - 102 << "\" y=\"22\">pruned</text>\n";

    const int axis_y = kTop + static_cast<int>(rows.size()) * kRowHeight;
    out << "<g stroke=\"#ddd\">\n";
    for (const auto &tick : calendar_ticks(first, last))
        out << "<line x1=\"" << x_of(tick.time) << "\" y1=\"" << kTop - 6 << "\" x2=\""
            << x_of(tick.time) << "\" y2=\"" << axis_y << "\"/>\n";
    out << "</g>\n<g fill=\"#333\" text-anchor=\"middle\">\n";
    for (const auto &tick : calendar_ticks(first, last))
        out << "<text x=\"" << x_of(tick.time) << "\" y=\"" << axis_y + 16 << "\">"
            << escape(tick.label) << "</text>\n";
    out << "</g>\n";

    for (size_t r = 0; r < rows.size(); ++r) {
        const int y = kTop + static_cast<int>(r) * kRowHeight;
        out << "<text x=\"" << kLeft - 10 << "\" y=\"" << y + 17 << "\" text-anchor=\"end\">"
            << escape(rows[r].label) << "</text>\n"
            << "<line x1=\"" << kLeft << "\" y1=\"" << y + kRowHeight << "\" x2=\""
            << kWidth - kRight << "\" y2=\"" << y + kRowHeight << "\" stroke=\"#eee\"/>\n";
        // Pruned marks first, so that kept ones are drawn over them where they crowd.
        for (int pass = 0; pass < 2; ++pass) {
            const bool want_kept = pass == 1;
            out << "<g fill=\"" << (want_kept ? kKeptColour : kPrunedColour) << "\">\n";
            for (size_t i = 0; i < plan.targets.size(); ++i) {
                if (plan.kept(i) != want_kept) continue;
                if (rows[r].bit != 0 && (plan.retention_off || !(plan.reasons[i] & rows[r].bit)))
                    continue;
                const auto &t = plan.targets[i];
                out << "<rect x=\"" << x_of(t.time) << "\" y=\"" << y + 5
                    << "\" width=\"1.5\" height=\"" << kRowHeight - 10 << "\"><title>"
                    << escape(valid_utf8(t.id)) << ' ' << format_local(t.time) << ' '
                    << (want_kept ? "kept" : "pruned") << "</title></rect>\n";
            }
            out << "</g>\n";
        }
    }
    out << "</svg>\n";
}

void write_svg_file(const std::string &path, const Plan &plan) {
    std::ostringstream text;
    write_svg_timeline(text, plan);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) {
        int err = errno;
        throw ToolError(kExitFailure, "cannot write " + path + ": " + std::strerror(err));
    }
    file << text.str();
    file.close();
    if (!file) {
        int err = errno;
        throw ToolError(kExitFailure, "cannot write " + path + ": " + std::strerror(err));
    }
}

}  // namespace dravtool
