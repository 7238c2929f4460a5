// The logarithmic age axis and its labels.
#include "svg/age_axis.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "civil_time.h"
#include "support/duration.h"
#include "support/tool_support.h"
#include "svg/svg_text.h"

namespace dravtool {

namespace {

using drav::kDay;
using drav::kHour;
using drav::kMinute;
using drav::kWeek;

struct RoundAge {
    uint64_t age;
    const char *label;
};
// Must stay in ascending order: ticks() stops at the first age beyond the axis and measures each
// gap from the tick kept before it.
constexpr RoundAge kRoundAges[] = {
    {0, "now"},          {5 * kMinute, "5m"},  {15 * kMinute, "15m"}, {30 * kMinute, "30m"},
    {kHour, "1h"},       {2 * kHour, "2h"},    {3 * kHour, "3h"},     {6 * kHour, "6h"},
    {12 * kHour, "12h"}, {kDay, "1d"},         {2 * kDay, "2d"},      {3 * kDay, "3d"},
    {kWeek, "1w"},       {2 * kWeek, "2w"},    {30 * kDay, "1mo"},    {61 * kDay, "2mo"},
    {91 * kDay, "3mo"},  {182 * kDay, "6mo"},  {kYearSpan, "1y"},     {730 * kDay, "2y"},
    {1826 * kDay, "5y"}, {3652 * kDay, "10y"}, {7305 * kDay, "20y"},  {18262 * kDay, "50y"},
};

// The scales that the bands name; the last reaches to any age.
struct Scale {
    uint64_t from, to;
    const char *name;
};
// Each scale starts where the one before it ends, so the bands meet without gaps; draw() shades
// those at odd positions (hours, weeks, years).
constexpr Scale kScales[] = {
    {0, kHour, "minutes"},       {kHour, kDay, "hours"},           {kDay, kWeek, "days"},
    {kWeek, 30 * kDay, "weeks"}, {30 * kDay, kYearSpan, "months"}, {kYearSpan, UINT64_MAX, "years"},
};

}  // namespace

AgeAxis::AgeAxis(double left, double right, uint64_t max_age, uint64_t spacing)
    : left_(left),
      right_(right),
      max_age_(max_age),
      spacing_(static_cast<double>(std::max<uint64_t>(spacing, 1))) {
    // Up to twice the spacing the ages are few: a linear axis shows them as they are.
    const double ratio = static_cast<double>(max_age_) / spacing_;
    // A logarithm taken here is above log(2), so 0 can double as the mark of a linear axis in x(),
    // ticks() and draw().
    scale_ = ratio > 2 ? std::log(ratio) : 0;
    // An axis 800 pixels wide gets the full 16; one of 200 gets 10, so that the strip never takes
    // more than a twentieth.
    strip_ = std::min(16.0, (right_ - left_) / 20);
}

// x falls as age grows, and ages beyond max_age_ land on left_. From 0 to 800 with a spacing of 1h
// and a maximum of 168h, 1h is at 784 and 1d at 784 - 784 * log(24) / log(168), about 298.
double AgeAxis::x(uint64_t age) const {
    // Without this the linear branch would divide 0 by 0.
    if (max_age_ == 0) return right_;
    age = std::min(age, max_age_);
    const auto a = static_cast<double>(age);
    if (scale_ == 0) return right_ - (right_ - left_) * a / static_cast<double>(max_age_);
    if (a < spacing_) return right_ - strip_ * a / spacing_;
    // At a == spacing_ the logarithm is 0, which meets the end of the strip; at max_age_ the
    // quotient is 1, which gives left_.
    return right_ - strip_ - (right_ - left_ - strip_) * std::log(a / spacing_) / scale_;
}

std::vector<AgeAxis::Tick> AgeAxis::ticks(double min_spacing) const {
    std::vector<Tick> out;
    double last_x = 0;
    for (const RoundAge &r : kRoundAges) {
        if (r.age > max_age_) break;
        // Round ages below the spacing share the strip at the right edge with "now".
        if (r.age != 0 && scale_ != 0 && static_cast<double>(r.age) < spacing_) continue;
        double at = x(r.age);
        // A dropped tick leaves last_x alone, so the next is measured from the last one kept: with
        // "now" at 800, "1h" at 784 and a minimum of 56, "1h" is dropped and "2h" at about 678
        // stays.
        if (!out.empty() && last_x - at < min_spacing) continue;
        out.push_back({r.age, r.label});
        last_x = at;
    }
    return out;
}

void AgeAxis::draw(std::ostream &out, int top, int bottom, std::optional<uint64_t> newest) const {
    // Bands: alternate shades, each named above the plot where it is wide enough.
    out << "<g class=\"scales\" font-size=\"11\" fill=\"#555\" text-anchor=\"middle\">\n";
    for (size_t i = 0; i < std::size(kScales); ++i) {
        const Scale &s = kScales[i];
        if (s.from > max_age_ || (max_age_ == 0 && i > 0)) break;
        // A scale finer than the spacing has no room of its own.
        if (scale_ != 0 && static_cast<double>(s.to) <= spacing_) continue;
        // The younger end has the larger x, so x_old is the rectangle's left edge and the width is
        // not negative.
        double x_new = x(s.from);
        double x_old = x(std::min(s.to, max_age_));
        if (i % 2 == 1)
            out << "<rect x=\"" << coord(x_old) << "\" y=\"" << top << "\" width=\""
                << coord(x_new - x_old) << "\" height=\"" << bottom - top
                << "\" fill=\"#f2f2f2\"/>\n";
        // A narrower band keeps its shade but goes without a name, which would run into its
        // neighbours.
        if (x_new - x_old >= 40)
            out << "<text x=\"" << coord((x_new + x_old) / 2) << "\" y=\"" << top - 5 << "\">"
                << s.name << "</text>\n";
    }
    out << "</g>\n";
    // Chosen once for both loops below, so that every line has its label.
    const auto marks = ticks(56);
    out << "<g class=\"ticks\" stroke=\"#bbb\">\n";
    for (const Tick &t : marks)
        out << "<line x1=\"" << coord(x(t.age)) << "\" y1=\"" << top << "\" x2=\""
            << coord(x(t.age)) << "\" y2=\"" << bottom + 4 << "\"/>\n";
    out << "</g>\n<g class=\"tick-labels\" font-size=\"11\" text-anchor=\"middle\">\n";
    for (const Tick &t : marks) {
        // The local date beside the age, so the reader can place it on the calendar.
        char date[32] = "";
        // The times are unsigned: an age greater than newest would wrap round to a huge time. Such
        // a tick keeps an empty date.
        if (newest && t.age <= *newest) {
            if (auto tm = local_tm(*newest - t.age))
                std::strftime(date, sizeof date,
                              t.age < kDay         ? "%H:%M"
                              : t.age < 182 * kDay ? "%d %b"
                                                   : "%b %Y",
                              &*tm);
        }
        out << "<text x=\"" << coord(x(t.age)) << "\" y=\"" << bottom + 17 << "\" fill=\"#222\">"
            << xml_text(t.label) << "</text>\n"
            << "<text x=\"" << coord(x(t.age)) << "\" y=\"" << bottom + 30 << "\" fill=\"#777\">"
            << xml_text(date) << "</text>\n";
    }
    out << "</g>\n";
}

uint64_t age_spacing(const std::vector<uint64_t> &sorted_times) {
    std::vector<uint64_t> gaps;
    for (size_t i = 1; i < sorted_times.size(); ++i)
        if (sorted_times[i] > sorted_times[i - 1])
            gaps.push_back(sorted_times[i] - sorted_times[i - 1]);
    if (gaps.empty()) return kHour;
    // For an even count this is the upper of the two middle gaps. One long pause hardly matters:
    // gaps of 1h, 1h and 1d give 1h.
    const auto middle = gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2);
    std::nth_element(gaps.begin(), middle, gaps.end());
    return *middle;
}

}  // namespace dravtool
