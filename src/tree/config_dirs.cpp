// The directories of a pair under any root (config_dirs.h).
#include "tree/config_dirs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>

#include "fd.h"
#include "tree/pair_name.h"
#include "tree/tree_walk.h"

namespace dravretention {

namespace {

bool chown_root_owner(int fd) {
    return fchownat(fd, "", 0, 0, AT_EMPTY_PATH) == 0;
}

// Hands fd on when refusal is 0; otherwise closes it and fails with errno set to refusal.
int accept_or_close(int fd, int refusal) {
    if (refusal == 0) return fd;
    close(fd);
    errno = refusal;
    return -1;
}

int make_root(const char *root) {
    try {
        return make_synced_dir(AT_FDCWD, root, (std::string(root) + "/..").c_str());
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return -1;
    }
}

// The directory step for the root: it is a whole path chosen by the caller and may itself be
// a symlink, which is followed. Whatever stands at the path is re-owned; when that is not a
// directory, the next step fails.
int root_step(const char *root) {
    if (make_root(root) != 0) return -1;
    int fd = open(root, O_PATH | O_CLOEXEC);
    if (fd < 0) return -1;
    return accept_or_close(fd, chown_root_owner(fd) ? 0 : errno);
}

// The directory step for one component below parent; returns the descriptor of what stands
// there (O_PATH: entering it needs no permission and opens nothing), or -1. An empty
// component names parent itself, which is re-owned as an existing directory would be. A
// symlink is refused and left as it is.
int component_step(int parent, const char *component) {
    if (*component == '\0') {
        if (!chown_root_owner(parent)) return -1;
        return fcntl(parent, F_DUPFD_CLOEXEC, 0);
    }
    if (make_synced_dir(parent, component, ".") != 0) return -1;
    int fd = openat(parent, component, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    const bool stated = fstat(fd, &st) == 0;
    int refusal = 0;
    if (stated && S_ISLNK(st.st_mode))
        refusal = ELOOP;
    else if (!stated || !chown_root_owner(fd))
        refusal = errno;
    return accept_or_close(fd, refusal);
}

}  // namespace

Status ensure_directories(const char *root, const char *prefix, const char *name) noexcept {
    if (!root || !is_path_component(prefix) || !is_path_component(name))
        return Status::error(CORE_ERR_BAD_ARGUMENT);
    if (geteuid() != 0) {
        errno = EPERM;
        return Status::failed();
    }
    drav::Fd root_fd(root_step(root));
    if (root_fd.get() < 0) return Status::failed();
    drav::Fd prefix_fd(component_step(root_fd.get(), prefix));
    if (prefix_fd.get() < 0) return Status::failed();
    drav::Fd name_fd(component_step(prefix_fd.get(), name));
    return name_fd.get() < 0 ? Status::failed() : Status::ok();
}

}  // namespace dravretention
