// `check`: whether snapshots are still being taken, as a monitoring plugin says it: the age of
// the newest target against a warning and a critical age, one status of four, and one line of
// the plugins' form ("RETENTION OK - text | performance data") or one JSON document. Pure: the
// command (check_command.cpp) reads the input and the clock.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "dravretention.h"

namespace dravtool {

// The monitoring plugins' statuses, which are also the exit statuses of `check`.
enum class CheckStatus { ok = 0, warning = 1, critical = 2, unknown = 3 };

// "OK", "WARNING", "CRITICAL" or "UNKNOWN".
const char *status_word(CheckStatus status);

struct CheckRequest {
    std::optional<uint64_t> warn, crit;  // seconds; at least one, warn <= crit when both
    uint64_t now = 0;                    // the time the ages are counted to
};

struct CheckResult {
    CheckStatus status = CheckStatus::unknown;
    std::string message;  // the short text, without the status
    size_t targets = 0;
    std::optional<RETENTION_TARGET> newest;  // the newest target (of equal times, the last listed)
    std::optional<uint64_t> age;             // now - newest, when the newest is not after now
    CheckRequest request;
    bool timed = false;  // request.now is the time base in force (known also for an UNKNOWN)
};

// The verdict on a listing: no target is CRITICAL; a newest target after now is UNKNOWN (the
// clock or the listing is wrong, so the age says nothing); an age above crit CRITICAL, above
// warn WARNING (an age equal to a threshold does not pass it, as in the plugins' ranges), else
// OK.
CheckResult check_targets(const std::vector<RETENTION_TARGET> &targets,
                          const CheckRequest &request);

// The result of a check that could not look: the input could not be read (request: what the
// options asked, said with it), or the options are wrong (no request).
CheckResult unknown_result(const std::string &message, const CheckRequest *request = nullptr);

// One line of the plugins' form: "RETENTION OK - newest target ... | age=7500s;86400;172800;0
// targets=19;;;0". No "|" of an id reaches the text, so the performance data stay apart.
void write_check_line(std::ostream &out, const CheckResult &result);

// The same as one JSON document in the tool's output style.
void write_check_json(std::ostream &out, const CheckResult &result);

}  // namespace dravtool
