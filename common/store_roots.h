// The library's fixed roots, for the library and the tool: the store root (whose parent the
// library never makes) and the lock root. Constants, not settings.
#pragma once

namespace drav {

inline constexpr const char *kStoreRoot = "/usr/drav/etc/dravretention";
inline constexpr const char *kStoreRootParent = "/usr/drav/etc";
inline constexpr const char *kLockRoot = "/tmp/dravretention";

}  // namespace drav
