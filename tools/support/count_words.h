// The tool's words for the count fields of a policy (policy_fields.h): the option that sets a
// count, the older spelling still taken, its help text, and the word for the reason of its rule.
// One row per count field, keyed by its member and in the fields' order (checked below), so
// that row i here is kCountFields[i].
#pragma once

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

}  // namespace dravtool
