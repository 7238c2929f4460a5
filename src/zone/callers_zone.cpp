// The caller's zone in the C library's order of lookup (its tzset): the text of TZ, a file of
// that name or path, else the text as a rule; the system's zone file when TZ is unset.
#include "zone/callers_zone.h"

#include <fcntl.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "fd.h"
#include "zone/zone_environment.h"
#include "zone/zone_time.h"

namespace dravretention {

namespace {

constexpr const char *kLocaltime = "/etc/localtime";
constexpr const char *kUniversal = "Universal";

// In a set-id process the C library reads no file through a path but /etc/localtime and those
// under /usr/share/zoneinfo, nor a name holding "../": it takes the text as a rule then.
bool secure_refuses(const char *name) {
    if (getauxval(AT_SECURE) == 0) return false;
    const size_t system = std::strlen(kSystemZoneInfo);
    return (name[0] == '/' && std::strcmp(name, kLocaltime) != 0 &&
            std::strncmp(name, kSystemZoneInfo, system) != 0) ||
           std::strstr(name, "../") != nullptr;
}

}  // namespace

bool read_callers_zone(Zone *out, ZoneSource *source) {
    const ZoneEnvironment &environment = zone_environment();
    if (environment.tz_too_long || environment.tzdir_too_long) return false;
    const char *name = environment.tz == nullptr ? kLocaltime : environment.tz;
    if (name[0] == '\0') name = kUniversal;
    if (name[0] == ':') ++name;
    source->file = false;
    source->path.clear();
    if (name[0] == '\0') {  // ":" alone: UTC
        out->set_rule(ZoneRule{});
        return true;
    }
    if (secure_refuses(name)) return false;
    source->path = name[0] == '/' ? std::string(name)
                                  : std::string(environment.tzdir != nullptr ? environment.tzdir
                                                                             : kSystemZoneInfo) +
                                        "/" + name;
    if (source->path.size() >= PATH_MAX) return false;
    // Non-blocking, so that a FIFO cannot hold the plan: it is no regular file, and the C
    // library is left to read it.
    const drav::Fd fd(open(source->path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() >= 0) {
        source->file = true;
        return read_zone_file(fd.get(), out, &source->identity) == nullptr;
    }
    if (errno != ENOENT && errno != ENOTDIR) return false;
    if (std::strcmp(name, kLocaltime) == 0 || std::strcmp(name, kUniversal) == 0) {
        out->set_rule(ZoneRule{});
        return true;
    }
    PosixTz tz;
    if (!parse_posix_tz(name, &tz, nullptr)) return false;
    const ZoneRule rule = zone_rule(tz);
    if (rule_year_problem(rule) != nullptr) return false;
    out->set_rule(rule);
    return true;
}

}  // namespace dravretention
