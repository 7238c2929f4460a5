// Shared helpers of the tool: input, failure reasons, local time.
#include "tool_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include "dravretention.h"

namespace dravtool {

// Helpers shared across the tool: they read a whole input, put failures into words, check zones
// and format local times. clear_failure belongs before an operation and failure_reason straight
// after it fails, because later calls can overwrite errno and the library's code. root_advice
// inspects the store and lock roots and returns text to append to such a message. ZoneSwitch
// changes TZ for the whole process until it is destroyed, and local_tm and format_local follow the
// zone then in force.
std::string input_name(const std::string &path) {
    return path == "-" ? std::string("standard input") : path;
}

namespace {

// A byte-order mark that an editor put at the start of a UTF-8 file is no part of its text:
// it would become part of the first id, or make a JSON document fail to parse.
std::string without_bom(std::string text) {
    // Searching backwards from position 0 can match only at the very start, so the same bytes
    // later in the text stay.
    if (text.rfind("\xef\xbb\xbf", 0) == 0) text.erase(0, 3);
    return text;
}

}  // namespace

// A null what turns off the prompt. The prompt goes to standard error, and only when a terminal is
// waiting, so piped runs stay quiet.
std::string read_input(const std::string &path, const char *what) {
    std::ostringstream text;
    if (path == "-") {
        if (what && isatty(STDIN_FILENO))
            std::cerr << "dravretention: reading " << what
                      << " from standard input; end with Ctrl-D\n";
        // Empty input sets the fail state of text, not the bad state of std::cin, so it returns an
        // empty string and is no error.
        text << std::cin.rdbuf();
        if (std::cin.bad()) throw ToolError(kExitFailure, "cannot read standard input");
        return without_bom(text.str());
    }
    struct stat st {};
    // Opening a directory for reading can succeed and fail only at the first read, so it is caught
    // by name here. If stat itself fails, the open below reports why.
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw ToolError(kExitFailure, path + " is a directory; give the path of a file");
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        // Copied before the message is built, since allocating strings may change errno.
        int err = errno;
        throw ToolError(kExitFailure, "cannot open " + path + ": " + std::strerror(err));
    }
    text << file.rdbuf();
    if (file.bad()) {
        int err = errno;
        throw ToolError(kExitFailure, "cannot read " + path + ": " + std::strerror(err));
    }
    return without_bom(text.str());
}

void clear_failure() {
    // Resets both places that failure_reason reads, so that a leftover from an earlier call is not
    // taken for the cause.
    DLIBCErrSetEx(0, "tool", 0);
    errno = 0;
}

std::string failure_reason() {
    // Saved first, as the library call below could change it.
    int err = errno;
    int code = DLIBCErrGet();
    std::string reason;
    if (code != 0) {
        reason = DRAVRETENTIONErrorName(code);
        // The name given for -1 serves as the library's answer for unknown codes; a match adds the
        // number in hex so that the code is not lost.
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

void require_usable_zone(const std::string &zone, const std::string &what) {
    // The length must be strictly below the buffer size to leave room for the closing NUL.
    if (zone.size() < RETENTION_TZ_BUF_SIZE && DRAVRETENTIONCheckTimezone(zone.c_str()) == 0)
        return;
    throw ToolError(kExitUsage, what + ": a retention run cannot use the zone \"" + zone +
                                    "\": give a POSIX TZ rule string such as "
                                    "CET-1CEST,M3.5.0,M10.5.0/3, or the name of a zone file "
                                    "under /usr/share/zoneinfo such as Europe/Berlin");
}

namespace {

// What makes both roots on a machine where they are missing.
constexpr const char *kMakeRoots =
    "install the package dravretention-common, or run \"systemd-tmpfiles --create "
    "dravretention.conf\" as root";

// "" when path is a directory that this process may write into; otherwise why not.
std::string unwritable(const char *path) {
    // Creating entries in a directory takes search permission as well as write permission.
    if (access(path, W_OK | X_OK) == 0) return "";
    return std::strerror(errno);
}

// Returns "" when it finds nothing to advise, otherwise a clause starting with "; " that continues
// the caller's message.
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
        // A missing root under a writable parent needs no advice.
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
    // lstat looks at the entry itself, so a symlink to a directory fails the test below, where
    // stat would have followed it.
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

}  // namespace

std::string root_advice() {
    // The checks overwrite errno, so it is put back for a caller that has yet to report the
    // original failure.
    int err = errno;
    std::string advice = store_root_advice() + lock_root_advice();
    errno = err;
    return advice;
}

ZoneSwitch::ZoneSwitch(const std::string &zone) {
    if (zone.empty()) return;
    // Copied before setenv, which may invalidate the pointer. If TZ was unset, saved_ stays empty
    // and the destructor unsets it again.
    if (const char *old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", zone.c_str(), 1);
    tzset();
    changed_ = true;
}

// An empty zone never set changed_, so nothing is undone. Nested switches must end in reverse
// order to restore the right value.
ZoneSwitch::~ZoneSwitch() {
    if (!changed_) return;
    if (saved_)
        setenv("TZ", saved_->c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

std::optional<std::tm> local_tm(uint64_t time) {
    // A larger value would turn negative in the signed cast and name a time before 1970.
    if (time > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    time_t t = static_cast<time_t>(time);
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return std::nullopt;
    return tm;
}

std::string format_local(uint64_t time) {
    auto tm = local_tm(time);
    char buf[64];
    // Years beyond 9999 do not fit the four-digit form, so such times are printed as @ and the raw
    // seconds.
    if (!tm || tm->tm_year > 9999 - 1900) {
        std::snprintf(buf, sizeof buf, "@%llu", static_cast<unsigned long long>(time));
        return buf;
    }
    // The sign is split off so that hours and minutes divide as positive numbers: -12600 gives
    // '-', 3 and 30, printed as -03:30.
    long off = tm->tm_gmtoff;
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", tm->tm_year + 1900,
                  tm->tm_mon + 1, tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec, sign,
                  off / 3600, (off % 3600) / 60);
    return buf;
}

}  // namespace dravtool
