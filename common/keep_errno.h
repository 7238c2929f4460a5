// Keeps errno across clean-up work (closing a descriptor, sweeping leftovers), so that the
// caller reports the failure that ended its operation and not the clean-up's.
#pragma once

#include <cerrno>

namespace drav {

class KeepErrno {
public:
    KeepErrno() noexcept : saved_(errno) {}
    KeepErrno(const KeepErrno &) = delete;
    KeepErrno &operator=(const KeepErrno &) = delete;
    ~KeepErrno() { errno = saved_; }

private:
    int saved_;
};

}  // namespace drav
