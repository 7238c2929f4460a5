// Shared helpers of the tool: input, failure reasons, local time.
#include "support/tool_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "civil_time.h"
#include "core_string.h"
#include "dravretention.h"
#include "fd.h"
#include "keep_errno.h"
#include "store_roots.h"
#include "support/progress.h"

namespace dravtool {

std::string input_name(const std::string &path) {
    return path == "-" ? std::string("standard input") : path;
}

namespace {

// A byte-order mark that an editor put at the start of a UTF-8 file is no part of its text:
// it would become part of the first id, or make a JSON document fail to parse.
std::string without_bom(std::string text) {
    if (text.rfind("\xef\xbb\xbf", 0) == 0) text.erase(0, 3);
    return text;
}

}  // namespace

// Read straight into the string that is returned: a large input is held once.
std::string read_input(const std::string &path, const char *what) {
    int fd = STDIN_FILENO;
    if (path == "-") {
        if (what && isatty(STDIN_FILENO))
            std::cerr << "dravretention: reading " << what
                      << " from standard input; end with Ctrl-D\n";
    } else {
        struct stat st {};
        if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            throw ToolError(kExitFailure, path + " is a directory; give the path of a file");
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            int err = errno;
            throw ToolError(kExitFailure, "cannot open " + path + ": " + std::strerror(err));
        }
    }
    const drav::Fd owned(path == "-" ? -1 : fd);
    std::string text;
    struct stat st {};
    // A regular file's size, for the buffer and the progress line; 0 where it is not known.
    const uint64_t size = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0
                              ? static_cast<uint64_t>(st.st_size)
                              : 0;
    if (size > 0) text.reserve(size + 1);
    Progress progress("reading " + input_name(path), size, "bytes");
    char buffer[65536];
    for (;;) {
        progress.update(text.size());
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            throw ToolError(kExitFailure, path == "-"
                                              ? std::string("cannot read standard input")
                                              : "cannot read " + path + ": " + std::strerror(err));
        }
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return without_bom(std::move(text));
}

void clear_failure() {
    DLIBCErrSetEx(0, "tool", 0);
    errno = 0;
}

std::string failure_reason() {
    int err = errno;
    int code = DLIBCErrGet();
    std::string reason;
    if (code != 0) {
        reason = DRAVRETENTIONErrorName(code);
        if (reason == DRAVRETENTIONErrorName(-1)) {  // a code the library has no name for
            char buf[32];
            std::snprintf(buf, sizeof buf, " 0x%04x", static_cast<unsigned>(code));
            reason += buf;
        }
    }
    // errno is the cause when the core layer says a system call failed, or when the library
    // recorded nothing (rename, unlink and rmdir leave only errno).
    if (err != 0 && (code == 0 || code == CORE_ERR_IO)) {
        if (!reason.empty()) reason += ": ";
        reason += std::strerror(err);
    }
    if (reason.empty()) reason = "failed (no reason recorded)";
    return reason;
}

namespace {

// A pair that the advice looks at.
struct StoredPair {
    const std::string &prefix;
    const std::string &name;
};

// What makes both roots on a machine where they are missing.
constexpr const char *kMakeRoots =
    "install the package dravretention-common, or run \"systemd-tmpfiles --create "
    "dravretention.conf\" as root";

// "" when path is a directory that this process may write into; otherwise why not.
std::string unwritable(const char *path) {
    if (access(path, W_OK | X_OK) == 0) return "";
    return std::strerror(errno);
}

std::string store_root_advice() {
    struct stat st;
    const std::string root = kStoreRoot;
    const std::string parent = kStoreRootParent;
    if (stat(kStoreRoot, &st) != 0) {
        if (errno != ENOENT) return "";
        if (stat(kStoreRootParent, &st) != 0)
            return "; the store root " + root + " is missing and so is its parent " + parent +
                   ", which the library does not make: " + kMakeRoots;
        std::string why = unwritable(kStoreRootParent);
        if (why.empty()) return "";
        return "; the store root " + root + " is missing and its parent " + parent +
               " is not writable (" + why + "): " + kMakeRoots;
    }
    if (!S_ISDIR(st.st_mode))
        return "; the store root " + root + " is not a directory: move it away, then " + kMakeRoots;
    std::string why = unwritable(kStoreRoot);
    if (why.empty()) return "";
    return "; the store root " + root + " is not writable (" + why +
           "): run the tool as root, with the root on a writable file system";
}

std::string lock_root_advice() {
    struct stat st;
    const std::string root = kLockRoot;
    if (lstat(kLockRoot, &st) != 0) return "";  // the library makes it when /tmp allows
    if (!S_ISDIR(st.st_mode) || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "; the lock root " + root +
               " is refused: it must be a directory, no symlink, owned by root and writable by "
               "root alone; remove it, then " +
               kMakeRoots;
    std::string why = unwritable(kLockRoot);
    if (why.empty()) return "";
    return "; the lock root " + root + " is not writable (" + why + "): run the tool as root";
}

// Whether the library refuses dir as a directory of its trees (EPERM): another user owns it, or
// group or others may write it.
bool refused_dir(const std::string &dir) {
    struct stat st;
    return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0);
}

// What mends a refused directory: in the store, which holds data, taking the others' rights
// away; in the lock tree, removing it, since what others may have put in it must not be kept
// and nothing there is data.
std::string refused_dir_advice(const std::string &dir, bool locks) {
    if (!locks)
        return "; the store directory " + dir +
               " is refused: it must be owned by root and writable by root alone; run \"chown "
               "root:root " +
               dir + " && chmod go-w " + dir + "\"";
    return "; the lock directory " + dir +
           " is refused: it must be owned by root and writable by root alone, and what others "
           "put in it is not to be kept; remove it (\"rm -rf " +
           dir + "\": nothing under the lock root is data), and the next call makes it again";
}

// Names the first directory that the library refuses among the root, the prefixes and the
// pairs of the tree under root, or on the pair's own way only when one is given.
std::string refused_dirs_advice(const std::string &root, bool locks, const StoredPair *pair) {
    if (pair != nullptr) {
        for (const std::string &dir :
             {root + "/" + pair->prefix, root + "/" + pair->prefix + "/" + pair->name})
            if (refused_dir(dir)) return refused_dir_advice(dir, locks);
        return "";
    }
    if (refused_dir(root)) return refused_dir_advice(root, locks);
    try {
        std::error_code ignored;
        for (const auto &prefix : std::filesystem::directory_iterator(root, ignored)) {
            if (refused_dir(prefix.path())) return refused_dir_advice(prefix.path(), locks);
            for (const auto &dir : std::filesystem::directory_iterator(prefix.path(), ignored))
                if (refused_dir(dir.path())) return refused_dir_advice(dir.path(), locks);
        }
    } catch (const std::filesystem::filesystem_error &) {
        // A directory that cannot be listed names nothing.
    }
    return "";
}

// The library reaches a pair's files through /proc/self/fd, and says ENOSYS without it.
std::string proc_advice() {
    if (errno != ENOSYS || access("/proc/self/fd", F_OK) == 0) return "";
    return "; /proc is not mounted, and the library reaches the store's and the locks' files "
           "through /proc/self/fd: mount it (mount -t proc proc /proc)";
}

}  // namespace

// root_advice, with the refused directories looked for on the pair's way alone when it is given.
std::string trees_advice(const StoredPair *pair) {
    const drav::KeepErrno keep;  // the caller reports the failure's errno after the advice
    // Only root makes or uses the store and its locks: nothing else is worth saying then.
    if (geteuid() != 0) return "; the store and its locks need root: run the tool as root";
    const bool refused = errno == EPERM;
    const std::string lock_root = lock_root_advice();
    std::string advice = proc_advice() + store_root_advice() + lock_root;
    if (refused) advice += refused_dirs_advice(kStoreRoot, false, pair);
    if (refused && lock_root.empty()) advice += refused_dirs_advice(kLockRoot, true, pair);
    return advice;
}

// What a file of the kind that mode says is, for a message.
const char *kind_of(mode_t mode) {
    switch (mode & S_IFMT) {
        case S_IFIFO:
            return "a FIFO";
        case S_IFLNK:
            return "a symlink";
        case S_IFDIR:
            return "a directory";
        case S_IFSOCK:
            return "a socket";
        default:
            return "a device";
    }
}

// The status of root/prefix/name/file, where prefix and name are directories (not symlinks:
// the library would not reach the file either); nothing when it is missing.
std::optional<struct stat> pair_file(const char *root, const StoredPair &pair, const char *file) {
    const std::string prefix = std::string(root) + "/" + pair.prefix;
    const std::string dir = prefix + "/" + pair.name;
    struct stat st;
    if (lstat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || lstat(dir.c_str(), &st) != 0 ||
        !S_ISDIR(st.st_mode) || lstat((dir + "/" + file).c_str(), &st) != 0)
        return std::nullopt;
    return st;
}

// How each record of the pair is stored afresh.
std::string record_mend(const StoredPair &pair, const char *record) {
    if (std::string_view(record) == drav::kPolicyRecord)
        return "\"dravretention policy set\" with the pair's policy document";
    return "\"dravretention timezone set " + pair.prefix + " " + pair.name + " TZ\"";
}

// pair_files_advice (tool_support.h).
std::string files_advice(const StoredPair &pair) {
    if (DLIBCErrGet() != CORE_ERR_IO) return "";
    const drav::KeepErrno keep;
    std::string advice;
    for (const char *file : drav::kRecordNames) {
        const auto st = pair_file(kStoreRoot, pair, file);
        if (!st || S_ISREG(st->st_mode)) continue;
        const std::string path =
            std::string(kStoreRoot) + "/" + pair.prefix + "/" + pair.name + "/" + file;
        advice += "; the stored file " + path + " is " + kind_of(st->st_mode) +
                  ", not a regular file, which the library neither reads nor replaces: remove it "
                  "by hand (\"" +
                  (S_ISDIR(st->st_mode) ? "rm -r " : "rm ") + path + "\"), and " +
                  record_mend(pair, file) + " stores the record afresh";
    }
    for (const char *file : drav::kRecordNames) {
        const auto st = pair_file(kLockRoot, pair, file);
        if (!st || (S_ISREG(st->st_mode) && st->st_uid == 0 && st->st_nlink == 1)) continue;
        const std::string path =
            std::string(kLockRoot) + "/" + pair.prefix + "/" + pair.name + "/" + file;
        advice += "; the lock file " + path +
                  " is refused: it must be a regular file of root's with one link; remove it "
                  "(\"" +
                  (S_ISDIR(st->st_mode) ? "rm -r " : "rm ") + path +
                  "\": nothing under the lock root is data), and the next call makes it again";
    }
    return advice;
}

std::string root_advice() {
    return trees_advice(nullptr);
}

bool zone_too_long(int rc, const char *zone) {
    return rc == -1 && DLIBCErrGet() == 0 && std::strlen(zone) == RETENTION_TZ_BUF_SIZE - 1;
}

std::string zone_too_long_text(const std::string &prefix, const std::string &name) {
    return "too long to read back (" + std::to_string(RETENTION_TZ_BUF_SIZE) +
           " bytes or more): store a shorter one with \"dravretention timezone set " + prefix +
           " " + name + " TZ\"";
}

std::string pair_advice(const std::string &prefix, const std::string &name) {
    const StoredPair pair{prefix, name};
    std::string trees = trees_advice(&pair);
    if (geteuid() != 0) return trees;
    return trees + files_advice(pair) + damaged_record_advice(prefix, name);
}

ToolError failed(const std::string &what) {
    const std::string reason = failure_reason();
    return ToolError(kExitFailure, what + ": " + reason + root_advice());
}

ToolError failed(const std::string &what, const std::string &prefix, const std::string &name) {
    // Nothing recorded: perhaps a stored zone that no read gives back whole.
    if (DLIBCErrGet() == 0 && errno == 0) {
        char zone[RETENTION_TZ_BUF_SIZE] = {};
        const int rc = DRAVRETENTIONGetPolicyTimezone(prefix.c_str(), name.c_str(), zone);
        if (zone_too_long(rc, zone))
            return ToolError(kExitFailure,
                             what + ": the stored zone is " + zone_too_long_text(prefix, name));
        clear_failure();
    }
    const std::string reason = failure_reason();
    const std::string advice = pair_advice(prefix, name);
    return ToolError(kExitFailure, what + ": " + reason + advice);
}

std::string pair_files_advice(const std::string &prefix, const std::string &name) {
    return files_advice(StoredPair{prefix, name});
}

std::string damaged_record_advice(const std::string &prefix, const std::string &name) {
    const int code = DLIBCErrGet();
    if (code != CORE_ERR_CORRUPT) return "";
    const drav::KeepErrno keep;
    const std::string remove = "\"dravretention remove " + prefix + " " + name + "\"";
    struct Record {
        const char *file;
        bool damaged;
        std::string mend;
    };
    RETENTION_POLICY policy{};
    char zone[RETENTION_TZ_BUF_SIZE];
    const Record records[] = {
        {drav::kPolicyRecord,
         DRAVRETENTIONGetPolicyInfo(prefix.c_str(), name.c_str(), &policy) == -1 &&
             DLIBCErrGet() == CORE_ERR_CORRUPT,
         "\"dravretention policy set\" with the pair's policy document"},
        {drav::kTimezoneRecord,
         DRAVRETENTIONGetPolicyTimezone(prefix.c_str(), name.c_str(), zone) == -1 &&
             DLIBCErrGet() == CORE_ERR_CORRUPT,
         "\"dravretention timezone set " + prefix + " " + name + " TZ\""},
    };
    std::string advice;
    for (const Record &record : records) {
        if (!record.damaged) continue;
        const drav::CoreString path(
            DRAVRETENTIONConfigFileGet(kStoreRoot, prefix.c_str(), name.c_str(), record.file));
        if (!path) continue;
        advice += std::string("; the stored file ") + path.get() + " is damaged: " + record.mend +
                  " stores it afresh, or " + remove + " removes the pair";
    }
    DLIBCErrSetEx(code, "tool", 0);
    return advice;
}

std::optional<std::tm> local_tm(uint64_t time) {
    if (time > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    auto t = static_cast<time_t>(time);
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return std::nullopt;
    return tm;
}

namespace {

char *two_digits(char *at, int value) {
    at[0] = static_cast<char>('0' + value / 10);
    at[1] = static_cast<char>('0' + value % 10);
    return at + 2;
}

}  // namespace

size_t format_local(uint64_t time, char (&out)[kLocalTimeBytes]) {
    auto tm = local_tm(time);
    if (!tm || tm->tm_year > 9999 - 1900 || tm->tm_year < -1900) {
        const int n =
            std::snprintf(out, sizeof out, "@%llu", static_cast<unsigned long long>(time));
        return static_cast<size_t>(n);
    }
    // Written digit by digit: a plan prints a million of these.
    long off = tm->tm_gmtoff;
    const char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    const int year = tm->tm_year + 1900;
    char *at = two_digits(two_digits(out, year / 100), year % 100);
    *at++ = '-';
    at = two_digits(at, tm->tm_mon + 1);
    *at++ = '-';
    at = two_digits(at, tm->tm_mday);
    *at++ = 'T';
    at = two_digits(at, tm->tm_hour);
    *at++ = ':';
    at = two_digits(at, tm->tm_min);
    *at++ = ':';
    at = two_digits(at, tm->tm_sec);
    *at++ = sign;
    at = two_digits(at, static_cast<int>(off / drav::kHour % 100));  // below 26 hours
    *at++ = ':';
    at = two_digits(at, static_cast<int>((off % drav::kHour) / drav::kMinute));
    return static_cast<size_t>(at - out);
}

std::string format_local(uint64_t time) {
    char text[kLocalTimeBytes];
    return std::string(text, format_local(time, text));
}

}  // namespace dravtool
