// A plan drawn as an SVG timeline: time across, one row for all targets and one per rule that
// keeps some target; kept and pruned targets in two colours.
#pragma once

#include <ostream>
#include <string>

#include "plan.h"

namespace dravtool {

void write_svg_timeline(std::ostream &out, const Plan &plan);

// Writes the timeline to a file. Throws ToolError when the file cannot be written.
void write_svg_file(const std::string &path, const Plan &plan);

}  // namespace dravtool
