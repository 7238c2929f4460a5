// Shared by the library's source files: the fixed roots, error recording with the source
// file's name, and the guards that give back locks, core strings and hashes on every way out.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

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

// Sorts targets by time, oldest first; targets with equal times keep the order in which they
// stand (a stable sort), so the same listing always gives the same bucket starts.
void sort_targets(RETENTION_TARGET *targets, uint32_t count) noexcept;

// Applies a policy's rules to targets sorted oldest first: the retain-all, locked,
// newest-hour, period and recent rules, then the drop of extraDropNum retained, unlocked
// targets, oldest first. marks (count words) receives the mark words (RETAIN_MARK_*), reasons
// (count words, or null) the reasons (RETAIN_REASON_*); both are cleared first. When timezone
// is neither null nor empty, TZ is set to it for the rules (the period rules see local time in
// that zone) and the caller's TZ is restored, or removed again, before the call returns; an
// empty or null timezone leaves TZ alone. A count of 0 marks nothing and touches no TZ. No
// store access, no I/O. Returns 0, or -1 with an error code recorded (then marks are
// unspecified): CORE_ERR_BAD_ARGUMENT for null arrays, targets out of order under the
// periodic bit, or a time above 2147483647 under the periodic bit; CORE_ERR_NO_MEMORY when the
// caller's TZ cannot be kept (TZ is then left unchanged) or a scratch array cannot be had.
int decide_retention(const RETENTION_POLICY &policy, const char *timezone, int32_t extraDropNum,
                     const RETENTION_TARGET *targets, uint32_t count, uint32_t *marks,
                     uint32_t *reasons) noexcept;

// ---- Retention engine: the pieces behind decide_retention, reachable by the unit tests ----
// The bits of a target's period-start byte: set where a bucket of that period starts (the
// first target, and every target whose local hour, day, week, month or year differs from that
// of the target before it).
inline constexpr uint8_t PERIOD_START_HOUR = 0x01;
inline constexpr uint8_t PERIOD_START_DAY = 0x02;
inline constexpr uint8_t PERIOD_START_WEEK = 0x04;
inline constexpr uint8_t PERIOD_START_MONTH = 0x08;
inline constexpr uint8_t PERIOD_START_YEAR = 0x10;
// Converts each of the sorted targets to local time once (in the TZ now in force, read once
// with tzset) and writes into starts (count bytes) the start bits of the periods asked for;
// the other bits stay 0. A week is keyed by the date of its Sunday 00:00:00 as mktime
// normalises it under the target's own daylight-saving flag, so in the week in which
// daylight-saving time begins the later targets start a week of their own. Returns 0, or -1
// with CORE_ERR_BAD_ARGUMENT for a null array or a time above 2147483647.
int period_starts(const RETENTION_TARGET *targets, uint32_t count, uint8_t periods,
                  uint8_t *starts) noexcept;
// ORs RETAIN_MARK_PERIOD into the newest bucket starts of one period (the bit period of
// starts), at most retain of them, passing over (and not counting) starts that carry
// RETAIN_MARK_NEWEST_HOUR; reason goes into reasons (when not null) beside each mark.
void mark_period(const uint8_t *starts, uint32_t count, uint8_t period, uint32_t retain,
                 uint32_t *marks, uint32_t *reasons, uint32_t reason) noexcept;
// ---- end of the retention engine ----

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
