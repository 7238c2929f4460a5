// The guard against a plan or a run that keeps nothing: one that prunes every unlocked target,
// or the newest one, is almost always a policy that says less than its author meant (a policy
// type without a rule, counts of 0, an extra drop as large as what the rules keep). The tool
// then prints nothing to prune and exits with kExitPrunesAll, unless --allow-prune-all is given.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "plan/plan.h"

namespace dravtool {

inline constexpr const char *kAllowPruneAll = "--allow-prune-all";

// Why the pruned targets (pruned[i] for plan.targets[i], oldest first as the library orders
// them) must not be pruned without --allow-prune-all: what they are and which rule keeps
// nothing, from the plan's reasons; nothing when some unlocked target and the newest stay.
std::optional<std::string> prune_all_problem(const Plan &plan, const std::vector<bool> &pruned);

// The same for the plan's own verdict.
std::optional<std::string> prune_all_problem(const Plan &plan);

}  // namespace dravtool
