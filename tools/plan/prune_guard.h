// The guard against a plan or a run that keeps nothing: one whose rules retain nothing beyond
// the newest hour's targets and the locked ones, or that prunes the newest, is almost always a
// policy that says less than its author meant. The library judges it and words why
// (DRAVRETENTIONCheckPlan); the tool then prints nothing to prune and exits with
// kExitPrunesAll, unless --allow-prune-all is given. policy set refuses a policy that keeps
// nothing in the same way.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "plan/plan.h"

namespace dravtool {

inline constexpr const char *kAllowPruneAll = "--allow-prune-all";

// Why the pruned targets (pruned[i] for plan.targets[i]) must not be pruned without
// --allow-prune-all: what they are and which rule keeps nothing; nothing when the rules keep
// some unlocked target and the newest stays. consequence says what the refusal leaves undone.
std::optional<std::string> prune_all_problem(const Plan &plan, const std::vector<bool> &pruned,
                                             const std::string &consequence = "nothing is printed");

// The same for the plan's own verdict.
std::optional<std::string> prune_all_problem(const Plan &plan);

// The refusal of a policy to store whose rules keep nothing (RETENTION_PROBLEM_KEEPS_NOTHING),
// naming the command; nothing for one that keeps something, or with allow given.
std::optional<std::string> keeps_nothing_problem(const RETENTION_POLICY &policy, bool allow);

}  // namespace dravtool
