// Writing a simulation: a short report for people, or one JSON document for front ends.
#pragma once

#include <ostream>

#include "simulate/simulate.h"

namespace dravtool {

// The schedule, the policy, the kept set at the end with each rule's count and reach, and the
// largest gap by age.
void write_simulation_text(std::ostream &out, const Simulation &sim);

// The same as one JSON document ("format": 1), with the kept snapshots, followed by a newline.
void write_simulation_json(std::ostream &out, const Simulation &sim);

}  // namespace dravtool
