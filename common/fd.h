// Owns a file descriptor: closes it on every way out, keeping errno for the caller, who reports
// the failure that ended the operation and not the close.
#pragma once

#include <unistd.h>

#include "keep_errno.h"

namespace drav {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() { reset(-1); }
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd) {
        if (fd_ >= 0) {
            const KeepErrno kept;
            close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

}  // namespace drav
