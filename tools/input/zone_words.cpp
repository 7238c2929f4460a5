// The zone's words are the library's; a zone holding a NUL could not reach it whole.
#include "input/zone_words.h"

#include "core_string.h"
#include "dravretention.h"
#include "support/json_output.h"
#include "support/tool_support.h"

namespace dravtool {

std::optional<std::string> zone_problem(const std::string &zone) {
    // Checked first because c_str() below would end at the NUL: "UTC\0x" would be judged as plain
    // "UTC".
    if (zone.find('\0') != std::string::npos)
        return "a retention run cannot use the zone " + json_quoted(zone) +
               ": a zone holds no NUL character";
    char *text = nullptr;
    clear_failure();
    const int rc = DRAVRETENTIONDescribeTimezone(zone.c_str(), &text);
    const drav::CoreString owner(text);
    // A failed check throws here as a plain failure; it is not returned as a problem with the
    // zone.
    if (rc != 0) throw ToolError(kExitFailure, "cannot check the zone: " + failure_reason());
    if (text == nullptr) return std::nullopt;
    // Copied into a string before owner goes out of scope.
    return std::string(text);
}

void require_usable_zone(const std::string &zone, const std::string &what) {
    if (auto problem = zone_problem(zone)) throw ToolError(kExitUsage, what + ": " + *problem);
}

}  // namespace dravtool
