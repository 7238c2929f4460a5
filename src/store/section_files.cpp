// The C interface's section call for any path: a section file made sure of, with its mode and
// owner set through a descriptor of the file itself.
#include "store/section_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/retention_guards.h"
#include "tree/tree_layout.h"

namespace dravretention {

Status ensure_section(const char *path, const char *section, SZHASH *hash) noexcept {
    if (!path || !section || !hash) return Status::error(CORE_ERR_BAD_ARGUMENT);
    if (DLIBCFileAddSection(path, section, hash, 0) < 0) return Status::failed();
    // Mode and owner are set through a descriptor of the file itself, opened without
    // following a symlink at the path.
    Fd fd(open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0 || fchmod(fd.get(), kRecordMode) != 0 || fchown(fd.get(), 0, 0) != 0)
        return Status::failed();
    return Status::ok();
}

}  // namespace dravretention
