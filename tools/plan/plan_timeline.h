// A plan drawn as an SVG timeline: age before the newest target across, on the logarithmic age
// axis; one row for all targets and one per rule that keeps some target. Kept targets are tall
// blue bars, pruned ones short orange ticks (told apart by shape as well as colour).
#pragma once

#include <ostream>
#include <string>

#include "plan/plan.h"

namespace dravtool {

void write_svg_timeline(std::ostream &out, const Plan &plan);

// Writes the timeline to a file. Throws ToolError when the file cannot be written.
void write_svg_file(const std::string &path, const Plan &plan);

}  // namespace dravtool
