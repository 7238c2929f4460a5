// The walk of a tree (invariants 3 to 5 of tree_layout.h): from a root to a pair's directory,
// each directory on the way held to the one rule for both trees, made where the walk may and it
// is missing. One walk per tree and call; the descriptor it opens serves every file of the
// pair that the call reaches.
#pragma once

#include <sys/stat.h>

#include "base/status.h"
#include "fd.h"
#include "tree/pair_name.h"

namespace dravretention {

// The store of records and the tree of lock files.
enum class Tree { store, locks };

// What a walk may do to its tree. A read walk changes nothing: a missing directory ends it with
// ENOENT. A make walk (a record write, every lock) makes what is missing, as user 0 only.
enum class Walk { read, make };

// The rule: a directory that belongs to user 0 and that neither group nor others may write
// fits; one of user 0 in another group fits once its group is made 0 (regroup), which only a
// make walk does; any other is refused.
enum class DirFit { fit, regroup, refused };
DirFit dir_fit(const struct stat &st) noexcept;

// How often one call walks a tree, or writes a record, again because a directory on its way
// vanished (PairDir::undo_made).
inline constexpr int kWalksPerCall = 8;

// A pair's directory in one tree, as one walk opened it, and what that walk made.
class PairDir {
public:
    PairDir() = default;
    PairDir(const PairDir &) = delete;
    PairDir &operator=(const PairDir &) = delete;

    // The pair's directory, open for reading; -1 before a walk has opened it.
    int fd() const noexcept { return dir_.get(); }
    // Whether the pair's directory was removed since the walk opened it (vanished, below).
    bool removed() const noexcept;
    // Removes, from the pair's directory upwards, the directories that the walk made, where they
    // are still empty: what a first write that failed leaves; the next walk starts afresh.
    // Keeps errno.
    //
    // Nothing guards this against the calls on other pairs of the prefix, or on the pair's other
    // record: a directory that one of them found or made a moment before may vanish (only ever
    // an empty one: rmdir takes nothing else). So a make walk that misses a directory on its way
    // walks again, and a record write into a directory that was removed (removed()) walks again
    // and writes again (records.cpp), a bounded number of times each; since a record in a
    // directory keeps it from being removed, no write is reported done into one that vanished.
    void undo_made() noexcept;

private:
    friend Status open_pair_dir(Tree tree, const PairName &pair, Walk walk, PairDir &dir) noexcept;
    const PairName *pair_ = nullptr;
    drav::Fd root_;
    drav::Fd dir_;
    int made_ = 0;  // how many levels the walk made, from the pair's directory up (0 to 3)
};

// Walks tree from its root to the pair's directory and opens it into dir. A failure has errno
// set: ENOENT when a directory is missing (a read walk), ELOOP for a symlink, ENOTDIR for a
// file, EPERM for a directory that the rule refuses, or for anything that a caller other than
// user 0 would make. A make walk that fails takes away what it made; one that meets a vanished
// directory starts again (kWalksPerCall walks in all: then ENOENT).
Status open_pair_dir(Tree tree, const PairName &pair, Walk walk, PairDir &dir) noexcept;

// Opens the store's prefix directory, the root and it held to the rule and nothing made, for
// rename and remove, which then act relative to it: -1 with errno set as above.
int open_prefix_dir(const char *prefix) noexcept;

// Opens parent/component for reading, never through a symlink, and holds it to the rule: -1
// with errno set as above.
int open_subdir(int parent, const char *component) noexcept;

// After a call on dir_fd/path that wanted a directory failed with ENOTDIR: errno ELOOP when
// path is a symlink, which is how every refused symlink in the trees fails.
void name_link_refusal(int dir_fd, const char *path) noexcept;

// Makes dir_fd/path with mode 0755 and, when it made it, syncs the parent that parent names
// relative to dir_fd: a new directory is only there after a power cut once its parent is
// synced. 0 when made and synced or there already, else -1 with errno set.
int make_synced_dir(int dir_fd, const char *path, const char *parent) noexcept;

}  // namespace dravretention
