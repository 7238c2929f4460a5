// Two plans of the same targets side by side: the targets whose fate differs, with the reasons
// under each policy, and the totals of both. Answers "what would this change prune?".
#pragma once

#include <ostream>
#include <string>

#include "plan/plan.h"

namespace dravtool {

struct Comparison {
    const Plan &before;  // the plan's own policy
    const Plan &after;   // the policy given with --compare; the same targets, in the same order
    std::string before_name;
    std::string after_name;
};

// A line per target that changes, oldest first, then the totals of both plans.
void write_comparison_text(std::ostream &out, const Comparison &c);

// The same as one JSON document in the tool's output style.
void write_comparison_json(std::ostream &out, const Comparison &c);

}  // namespace dravtool
