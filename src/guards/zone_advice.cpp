// What to say of a zone that a run cannot use: why, and what to type instead. A name that is
// not under the zone data directory gets the nearest names that are (letter case ignored, by
// edit distance), a daylight-saving name without its change rules gets an example with them, a
// zone file that is there but refused the check's reason, and anything else the two forms a
// zone takes. The directory is the one the zone check trusts
// (zone_directory), read only when a zone is refused.
#include "guards/zone_advice.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "guards/guard_words.h"
#include "zone/timezone_check.h"

namespace dravretention {

namespace {

// Deeper than any zone name of the zone database (Area/Location/Sublocation).
constexpr int kDeepestZone = 8;
// Longer words than this are no slip of the keyboard; the bound also bounds the work.
constexpr size_t kLongestWord = 64;

std::string examples(const std::string &dir) {
    return "give a POSIX TZ rule string such as CET-1CEST,M3.5.0,M10.5.0/3, or the name of a "
           "zone file under " +
           dir + " such as Europe/Berlin";
}

bool fits_a_line(const std::string &word) {
    return std::none_of(word.begin(), word.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// The regular files and symlinks under the directory open at fd, as zone names; the copies under
// posix/ and right/ and the default rules posixrules and localtime left out. No link to a
// directory is followed.
struct DirClose {
    void operator()(DIR *dir) const { closedir(dir); }
};

void gather_names(int fd, const std::string &under, int depth, std::vector<std::string> &names) {
    const std::unique_ptr<DIR, DirClose> owner(fdopendir(fd));
    DIR *stream = owner.get();
    if (stream == nullptr) {
        const int err = errno;
        close(fd);
        // A name left out for want of memory would change the advice: fail instead.
        if (err == ENOMEM) throw std::bad_alloc();
        return;
    }
    while (const dirent *entry = readdir(stream)) {
        const std::string leaf = entry->d_name;
        if (leaf == "." || leaf == "..") continue;
        const std::string name = under.empty() ? leaf : under + "/" + leaf;
        struct stat st {};
        if (!fits_a_line(name) || fstatat(dirfd(stream), entry->d_name, &st, AT_SYMLINK_NOFOLLOW))
            continue;
        if (S_ISDIR(st.st_mode)) {
            if (depth + 1 >= kDeepestZone ||
                (under.empty() && (leaf == "posix" || leaf == "right")))
                continue;
            const int child = openat(dirfd(stream), entry->d_name,
                                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) gather_names(child, name, depth + 1, names);
        } else if ((S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) && name != "posixrules" &&
                   name != "localtime" && name.size() < RETENTION_TZ_BUF_SIZE) {
            names.push_back(name);
        }
    }
}

size_t edit_distance(const std::string &a, const std::string &b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                              std::tolower(static_cast<unsigned char>(b[j - 1]));
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The usable zone names nearest to name, at most three, all at the same distance and near
// enough to be a slip (two edits, or a third of a long name), in sorted order.
std::vector<std::string> nearest_zones(const std::string &name, const std::string &dir) {
    if (name.empty() || name.size() > kLongestWord) return {};
    std::vector<std::string> names;
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) gather_names(fd, "", 0, names);
    std::vector<std::pair<size_t, std::string>> near;
    for (std::string &candidate : names) {
        const size_t d = edit_distance(name, candidate);
        if (d <= std::max<size_t>(2, candidate.size() / 3) && d < candidate.size())
            near.emplace_back(d, std::move(candidate));
    }
    std::sort(near.begin(), near.end());
    // Only names a run can use are offered; the check reads each, so only the nearest are.
    std::vector<std::string> usable;
    size_t offered = SIZE_MAX;  // the distance of the names offered
    for (const auto &[d, candidate] : near) {
        if (d > offered || usable.size() == 3) break;
        const char *why = timezone_problem(candidate.c_str(), dir.c_str());
        if (why == kTimezoneNoMemory) throw std::bad_alloc();
        if (why != nullptr) continue;
        offered = d;
        usable.push_back(candidate);
    }
    return usable;
}

// The daylight-saving name of a rule string that has one and lacks only its change rules, such
// as CET-1CEST, which the C library would read with rules of its own choosing.
std::string daylight_name_without_rules(const char *zone) {
    PosixTz tz;
    if (parse_posix_tz(zone, &tz, nullptr)) return "";
    const std::string completed = std::string(zone) + ",M3.5.0,M10.5.0/3";
    if (!parse_posix_tz(completed.c_str(), &tz, nullptr) || tz.dst_name.empty()) return "";
    return std::string(tz.dst_name);
}

// why: the zone check's own reason, said of a zone file that is there but is refused.
std::string reason(const char *zone, const char *why) {
    const char *untrusted = nullptr;
    const char *dir_text = zone_directory(&untrusted);
    if (dir_text == nullptr) return untrusted;
    const std::string dir = dir_text;
    const std::string daylight = daylight_name_without_rules(zone);
    if (!daylight.empty())
        return "the daylight-saving name " + daylight +
               " needs both change rules, when it starts and when it ends, such as "
               "CET-1CEST,M3.5.0,M10.5.0/3";
    const std::string text = zone;
    std::string name = zone[0] == ':' ? text.substr(1) : text;
    if (name.rfind(dir + "/", 0) == 0) name = name.substr(dir.size() + 1);
    const bool looks_like_a_name = text.find_first_of(",<>") == std::string::npos &&
                                   (text.find('/') != std::string::npos || zone[0] == ':' ||
                                    text.find_first_of("0123456789") == std::string::npos);
    struct stat st {};
    if (looks_like_a_name && !name.empty() && stat((dir + "/" + name).c_str(), &st) == 0)
        return why;
    if (!looks_like_a_name || name.empty()) {
        // A rule string of the right form is refused for what it means: the check's reason.
        PosixTz tz;
        if (parse_posix_tz(zone, &tz, nullptr)) return why;
        return examples(dir);
    }
    const std::vector<std::string> near = nearest_zones(name, dir);
    // Quoted where a control character or white space would be lost in the sentence.
    const bool plain = fits_a_line(name) && name.find(' ') == std::string::npos;
    const std::string missing =
        "there is no zone " + (plain ? name : quoted(name)) + " under " + dir;
    if (near.empty()) return missing + "; " + examples(dir);
    return missing + ": did you mean " + word_list(near, "or") + "?";
}

}  // namespace

Status describe_timezone(const char *zone, char **text) noexcept {
    if (zone == nullptr || text == nullptr || *text != nullptr)
        return Status::error(CORE_ERR_BAD_ARGUMENT);
    try {
        const size_t length = std::strlen(zone);
        if (length >= RETENTION_TZ_BUF_SIZE)
            return hand_out("a retention run cannot use a zone of " + std::to_string(length) +
                                " bytes: a zone has at most " +
                                std::to_string(RETENTION_TZ_BUF_SIZE - 1),
                            text);
        const char *why = timezone_problem(zone);
        if (why == nullptr) return Status::ok();
        if (why == kTimezoneNoMemory) return Status::error(CORE_ERR_NO_MEMORY);
        return hand_out(
            "a retention run cannot use the zone " + quoted(zone) + ": " + reason(zone, why), text);
    } catch (const std::bad_alloc &) {
        return Status::error(CORE_ERR_NO_MEMORY);
    }
}

}  // namespace dravretention
