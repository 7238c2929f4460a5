// Colours and marks of the tool's pictures, from the Okabe-Ito palette, which readers with any
// common form of colour blindness can tell apart; kept and pruned differ in shape as well.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace dravtool {

inline constexpr const char *kKeptColour = "#0072B2";    // blue
inline constexpr const char *kPrunedColour = "#E69F00";  // orange

// Kept and pruned marks keep to lanes of their own within a row of 28 px, so that neither ever
// covers the other: a kept mark is a tall bar (2 px wide, 14 px tall) in the upper lane, a
// pruned one a short tick (1 px wide, 6 px tall) in the lower lane.
inline constexpr int kKeptTop = 3, kKeptHeight = 14;
inline constexpr int kPrunedTop = 19, kPrunedHeight = 6;

// A kept or pruned mark at x in the row whose top is y, without its closing tag (the caller
// adds a <title>).
std::string mark_rect(bool kept, double x, int y);

// Marks that meet on the picture are drawn once: a run of targets whose marks fall within one
// mark's width of the last one (on the same pixel column, or the next), in time order.
struct MarkRun {
    size_t first = 0, last = 0, count = 0;
    double x0 = 0, x1 = 0;  // x of the first and the last mark

    // Whether a mark at x joins the run (kept marks are 2 px wide, pruned ones 1 px).
    bool takes(double x, bool kept) const {
        return count != 0 && x - x1 < (kept ? 2.0 : 1.0) && x1 - x < (kept ? 2.0 : 1.0);
    }
    void add(size_t i, double x) {
        if (count++ == 0) {
            first = i;
            x0 = x;
        }
        last = i;
        x1 = x;
    }
};

// The mark of a run from x0 to x1, as mark_rect draws one, widened to reach both. Marks stand
// on whole pixels, so that a tick 1 px wide shows in its full colour rather than as two
// half-tinted columns.
std::string mark_run_rect(bool kept, double x0, double x1, int y);

// The legend of the two marks, one above the other, each in its lane as in a row whose top is
// top, from x.
void write_mark_legend(std::ostream &out, int x, int top);

}  // namespace dravtool
