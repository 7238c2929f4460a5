// The pattern and zone of the dirs commands, and the listing in the zone.
#include "dirs/dirs_input.h"

#include "input/targets_input.h"
#include "input/zone_words.h"
#include "support/json_output.h"
#include "support/tool_support.h"
#include "tz_switch.h"

namespace dravtool {

// Settles how the names in a directory are read before it is opened: the pattern is parsed and
// matched against the zone. The listing then runs under that zone, and names are made fit for line
// output.
NamePattern checked_pattern(const std::string &command, const DirsRequest &request) {
    std::string error;
    std::optional<NamePattern> pattern = NamePattern::parse(request.pattern, &error);
    if (!pattern)
        throw ToolError(kExitUsage, command + ": --pattern \"" + request.pattern + "\": " + error);
    if (pattern->needs_zone() && request.zone.empty())
        throw ToolError(kExitUsage, command + ": the names of \"" + request.pattern +
                                        "\" are local times: give the zone they are in with "
                                        "--zone ZONE (such as Europe/Berlin or UTC0)");
    if (!pattern->needs_zone() && !request.zone.empty())
        throw ToolError(kExitUsage, command + ": the names of \"" + request.pattern +
                                        "\" carry their own time (%s or %z): --zone has no use");
    // Checked last, so that a missing or needless zone is reported as such first.
    if (!request.zone.empty()) require_usable_zone(request.zone, command);
    return *pattern;
}

DirectoryListing list_in_zone(const DatedDirectory &directory, const NamePattern &pattern,
                              const std::string &zone) {
    // Must stay in scope until the listing is built, as list reads local names under the TZ in
    // force.
    drav::TzSwitch in_zone(zone);
    return directory.list(pattern);
}

// A name with a newline comes back quoted, with the newline escaped, and so stays on one line;
// spaces alone change nothing.
std::string shown_name(const std::string &name) {
    return control_character_at(name) == std::string::npos ? name : json_quoted(name);
}

}  // namespace dravtool
