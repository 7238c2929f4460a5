// The compressed time axis of the tool's pictures: age before the newest snapshot, newest at the
// right, on a logarithmic scale (x grows with log(1 + age / unit)), so that an hour of recent
// snapshots and a year of monthly ones both get room. Labelled at every scale: ticks at round
// ages (1h, 1d, 1w, 1mo, 1y ...) with their local dates, and bands naming the scales.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace dravtool {

class AgeAxis {
public:
    // Ages from 0 to max_age span the pixels from right (age 0) to left. unit sets where the
    // scale turns from linear to logarithmic: about half the spacing of the snapshots.
    AgeAxis(double left, double right, uint64_t max_age, uint64_t unit);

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
    // and local date (under the TZ in force) below bottom; newest is the time at age 0.
    void draw(std::ostream &out, int top, int bottom, uint64_t newest) const;

private:
    double left_, right_;
    uint64_t max_age_;
    double unit_;
    double scale_;  // log1p(max_age / unit)
};

// The unit for a set of snapshot times (sorted): half the median spacing of distinct times,
// from one minute to one hour.
uint64_t age_unit(const std::vector<uint64_t> &sorted_times);

}  // namespace dravtool
