// Reading snapshot targets: text lines "ID TIME [USER_LOCK [APP_LOCK]]" or a JSON array of
// objects with "id", "time", "user_lock" and "app_lock". The whole input is checked before any
// target is handed on, so a bad line changes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dravretention.h"

namespace dravtool {

// Seconds since the epoch from decimal seconds or an ISO 8601 date-time with a zone
// ("2021-03-14T01:00:00Z", "2021-03-14T01:00:00+01:00"); nothing, with why in *error, when the
// text is neither.
std::optional<uint64_t> parse_time(std::string_view text, std::string *error);

// The offset of the first control character (a byte below 0x20, or 0x7f) in text, or npos. An id
// holding one could split a line of output, so that a script reads another id than the one
// meant; the reader refuses such ids and the text outputs never print one.
size_t control_character_at(std::string_view text);

// Parses the text of a targets input; source names it in messages. Throws ToolError (failure)
// naming the line, or the array element, of the first bad entry. Each target's caller_data
// says where it was read, and so orders targets of one input as they were listed.
std::vector<RETENTION_TARGET> parse_targets(const std::string &text, const std::string &source);

// Where a target of parse_targets was read: "standard input, line 4", "FILE, element 2".
std::string target_place(const std::string &source, const RETENTION_TARGET &target);

}  // namespace dravtool
