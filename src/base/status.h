// What an operation of the library's core tells the C shell that called it (c_api/): the C
// result, and what the calling thread's error record and errno must say.
//
// A failure either carries an error code of the library's own, which the shell records, or
// says that the record is written already (by the core layer, the engine or the zone reader,
// which record their own errors) or that errno alone tells it; then the shell records nothing.
// Either way the errno of the failure is carried and given back by the shell, so that what the
// core releases on its way out cannot change it.
#pragma once

#include <cerrno>

#include "base_name.h"
#include "dravcore.h"

namespace dravretention {

class [[nodiscard]] Status {
public:
    static Status ok() noexcept { return Status(kOk); }
    // 1 of the store reads: the pair has no such record.
    static Status not_configured() noexcept { return Status(kNotConfigured); }
    // The error record is written already, or there is none to write (errno alone).
    static Status failed() noexcept {
        Status status(kFailed);
        status.errno_ = errno;
        return status;
    }
    // An error of the library's own, recorded by the shell with the place that found it (the
    // builtins name the caller's place, in GCC and clang alike).
    static Status error(int code, const char *file = __builtin_FILE(),
                        int line = __builtin_LINE()) noexcept {
        Status status = failed();
        status.code_ = code;
        status.has_code_ = true;
        status.file_ = ::drav::base_name(file);
        status.line_ = line;
        return status;
    }
    // The same with errno set to err.
    static Status error_errno(int code, int err, const char *file = __builtin_FILE(),
                              int line = __builtin_LINE()) noexcept {
        Status status = error(code, file, line);
        status.errno_ = err;
        return status;
    }

    bool is_ok() const noexcept { return state_ == kOk; }
    bool is_failed() const noexcept { return state_ == kFailed; }
    bool is_not_configured() const noexcept { return state_ == kNotConfigured; }
    // The error that a failure stands for: its own code, or the one on the record.
    int error_code() const noexcept { return has_code_ ? code_ : DLIBCErrGet(); }

    // The C result of the record functions: 0, 1 not configured, -1 failed.
    int to_c() const noexcept {
        report();
        return state_;
    }
    // The C result of the lock functions: 1 held, 0 failed.
    int to_c_lock() const noexcept {
        report();
        return is_ok() ? 1 : 0;
    }
    // Writes what a failure must leave on the record and in errno.
    void report() const noexcept {
        if (!is_failed()) return;
        if (has_code_) DLIBCErrSetEx(code_, file_, line_);
        errno = errno_;
    }

private:
    static constexpr int kOk = 0;
    static constexpr int kNotConfigured = 1;
    static constexpr int kFailed = -1;
    explicit Status(int state) noexcept : state_(state) {}

    int state_;
    int code_ = 0;
    bool has_code_ = false;
    int errno_ = 0;
    const char *file_ = nullptr;
    int line_ = 0;
};

// Returns from the calling function with the status of an expression that did not succeed.
#define RETENTION_TRY(expression)                             \
    do {                                                      \
        const ::dravretention::Status status_ = (expression); \
        if (!status_.is_ok()) return status_;                 \
    } while (0)

}  // namespace dravretention
