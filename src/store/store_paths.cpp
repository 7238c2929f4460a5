// The store's names: the component rule, the removal names and the paths of a pair's
// directory and files (invariants 2, 4 and 9 of store_layout.h).
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/status.h"
#include "store/pair_store.h"
#include "store/store_layout.h"

namespace dravretention {

// Decides which strings may become part of a store path and builds paths from them. The pair check
// runs the component check first because only that one tolerates null. The two Status-returning
// builders apply just the looser component check, so an empty prefix or name passes them; callers
// that address a pair need the pair check as well.
bool is_path_component(const char *component) {
    return component && std::strchr(component, '/') == nullptr &&
           std::strcmp(component, ".") != 0 && std::strcmp(component, "..") != 0;
}

namespace {

constexpr std::string_view kRemovalMarker = ".removed-";
constexpr std::size_t kRemovalSuffix = 16;

bool is_hex_suffix(std::string_view text, std::size_t from) {
    // An empty rest also gives npos and would pass, so the caller compares the length first.
    return text.find_first_not_of("0123456789abcdef", from) == std::string_view::npos;
}

}  // namespace

bool is_removal_name(const char *component) {
    // A null component must be ruled out before this call, since the view reads its length at
    // once.
    const std::string_view name(component);
    return name.size() == kRemovalMarker.size() + kRemovalSuffix &&
           name.starts_with(kRemovalMarker) && is_hex_suffix(name, kRemovalMarker.size());
}

bool is_pair_component(const char *component) {
    return is_path_component(component) && *component != '\0' && !is_removal_name(component);
}

namespace {

std::string removal_name_of(uint64_t value) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string name(kRemovalMarker);
    for (int shift = 60; shift >= 0; shift -= 4) name.append(1, hex[(value >> shift) & 0xf]);
    return name;
}

// A 64-bit hash of the name, one of a family told apart by seed: FNV-1a from a basis of the
// seed's, then splitmix64's finaliser to spread it. Uniqueness is all that counts; names that
// clash only send a remove on to the next candidate.
uint64_t name_hash(std::string_view name, uint64_t seed) {
    uint64_t hash = 14695981039346656037ull ^ (seed * 0x9e3779b97f4a7c15ull);
    for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ull;
    hash = (hash ^ (hash >> 30)) * 0xbf58476d1ce4e5b9ull;
    hash = (hash ^ (hash >> 27)) * 0x94d049bb133111ebull;
    return hash ^ (hash >> 31);
}

}  // namespace

std::array<std::string, 2> removal_names(const char *name) {
    return {removal_name_of(name_hash(name, 0)), removal_name_of(name_hash(name, 1))};
}

std::string random_removal_name() {
    unsigned char bytes[kRemovalSuffix / 2];
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        // Uniqueness is all that counts (renameat never replaces a directory that holds
        // anything, and a clash only fails the remove): the time and the thread will do.
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        uint64_t mix = (static_cast<uint64_t>(now.tv_nsec) << 24) ^
                       static_cast<uint64_t>(now.tv_sec) ^ (static_cast<uint64_t>(gettid()) << 44);
        for (unsigned char &b : bytes) {
            b = static_cast<unsigned char>(mix);
            mix >>= 8;
        }
    }
    uint64_t value = 0;
    for (unsigned char b : bytes) value = value << 8 | b;
    return removal_name_of(value);
}

std::string replacement_name(const char *record) {
    return std::string(1, '.').append(record).append(kReplacementSuffix);
}

char *record_path(int pair_dir, const char *file) noexcept {
    // Descriptor 7 and "policy" give /proc/self/fd/7/policy, which holds only in this process and
    // while pair_dir stays open.
    return DLIBCStrGet("/proc/self/fd/%d/%s", pair_dir, file);
}

Status config_dir_path(const char *root, const char *prefix, const char *name,
                       char **path) noexcept {
    // A refused argument leaves *path untouched, whereas a failed allocation below sets it to
    // null.
    if (!root || !is_path_component(prefix) || !is_path_component(name))
        return Status::error(CORE_ERR_BAD_ARGUMENT);
    *path = DLIBCStrGet("%s/%s/%s", root, prefix, name);
    return *path != nullptr ? Status::ok() : Status::failed();
}

Status config_file_path(const char *root, const char *prefix, const char *name, const char *file,
                        char **path) noexcept {
    if (!root || !is_path_component(prefix) || !is_path_component(name) || !is_path_component(file))
        return Status::error(CORE_ERR_BAD_ARGUMENT);
    *path = DLIBCStrGet("%s/%s/%s/%s", root, prefix, name, file);
    return *path != nullptr ? Status::ok() : Status::failed();
}

}  // namespace dravretention
