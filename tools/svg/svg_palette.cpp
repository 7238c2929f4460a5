// The marks and colours of the SVG pictures.
#include "svg/svg_palette.h"

#include <algorithm>
#include <cmath>

#include "svg/svg_text.h"

namespace dravtool {

// A single mark is a run whose two ends coincide, so its width comes wholly from the rounding
// there: 2 for kept, 1 for pruned.
std::string mark_rect(bool kept, double x, int y) {
    return mark_run_rect(kept, x, x, y);
}

// The ends may come in either order, since min and max sort them.
std::string mark_run_rect(bool kept, double x0, double x1, int y) {
    // A kept bar spans the two pixels around x; a pruned tick the pixel that holds x.
    const double left = kept ? std::round(std::min(x0, x1)) - 1 : std::floor(std::min(x0, x1));
    // Kept from 10.4 to 11.6 gives left 9 and right 13, width 4; pruned gives 10 and 12, width 2.
    const double right = kept ? std::round(std::max(x0, x1)) + 1 : std::floor(std::max(x0, x1)) + 1;
    // Only a class is set here, so the colour has to come from the document's style rules.
    return std::string("<rect class=\"") + (kept ? "kept" : "pruned") + "\" x=\"" + coord(left) +
           "\" y=\"" + std::to_string(y + (kept ? kKeptTop : kPrunedTop)) + "\" width=\"" +
           (right - left == std::floor(right - left)
                ? std::to_string(static_cast<int>(right - left))
                : coord(right - left)) +
           "\" height=\"" + std::to_string(kept ? kKeptHeight : kPrunedHeight) + "\">";
}

void write_mark_legend(std::ostream &out, int x, int top) {
    // Fills are written inline, so these samples need no style rules. The text baselines fall at
    // top + 14 and top + 26, 12 px apart.
    out << "<g class=\"legend\">\n"
        << "<rect x=\"" << x << "\" y=\"" << top + kKeptTop << "\" width=\"2\" height=\""
        << kKeptHeight << "\" fill=\"" << kKeptColour << "\"/><text x=\"" << x + 8 << "\" y=\""
        << top + kKeptTop + 11 << "\">kept (tall bar)</text>\n"
        << "<rect x=\"" << x << "\" y=\"" << top + kPrunedTop << "\" width=\"1\" height=\""
        << kPrunedHeight << "\" fill=\"" << kPrunedColour << "\"/><text x=\"" << x + 8 << "\" y=\""
        << top + kPrunedTop + 7 << "\">pruned (short tick)</text>\n"
        << "</g>\n";
}

}  // namespace dravtool
