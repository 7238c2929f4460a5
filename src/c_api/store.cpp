// The C interface of the pair store: paths, directories, records, rename and remove.
#include "dravretention.h"
#include "store/pair_store.h"

using namespace dravretention;

extern "C" char *DRAVRETENTIONConfigDirGet(const char *root, const char *prefix,
                                           const char *name) noexcept {
    // Null until a path is stored, so a failure that stores none returns null.
    char *path = nullptr;
    // The result is a pointer, so no to_c call writes the error for us. Without report() a code
    // held only in the Status would vanish with the temporary, and the caller would see null
    // beside an outdated error record.
    config_dir_path(root, prefix, name, &path).report();
    return path;
}

extern "C" char *DRAVRETENTIONConfigFileGet(const char *root, const char *prefix, const char *name,
                                            const char *file) noexcept {
    char *path = nullptr;
    config_file_path(root, prefix, name, file, &path).report();
    return path;
}

extern "C" int DRAVRETENTIONEnsureConfigDirectories(const char *root, const char *prefix,
                                                    const char *name) noexcept {
    return ensure_directories(root, prefix, name).to_c();
}

extern "C" int DRAVRETENTIONEnsureSection(const char *path, const char *section,
                                          SZHASH *hash) noexcept {
    return ensure_section(path, section, hash).to_c();
}

// A three-way result: 0 read, 1 no such record, -1 failed. For 1, report() returns early and
// writes neither the error record nor errno, so both may still show an older error; consult them
// only after -1.
extern "C" int DRAVRETENTIONGetPolicyInfo(const char *prefix, const char *name,
                                          RETENTION_POLICY *policy) noexcept {
    return read_policy(prefix, name, policy).to_c();
}

extern "C" int DRAVRETENTIONSetPolicyInfo(const char *prefix, const char *name,
                                          const RETENTION_POLICY *policy) noexcept {
    return write_policy(prefix, name, policy).to_c();
}

extern "C" int DRAVRETENTIONGetPolicyTimezone(const char *prefix, const char *name,
                                              char *buffer) noexcept {
    return read_timezone(prefix, name, buffer).to_c();
}

extern "C" int DRAVRETENTIONSetPolicyTimezone(const char *prefix, const char *name,
                                              const char *timezone) noexcept {
    return write_timezone(prefix, name, timezone).to_c();
}

extern "C" int DRAVRETENTIONRenamePolicy(const char *prefix, const char *oldName,
                                         const char *newName) noexcept {
    // On failure errno is set from the value kept in the Status, so whatever rename_pair releases
    // on its way out cannot change what the caller reads.
    return rename_pair(prefix, oldName, newName).to_c();
}

extern "C" int DRAVRETENTIONRemovePolicy(const char *prefix, const char *name) noexcept {
    return remove_pair(prefix, name).to_c();
}
