// Shared by the library's source files: the fixed roots, error recording with the source
// file's name, and the guards that give back locks, core strings and hashes on every way out.
#pragma once

#include <cstdint>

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

// ---- Retention engine (retention_run_policy) ----
// The mark word of a target, one per target at the index of the sorted array. A target is
// retained when its mark word is not 0.
inline constexpr uint32_t RETAIN_MARK_PERIOD = 0x0001;
inline constexpr uint32_t RETAIN_MARK_LOCKED = 0x0002;
inline constexpr uint32_t RETAIN_MARK_RECENT = 0x0004;
inline constexpr uint32_t RETAIN_MARK_NEWEST_HOUR = 0x8000;

// Why a target is kept, one bit per rule, for callers that explain a verdict (the tool). The
// run itself needs only the mark words.
inline constexpr uint32_t RETAIN_REASON_HOURLY = 0x0001;
inline constexpr uint32_t RETAIN_REASON_DAILY = 0x0002;
inline constexpr uint32_t RETAIN_REASON_WEEKLY = 0x0004;
inline constexpr uint32_t RETAIN_REASON_MONTHLY = 0x0008;
inline constexpr uint32_t RETAIN_REASON_YEARLY = 0x0010;
inline constexpr uint32_t RETAIN_REASON_RECENT = 0x0020;
inline constexpr uint32_t RETAIN_REASON_LOCKED = 0x0040;
inline constexpr uint32_t RETAIN_REASON_NEWEST_HOUR = 0x0080;
inline constexpr uint32_t RETAIN_REASON_ALL = 0x0100;
inline constexpr uint32_t RETAIN_REASON_DROPPED = 0x0200;  // retained by a rule, given up

// Sorts targets by time, oldest first; equal times keep their order (stable).
void sort_targets(RETENTION_TARGET *targets, uint32_t count) noexcept;

// Applies a policy's rules to targets sorted oldest first: the retain-all, locked,
// newest-hour, period and recent rules, then the drop of extraDropNum retained, unlocked
// targets. marks (count words) receives the mark words; reasons (count words, or null) the
// reasons. When timezone is not empty the period rules run with TZ set to it, and the caller's
// TZ is restored before the call returns. No store access, no I/O. Returns 0, or -1 with an
// error code recorded (then marks are unspecified).
int decide_retention(const RETENTION_POLICY &policy, const char *timezone, int32_t extraDropNum,
                     const RETENTION_TARGET *targets, uint32_t count, uint32_t *marks,
                     uint32_t *reasons) noexcept;

// ---- Store layout (retention_file) ----
// The component rule: a prefix, name or file is one path component, never ".", ".." or one
// holding "/". The empty component is allowed.
bool is_path_component(const char *component);

// ---- Lock root directories (retention_file) ----
// DRAVRETENTIONEnsureConfigDirectories for a root that lies in a world-writable directory:
// fails (-1) unless the root is a directory that is no symlink, is owned by user 0 and is
// writable by neither group nor others; only then is it re-owned and entered.
int ensure_config_directories_strict_root(const char *root, const char *prefix,
                                          const char *name) noexcept;
// ---- end lock root directories ----

}  // namespace dravretention

#define RETENTION_ERR(code) \
    DLIBCErrSetEx((code), ::dravretention::base_name(__FILE__), __LINE__)
