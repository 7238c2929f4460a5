// The policy and timezone records of a pair, and renaming and removing a pair's store directory.
// Locks, their order and the release order keep the store's invariants (retention_file.cpp).
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <random>
#include <string>

#include "pair_lock.h"
#include "policy_fields.h"
#include "retention_error.h"
#include "retention_guards.h"
#include "store_layout.h"
#include "stored_numbers.h"

namespace dravretention {

namespace {

// Blanks as the C locale's isspace sees them; the stored text is never locale-dependent.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The value of c as a digit of base (8, 10 or 16), or -1 when it is none.
int digit_value(char c, int base) {
    int value = -1;
    if (c >= '0' && c <= '9')
        value = c - '0';
    else if (c >= 'a' && c <= 'f')
        value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        value = c - 'A' + 10;
    return value < base ? value : -1;
}

// Skips blanks and an optional sign; returns the first character after them.
const char *skip_blanks_and_sign(const char *text, bool *negative) {
    while (is_blank(*text)) ++text;
    *negative = false;
    if (*text == '+' || *text == '-') {
        *negative = *text == '-';
        ++text;
    }
    return text;
}

// Reads the digits of base at text. The magnitude saturates at limit + 1, so a caller can tell
// "beyond limit" from any value within it without a wider type wrapping silently.
uint64_t read_magnitude(const char *text, int base, uint64_t limit) {
    uint64_t magnitude = 0;
    for (int digit; (digit = digit_value(*text, base)) >= 0; ++text) {
        magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
        if (magnitude > limit) return limit + 1;
    }
    return magnitude;
}

}  // namespace

int32_t read_stored_int32(const char *text) noexcept {
    if (text == nullptr) return 0;
    bool negative = false;
    text = skip_blanks_and_sign(text, &negative);
    // The negative range reaches one further than the positive one.
    const uint64_t limit = negative ? uint64_t{INT32_MAX} + 1 : uint64_t{INT32_MAX};
    const uint64_t magnitude = read_magnitude(text, 10, limit);
    if (magnitude > limit) return negative ? INT32_MIN : INT32_MAX;
    return negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude))
                    : static_cast<int32_t>(magnitude);
}

uint32_t read_stored_uint32(const char *text) noexcept {
    if (text == nullptr) return 0;
    bool negative = false;
    text = skip_blanks_and_sign(text, &negative);
    int base = 10;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && digit_value(text[2], 16) >= 0) {
        base = 16;
        text += 2;
    } else if (text[0] == '0') {
        base = 8;  // "0x" without a hex digit after it reads as this "0"
    }
    const uint64_t magnitude = read_magnitude(text, base, UINT32_MAX);
    if (magnitude > UINT32_MAX) return UINT32_MAX;
    const uint32_t value = static_cast<uint32_t>(magnitude);
    return negative ? 0u - value : value;
}

namespace {

constexpr const char *kPolicySection = "policy";
constexpr const char *kTimezoneSection = "timezone";
constexpr const char *kPosixTzKey = "posixTz";
constexpr const char *kPolicyTypeKey = "policyType";

// Several lock handles released in the order they were taken (the members' own destructors
// would run the other way round).
template <int N>
struct OrderedLocks {
    LockHolder holders[N];
    OrderedLocks() = default;
    OrderedLocks(const OrderedLocks &) = delete;
    OrderedLocks &operator=(const OrderedLocks &) = delete;
    ~OrderedLocks() {
        for (LockHolder &holder : holders) holder.release();
    }
};

// What every record operation holds: the pair's lock, its store directory, the path of its
// record through that directory and a hash, declared in the order of invariant 7
// (retention_file.cpp).
struct RecordAccess {
    HashOwner hash;
    CoreString path;
    Fd dir;
    LockHolder lock;

    using TakeLock = int (*)(const char *, const char *, int, int *);

    // Takes the lock, then allocates the empty hash; false as soon as one of them fails (what
    // is held by then is given back by the destructor).
    bool open(TakeLock take, const char *prefix, const char *name, int mode) {
        if (take(prefix, name, mode, lock.address()) == 0) return false;
        hash.reset(DLIBCSzHashAlloc(0));
        return hash.get() != nullptr;
    }

    // Holds the pair's directory, the descriptor opened (-1 with errno when opening it
    // failed), and the path of file through it.
    bool enter(int opened, const char *file) {
        dir.reset(opened);
        if (dir.get() < 0) return false;
        path.reset(record_path(dir.get(), file));
        return static_cast<bool>(path);
    }

    // Reads one section of the record into hash: 1 when it was read, 0 when the pair has no
    // such record, -1 on failure. A pair whose directory is reached through a symlink is not
    // read (the link may lead to another user's files).
    int read(const char *prefix, const char *name, const char *file, const char *section) {
        if (!enter(open_store_dir(prefix, name), file))
            return dir.get() < 0 && errno == ENOENT ? 0 : -1;
        const int read = DLIBCFileGetSection(path.get(), section, hash.address());
        if (read == 0) return 0;
        if (read < 0) return DLIBCErrGet() == CORE_ERR_NOT_FOUND ? confirm_missing(file) : -1;
        if (hash.get() == nullptr) {
            RETENTION_ERR(CORE_ERR_BAD_ARGUMENT);
            return -1;
        }
        return 1;
    }

    // A record that the core layer did not find is missing only if the directory says so too:
    // without /proc (record_path) every path through a descriptor is missing, and a pair must
    // not read as not configured then. 0 when it is missing, else -1 with CORE_ERR_IO.
    int confirm_missing(const char *file) const {
        struct stat st;
        if (fstatat(dir.get(), file, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) return 0;
        errno = ENOENT;
        RETENTION_ERR(CORE_ERR_IO);
        return -1;
    }

    // Writes the hash as the record's section in one atomic replace, after making the pair's
    // directories: 0 when it was stored, else -1. The file then gets mode 0644 and owner 0:0
    // where it had others (a new file has them unless the caller's group is not 0).
    int write(const char *prefix, const char *name, const char *file, const char *section) {
        if (!enter(open_record_dir(prefix, name), file)) return -1;
        if (DLIBCFileSetSection(path.get(), section, nullptr, hash.get(), 0) != 1) return -1;
        struct stat st;
        if (fstatat(dir.get(), file, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
        if (st.st_uid == 0 && st.st_gid == 0 && (st.st_mode & 07777) == 0644) return 0;
        Fd record(
            openat(dir.get(), file, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (record.get() < 0 || fchown(record.get(), 0, 0) != 0) return -1;
        return fchmod(record.get(), 0644) == 0 ? 0 : -1;
    }
};

// Formats a value into a core string and sets it under key; false when either fails.
template <typename... Values>
bool set_formatted(HashOwner &hash, const char *key, const char *format, Values... values) {
    CoreString text(DLIBCStrGet(format, values...));
    if (!text) return false;
    return DLIBCSzHashSetValue(hash.address(), key, text.get()) >= 0;
}

}  // namespace

}  // namespace dravretention

using namespace dravretention;

extern "C" int DRAVRETENTIONGetPolicyInfo(const char *prefix, const char *name,
                                          RETENTION_POLICY *policy) noexcept {
    if (!is_pair_component(prefix) || !is_pair_component(name) || policy == nullptr) {
        RETENTION_ERR(CORE_ERR_BAD_ARGUMENT);
        return -1;
    }
    RecordAccess record;
    if (!record.open(DRAVRETENTIONPolicyLock, prefix, name, CORE_LOCK_SHARED)) return -1;
    const HashOwner &hash = record.hash;
    const int read = record.read(prefix, name, kPolicySection, kPolicySection);
    if (read <= 0) return read == 0 ? 1 : -1;

    // Fields are written in record order as they are found; a missing key ends the read there,
    // as a damaged record.
    auto damaged = [] {
        RETENTION_ERR(CORE_ERR_CORRUPT);
        return -1;
    };
    const char *text = DLIBCSzHashGetValue(hash.get(), kPolicyTypeKey);
    if (text == nullptr) return damaged();
    policy->policyType = read_stored_int32(text);
    for (const drav::CountField &count : drav::kCountFields) {
        text = DLIBCSzHashGetValue(hash.get(), count.stored_key);
        // A section written before a rule existed has no count for it; that is only an error
        // when the rule is on.
        if (text == nullptr) {
            if (!count.added_later || (policy->policyType & count.rule_bit) != 0) return damaged();
            policy->*count.member = 0;
            continue;
        }
        policy->*count.member = read_stored_uint32(text);
    }
    return 0;
}

extern "C" int DRAVRETENTIONSetPolicyInfo(const char *prefix, const char *name,
                                          const RETENTION_POLICY *policy) noexcept {
    if (!is_pair_component(prefix) || !is_pair_component(name) || policy == nullptr) {
        RETENTION_ERR(CORE_ERR_BAD_ARGUMENT);
        return -1;
    }
    RecordAccess record;
    if (!record.open(DRAVRETENTIONPolicyLock, prefix, name, CORE_LOCK_EXCLUSIVE)) return -1;
    HashOwner &hash = record.hash;

    // All seven values go into the hash before anything is written, and the file, a first one
    // too, is written once with all of them: a failure or a crash leaves the old record or none.
    if (!set_formatted(hash, kPolicyTypeKey, "%d", static_cast<int>(policy->policyType))) return -1;
    for (const drav::CountField &count : drav::kCountFields) {
        const unsigned long value = policy->*count.member;
        if (!set_formatted(hash, count.stored_key, "%lu", value)) return -1;
    }

    return record.write(prefix, name, kPolicySection, kPolicySection);
}

extern "C" int DRAVRETENTIONGetPolicyTimezone(const char *prefix, const char *name,
                                              char *buffer) noexcept {
    if (prefix == nullptr || name == nullptr || buffer == nullptr) {
        RETENTION_ERR(CORE_ERR_BAD_ARGUMENT);
        return -1;
    }
    buffer[0] = '\0';  // every way out from here leaves at least the empty string
    if (!is_pair_component(prefix) || !is_pair_component(name)) {
        RETENTION_ERR(CORE_ERR_BAD_ARGUMENT);
        return -1;
    }
    RecordAccess record;
    if (!record.open(DRAVRETENTIONTimezoneLock, prefix, name, CORE_LOCK_SHARED)) return -1;
    const int read = record.read(prefix, name, kTimezoneSection, kTimezoneSection);
    if (read <= 0) return read == 0 ? 1 : -1;

    const char *value = DLIBCSzHashGetValue(record.hash.get(), kPosixTzKey);
    if (value == nullptr) return 0;
    // A value too long for the buffer leaves its first RETENTION_TZ_BUF_SIZE - 1 characters.
    const int length = snprintf(buffer, RETENTION_TZ_BUF_SIZE, "%s", value);
    return length >= 0 && length < RETENTION_TZ_BUF_SIZE ? 0 : -1;
}

extern "C" int DRAVRETENTIONSetPolicyTimezone(const char *prefix, const char *name,
                                              const char *timezone) noexcept {
    if (!is_pair_component(prefix) || !is_pair_component(name) || timezone == nullptr) {
        RETENTION_ERR(CORE_ERR_BAD_ARGUMENT);
        return -1;
    }
    RecordAccess record;
    if (!record.open(DRAVRETENTIONTimezoneLock, prefix, name, CORE_LOCK_EXCLUSIVE)) return -1;
    if (DLIBCSzHashSetValue(record.hash.address(), kPosixTzKey, timezone) < 0) return -1;
    return record.write(prefix, name, kTimezoneSection, kTimezoneSection);
}

namespace dravretention {

namespace {

// Renames the pair's store directory; the caller holds all four locks.
int rename_pair_dir(const char *prefix, const char *oldName, const char *newName) {
    // Everything goes through the prefix directory's descriptor, and the old name must be a
    // directory, not a symlink: renaming a link would hand the new name someone else's files.
    // Nothing is created first: a missing prefix or old directory, or a new directory that is
    // not empty, makes the rename fail with errno set.
    Fd prefix_dir(open_store_dir(prefix, nullptr));
    if (prefix_dir.get() < 0) return -1;
    clear_dead_removals(prefix_dir.get());
    {
        Fd old_dir(open_store_subdir(prefix_dir.get(), oldName));
        if (old_dir.get() < 0) return -1;
        clear_dead_temporaries(old_dir.get());
        // A new directory that holds nothing but a killed writer's leftovers counts as empty.
        Fd new_dir(
            openat(prefix_dir.get(), newName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (new_dir.get() >= 0) clear_dead_temporaries(new_dir.get());
    }
    if (renameat(prefix_dir.get(), oldName, prefix_dir.get(), newName) != 0) return -1;
    // Until the prefix directory is synced a power cut may bring back the old name.
    return fsync(prefix_dir.get()) == 0 ? 0 : -1;
}

enum class Attempt { done, busy };

// One attempt at a rename: the old name's locks with the bounded wait, then the new name's
// without any wait. busy when one of the new name's locks was held by someone else; every
// lock taken is given back, in the order taken, before this returns.
Attempt try_rename(const char *prefix, const char *oldName, const char *newName, int &result) {
    result = -1;
    OrderedLocks<4> locks;
    if (DRAVRETENTIONPolicyLock(prefix, oldName, CORE_LOCK_EXCLUSIVE, locks.holders[0].address()) ==
        0)
        return Attempt::done;
    if (DRAVRETENTIONTimezoneLock(prefix, oldName, CORE_LOCK_EXCLUSIVE,
                                  locks.holders[1].address()) == 0)
        return Attempt::done;
    for (int i = 2; i < 4; ++i) {
        const char *file = i == 2 ? kPolicySection : kTimezoneSection;
        // Onto itself: the locks are this thread's own, and granted at once again.
        if (std::strcmp(oldName, newName) == 0) {
            int *handle = locks.holders[i].address();
            if ((i == 2 ? DRAVRETENTIONPolicyLock : DRAVRETENTIONTimezoneLock)(
                    prefix, newName, CORE_LOCK_EXCLUSIVE, handle) == 0)
                return Attempt::done;
            continue;
        }
        if (try_exclusive_lock(prefix, newName, file, locks.holders[i].address()) == 0)
            return DLIBCErrGet() == CORE_ERR_BUSY ? Attempt::busy : Attempt::done;
    }
    result = rename_pair_dir(prefix, oldName, newName);
    return Attempt::done;
}

int64_t monotonic_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

}  // namespace dravretention

extern "C" int DRAVRETENTIONRenamePolicy(const char *prefix, const char *oldName,
                                         const char *newName) noexcept {
    // A null or refused component, the new name's included, is refused before the first lock:
    // the old name's locks would otherwise create its lock tree before the new name is seen.
    if (!is_pair_component(prefix) || !is_pair_component(oldName) || !is_pair_component(newName)) {
        RETENTION_ERR(CORE_ERR_BAD_ARGUMENT);
        return -1;
    }
    // Lock order: invariant 6 of retention_file.cpp. A rename in the other direction takes the
    // same two pairs' locks the other way round; so that the two never wait for each other, the
    // new name's locks are only tried: when one is busy, everything is given back and the
    // rename starts again after a short random pause (so that two such renames fall out of
    // step), for at most CORE_LOCK_WAIT_MS in all: every attempt's waits share the call's time.
    const CallBound bound;
    thread_local std::minstd_rand random(static_cast<unsigned>(monotonic_ms()) ^
                                         static_cast<unsigned>(gettid()) * 2654435761u);
    const int64_t deadline = monotonic_ms() + CORE_LOCK_WAIT_MS;
    int64_t pause_limit = 2;
    for (;;) {
        int result = -1;
        if (try_rename(prefix, oldName, newName, result) == Attempt::done) return result;
        const int64_t left = deadline - monotonic_ms();
        if (left <= 0) {
            errno = EWOULDBLOCK;
            RETENTION_ERR(CORE_ERR_BUSY);
            return -1;
        }
        const int64_t pause = std::min<int64_t>(
            left, 1 + static_cast<int64_t>(random() % static_cast<unsigned>(pause_limit)));
        const struct timespec ts = {0, static_cast<long>(pause) * 1000000};
        nanosleep(&ts, nullptr);
        // The busy lock of this attempt is not the reason of a later failure.
        RETENTION_ERR(0);
        pause_limit = std::min<int64_t>(pause_limit * 2, 50);
    }
}

extern "C" int DRAVRETENTIONRemovePolicy(const char *prefix, const char *name) noexcept {
    if (!is_pair_component(prefix) || !is_pair_component(name)) {
        RETENTION_ERR(CORE_ERR_BAD_ARGUMENT);
        return -1;
    }
    const CallBound bound;  // the two locks' waits share one bound
    OrderedLocks<2> locks;
    if (DRAVRETENTIONPolicyLock(prefix, name, CORE_LOCK_EXCLUSIVE, locks.holders[0].address()) == 0)
        return -1;
    if (DRAVRETENTIONTimezoneLock(prefix, name, CORE_LOCK_EXCLUSIVE, locks.holders[1].address()) ==
        0)
        return -1;
    // Unlinks, renames and rmdir act relative to descriptors opened without following a symlink
    // at the prefix or the name, so a link there removes nothing anywhere.
    Fd prefix_dir(open_store_dir(prefix, nullptr));
    if (prefix_dir.get() < 0) return -1;
    Fd pair_dir(open_store_subdir(prefix_dir.get(), name));
    if (pair_dir.get() < 0) return -1;
    // Held until the directory is gone: it tells clear_dead_removals that this remover lives.
    // Never waited for: anyone who may read the directory may flock it, and no process of the
    // library holds a pair directory's flock but its remover. Where someone else holds it, the
    // remove goes on without; sweeps then take the directory for a live one all the same.
    flock(pair_dir.get(), LOCK_EX | LOCK_NB);
    clear_dead_removals(prefix_dir.get());

    // The pair goes at once, whole: its directory takes a removal name (invariant 9 of
    // retention_file.cpp) before anything in it is touched.
    std::string hidden;
    try {
        hidden = removal_name();
    } catch (const std::bad_alloc &) {
        RETENTION_ERR(CORE_ERR_NO_MEMORY);
        return -1;
    }
    if (renameat(prefix_dir.get(), name, prefix_dir.get(), hidden.c_str()) != 0) return -1;

    // The policy record must be there; a pair with only a timezone is still cleared away, but
    // reported as a failure. errno keeps the reason of the first step that failed.
    int first_errno = 0;
    auto step = [&first_errno](bool done) {
        if (!done && first_errno == 0) first_errno = errno;
    };
    // Until the prefix directory is synced a power cut may bring the pair back, whole.
    step(fsync(prefix_dir.get()) == 0);
    step(unlinkat(pair_dir.get(), kPolicySection, 0) == 0);
    step(unlinkat(pair_dir.get(), kTimezoneSection, 0) == 0 || errno == ENOENT);
    clear_dead_temporaries(pair_dir.get());
    if (unlinkat(prefix_dir.get(), hidden.c_str(), AT_REMOVEDIR) != 0) {
        step(false);
        // A directory that holds files of someone else's stays, under its own name again, with
        // the records' unlinks synced.
        step(fsync(pair_dir.get()) == 0);
        step(renameat(prefix_dir.get(), hidden.c_str(), prefix_dir.get(), name) == 0);
    }
    step(fsync(prefix_dir.get()) == 0);
    if (first_errno == 0) return 0;
    errno = first_errno;
    return -1;
}
