// Shared by the library's source files: the fixed roots, error recording with the source
// file's name, and the guards that give back locks, core strings and hashes on every way out.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "dravretention.h"

namespace dravretention {

inline constexpr const char *kStoreRoot = "/usr/drav/etc/dravretention";
inline constexpr const char *kLockRoot = "/tmp/dravretention";

constexpr const char *base_name(const char *path) {
    const char *base = path;
    for (const char *p = path; *p; ++p)
        if (*p == '/') base = p + 1;
    return base;
}

// Owns a core string; releases it with DLIBCStrPut.
class CoreString {
public:
    CoreString() = default;
    explicit CoreString(char *str) : str_(str) {}
    CoreString(const CoreString &) = delete;
    CoreString &operator=(const CoreString &) = delete;
    ~CoreString() { DLIBCStrPut(str_); }
    void reset(char *str) {
        DLIBCStrPut(str_);
        str_ = str;
    }
    char *get() const { return str_; }
    char *release() {
        char *str = str_;
        str_ = nullptr;
        return str;
    }
    explicit operator bool() const { return str_ != nullptr; }

private:
    char *str_ = nullptr;
};

// Owns an SZHASH; releases it with DLIBCSzHashFree.
class HashOwner {
public:
    HashOwner() = default;
    HashOwner(const HashOwner &) = delete;
    HashOwner &operator=(const HashOwner &) = delete;
    ~HashOwner() { DLIBCSzHashFree(hash_); }
    SZHASH *get() const { return hash_; }
    SZHASH **address() { return &hash_; }
    void reset(SZHASH *hash) {
        DLIBCSzHashFree(hash_);
        hash_ = hash;
    }

private:
    SZHASH *hash_ = nullptr;
};

// Owns a malloc'ed block; releases it with free().
struct FreeDeleter {
    void operator()(void *block) const { std::free(block); }
};
template <typename T>
using Block = std::unique_ptr<T, FreeDeleter>;

// Holds a lock handle, -1 while nothing is held; releases it with DRAVRETENTIONUnlock.
class LockHolder {
public:
    LockHolder() = default;
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;
    ~LockHolder() { release(); }
    int *address() { return &handle_; }
    int handle() const { return handle_; }
    void release() {
        if (handle_ != -1) DRAVRETENTIONUnlock(handle_);
        handle_ = -1;
    }

private:
    int handle_ = -1;
};

// Owns a descriptor; closes it on every way out, keeping errno for the caller.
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
            const int saved = errno;
            close(fd_);
            errno = saved;
        }
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// ---- Store layout (retention_file) ----
// The component rule: a prefix, name or file is one path component, never ".", ".." or one
// holding "/". The empty component is allowed.
bool is_path_component(const char *component);
// What names a pair: a component by that rule that is not empty. An empty prefix or name
// would address the directory above the pair (and its lock files alias another pair's), so
// every operation on a pair refuses it.
bool is_pair_component(const char *component);
// Opens the store root's prefix directory (name null) or the pair's directory for reading,
// never through a symlink at the prefix or the name: -1 with errno set (ELOOP for a symlink,
// ENOENT when missing). Removes and renames act relative to these descriptors.
int open_store_dir(const char *prefix, const char *name);
// Unlinks the temporary files of the pair's two records that no writer holds any more (their
// writer was killed before its rename), so that remove and rename find the directory as the
// records left it. Keeps errno.
void clear_dead_temporaries(int pair_dir) noexcept;

// ---- Lock root directories (retention_file) ----
// DRAVRETENTIONEnsureConfigDirectories for a root that lies in a world-writable directory:
// fails (-1) unless the root is a directory that is no symlink, is owned by user 0 and is
// writable by neither group nor others; only then is it re-owned and entered.
int ensure_config_directories_strict_root(const char *root, const char *prefix,
                                          const char *name) noexcept;
// ---- end lock root directories ----

// ---- Locks without a wait (retention_lock) ----
// The pair's lock file ("policy" or "timezone") taken exclusively like DRAVRETENTIONPolicyLock
// does, but a holder of another thread or process is not waited for: 0 with CORE_ERR_BUSY at
// once. The calling thread's own lock is granted at once, as always.
int try_exclusive_lock(const char *prefix, const char *name, const char *file,
                       int *handle) noexcept;
// ---- end locks without a wait ----

// ---- Stored numbers (retention_policy) ----
// The readers of the stored text of a policy record, with 32-bit results whatever the width
// of long. read_stored_int32 reads like strtol in base 10: blanks skipped, optional sign,
// decimal digits up to the first other character, 0 without digits, and clamped to
// INT32_MIN..INT32_MAX. read_stored_uint32 reads like strtoul in base 0: blanks, optional sign,
// "0x"/"0X" hexadecimal, a leading "0" octal, else decimal; 0 without digits; a magnitude beyond
// UINT32_MAX reads as UINT32_MAX (also with a minus), else a minus negates modulo 2^32. Neither
// rejects any text; null reads as 0.
int32_t read_stored_int32(const char *text) noexcept;
uint32_t read_stored_uint32(const char *text) noexcept;
// ---- end stored numbers ----

}  // namespace dravretention

#define RETENTION_ERR(code) DLIBCErrSetEx((code), ::dravretention::base_name(__FILE__), __LINE__)
