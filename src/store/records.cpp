// The policy and timezone records of a pair. Locks, the walks and the release order keep the
// store's invariants (store_layout.h).
#include "store/records.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <string>

#include "base/retention_guards.h"
#include "base/status.h"
#include "locks/pair_lock.h"
#include "policy_fields.h"
#include "store/store_names.h"
#include "store/stored_numbers.h"
#include "tree/tree_layout.h"
#include "tree/tree_paths.h"

namespace dravretention {

namespace {

using drav::kPolicyTypeKey;
using drav::kPosixTzKey;

// What every record operation holds: the pair's lock, the path of its record through the
// pair's store directory and a hash, declared in the order of invariant 7 (store_layout.h);
// the directories themselves belong to the call's trees.
struct RecordAccess {
    HashOwner hash;
    CoreString path;
    LockHolder lock;

    // Takes the record's lock, then allocates the empty hash; what is held when one of them
    // fails is given back by the destructor.
    Status open(PairTrees &trees, PairLock which, int mode) {
        RETENTION_TRY(trees.lock(which, mode, lock.address()));
        hash.reset(DLIBCSzHashAlloc(0));
        return hash.get() != nullptr ? Status::ok() : Status::failed();
    }

    // The path of file through the pair's directory dir.
    Status enter(int dir, const char *file) {
        path.reset(path_through(dir, file));
        return path ? Status::ok() : Status::failed();
    }

    // Reads the record's section into hash; not_configured when the pair has no such record.
    // A pair whose directory is reached through a symlink is not read (the link may lead to
    // another user's files).
    Status read(PairTrees &trees, const char *record) {
        int dir = -1;
        const Status walked = trees.store_dir(Walk::read, dir);
        if (!walked.is_ok()) return errno == ENOENT ? Status::not_configured() : walked;
        RETENTION_TRY(enter(dir, record));
        const int read = DLIBCFileGetSection(path.get(), record, hash.address());
        if (read == 0) return Status::not_configured();
        if (read < 0)
            return DLIBCErrGet() == CORE_ERR_NOT_FOUND ? confirm_missing(dir, record)
                                                       : failure_through(dir, Status::failed());
        if (hash.get() == nullptr) return Status::error(CORE_ERR_BAD_ARGUMENT);
        return Status::ok();
    }

    // A record that the core layer did not find is missing only if the directory says so too:
    // without /proc (path_through) every path through a descriptor is missing, and a pair must
    // not read as not configured then. Otherwise CORE_ERR_IO with errno ENOENT (ENOSYS
    // without /proc).
    static Status confirm_missing(int dir, const char *file) {
        struct stat st;
        if (fstatat(dir, file, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
            return Status::not_configured();
        return failure_through(dir, Status::error_errno(CORE_ERR_IO, ENOENT));
    }

    // Writes the hash as the record's section in one atomic replace, after making the pair's
    // directories; a first write that fails takes them away again. A write into a directory
    // that another call's failed first write took away meanwhile walks and writes again
    // (PairDir::undo_made).
    Status write(PairTrees &trees, const char *record) {
        for (int writes = 1;; ++writes) {
            int dir = -1;
            RETENTION_TRY(trees.store_dir(Walk::make, dir));
            Status written = enter(dir, record);
            if (written.is_ok()) written = write_file(dir, record);
            if (written.is_ok()) return written;
            const bool vanished = trees.store_removed();
            trees.undo_made();
            if (!vanished || writes == kWalksPerCall) return written;
        }
    }

    // The write itself; a file there that is no section file any more is replaced whole. The
    // file then gets mode 0644 and owner 0:0 where it had others (a new file has them unless
    // the caller's group is not 0).
    Status write_file(int dir, const char *record) {
        if (DLIBCFileSetSection(path.get(), record, nullptr, hash.get(), 0) != 1) {
            if (DLIBCErrGet() != CORE_ERR_CORRUPT) return failure_through(dir, Status::failed());
            RETENTION_TRY(replace_damaged(dir, record));
        }
        struct stat st;
        if (fstatat(dir, record, &st, AT_SYMLINK_NOFOLLOW) != 0) return Status::failed();
        if (st.st_uid == 0 && st.st_gid == 0 && (st.st_mode & 07777) == kRecordMode)
            return Status::ok();
        Fd file(openat(dir, record, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (file.get() < 0 || fchown(file.get(), 0, 0) != 0 || fchmod(file.get(), kRecordMode) != 0)
            return Status::failed();
        return Status::ok();
    }

    // The core layer never replaces a file that is not a section file (it would lose the
    // other sections), and only a regular file reads as one that is not: so the record is
    // written afresh as the section file of its replacement name beside it, in the core
    // layer's atomic and synced write, and that is renamed over the damaged file, with the
    // directory synced after. A crash leaves the damaged file or the new one, and perhaps the
    // replacement, which the next write of the record or a rename or remove of the pair
    // clears (invariant 8). The record's exclusive lock keeps every other writer of the
    // record, and every sweep of what they leave, away meanwhile.
    Status replace_damaged(int dir, const char *record) {
        std::string fresh;
        try {
            fresh = replacement_name(record);
        } catch (const std::bad_alloc &) {
            return Status::error(CORE_ERR_NO_MEMORY);
        }
        if (unlinkat(dir, fresh.c_str(), 0) != 0 && errno != ENOENT)
            return Status::error_errno(CORE_ERR_IO, errno);
        CoreString fresh_path(path_through(dir, fresh.c_str()));
        if (!fresh_path) return Status::failed();
        if (DLIBCFileSetSection(fresh_path.get(), record, nullptr, hash.get(), 0) != 1)
            return Status::failed();
        if (renameat(dir, fresh.c_str(), dir, record) != 0 || fsync(dir) != 0)
            return Status::error_errno(CORE_ERR_IO, errno);
        return Status::ok();
    }
};

// Formats a value into a core string and sets it under key; false when either fails.
template <typename... Values>
bool set_formatted(HashOwner &hash, const char *key, const char *format, Values... values) {
    CoreString text(DLIBCStrGet(format, values...));
    if (!text) return false;
    return DLIBCSzHashSetValue(hash.address(), key, text.get()) >= 0;
}

// Fills policy from the record's fields, in record order as they are found; a missing key
// ends the read there, as a damaged record.
Status read_policy_fields(const HashOwner &hash, RETENTION_POLICY *policy) {
    const char *text = DLIBCSzHashGetValue(hash.get(), kPolicyTypeKey);
    if (text == nullptr) return Status::error(CORE_ERR_CORRUPT);
    policy->policyType = read_stored_int32(text);
    for (const drav::CountField &count : drav::kCountFields) {
        text = DLIBCSzHashGetValue(hash.get(), count.stored_key);
        // A section written before a rule existed has no count for it; that is only an error
        // when the rule is on.
        if (text == nullptr) {
            if (!count.added_later || drav::rule_on(*policy, count))
                return Status::error(CORE_ERR_CORRUPT);
            policy->*count.member = 0;
            continue;
        }
        policy->*count.member = read_stored_uint32(text);
    }
    return Status::ok();
}

}  // namespace

Status read_policy(PairTrees &trees, RETENTION_POLICY *policy) noexcept {
    if (policy == nullptr) return Status::error(CORE_ERR_BAD_ARGUMENT);
    RecordAccess record;
    RETENTION_TRY(record.open(trees, PairLock::policy, CORE_LOCK_SHARED));
    RETENTION_TRY(record.read(trees, kPolicyRecord));
    return read_policy_fields(record.hash, policy);
}

Status read_policy(const PairName &pair, RETENTION_POLICY *policy) noexcept {
    PairTrees trees(pair);
    return read_policy(trees, policy);
}

Status write_policy(const PairName &pair, const RETENTION_POLICY *policy) noexcept {
    if (policy == nullptr) return Status::error(CORE_ERR_BAD_ARGUMENT);
    PairTrees trees(pair);
    RecordAccess record;
    RETENTION_TRY(record.open(trees, PairLock::policy, CORE_LOCK_EXCLUSIVE));
    HashOwner &hash = record.hash;

    // All seven values go into the hash before anything is written, and the file, a first one
    // too, is written once with all of them: a failure or a crash leaves the old record or none.
    if (!set_formatted(hash, kPolicyTypeKey, "%d", static_cast<int>(policy->policyType)))
        return Status::failed();
    for (const drav::CountField &count : drav::kCountFields) {
        const unsigned long value = policy->*count.member;
        if (!set_formatted(hash, count.stored_key, "%lu", value)) return Status::failed();
    }

    return record.write(trees, kPolicyRecord);
}

Status read_timezone(PairTrees &trees, char *buffer) noexcept {
    if (buffer == nullptr) return Status::error(CORE_ERR_BAD_ARGUMENT);
    buffer[0] = '\0';  // every way out from here leaves at least the empty string
    RecordAccess record;
    RETENTION_TRY(record.open(trees, PairLock::timezone, CORE_LOCK_SHARED));
    RETENTION_TRY(record.read(trees, kTimezoneRecord));

    const char *value = DLIBCSzHashGetValue(record.hash.get(), kPosixTzKey);
    if (value == nullptr) return Status::ok();
    // A value too long for the buffer leaves its first RETENTION_TZ_BUF_SIZE - 1 characters.
    const int length = snprintf(buffer, RETENTION_TZ_BUF_SIZE, "%s", value);
    return length >= 0 && length < RETENTION_TZ_BUF_SIZE ? Status::ok() : Status::failed();
}

Status read_timezone(const PairName &pair, char *buffer) noexcept {
    PairTrees trees(pair);
    return read_timezone(trees, buffer);
}

Status write_timezone(const PairName &pair, const char *timezone) noexcept {
    if (timezone == nullptr) return Status::error(CORE_ERR_BAD_ARGUMENT);
    PairTrees trees(pair);
    RecordAccess record;
    RETENTION_TRY(record.open(trees, PairLock::timezone, CORE_LOCK_EXCLUSIVE));
    if (DLIBCSzHashSetValue(record.hash.address(), kPosixTzKey, timezone) < 0)
        return Status::failed();
    return record.write(trees, kTimezoneRecord);
}

}  // namespace dravretention
