// The zone names are read from the zone directory only when a zone is refused, with the list
// that completion offers (completion_values.h).
#include "input/zone_words.h"

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <system_error>
#include <vector>

#include "completion/completion_values.h"
#include "dravretention.h"
#include "support/did_you_mean.h"
#include "support/json_output.h"
#include "support/tool_support.h"

namespace dravtool {

namespace {

// Turns a refused zone into a message that says what to type instead. A zone passes the length
// check first, then the library's own check, and only a refusal leads on to reason(), which picks
// one explanation: missing change rules, a zone name that does not exist, or the general examples.
// The zone directory is looked up anew for each message, so TZDIR decides both where a name is
// sought and which path the text shows. An empty TZDIR counts as unset.
std::string zone_directory() {
    const char *dir = std::getenv("TZDIR");
    return dir && *dir ? dir : "/usr/share/zoneinfo";
}

std::string examples() {
    return "give a POSIX TZ rule string such as CET-1CEST,M3.5.0,M10.5.0/3, or the name of a "
           "zone file under " +
           zone_directory() + " such as Europe/Berlin";
}

// A rule string with a daylight-saving name and no change rules, such as CET-1CEST, which
// glibc would read with rules of its own choosing.
std::optional<std::string> daylight_name_without_rules(const std::string &zone) {
    // The whole text must match, so a zone with a comma and change rules never does. CET-1CEST
    // splits into CET, -1 and CEST, and group 3, CEST, is returned.
    static const std::regex rule(
        "(<[^>]*>|[A-Za-z]{3,})[+-]?[0-9]{1,2}(:[0-9]{1,2}){0,2}(<[^>]*>|[A-Za-z]{3,})"
        "([+-]?[0-9]{1,2}(:[0-9]{1,2}){0,2})?");
    std::smatch m;
    if (!std::regex_match(zone, m, rule)) return std::nullopt;
    return m[3].str();
}

std::string reason(const std::string &zone) {
    if (zone.empty()) return examples();
    if (auto name = daylight_name_without_rules(zone))
        return "the daylight-saving name " + *name +
               " needs both change rules, when it starts and when it ends, such as "
               "CET-1CEST,M3.5.0,M10.5.0/3";
    const std::string dir = zone_directory();
    // Reduces a colon or full-path form to the bare name: with the default directory,
    // ":/usr/share/zoneinfo/Europe/paris" becomes "Europe/paris".
    std::string name = zone[0] == ':' ? zone.substr(1) : zone;
    if (name.rfind(dir + "/", 0) == 0) name = name.substr(dir.size() + 1);
    // A digit without a slash or leading colon suggests a rule string, so EST5 is not looked up as
    // a file.
    const bool looks_like_a_name = zone.find_first_of(",<>") == std::string::npos &&
                                   (zone.find('/') != std::string::npos || zone[0] == ':' ||
                                    zone.find_first_of("0123456789") == std::string::npos);
    // With an error code, exists() returns false on failure instead of throwing, so a lookup that
    // fails reads as a missing zone.
    std::error_code ec;
    if (looks_like_a_name && !name.empty() &&
        !std::filesystem::exists(std::filesystem::path(dir) / name, ec)) {
        const std::vector<std::string> near = nearest_words(name, zone_names(), 3);
        const std::string missing = "there is no zone " + name + " under " + dir;
        if (!near.empty()) return missing + ": did you mean " + word_list(near, false, "or") + "?";
        return missing + "; " + examples();
    }
    return examples();
}

}  // namespace

std::optional<std::string> zone_problem(const std::string &zone) {
    // The limit leaves one byte of the buffer for the terminating NUL.
    if (zone.size() >= RETENTION_TZ_BUF_SIZE)
        return "a retention run cannot use a zone of " + std::to_string(zone.size()) +
               " bytes: a zone has at most " + std::to_string(RETENTION_TZ_BUF_SIZE - 1);
    if (DRAVRETENTIONCheckTimezone(zone.c_str()) == 0) return std::nullopt;
    return "a retention run cannot use the zone " + json_quoted(zone) + ": " + reason(zone);
}

void require_usable_zone(const std::string &zone, const std::string &what) {
    if (auto problem = zone_problem(zone)) throw ToolError(kExitUsage, what + ": " + *problem);
}

}  // namespace dravtool
