// The process's own zone follows glibc: TZ when it is set (an empty TZ is UTC), otherwise
// /etc/localtime, otherwise UTC.
#include "input/zone_in_effect.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <ctime>

#include "dravretention.h"

namespace dravtool {

std::string zone_in_effect(const std::string &zone, const std::string &source) {
    if (!zone.empty()) return source.empty() ? zone : zone + " (" + source + ")";
    if (const char *tz = std::getenv("TZ")) {
        if (!*tz) return "UTC (this process's TZ is empty)";
        const std::string given = tz;
        if (DRAVRETENTIONCheckTimezone(tz) == 0) return given + " (this process's TZ)";
        // A zone file named by its path (":/etc/localtime") is read by glibc; it may well
        // be UTC, which the test below cannot tell from the fallback.
        const char *path = tz[0] == ':' ? tz + 1 : tz;
        if (path[0] == '/' && access(path, R_OK) == 0)
            return given + " (this process's TZ, which a run would refuse as a pair's zone)";
        // glibc falls back to UTC for a TZ it cannot read; say so rather than name the zone
        // that the rules did not use.
        tzset();
        if (timezone == 0 && daylight == 0)
            return "UTC (this process's TZ \"" + given + "\" is no zone glibc can read)";
        return given + " (this process's TZ, which a run would refuse as a pair's zone)";
    }
    char target[PATH_MAX];
    const ssize_t n = readlink("/etc/localtime", target, sizeof target - 1);
    if (n > 0) {
        const std::string path(target, static_cast<size_t>(n));
        const std::string marker = "zoneinfo/";
        const size_t at = path.rfind(marker);
        const std::string name = at == std::string::npos ? path : path.substr(at + marker.size());
        return name + " (this system's /etc/localtime)";
    }
    if (access("/etc/localtime", F_OK) == 0) return "this system's /etc/localtime";
    return "UTC (no TZ and no /etc/localtime)";
}

}  // namespace dravtool
