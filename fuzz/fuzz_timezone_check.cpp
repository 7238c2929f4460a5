// Fuzz target: the zone check. Any text goes to the rule string parser and to the whole check.
// Checks: no crash, no wait on a FIFO (the sandbox's /tmp holds one that zone names may reach);
// every rule string the parser accepts reads in glibc as the parse says, at the changes of
// three years taken from the input and at instants around them; the check accepts what the
// parser accepts (but rules whose changes glibc misplaces), and any other text it accepts is
// the one zone file inside the directory.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "posix_tz_oracle.h"
#include "sandbox.h"
#include "timezone_check.h"
#include "zone_time.h"

namespace {

[[noreturn]] void finding(const char *what, const std::string &zone) {
    std::fprintf(stderr, "finding: %s: zone '%s'\n", what, zone.c_str());
    std::abort();
}

void check_rule_against_glibc(const std::string &zone, const dravretention::PosixTz &tz,
                              uint32_t seed) {
    setenv("TZ", zone.c_str(), 1);
    tzset();
    for (int k = 0; k < 3; ++k) {
        const int year = 1970 + static_cast<int>((seed >> (k * 8)) % 68);
        for (int64_t change : {drav::test::tz_change_instant(tz.start, year, tz.std_offset),
                               drav::test::tz_change_instant(tz.end, year, tz.dst_offset),
                               drav::test::tz_days_from_civil(year, 7, 1) * 86400}) {
            for (int64_t t : {change - 1, change, change + 1, change + 43200}) {
                if (t < 0 || t > INT32_MAX) continue;
                if (!drav::test::tz_same(drav::test::tz_expected(tz, t), drav::test::tz_glibc(t)))
                    finding("glibc reads an accepted rule string otherwise", zone);
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    drav::test::enter_sandbox();
    // A zone data directory of the fuzzer's own, with what a zone name must not reach.
    mkdir("/tmp/zi", 0755);
    mkdir("/tmp/zi/Area", 0755);
    // A real zone file: only zone data read whole is a zone.
    FILE *from = std::fopen("/usr/share/zoneinfo/Europe/Paris", "rb");
    FILE *zone = std::fopen("/tmp/zi/Area/City", "wb");
    if (from != nullptr && zone != nullptr) {
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, from)) > 0)
            std::fwrite(buffer, 1, n, zone);
    }
    if (from != nullptr) std::fclose(from);
    if (zone != nullptr) std::fclose(zone);
    FILE *text = std::fopen("/tmp/zi/Area/Text", "w");
    if (text != nullptr) {
        std::fputs("not zone data", text);
        std::fclose(text);
    }
    mkfifo("/tmp/zi/Area/Fifo", 0644);
    mkfifo("/tmp/tzfifo", 0644);
    symlink("/tmp/tzfifo", "/tmp/zi/Area/Out");
    symlink("City", "/tmp/zi/Area/Link");
    drav::test::tz_use_empty_zoneinfo();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 200) return 0;
    uint32_t seed = 0;
    for (size_t i = 0; i < size; ++i) seed = seed * 31 + data[i];
    const std::string zone(reinterpret_cast<const char *>(data),
                           strnlen(reinterpret_cast<const char *>(data), size));

    dravretention::PosixTz tz;
    const bool rule = dravretention::parse_posix_tz(zone.c_str(), &tz, nullptr);
    if (rule) check_rule_against_glibc(zone, tz, seed);

    const char *problem = dravretention::timezone_problem(zone.c_str(), "/tmp/zi");
    // A rule the parser reads is refused only for changes outside their year or periods too
    // short for mktime.
    if (rule && problem != nullptr &&
        dravretention::rule_year_problem(dravretention::zone_rule(tz)) == nullptr)
        finding("the check refuses a rule string the parser reads", zone);
    if (problem == nullptr && !rule && !zone.empty()) {
        // Accepted as a name: it must resolve inside the directory to a regular file.
        const char *name = zone[0] == ':' ? zone.c_str() + 1 : zone.c_str();
        const std::string path = name[0] == '/' ? name : std::string("/tmp/zi/") + name;
        char resolved[PATH_MAX];
        struct stat st {};
        if (realpath(path.c_str(), resolved) == nullptr ||
            std::strncmp(resolved, "/tmp/zi/", 8) != 0 || stat(resolved, &st) != 0 ||
            !S_ISREG(st.st_mode) || std::strcmp(resolved, "/tmp/zi/Area/City") != 0)
            finding("the check accepts a name that is no zone file inside the directory", zone);
    }
    return 0;
}
