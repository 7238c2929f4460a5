// Paths in the trees: the composed paths of the C interface's path calls, for any root, and the
// paths through a walked directory's descriptor by which the core layer's calls, which take
// paths, reach a pair's files without a name of the tree being looked up again (invariant 4
// of tree_layout.h).
#pragma once

#include <cstddef>

#include "base/status.h"

namespace dravretention {

// root/prefix/name and root/prefix/name/file as new core strings in *path; each of prefix,
// name and file must be one path component.
Status config_dir_path(const char *root, const char *prefix, const char *name,
                       char **path) noexcept;
Status config_file_path(const char *root, const char *prefix, const char *name, const char *file,
                        char **path) noexcept;

// "/proc/self/fd/DIR/FILE": the path of file in the directory open on dir, as a new core string
// (null when there is no memory for it).
char *path_through(int dir, const char *file) noexcept;

// The same path held in the object itself, for a file name of at most kFileNameSize - 1 bytes
// (the names of a pair's lock files).
class PathThrough {
public:
    static constexpr std::size_t kFileNameSize = 16;
    PathThrough(int dir, const char *file) noexcept;
    const char *c_str() const noexcept { return text_; }

private:
    char text_[sizeof "/proc/self/fd/" + 11 + kFileNameSize];
};

// The failure of a call that went through the directory open on dir: when /proc does not reach
// the directory (it is not mounted, and every such path is missing), CORE_ERR_IO with errno
// ENOSYS, which says that what the library needs of the system is missing; otherwise failure as
// it is.
Status failure_through(int dir, const Status &failure) noexcept;

}  // namespace dravretention
