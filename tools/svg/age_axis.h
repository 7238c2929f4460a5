// The compressed time axis of the tool's pictures: age before the newest snapshot, newest at the
// right, on a logarithmic scale that starts at the spacing of the snapshots (x grows with
// log(age / spacing); younger ages share a narrow strip at the right edge), so that an hour of
// recent snapshots and a year of monthly ones both get room and no scale finer than the
// snapshots stands empty. Labelled at every scale: ticks at round ages (1h, 1d, 1w, 1mo, 1y ...)
// with their local dates, and bands naming the scales.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace dravtool {

class AgeAxis {
public:
    // Ages from 0 to max_age span the pixels from right (age 0) to left; spacing is the usual
    // time between snapshots, where the logarithmic scale starts.
    AgeAxis(double left, double right, uint64_t max_age, uint64_t spacing);

    double x(uint64_t age) const;
    double left() const { return left_; }
    double right() const { return right_; }

    struct Tick {
        uint64_t age;
        std::string label;  // "now", "6h", "1w", "3mo" ...
    };
    // Round ages within the axis, at least min_spacing pixels apart, "now" first.
    std::vector<Tick> ticks(double min_spacing) const;

    // Draws the scale bands (from top to bottom, names above top) and the ticks with their age
    // and local date (under the TZ in force) below bottom; newest is the time at age 0, or
    // nothing for a picture without snapshots (ages only).
    void draw(std::ostream &out, int top, int bottom, std::optional<uint64_t> newest) const;

private:
    double left_, right_;
    uint64_t max_age_;
    double spacing_;
    double strip_;  // pixels of the ages below the spacing
    double scale_;  // log(max_age / spacing), 0 for a linear axis
};

// The spacing of a set of snapshot times (sorted): the median of the gaps between distinct
// times (at least 1 s; an hour when there are none).
uint64_t age_spacing(const std::vector<uint64_t> &sorted_times);

}  // namespace dravtool
