// The composed paths and the paths through a descriptor (tree_paths.h).
#include "tree/tree_paths.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tree/pair_name.h"

namespace dravretention {

Status config_dir_path(const char *root, const char *prefix, const char *name,
                       char **path) noexcept {
    // Empty components pass here, unlike in PairName::checked: root "/r", prefix "" and name "n"
    // give "/r//n". A refused argument leaves *path untouched.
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

char *path_through(int dir, const char *file) noexcept {
    return DLIBCStrGet("/proc/self/fd/%d/%s", dir, file);
}

// The buffer has room for a descriptor of ten digits, the slash, a name of 15 bytes and the
// terminator; snprintf would cut a longer name short, not overrun.
PathThrough::PathThrough(int dir, const char *file) noexcept {
    // The file names are the library's own constants, which fit.
    std::snprintf(text_, sizeof text_, "/proc/self/fd/%d/%s", dir, file);
}

Status failure_through(int dir, const Status &failure) noexcept {
    if (!failure.is_failed()) return failure;
    // The "." names the directory itself, so the test depends on no file inside it: if it can be
    // reached, the failure has another cause and is returned unchanged.
    const PathThrough self(dir, ".");
    if (access(self.c_str(), F_OK) == 0) return failure;
    return Status::error_errno(CORE_ERR_IO, ENOSYS);
}

}  // namespace dravretention
