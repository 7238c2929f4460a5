// What every command of the tool shares: exit statuses, the error that ends a command, reading
// an input file or standard input, naming a recorded core error, and local time in a zone.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>

#include "store_roots.h"

namespace dravtool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNotConfigured = 3;
// A plan or run that would prune every unlocked target or the newest (prune_guard.h).
inline constexpr int kExitPrunesAll = 4;

// Ends a command: main prints "dravretention: " and the message on standard error and exits
// with the status.
class ToolError : public std::runtime_error {
public:
    ToolError(int status, const std::string &message)
        : std::runtime_error(message), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

// The whole text of a file, or of standard input for "-". When standard input is a terminal,
// a note on standard error says that what (such as "targets") is read from it and how to end
// it, so that the tool is not taken to hang. A directory is refused as such. A UTF-8
// byte-order mark at the start is left out.
std::string read_input(const std::string &path, const char *what = nullptr);

// The name under which an input appears in messages.
std::string input_name(const std::string &path);

// Clears the thread's core error record and errno before a library call, so that what they
// hold afterwards belongs to that call.
void clear_failure();

// The reason of a failed library call, from the recorded core error code and, where the code
// says a system call failed or nothing was recorded, errno. Call it right after the failure.
std::string failure_reason();

// The library's fixed roots (store_roots.h).
using drav::kLockRoot;
using drav::kStoreRoot;
using drav::kStoreRootParent;

// After a failed store call: "; " followed by what is wrong (a caller that is not root, /proc
// not mounted, a root missing, refused or not writable, a directory of a tree refused) and what
// sets it right, or "" when nothing is. Looks at the roots as they are now; errno is kept.
std::string root_advice();

// After a failed call on the pair: root_advice, with only the pair's own directories looked at,
// and then what is wrong with the pair's files and sets it right: a record's path that is no
// regular file, a lock file that the library refuses (each named, with what to remove by
// hand), a damaged record (damaged_record_advice). Reads the roots, the files and the records
// as they are now; the recorded error and errno are kept.
std::string pair_advice(const std::string &prefix, const std::string &name);

// The failure that the library recorded, after what the command could not do, and what sets it
// right (root_advice); with the pair, what is wrong with its directories and files
// (pair_advice), or that its stored zone is too long to read back. Every command that reads or
// writes a pair says its failures so. Call it right after the failure.
ToolError failed(const std::string &what);
ToolError failed(const std::string &what, const std::string &prefix, const std::string &name);

// Whether a zone read's result says that the pair's stored zone is longer than any buffer can
// take: -1 with nothing recorded and the buffer full (the read gives the first
// RETENTION_TZ_BUF_SIZE - 1 bytes).
bool zone_too_long(int rc, const char *zone);
// What such a zone is and what mends it: "too long to read back (80 bytes or more): store a
// shorter one with ...".
std::string zone_too_long_text(const std::string &prefix, const std::string &name);

// After a failure that recorded CORE_ERR_IO: "; " followed by each of the pair's record paths
// that is no regular file and each of its lock files that the library refuses (no regular file
// of root's with one link), which the library never replaces, with the command that removes it;
// "" otherwise.
std::string pair_files_advice(const std::string &prefix, const std::string &name);

// After a failed call on the pair that recorded CORE_ERR_CORRUPT: "; " followed by the path of
// each of the pair's records whose file is damaged and the commands that replace it or clear
// the pair; "" otherwise. Reads the records again; the recorded error and errno are kept.
std::string damaged_record_advice(const std::string &prefix, const std::string &name);

// Broken-down local time of a time in seconds since the epoch, under the TZ in force; nothing
// when it cannot be converted.
std::optional<std::tm> local_tm(uint64_t time);

// ISO 8601 local date-time with the zone's offset ("2021-03-14T01:00:00-05:00"), under the TZ
// in force; "@SECONDS" when the time cannot be converted.
std::string format_local(uint64_t time);
// The same into out, without a NUL; its length.
inline constexpr size_t kLocalTimeBytes = 48;
size_t format_local(uint64_t time, char (&out)[kLocalTimeBytes]);

}  // namespace dravtool
