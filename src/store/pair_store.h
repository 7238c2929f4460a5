// The pair store: the paths and directories of a pair, its two records, and renaming and
// removing it. Each function checks its arguments as the C interface promises and returns a
// Status; the store's invariants are those of store_layout.h.
#pragma once

#include "base/status.h"
#include "dravretention.h"

namespace dravretention {

// root/prefix/name and root/prefix/name/file as new core strings in *path; each of prefix,
// name and file must be one path component.
Status config_dir_path(const char *root, const char *prefix, const char *name,
                       char **path) noexcept;
Status config_file_path(const char *root, const char *prefix, const char *name, const char *file,
                        char **path) noexcept;

// Makes and re-owns root/prefix/name, directory by directory.
Status ensure_directories(const char *root, const char *prefix, const char *name) noexcept;
// Makes sure the file at path holds the section, then sets mode 0644 and owner 0:0.
Status ensure_section(const char *path, const char *section, SZHASH *hash) noexcept;

// The pair's records: a read is not_configured when the pair has no such record.
Status read_policy(const char *prefix, const char *name, RETENTION_POLICY *policy) noexcept;
Status write_policy(const char *prefix, const char *name, const RETENTION_POLICY *policy) noexcept;
Status read_timezone(const char *prefix, const char *name, char *buffer) noexcept;
Status write_timezone(const char *prefix, const char *name, const char *timezone) noexcept;

// Renames the pair's directory to newName, or removes the pair (pair_moves.cpp).
Status rename_pair(const char *prefix, const char *oldName, const char *newName) noexcept;
Status remove_pair(const char *prefix, const char *name) noexcept;

}  // namespace dravretention
