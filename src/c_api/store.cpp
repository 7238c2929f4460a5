// The C interface of the pair store: paths, directories, records, rename and remove.
#include "c_api/checked_pair.h"
#include "dravretention.h"
#include "store/pair_moves.h"
#include "store/records.h"
#include "store/section_files.h"
#include "tree/config_dirs.h"
#include "tree/tree_paths.h"

using namespace dravretention;

namespace {

// Both names are checked before the first lock, which would make the old name's lock tree.
Status rename_named(const char *prefix, const char *oldName, const char *newName) {
    // The inner on_pair runs inside the outer callback, so from, captured by reference, is still
    // alive when rename_pair gets both pairs. The inner Status is returned through the outer call,
    // so a refused name and a failed rename reach the caller the same way.
    return on_pair(prefix, oldName, [&](const PairName &from) {
        return on_pair(prefix, newName, [&](const PairName &to) { return rename_pair(from, to); });
    });
}

}  // namespace

extern "C" char *DRAVRETENTIONConfigDirGet(const char *root, const char *prefix,
                                           const char *name) noexcept {
    // The pointer is the only result a C caller gets, so the Status goes to report() instead of
    // being returned. path starts as null so that a call that never sets it returns null.
    char *path = nullptr;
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
    // root, prefix and name go on as given, without on_pair, as in the two path getters above.
    return ensure_directories(root, prefix, name).to_c();
}

extern "C" int DRAVRETENTIONEnsureSection(const char *path, const char *section,
                                          SZHASH *hash) noexcept {
    return ensure_section(path, section, hash).to_c();
}

extern "C" int DRAVRETENTIONGetPolicyInfo(const char *prefix, const char *name,
                                          RETENTION_POLICY *policy) noexcept {
    // Only the names pass through on_pair; the policy pointer reaches read_policy just as the
    // caller gave it.
    return on_pair(prefix, name, [&](const PairName &pair) { return read_policy(pair, policy); })
        .to_c();
}

extern "C" int DRAVRETENTIONSetPolicyInfo(const char *prefix, const char *name,
                                          const RETENTION_POLICY *policy) noexcept {
    return on_pair(prefix, name, [&](const PairName &pair) { return write_policy(pair, policy); })
        .to_c();
}

extern "C" int DRAVRETENTIONGetPolicyTimezone(const char *prefix, const char *name,
                                              char *buffer) noexcept {
    // Must come before on_pair: if a name is refused there, read_timezone does not run, and the
    // buffer would keep the caller's old bytes. With a null prefix or name the buffer is left
    // untouched.
    if (prefix && name && buffer) buffer[0] = '\0';  // "" on every way out but a null argument
    return on_pair(prefix, name, [&](const PairName &pair) { return read_timezone(pair, buffer); })
        .to_c();
}

extern "C" int DRAVRETENTIONSetPolicyTimezone(const char *prefix, const char *name,
                                              const char *timezone) noexcept {
    return on_pair(prefix, name,
                   [&](const PairName &pair) { return write_timezone(pair, timezone); })
        .to_c();
}

extern "C" int DRAVRETENTIONRenamePolicy(const char *prefix, const char *oldName,
                                         const char *newName) noexcept {
    return rename_named(prefix, oldName, newName).to_c();
}

extern "C" int DRAVRETENTIONRemovePolicy(const char *prefix, const char *name) noexcept {
    // The Status of remove_pair comes back through on_pair, so one to_c covers both a refused name
    // and a failed removal.
    return on_pair(prefix, name, [](const PairName &pair) { return remove_pair(pair); }).to_c();
}
