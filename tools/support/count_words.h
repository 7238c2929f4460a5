// The tool's words for the count fields of a policy (policy_fields.h): the option that sets a
// count, the older spelling still taken, its help text, and the word for the reason of its rule.
// One row per count field, keyed by its member and in the fields' order (checked below), so
// that row i here is kCountFields[i]. Beside them the words of the other reasons, and the check
// that keeps every table of the tool that speaks of each rule whole.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "dravretention.h"
#include "policy_fields.h"

namespace dravtool {

struct CountWords {
    uint32_t RETENTION_POLICY::*member;  // the field, as in kCountFields
    const char *option;                  // the tool's option, as documented
    const char *alias;                   // the tool's older spelling of it, still taken
    const char *option_help;             // its help text
    const char *reason_word;             // the tool's word for the reason
};

inline constexpr CountWords kCountWords[] = {
    {&RETENTION_POLICY::hourlyRetainNum, "--keep-hourly", "--hourly", "Hours to keep", "hourly"},
    {&RETENTION_POLICY::dailyRetainNum, "--keep-daily", "--daily", "Days to keep", "daily"},
    {&RETENTION_POLICY::weeklyRetainNum, "--keep-weekly", "--weekly", "Weeks to keep", "weekly"},
    {&RETENTION_POLICY::monthlyRetainNum, "--keep-monthly", "--monthly", "Months to keep",
     "monthly"},
    {&RETENTION_POLICY::yearlyRetainNum, "--keep-yearly", "--yearly", "Years to keep", "yearly"},
    {&RETENTION_POLICY::recentlyRetainNum, "--keep-last", "--recently",
     "Most recent targets to keep", "recent"},
};

constexpr bool rows_follow_count_fields() {
    if (sizeof kCountWords / sizeof kCountWords[0] != drav::kCountFieldCount) return false;
    for (size_t i = 0; i < drav::kCountFieldCount; ++i)
        if (kCountWords[i].member != drav::kCountFields[i].member) return false;
    return true;
}
static_assert(rows_follow_count_fields(), "one row per count field, in the fields' order");

// The reasons that no count field stands for, with the tool's words for them, in the order the
// output lists them after those of the count fields.
struct ReasonWord {
    uint32_t reason;
    const char *word;
};
inline constexpr ReasonWord kOtherReasonWords[] = {
    {RETENTION_REASON_LOCKED, "locked"},
    {RETENTION_REASON_NEWEST_HOUR, "newest hour"},
    {RETENTION_REASON_ALL, "all"},
    {RETENTION_REASON_WITHIN, "within"},
};

// Every reason bit that keeps a target: the count fields' and the others.
constexpr uint32_t every_reason() {
    uint32_t reasons = 0;
    for (const drav::CountField &field : drav::kCountFields) reasons |= field.reason;
    for (const ReasonWord &other : kOtherReasonWords) reasons |= other.reason;
    return reasons;
}
static_assert(static_cast<size_t>(std::popcount(every_reason())) ==
                  drav::kCountFieldCount + sizeof kOtherReasonWords / sizeof kOtherReasonWords[0],
              "each reason is one bit of its own");

// The tool's word for a reason bit; null for a bit that is no reason.
constexpr const char *reason_word(uint32_t reason) {
    for (size_t i = 0; i < drav::kCountFieldCount; ++i)
        if (drav::kCountFields[i].reason == reason) return kCountWords[i].reason_word;
    for (const ReasonWord &other : kOtherReasonWords)
        if (other.reason == reason) return other.word;
    return nullptr;
}

// Whether a table keyed by reason holds one row for each reason, each once (reason_of(row):
// the row's reason bit): the tables that speak of every rule check themselves with it, so that
// a rule added to the count table cannot fall back to another's row.
template <typename Row, size_t N, typename ReasonOf>
constexpr bool one_row_per_reason(const Row (&rows)[N], ReasonOf reason_of) {
    uint32_t seen = 0;
    for (const Row &row : rows) {
        const uint32_t reason = reason_of(row);
        if (!std::has_single_bit(reason) || (seen & reason) != 0 || (every_reason() & reason) == 0)
            return false;
        seen |= reason;
    }
    return seen == every_reason();
}

}  // namespace dravtool
