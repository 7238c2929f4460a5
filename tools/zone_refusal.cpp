// Zone refusals: the library's zone check gives the verdict, its reason the message.
#include "zone_refusal.h"

#include <cstdlib>

#include "dravretention.h"
#include "timezone_check.h"

namespace dravtool {

std::string zone_refusal(const std::string &zone) {
    if (zone.find('\0') == std::string::npos && DRAVRETENTIONCheckTimezone(zone.c_str()) == 0)
        return "";
    const char *why = zone.find('\0') == std::string::npos
                          ? ::dravretention::timezone_problem(zone.c_str())
                          : "it holds a NUL character";
    const char *tzdir = std::getenv("TZDIR");  // where the C library looks names up
    const std::string directory =
        tzdir != nullptr && tzdir[0] != '\0' ? tzdir : "/usr/share/zoneinfo";
    return "zone \"" + zone + "\" cannot be used by a retention run: " +
           (why != nullptr ? why : "refused") +
           ". A run takes a POSIX TZ rule string such as \"CET-1CEST,M3.5.0,M10.5.0/3\" or "
           "\"UTC0\", or the name of a zone under " + directory + " such as \"Europe/Paris\"";
}

}  // namespace dravtool
