// The marks and colours of the SVG pictures.
#include "svg/svg_palette.h"

#include <algorithm>

#include "svg/svg_text.h"

namespace dravtool {

// Both shapes are centred on y + 14, the kept one covering y + 4 to y + 24 and the pruned one y +
// 11 to y + 17. No fill is set here, only the class.
std::string mark_rect(bool kept, double x, int y) {
    if (kept)
        return "<rect class=\"kept\" x=\"" + coord(x - 1) + "\" y=\"" + std::to_string(y + 4) +
               "\" width=\"2\" height=\"20\">";
    return "<rect class=\"pruned\" x=\"" + coord(x - 0.5) + "\" y=\"" + std::to_string(y + 11) +
           "\" width=\"1\" height=\"6\">";
}

// The ends may come in either order. Half a mark's width is added on each side: a kept run from
// 100 to 103 starts at 99 and is 5 wide, just as single marks at both ends would cover it.
std::string mark_run_rect(bool kept, double x0, double x1, int y) {
    if (x0 == x1) return mark_rect(kept, x0, y);
    const double left = std::min(x0, x1), right = std::max(x0, x1);
    if (kept)
        return "<rect class=\"kept\" x=\"" + coord(left - 1) + "\" y=\"" + std::to_string(y + 4) +
               "\" width=\"" + coord(right - left + 2) + "\" height=\"20\">";
    return "<rect class=\"pruned\" x=\"" + coord(left - 0.5) + "\" y=\"" + std::to_string(y + 11) +
           "\" width=\"" + coord(right - left + 1) + "\" height=\"6\">";
}

// The samples are a pixel wider than the single marks they explain, and carry their own fill
// instead of relying on the class.
void write_mark_legend(std::ostream &out, int x, int y) {
    out << "<g class=\"legend\">\n"
        << "<rect x=\"" << x << "\" y=\"" << y - 2 << "\" width=\"3\" height=\"16\" fill=\""
        << kKeptColour << "\"/><text x=\"" << x + 9 << "\" y=\"" << y + 10
        << "\">kept (tall bar)</text>\n"
        << "<rect x=\"" << x + 115 << "\" y=\"" << y + 4 << "\" width=\"2\" height=\"6\" fill=\""
        << kPrunedColour << "\"/><text x=\"" << x + 123 << "\" y=\"" << y + 10
        << "\">pruned (short tick)</text>\n"
        << "</g>\n";
}

const char *rule_colour(const std::string &rule) {
    struct Entry {
        const char *rule, *colour;
    };
    // Names are matched exactly, including the space in "newest hour". The returned pointers are
    // string literals, so callers may keep them.
    static const Entry kColours[] = {
        {"hourly", "#56B4E9"},  {"daily", "#009E73"},       {"weekly", "#E69F00"},
        {"monthly", "#D55E00"}, {"yearly", "#CC79A7"},      {"recent", "#0072B2"},
        {"locked", "#000000"},  {"newest hour", "#999999"}, {"all", "#0072B2"},
    };
    for (const Entry &e : kColours)
        if (rule == e.rule) return e.colour;
    // An unknown name is drawn in black, the same colour as "locked".
    return "#000000";
}

}  // namespace dravtool
