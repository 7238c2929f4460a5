// Reads the store's directories and the zone data directory directly: the library has no call
// that lists them, and what lists them only reads. Nothing is followed through a symlink, so a
// hostile link in either cannot make the tool wander.
#include "input/machine_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "dravretention.h"
#include "input/pair_names.h"
#include "store_roots.h"
#include "support/tool_support.h"

namespace dravtool {

namespace {

// Calls each(name, type) for the entries of the directory at path (through a link only where
// it is a root: the roots may be links on purpose); type is the entry's own file type.
void for_each_entry(const std::string &path,
                    const std::function<void(const std::string &, mode_t)> &each,
                    bool is_root = false) {
    const int fd =
        open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (is_root ? 0 : O_NOFOLLOW));
    if (fd < 0) return;
    DIR *stream = fdopendir(fd);
    if (stream == nullptr) {
        close(fd);
        return;
    }
    while (const dirent *entry = readdir(stream)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (fstatat(dirfd(stream), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        each(name, st.st_mode & S_IFMT);
    }
    closedir(stream);
}

bool fits_a_line(const std::string &word) {
    return std::none_of(word.begin(), word.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

bool usable_component(const std::string &word) {
    return fits_a_line(word) && !component_problem("name", word);
}

bool holds_records(const std::string &pair, bool any_type) {
    bool found = false;
    for_each_entry(pair, [&](const std::string &name, mode_t type) {
        if ((any_type || type == S_IFREG) &&
            (name == drav::kPolicyRecord || name == drav::kTimezoneRecord))
            found = true;
    });
    return found;
}

std::vector<std::string> sorted(std::vector<std::string> words) {
    std::sort(words.begin(), words.end());
    return words;
}

}  // namespace

std::vector<std::string> stored_names(const std::string &prefix, bool any_type) {
    std::vector<std::string> names;
    if (!usable_component(prefix)) return names;
    const std::string directory = std::string(kStoreRoot) + "/" + prefix;
    for_each_entry(directory, [&](const std::string &name, mode_t type) {
        if (type == S_IFDIR && usable_component(name) &&
            holds_records(directory + "/" + name, any_type))
            names.push_back(name);
    });
    return sorted(names);
}

std::vector<std::string> stored_prefixes(bool any_type) {
    std::vector<std::string> prefixes;
    for_each_entry(
        kStoreRoot,
        [&](const std::string &prefix, mode_t type) {
            if (type == S_IFDIR && !stored_names(prefix, any_type).empty())
                prefixes.push_back(prefix);
        },
        true);
    return sorted(prefixes);
}

std::vector<std::string> stored_pairs(bool any_type) {
    std::vector<std::string> pairs;
    for (const std::string &prefix : stored_prefixes(any_type))
        for (const std::string &name : stored_names(prefix, any_type))
            pairs.push_back(prefix + "/" + name);
    return pairs;
}

std::vector<std::string> zone_names() {
    const char *tzdir = std::getenv("TZDIR");  // as the library's zone check reads it
    const std::string root = tzdir != nullptr && tzdir[0] != '\0' ? tzdir : "/usr/share/zoneinfo";
    std::vector<std::string> zones;
    std::function<void(const std::string &, int)> walk = [&](const std::string &under, int depth) {
        const std::string directory = under.empty() ? root : root + "/" + under;
        for_each_entry(
            directory,
            [&](const std::string &entry, mode_t type) {
                const std::string name = under.empty() ? entry : under + "/" + entry;
                if (!fits_a_line(name)) return;
                if (type == S_IFDIR) {
                    if (depth < 8 && !(under.empty() && (entry == "posix" || entry == "right")))
                        walk(name, depth + 1);
                } else if ((type == S_IFREG || type == S_IFLNK) && name != "posixrules" &&
                           name != "localtime" && name.size() < RETENTION_TZ_BUF_SIZE &&
                           DRAVRETENTIONCheckTimezone(name.c_str()) == 0) {
                    zones.push_back(name);
                }
            },
            under.empty());
    };
    walk("", 0);
    return sorted(zones);
}

}  // namespace dravtool
