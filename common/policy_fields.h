// The count fields of a retention policy, one row each: how the store keys it, how a JSON
// document names it, the reason bit and the period of the rule it counts for. The store, the
// JSON layer, the engine and the tool all read this table, so that a rule is added in one
// place; the tool keeps its options and words for each row in a table of its own, checked
// against this one. Beside it, the records' other keys and their documents' members.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "civil_time.h"
#include "dravretention.h"

namespace drav {

// The periods of the period rules, as bits (the engine's period-start bits).
inline constexpr uint8_t kPeriodHour = 0x01;
inline constexpr uint8_t kPeriodDay = 0x02;
inline constexpr uint8_t kPeriodWeek = 0x04;
inline constexpr uint8_t kPeriodMonth = 0x08;
inline constexpr uint8_t kPeriodYear = 0x10;

struct CountField {
    uint32_t RETENTION_POLICY::*member;
    const char *stored_key;   // key in the stored section "policy"
    const char *json_member;  // member of a policy document; also the tool's word for the count
    uint32_t reason;          // RETENTION_REASON_* of the rule
    int32_t rule_bit;         // the policyType bit that turns the rule on
    uint8_t period;           // the period of a period rule; 0 for the recent rule
    // Records stored before the rule existed lack the key: it then reads as 0, unless the rule
    // is on.
    bool added_later;
};

// In the order of the record's members, of the stored keys and of the document's members.
inline constexpr CountField kCountFields[] = {
    {&RETENTION_POLICY::hourlyRetainNum, "hourlyRetainNum", "hourly", RETENTION_REASON_HOURLY,
     RETENTION_TYPE_PERIODIC, kPeriodHour, false},
    {&RETENTION_POLICY::dailyRetainNum, "dailyRetainNum", "daily", RETENTION_REASON_DAILY,
     RETENTION_TYPE_PERIODIC, kPeriodDay, false},
    {&RETENTION_POLICY::weeklyRetainNum, "weeklyRetainNum", "weekly", RETENTION_REASON_WEEKLY,
     RETENTION_TYPE_PERIODIC, kPeriodWeek, false},
    {&RETENTION_POLICY::monthlyRetainNum, "monthlyRetainNum", "monthly", RETENTION_REASON_MONTHLY,
     RETENTION_TYPE_PERIODIC, kPeriodMonth, false},
    {&RETENTION_POLICY::yearlyRetainNum, "yearlyRetainNum", "yearly", RETENTION_REASON_YEARLY,
     RETENTION_TYPE_PERIODIC, kPeriodYear, false},
    {&RETENTION_POLICY::recentlyRetainNum, "recentlyRetainNum", "recently", RETENTION_REASON_RECENT,
     RETENTION_TYPE_RECENT, 0, true},
};
inline constexpr size_t kCountFieldCount = sizeof kCountFields / sizeof kCountFields[0];
static_assert(sizeof(RETENTION_POLICY) == sizeof(int32_t) + kCountFieldCount * sizeof(uint32_t),
              "every count of the record has its row");

// Whether the row's rule is on in policy: its rule bit is set.
constexpr bool rule_on(const RETENTION_POLICY &policy, const CountField &field) {
    return (policy.policyType & field.rule_bit) != 0;
}

// Whether a period rule is on, which turns the newest hour's step on too, whatever its count.
constexpr bool period_rules_on(const RETENTION_POLICY &policy) {
    return std::ranges::any_of(kCountFields, [&policy](const CountField &field) {
        return field.period != 0 && rule_on(policy, field);
    });
}

// Whether a period rule is on and counts any: only then does a decision read local times.
constexpr bool period_rules_count(const RETENTION_POLICY &policy) {
    return std::ranges::any_of(kCountFields, [&policy](const CountField &field) {
        return field.period != 0 && rule_on(policy, field) && policy.*field.member != 0;
    });
}

// The period rules' first step keeps every target at most this many seconds older than the
// newest one (RETENTION_REASON_NEWEST_HOUR), and no period rule counts those.
inline constexpr auto kNewestHourSpan = static_cast<uint64_t>(kHour - 1);

// The policy's rule bits and the timezone record's zone, each under one word both in the stored
// section and in the record's document.
inline constexpr const char *kPolicyTypeKey = "policyType";
inline constexpr const char *kPosixTzKey = "posixTz";
// The members with which a record's document, and a request for one, name the pair.
inline constexpr const char *kPrefixMember = "prefix";
inline constexpr const char *kNameMember = "name";

}  // namespace drav
