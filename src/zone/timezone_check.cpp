// The zone check: a POSIX TZ rule string parser written from the POSIX grammar, and the lookup
// of a zone in the zone data directory in the C library's order (a file of that name first,
// else the rule). The C library reads more than this accepts (it guesses change dates, skips
// blanks, ignores trailing text, takes a spoilt zone file for UTC); a run uses only what both
// read alike, so a typo ends the run instead of silently running in UTC.
#include "zone/timezone_check.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <new>
#include <string>

#include "base/retention_error.h"
#include "base/retention_guards.h"
#include "civil_time.h"
#include "dravretention.h"
#include "fd.h"
#include "zone/zone_environment.h"
#include "zone/zone_time.h"

namespace dravretention {

const char kTimezoneNoMemory[] = "there is not enough memory to read the zone";

namespace {

constexpr const char *kNoSuchZone = "there is no zone of that name in the zone data directory";
constexpr const char *kOutside = "the zone name leads outside the zone data directory";
constexpr const char *kNoMemory = kTimezoneNoMemory;
// Far above any zone file of the zone database (the largest are tens of kilobytes).
constexpr off_t kLargestZoneFile = 1 << 22;

bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// 1 to max_digits decimal digits, and no more, into *value.
bool read_number(const char *&p, int max_digits, int *value) {
    int v = 0;
    int n = 0;
    while (is_digit(*p)) {
        if (++n > max_digits) return false;
        v = v * 10 + (*p++ - '0');
    }
    *value = v;
    return n > 0;
}

// name: 3 or more letters, or <3 or more letters, digits, '+' or '-'>.
bool read_name(const char *&p, std::string_view *name) {
    const char *start = p;
    while (is_letter(*p)) ++p;
    if (p - start >= 3) {
        *name = std::string_view(start, static_cast<size_t>(p - start));
        return true;
    }
    p = start;
    if (*p != '<') return false;
    start = ++p;
    while (is_letter(*p) || is_digit(*p) || *p == '+' || *p == '-') ++p;
    if (*p != '>' || p - start < 3) return false;
    *name = std::string_view(start, static_cast<size_t>(p - start));
    ++p;
    return true;
}

// [+-]hh[:mm[:ss]] with hh up to max_hours (its digits up to hour_digits), mm and ss up to 59.
bool read_clock(const char *&p, int hour_digits, int max_hours, int32_t *seconds) {
    int sign = 1;
    if (*p == '+' || *p == '-') sign = *p++ == '-' ? -1 : 1;
    int hh = 0;
    int mm = 0;
    int ss = 0;
    if (!read_number(p, hour_digits, &hh) || hh > max_hours) return false;
    if (*p == ':') {
        ++p;
        if (!read_number(p, 2, &mm) || mm > 59) return false;
        if (*p == ':') {
            ++p;
            if (!read_number(p, 2, &ss) || ss > 59) return false;
        }
    }
    *seconds = static_cast<int32_t>(sign * (hh * drav::kHour + mm * drav::kMinute + ss));
    return true;
}

// date[/time], date one of Jn, n, Mm.w.d.
bool read_change(const char *&p, PosixTzChange *change) {
    int a = 0;
    int b = 0;
    int c = 0;
    if (*p == 'J') {
        ++p;
        if (!read_number(p, 3, &a) || a < 1 || a > 365) return false;
        change->kind = PosixTzChange::Kind::julian;
        change->day = static_cast<uint16_t>(a);
    } else if (*p == 'M') {
        ++p;
        if (!read_number(p, 2, &a) || a < 1 || a > 12 || *p++ != '.' || !read_number(p, 1, &b) ||
            b < 1 || b > 5 || *p++ != '.' || !read_number(p, 1, &c) || c > 6)
            return false;
        change->kind = PosixTzChange::Kind::month_week_day;
        change->month = static_cast<uint8_t>(a);
        change->week = static_cast<uint8_t>(b);
        change->day = static_cast<uint16_t>(c);
    } else {
        if (!read_number(p, 3, &a) || a > 365) return false;
        change->kind = PosixTzChange::Kind::day_of_year;
        change->day = static_cast<uint16_t>(a);
    }
    change->time = 7200;
    if (*p == '/') {
        ++p;
        if (!read_clock(p, 3, 167, &change->time)) return false;
    }
    return true;
}

bool fail(const char **why, const char *text) {
    if (why != nullptr) *why = text;
    return false;
}

constexpr const char *kTzdirOpen =
    "TZDIR names a zone data directory that a user other than root can change (it, or a "
    "directory above it, is not root's or is open to others' writes)";
constexpr const char *kTzdirFileOpen =
    "a zone file under TZDIR, or a directory on the way to it, is not root's or is open to "
    "others' writes, so a user other than root could change the zone";

// Whether only root may change a file or directory: root's, and no write for group or others,
// whatever the group. An ACL that lets another user or group write shows in the group bits,
// which are then its mask (no write there, none for any of its entries).
bool closed(const struct stat &st) {
    if (st.st_uid != 0) return false;
    if (S_ISLNK(st.st_mode)) return true;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Whether only root can change what is read through dir: it and every directory above it,
// along the path as written (a symlink on it included) and along the path it resolves to,
// belong to root and are open to writes by root alone.
bool only_root_writes(const char *dir) {
    auto walk = [&](const char *path, int (*look)(const char *, struct stat *)) {
        char prefix[PATH_MAX];
        const size_t length = std::strlen(path);
        if (path[0] != '/' || length >= sizeof prefix) return false;
        for (size_t end = 1; end <= length; ++end) {
            if (end != length && path[end] != '/') continue;
            std::memcpy(prefix, path, end);
            prefix[end] = '\0';
            struct stat st {};
            if (look(prefix, &st) != 0 || !closed(st)) return false;
        }
        struct stat root {};
        return look("/", &root) == 0 && closed(root);
    };
    char resolved[PATH_MAX];
    return walk(dir, lstat) && realpath(dir, resolved) != nullptr && walk(resolved, stat);
}

// Opens the zone file of name without leaving the directory: where the kernel has it, in one
// walk beneath the directory (no "..", no symlink out of it); else, and for a name the walk
// cannot take (an absolute one, a symlink that climbs), both resolved and compared first.
// Non-blocking, so that a FIFO cannot hold the check; the type is checked on what was opened.
int open_inside(const char *name, const char *zoneinfo, const char **why) {
    constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (name[0] != '/') {
        const drav::Fd directory(open(zoneinfo, O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (directory.get() < 0) {
            *why = "the zone data directory cannot be resolved";
            return -1;
        }
        open_how how{};
        how.flags = kFlags;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        const int fd =
            static_cast<int>(syscall(SYS_openat2, directory.get(), name, &how, sizeof how));
        if (fd >= 0) return fd;
        if (errno == ENOENT || errno == ENOTDIR) {
            *why = kNoSuchZone;
            return -1;
        }
    }
    char directory[PATH_MAX];
    if (realpath(zoneinfo, directory) == nullptr) {
        *why = "the zone data directory cannot be resolved";
        return -1;
    }
    char path[PATH_MAX];
    const int written = name[0] == '/' ? std::snprintf(path, sizeof path, "%s", name)
                                       : std::snprintf(path, sizeof path, "%s/%s", zoneinfo, name);
    if (written < 0 || static_cast<size_t>(written) >= sizeof path) {
        *why = "the zone name is too long";
        return -1;
    }
    char resolved[PATH_MAX];
    if (realpath(path, resolved) == nullptr) {
        *why =
            errno == ENOENT || errno == ENOTDIR ? kNoSuchZone : "the zone file cannot be resolved";
        return -1;
    }
    const size_t n = std::strlen(directory);
    const bool inside = n == 1 ? resolved[1] != '\0'
                               : std::strncmp(resolved, directory, n) == 0 && resolved[n] == '/';
    if (!inside) {
        *why = kOutside;
        return -1;
    }
    const int fd = open(resolved, kFlags | O_NOFOLLOW);
    if (fd < 0) *why = "the zone file cannot be opened";
    return fd;
}

std::string directory_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

// Whether only root can change the zone file open at fd and read through source->path (under
// TZDIR): the file itself, and every directory on the way to it as written and as resolved.
// Those ways go into source, to be walked again whenever the zone is used.
bool file_only_root_writes(int fd, ZoneSource *source) {
    struct stat st {};
    char resolved[PATH_MAX];
    if (fstat(fd, &st) != 0 || !closed(st) || realpath(source->path.c_str(), resolved) == nullptr)
        return false;
    source->checked_dir = directory_of(source->path);
    source->resolved_dir = directory_of(resolved);
    return only_root_writes(source->checked_dir.c_str()) &&
           only_root_writes(source->resolved_dir.c_str());
}

// The name form: a file under the zone data directory, reached without ".." and without
// leaving it, regular, and zone data read whole (into *zone). Null when it is one.
const char *zone_file_problem(const char *zone, const char *zoneinfo, Zone *out,
                              ZoneSource *source) {
    const char *name = zone[0] == ':' ? zone + 1 : zone;
    if (name[0] == '\0') return "a ':' must be followed by a zone name";
    for (const char *component = name; *component != '\0';) {
        const char *end = std::strchr(component, '/');
        const size_t length = end ? static_cast<size_t>(end - component) : std::strlen(component);
        if (length == 2 && component[0] == '.' && component[1] == '.')
            return "a zone name must not hold a \"..\" component";
        component += length + (end ? 1 : 0);
    }
    // An absolute name must spell out the directory, or be a link that only root can change
    // (/etc/localtime): one elsewhere (in /tmp, say) that points in could be swapped for a FIFO
    // between this check and the C library's open. Either must lead into the directory.
    if (name[0] == '/') {
        size_t prefix = std::strlen(zoneinfo);
        while (prefix > 1 && zoneinfo[prefix - 1] == '/') --prefix;
        if (std::strncmp(name, zoneinfo, prefix) != 0 || (prefix > 1 && name[prefix] != '/')) {
            const char *slash = std::strrchr(name, '/');
            const std::string parent(name, static_cast<size_t>(slash == name ? 1 : slash - name));
            if (!only_root_writes(parent.c_str())) return kOutside;
            source->keep = false;  // the directory of the link is not looked at again
        }
    }
    const char *why = nullptr;
    const drav::Fd fd(open_inside(name, zoneinfo, &why));
    if (fd.get() < 0) return why;
    source->file = true;
    source->path = name[0] == '/' ? std::string(name) : std::string(zoneinfo) + "/" + name;
    if (!source->checked_dir.empty() && !file_only_root_writes(fd.get(), source))
        return kTzdirFileOpen;
    return read_zone_file(fd.get(), out, &source->identity);
}

// Whether a file (of any kind) of the rule's text is in the directory, which the C library
// would read instead of the rule; the path looked at goes into *source.
bool file_named(const char *zone, const char *zoneinfo, ZoneSource *source) {
    source->file = false;
    source->path = std::string(zoneinfo) + "/" + zone;
    struct stat st {};
    if (source->path.size() >= PATH_MAX) return false;
    return stat(source->path.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

const char *problem_of(const char *zone, const char *zoneinfo, Zone *out, ZoneSource *source) {
    if (zone == nullptr) return "no zone given";
    if (zone[0] == '\0') return nullptr;
    // The directory the C library will read the name from, and the rule string too: it looks a
    // text without ':' up as a file first.
    const char *why = nullptr;
    if (zoneinfo == nullptr && (zoneinfo = zone_directory(&why)) == nullptr) return why;
    source->checked_dir = zoneinfo == zone_environment().tzdir ? zoneinfo : "";
    PosixTz tz;
    const char *rule_problem = nullptr;
    if (zone[0] != ':' && parse_posix_tz(zone, &tz, &rule_problem) &&
        !file_named(zone, zoneinfo, source)) {
        const ZoneRule rule = zone_rule(tz);
        if (const char *year = rule_year_problem(rule)) return year;
        out->set_rule(rule);
        return nullptr;
    }
    const char *file_problem = zone_file_problem(zone, zoneinfo, out, source);
    if (file_problem == nullptr || rule_problem == nullptr) return file_problem;
    // Say what the text was meant to be: a rule string has digits or commas where names do not.
    const bool rule_like =
        zone[0] != ':' &&
        (std::strpbrk(zone, ",<") != nullptr ||
         (std::strpbrk(zone, "0123456789+-") != nullptr && std::strchr(zone, '/') == nullptr));
    return rule_like && file_problem == kNoSuchZone ? rule_problem : file_problem;
}

bool same_file(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mode == b.st_mode && a.st_uid == b.st_uid && a.st_gid == b.st_gid &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

const char *zone_directory(const char **why) noexcept {
    const ZoneEnvironment &environment = zone_environment();
    const char *dir = environment.tzdir;
    struct stat st {};
    if (environment.tzdir_too_long)
        *why = "TZDIR is longer than any path, so no zone can be read through it";
    else if (dir == nullptr)
        return kSystemZoneInfo;
    else if (dir[0] != '/')
        *why =
            "TZDIR is not an absolute path, so what it names would depend on the working "
            "directory";
    else if (stat(dir, &st) != 0 && (errno == ENOENT || errno == ENOTDIR))
        *why = "TZDIR names a zone data directory that does not exist";
    else if (!only_root_writes(dir))
        *why = kTzdirOpen;
    else
        return dir;
    return nullptr;
}

bool parse_posix_tz(const char *text, PosixTz *out, const char **why) noexcept {
    if (text == nullptr || out == nullptr) return fail(why, "no zone given");
    PosixTz tz;
    const char *p = text;
    if (!read_name(p, &tz.std_name))
        return fail(why,
                    "a rule string starts with the standard time's name: 3 or more letters, or "
                    "3 or more letters, digits, '+' or '-' within <>");
    if (!read_clock(p, 2, 24, &tz.std_offset))
        return fail(why,
                    "the standard time's name must be followed by its offset west of UTC, "
                    "[+-]hh[:mm[:ss]] with hh up to 24");
    if (*p != '\0') {
        if (!read_name(p, &tz.dst_name))
            return fail(why,
                        "after the offset may come only a daylight-saving time's name: 3 or more "
                        "letters, or 3 or more letters, digits, '+' or '-' within <>");
        tz.dst_offset = static_cast<int32_t>(tz.std_offset - drav::kHour);
        if (*p != ',' && *p != '\0' && !read_clock(p, 2, 24, &tz.dst_offset))
            return fail(why,
                        "the daylight-saving offset must be [+-]hh[:mm[:ss]] with hh up to 24");
        if (*p != ',')
            return fail(why,
                        "a daylight-saving time needs its start and end rules, such as "
                        "\",M3.5.0,M10.5.0/3\"");
        ++p;
        if (!read_change(p, &tz.start) || *p++ != ',' || !read_change(p, &tz.end))
            return fail(why,
                        "the start and end rules must each be Jn (1-365), n (0-365) or Mm.w.d "
                        "(month 1-12, week 1-5, day 0-6), each optionally followed by "
                        "/[+-]hh[:mm[:ss]] with hh up to 167");
        if (*p != '\0') return fail(why, "unexpected text after the end rule");
    }
    *out = tz;
    return true;
}

const char *read_zone_file(int fd, Zone *out, struct stat *identity) {
    struct stat &st = *identity;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return "the zone name does not lead to a regular file";
    if (st.st_size > kLargestZoneFile) return "the zone file is too large to be zone data";
    const auto size = static_cast<size_t>(st.st_size);
    Block<unsigned char> data(static_cast<unsigned char *>(std::malloc(size + 1)));
    if (!data) throw std::bad_alloc();
    size_t have = 0;
    while (have <= size) {
        const ssize_t got = read(fd, data.get() + have, size + 1 - have);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return "the zone file cannot be read";
        if (got == 0) break;
        have += static_cast<size_t>(got);
    }
    if (have != size) return "the zone file changed while it was read";
    return out->read_file(data.get(), size);
}

const char *read_zone(const char *zone, Zone *out, ZoneSource *source) {
    return problem_of(zone, nullptr, out, source);
}

bool zone_source_holds(const ZoneSource &source) noexcept {
    if (!source.checked_dir.empty() && !only_root_writes(source.checked_dir.c_str())) return false;
    if (!source.resolved_dir.empty() && !only_root_writes(source.resolved_dir.c_str()))
        return false;
    struct stat st {};
    if (stat(source.path.c_str(), &st) != 0)
        return !source.file && (errno == ENOENT || errno == ENOTDIR);
    return source.file && same_file(st, source.identity);
}

const char *timezone_problem(const char *zone, const char *zoneinfo) noexcept {
    try {
        Zone zone_read;
        ZoneSource source;
        return problem_of(zone, zoneinfo, &zone_read, &source);
    } catch (const std::bad_alloc &) {
        return kNoMemory;
    }
}

}  // namespace dravretention
