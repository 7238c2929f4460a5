// Which local time a plan's rules use, said so that a reader can check it: the zone given, or
// what this process's TZ or the system's /etc/localtime makes of an empty one.
#pragma once

#include <string>

namespace dravtool {

// "CET-1CEST,M3.5.0,M10.5.0/3", or for an empty zone the process's own, such as
// "Europe/Paris (this system's /etc/localtime)" or "UTC (this process's TZ "Mars/Olympus" is
// no zone glibc can read)". source, when not empty, says where a given
// zone comes from ("stored for "tank"/"home"").
std::string zone_in_effect(const std::string &zone, const std::string &source);

}  // namespace dravtool
