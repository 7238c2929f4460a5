// The sweeps of what killed writers and removers leave in the store: a record's temporary
// files that no writer holds, found by listing the pair's directory, and the pair's
// directories under its removal names that no remover holds, looked up by name (invariants 8
// and 9 of store_layout.h). Each keeps errno for its caller.
#include "store/store_sweeps.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "base/retention_guards.h"
#include "keep_errno.h"
#include "store/store_layout.h"
#include "store/store_names.h"
#include "tree/tree_layout.h"

namespace dravretention {

namespace {

// Whether name is "." record ".new": the record's replacement (invariant 8).
bool is_replacement(std::string_view name, std::string_view record) {
    return name.size() == 1 + record.size() + kReplacementSuffix.size() && name[0] == '.' &&
           name.substr(1, record.size()) == record && name.ends_with(kReplacementSuffix);
}

// Whether name is "." stem ".tmp-" and 16 hex digits, for a stem that is_stem accepts: the core
// layer's name for a temporary file of the file stem.
template <typename Stem>
bool is_temporary_of(std::string_view name, Stem is_stem) {
    constexpr std::string_view kMarker = ".tmp-";
    constexpr std::size_t kTail = kMarker.size() + 16;
    if (name.size() <= 1 + kTail || name[0] != '.') return false;
    const std::string_view tail = name.substr(name.size() - kTail);
    return is_stem(name.substr(1, name.size() - 1 - kTail)) && tail.starts_with(kMarker) &&
           tail.find_first_not_of("0123456789abcdef", kMarker.size()) == std::string_view::npos;
}

// Whether name is what a writer of one of the pair's records leaves while it writes: a
// temporary file of the record, the record's replacement or a temporary file of that.
bool is_record_temporary(std::string_view name) {
    for (std::string_view record : kRecordNames) {
        const auto is_record = [record](std::string_view stem) { return stem == record; };
        const auto is_record_replacement = [record](std::string_view stem) {
            return is_replacement(stem, record);
        };
        if (is_temporary_of(name, is_record) || is_replacement(name, record) ||
            is_temporary_of(name, is_record_replacement))
            return true;
    }
    return false;
}

// The names in the directory open on dir that match: the candidates of a sweep. Without
// memory for more, those found so far (a later operation sweeps the rest).
template <typename Matches>
std::vector<std::string> names_in(int dir_fd, Matches matches) {
    std::vector<std::string> names;
    Fd scan(openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (scan.get() < 0) return names;
    DIR *dir = fdopendir(scan.get());
    if (dir == nullptr) return names;
    scan.release();
    try {
        while (struct dirent *entry = readdir(dir))
            if (matches(entry->d_name)) names.emplace_back(entry->d_name);
    } catch (const std::bad_alloc &) {
    }
    closedir(dir);
    return names;
}

void clear_temporaries(int pair_dir) {
    const std::vector<std::string> candidates = names_in(pair_dir, is_record_temporary);
    // A writer holds an flock on its temporary file for as long as it lives: only one that
    // this call can lock, and that is still the file at the name, is a dead writer's.
    for (const std::string &candidate : candidates) {
        Fd fd(openat(pair_dir, candidate.c_str(),
                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (fd.get() < 0 || flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        struct stat locked;
        struct stat there;
        if (fstat(fd.get(), &locked) == 0 && S_ISREG(locked.st_mode) &&
            fstatat(pair_dir, candidate.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
            there.st_dev == locked.st_dev && there.st_ino == locked.st_ino)
            unlinkat(pair_dir, candidate.c_str(), 0);
    }
}

}  // namespace

void clear_dead_temporaries(int pair_dir) noexcept {
    const drav::KeepErrno kept;
    clear_temporaries(pair_dir);
}

namespace {

// Unlinks the records and the dead temporaries of a directory under a removal name.
void empty_removed_dir(int dir) {
    for (const char *record : kRecordNames) unlinkat(dir, record, 0);
    clear_temporaries(dir);
}

// A remover holds an flock on the directory from before it takes the removal name to after
// the directory is gone: one that this call can lock is a dead remover's.
void clear_removal(int prefix_dir, const char *candidate) {
    Fd fd(openat(prefix_dir, candidate, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0 || flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return;
    struct stat locked;
    struct stat there;
    if (fstat(fd.get(), &locked) != 0 ||
        fstatat(prefix_dir, candidate, &there, AT_SYMLINK_NOFOLLOW) != 0 ||
        there.st_dev != locked.st_dev || there.st_ino != locked.st_ino)
        return;
    empty_removed_dir(fd.get());
    // One that still holds files that are none of the library's stays.
    unlinkat(prefix_dir, candidate, AT_REMOVEDIR);
}

}  // namespace

void clear_dead_removals(int prefix_dir, const char *name) noexcept {
    const drav::KeepErrno kept;
    try {
        for (const std::string &candidate : removal_names(name))
            clear_removal(prefix_dir, candidate.c_str());
    } catch (const std::bad_alloc &) {
        // A later call clears them.
    }
}

}  // namespace dravretention
