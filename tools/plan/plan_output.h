// Writing a plan: a line per target and a summary line for people, or one JSON document for
// front ends.
#pragma once

#include <json-c/json.h>

#include <ostream>
#include <string>

#include "dravretention.h"
#include "plan/plan.h"

namespace dravtool {

// "policy type 5, hourly 24, ..., recently 10"
std::string describe_policy(const RETENTION_POLICY &policy);

// The policy as the "policy" member of the tool's JSON output.
json_object *policy_json(const RETENTION_POLICY &policy);

// A new JSON object holding the target's own members: id, time, local_time, user_lock and
// app_lock; each listing adds its verdict.
json_object *target_json(const RETENTION_TARGET &target);

// "5 targets: 3 kept, 2 pruned"
std::string summary_text(const Plan &plan);

// The zone the plan's rules use, in words.
std::string zone_text(const Plan &plan);

// Which targets the output lists; the summary always counts all of them.
enum class PlanFilter { all, kept, pruned };

// One line per target, oldest first: verdict, local time, id, reasons; then the summary line.
// Refuses (ToolError) an id that could split a line.
void write_plan_text(std::ostream &out, const Plan &plan, PlanFilter filter = PlanFilter::all);

// The ids of the targets listed, oldest first, each ended by a NUL; nothing else.
void write_plan_ids(std::ostream &out, const Plan &plan, PlanFilter filter);

// The same as one JSON document, followed by a newline.
void write_plan_json(std::ostream &out, const Plan &plan, PlanFilter filter = PlanFilter::all);

}  // namespace dravtool
