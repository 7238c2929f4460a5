// Colours and marks of the tool's pictures, from the Okabe-Ito palette, which readers with any
// common form of colour blindness can tell apart; kept and pruned differ in shape as well.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace dravtool {

inline constexpr const char *kKeptColour = "#0072B2";    // blue
inline constexpr const char *kPrunedColour = "#E69F00";  // orange

// A kept mark (a tall bar, 2 px wide) or a pruned one (a short tick, 1 px wide) centred on x
// in the row whose top is y, without its closing tag (the caller adds a <title>).
std::string mark_rect(bool kept, double x, int y);

// The legend of the two marks, from (x, y).
void write_mark_legend(std::ostream &out, int x, int y);

// The colour of the rule a reason word names, for pictures that colour by rule.
const char *rule_colour(const std::string &rule);

}  // namespace dravtool
