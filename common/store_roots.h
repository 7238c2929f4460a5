// The library's fixed roots, for the library and the tool: the store root (whose parent the
// library never makes) and the lock root, in the world-writable parent that kLockRootParent
// names; the lock of root's turns at the lock root; and the names of a pair's records under
// both. Constants, not settings.
#pragma once

#include <string_view>

namespace drav {

inline constexpr const char *kStoreRoot = "/usr/drav/etc/dravretention";
inline constexpr const char *kStoreRootParent = "/usr/drav/etc";
inline constexpr const char *kLockRoot = "/tmp/dravretention";
inline constexpr const char *kLockRootParent = "/tmp";
inline constexpr const char *kLockRootName = "dravretention";
// The file whose flock root's processes take turns by to replace a refused lock root, in a
// directory that only root may write (lock_root.h).
inline constexpr const char *kTurnLockParent = "/run";
inline constexpr const char *kTurnLockName = "dravretention.lock";

// A pair's two records: each is the file of that name in the pair's directory in the store,
// holding one section of the same name, and guarded by the lock file of the same name in the
// pair's directory in the lock tree.
inline constexpr const char *kPolicyRecord = "policy";
inline constexpr const char *kTimezoneRecord = "timezone";
inline constexpr const char *kRecordNames[] = {kPolicyRecord, kTimezoneRecord};

static_assert(std::string_view(kLockRoot).starts_with(kLockRootParent) &&
              std::string_view(kLockRoot).substr(std::string_view(kLockRootParent).size() + 1) ==
                  kLockRootName);

}  // namespace drav
