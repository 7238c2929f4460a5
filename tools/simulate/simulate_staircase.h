// A simulation drawn as an SVG staircase: the kept set after sampled runs, one row per run with
// time going down, each kept snapshot at its age on the logarithmic age axis and coloured by
// the rule that reaches furthest back among those that keep it. Snapshots walk leftwards as
// they age and step from rule to rule until the last one lets them go.
#pragma once

#include <ostream>
#include <string>

#include "simulate/simulate.h"

namespace dravtool {

void write_svg_simulation(std::ostream &out, const Simulation &sim);

// Writes the picture to a file. Throws ToolError when the file cannot be written.
void write_simulation_svg_file(const std::string &path, const Simulation &sim);

}  // namespace dravtool
