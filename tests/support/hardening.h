// Helpers shared by the hardening tests (fault injection, crashes, concurrency, attackers):
// bounds that a longer run can raise, figures printed for the report, and store checks.
#pragma once

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dravretention.h"
#include "support.h"

namespace drav::test::hardening {

// A bound of the test: the environment variable name when set (./do hardening raises the
// bounds that way), else the value for a normal run.
inline long bound(const char *name, long fallback) {
    const char *value = std::getenv(name);
    if (!value || !*value) return fallback;
    char *end = nullptr;
    long parsed = std::strtol(value, &end, 10);
    return end && *end == '\0' && parsed > 0 ? parsed : fallback;
}

// One line of figures for the report: "[figures] what key=value ...".
inline void figures(const std::string &what, const std::string &values) {
    std::printf("[figures] %s %s\n", what.c_str(), values.c_str());
    std::fflush(stdout);
}

inline int64_t now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

namespace detail {
inline int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
    std::remove(path);
    return 0;
}
inline std::vector<std::string> *walk_out = nullptr;
inline int collect_entry(const char *path, const struct stat *st, int flag, struct FTW *) {
    if (flag != FTW_D && flag != FTW_DP) walk_out->push_back(path);
    (void)st;
    return 0;
}
}  // namespace detail

// Removes everything below a path, the path included (no symlink is followed).
inline void remove_tree(const std::string &path) {
    nftw(path.c_str(), detail::remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

// The lock roots that root's calls moved aside as refused ("/tmp/dravretention.refused-..."),
// by their paths.
inline std::vector<std::string> refused_lock_roots() {
    std::vector<std::string> out;
    if (DIR *tmp = opendir("/tmp")) {
        while (dirent *entry = readdir(tmp))
            if (std::strncmp(entry->d_name, "dravretention.refused-", 22) == 0)
                out.push_back(std::string("/tmp/") + entry->d_name);
        closedir(tmp);
    }
    return out;
}

// Both roots as a fresh sandbox has them: absent, and no lock root moved aside.
inline void wipe_roots() {
    remove_tree(kStoreRoot);
    remove_tree(kLockRoot);
    for (const std::string &refused : refused_lock_roots()) remove_tree(refused);
}

// Every entry below root that is not a directory.
inline std::vector<std::string> files_below(const std::string &root) {
    std::vector<std::string> out;
    detail::walk_out = &out;
    nftw(root.c_str(), detail::collect_entry, 16, FTW_PHYS);
    detail::walk_out = nullptr;
    return out;
}

// Files below the store root other than a pair's "policy" and "timezone": temporaries left
// behind by a write that failed or was killed.
inline std::vector<std::string> stray_store_files() {
    std::vector<std::string> stray;
    const std::string root = std::string(kStoreRoot) + "/";
    for (const std::string &path : files_below(kStoreRoot)) {
        std::string rest = path.substr(root.size());
        size_t a = rest.find('/');
        size_t b = a == std::string::npos ? a : rest.find('/', a + 1);
        std::string file = b == std::string::npos ? "" : rest.substr(b + 1);
        if (file != "policy" && file != "timezone") stray.push_back(path);
    }
    return stray;
}

// Open descriptors of this process.
inline int open_fds() {
    int count = 0;
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (struct dirent *entry = readdir(dir))
            if (entry->d_name[0] != '.') ++count;
        closedir(dir);
    }
    return count - 1;  // the directory stream's own
}

// The policy that writer k writes: every field derives from k, so a torn or mixed record
// cannot pass for one that some writer wrote.
inline RETENTION_POLICY policy_of(uint32_t k) {
    return RETENTION_POLICY{
        static_cast<int32_t>(k * 2654435761u), k, k ^ 0x5555u, k * 7u, k + 1000u, ~k, k * 31u + 3u};
}
// The inverse of policy_of: true when policy is policy_of(k) for some k (k set).
inline bool written_policy(const RETENTION_POLICY &policy, uint32_t *k = nullptr) {
    RETENTION_POLICY expect = policy_of(policy.hourlyRetainNum);
    if (std::memcmp(&expect, &policy, sizeof policy) != 0) return false;
    if (k) *k = policy.hourlyRetainNum;
    return true;
}
// The timezone that writer k writes; of varying length up to 79 characters.
inline std::string timezone_of(uint32_t k) {
    // Appended, not "Z" + std::to_string(k): that draws a false -Wrestrict from GCC 12 at -O3.
    std::string zone(1, 'Z');
    zone.append(std::to_string(k)).append(1, '/');
    zone.append(k % 72, static_cast<char>('a' + k % 26));
    return zone.substr(0, 79);
}
inline bool written_timezone(const char *zone) {
    if (zone[0] != 'Z') return false;
    char *end = nullptr;
    unsigned long k = std::strtoul(zone + 1, &end, 10);
    return end != zone + 1 && *end == '/' && timezone_of(static_cast<uint32_t>(k)) == zone;
}

}  // namespace drav::test::hardening
