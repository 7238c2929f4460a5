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

// Why a verdict must not be acted on without --allow-prune-all: what it prunes and which rule
// keeps nothing; nothing when the rules keep some unlocked target and the newest stays.
// reasons: the library's plan of policy over targets (in any order) without the extra drop;
// verdict: the same words with 0 for each target not retained. consequence says what the
// refusal leaves undone.
std::optional<std::string> prune_all_problem(const RETENTION_POLICY &policy, int32_t extra_drop,
                                             const std::vector<RETENTION_TARGET> &targets,
                                             const std::vector<uint32_t> &reasons,
                                             const std::vector<uint32_t> &verdict,
                                             const std::string &consequence = "nothing is printed");

// The same for the plan's own verdict.
std::optional<std::string> prune_all_problem(const Plan &plan);

// The refusal of a policy to store whose rules keep nothing (RETENTION_PROBLEM_KEEPS_NOTHING),
// naming the command; nothing for one that keeps something, or with allow given.
std::optional<std::string> keeps_nothing_problem(const RETENTION_POLICY &policy, bool allow);

}  // namespace dravtool
