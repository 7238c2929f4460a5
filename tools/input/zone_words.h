// The one message for a zone that a retention run cannot use, as plan, simulate, policy set
// and timezone set say it: the library's (DRAVRETENTIONDescribeTimezone), which says why and
// what to type instead, with the nearest zone names for a name that is not there.
#pragma once

#include <optional>
#include <string>

namespace dravtool {

// "a retention run cannot use the zone "Europe/paris": ..." when the library's zone check
// refuses zone (or it is longer than RETENTION_TZ_BUF_SIZE - 1 bytes); nothing when a run can
// use it.
std::optional<std::string> zone_problem(const std::string &zone);

// Refuses, as a usage error (ToolError), a zone that zone_problem refuses; what names the
// command in the message ("plan: a retention run cannot use ...").
void require_usable_zone(const std::string &zone, const std::string &what);

}  // namespace dravtool
