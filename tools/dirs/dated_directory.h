// A directory of dated backups: one subdirectory per backup, named by its time. Opened once,
// locked, listed by a name pattern, and its pruned backups deleted through that one descriptor.
//
// The lock is an flock on the directory itself, so that every path to it (through a symlink or
// a bind mount) meets the same lock, and it lasts from the listing to the last deletion: two
// runs on one directory never interleave. A dry run takes it shared, and a listing not at all.
//
// A backup is deleted in two steps: renamed to a hidden name of its own, ".dravretention-
// deleting.NAME", then removed there. A run killed in between leaves only a hidden name that no
// pattern lists as a backup, and the next run removes such leftovers first: those that a
// deletion can have left, a directory of the directory's file system whose NAME is a backup's
// name of the pattern (or the inode form of a name too long for the prefix, naming the
// directory's own inode). Any other entry under such a name is skipped and never touched.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dirs/name_pattern.h"
#include "dirs/tree_removal.h"

namespace dravtool {

inline constexpr const char *kDeletingPrefix = ".dravretention-deleting.";

// A subdirectory whose name matches the pattern, with the time it names.
struct DatedEntry {
    std::string name;
    uint64_t time = 0;
    ino_t ino = 0;  // which directory was listed, checked again before it is deleted
};

// A direct child that is not listed as a backup, and why.
struct SkippedEntry {
    std::string name;
    std::string reason;
};

struct DirectoryListing {
    std::vector<DatedEntry> dated;       // in the order of their names
    std::vector<SkippedEntry> skipped;   // in the order of their names
    std::vector<std::string> leftovers;  // hidden names a killed deletion left
};

class DatedDirectory {
public:
    enum class Lock { none, shared, exclusive };

    // Opens path (a directory, reached as the path says, symlinks included) and takes its lock,
    // waiting up to wait_seconds for another run to end. Throws ToolError (failure) when the
    // directory cannot be opened or the lock is not had in time; command ("dirs prune") starts
    // the messages of this one and of list.
    DatedDirectory(const std::string &command, const std::string &path, Lock lock,
                   unsigned wait_seconds);
    ~DatedDirectory();
    DatedDirectory(const DatedDirectory &) = delete;
    DatedDirectory &operator=(const DatedDirectory &) = delete;

    const std::string &path() const { return path_; }

    // The children: the directories whose names match pattern, with their times (under the TZ
    // in force for local names), the rest skipped, and the leftovers of killed deletions.
    // Throws ToolError when the directory cannot be listed.
    DirectoryListing list(const NamePattern &pattern) const;

    // Removes a leftover of a killed deletion. False, with why, when some of it stays.
    bool finish(const std::string &leftover, std::string *why) const;

    // Deletes the backup entry was listed as: renamed to its hidden name, checked to be the
    // directory listed (else renamed back and left), and removed. False, with why, when it is
    // not gone; what stays of it under its hidden name goes in the next run.
    bool remove(const DatedEntry &entry, std::string *why) const;

private:
    std::string kind_problem(const std::string &name, ino_t *ino) const;
    std::string leftover_problem(const std::string &hidden, const NamePattern &pattern) const;
    void add_child(const std::string &name, const NamePattern &pattern,
                   DirectoryListing &listing) const;

    std::string command_;
    std::string path_;
    int fd_ = -1;
    DirectoryIdentity identity_;
};

}  // namespace dravtool
