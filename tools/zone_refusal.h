// The tool's word on a zone: whether a retention run can use it, and if not, why, in a message
// that says what a run takes.
#pragma once

#include <string>

namespace dravtool {

// Why a retention run could not use zone, as a sentence naming it and saying what a run takes,
// or "" when it can (DRAVRETENTIONCheckTimezone's verdict). The empty zone is usable: it means
// the caller's own local time.
std::string zone_refusal(const std::string &zone);

}  // namespace dravtool
