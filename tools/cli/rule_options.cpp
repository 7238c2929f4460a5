// The rule options and the policy they make, for plan and simulate alike.
#include "cli/rule_options.h"

#include "cli/command_line.h"
#include "cli/number_options.h"
#include "support/count_words.h"
#include "support/duration.h"
#include "support/tool_support.h"

namespace dravtool {

namespace {

// Every bit other than the periodic one reads as "recent", so a further kind of rule would need
// its own case here.
const char *rule_name(int32_t bit) {
    return bit == RETENTION_TYPE_PERIODIC ? "periodic" : "recent";
}

}  // namespace

// Goes by what was typed, not by values, so a count given as 0 is still given. The option pointers
// must have been set by add_rule_options first. --keep-within is added separately and does not
// count here.
bool RuleOptions::given() const {
    bool any =
        periodic_option->count() > 0 || recent_option->count() > 0 || type_option->count() > 0;
    for (const CLI::Option *opt : count_options) any = any || opt->count() > 0;
    return any;
}

// CLI11 binds to the members of o, so o must stay in place until the parsing is done. Index i
// means the same count in kCountWords, count_options and kCountFields; given_counts and
// rule_policy rely on that shared order.
void add_rule_options(CLI::App *command, RuleOptions &o) {
    const auto count = decimal_up_to(UINT32_MAX);
    for (size_t i = 0; i < drav::kCountFieldCount; ++i) {
        const CountWords &w = kCountWords[i];
        o.count_options[i] = command
                                 ->add_option(std::string(w.option) + "," + w.alias,
                                              o.counts.*w.member, w.option_help)
                                 ->type_name("N")
                                 ->transform(count);
    }
    o.periodic_option =
        command->add_flag("--periodic", o.periodic,
                          "Turn on the hourly to yearly rules (a count of theirs does too)");
    o.recent_option = command->add_flag("--recent", o.recent,
                                        "Turn on the most-recent rule (--keep-last does too)");
    // The INT32_MAX limit keeps the sign bit out of the type: 0x7fffffff is the largest value
    // taken.
    o.type_option =
        command
            ->add_option("--policy-type", o.policy_type,
                         "The policy type bits as a number, in decimal or after 0x in hex: 0x1 "
                         "periodic, 0x4 recent, 0 off (--periodic and --recent add theirs)")
            ->type_name("N")
            ->transform(decimal_or_hex_up_to(INT32_MAX));
}

CLI::Option *add_keep_within_option(CLI::App *command, uint64_t &seconds) {
    return command
        ->add_option(
            "--keep-within", seconds,
            std::string("Keep every target younger than DURATION before the newest "
                        "target, whatever the policy says (such as 2d or 36h; 0s: none; ") +
                kDurationUnits + ")")
        ->type_name("DURATION")
        ->transform(duration_seconds());
}

// Builds the mask from the same reason bits that rule_policy later tests in unusedCounts. A count
// typed as 0 sets its bit too.
uint32_t RuleOptions::given_counts() const {
    uint32_t given = 0;
    for (size_t i = 0; i < drav::kCountFieldCount; ++i)
        if (count_options[i]->count() > 0) given |= drav::kCountFields[i].reason;
    return given;
}

// Two ways to a policy: counts alone choose their rules, but once a type is stated, it is taken at
// its word and a count outside it is an error. So --keep-last 5 works by itself, while --periodic
// --keep-last 5 is refused for lack of the recent rule.
RETENTION_POLICY rule_policy(const RuleOptions &o, const std::string &command) {
    RETENTION_POLICY policy = o.counts;
    // has_value() and not the number, so --policy-type 0 is a stated type, and counts beside it do
    // not turn their rules back on.
    const bool type_given = o.periodic || o.recent || o.policy_type.has_value();
    // The flags add to the number: --policy-type 0x4 with --periodic gives 5.
    policy.policyType = o.policy_type.value_or(0) | (o.periodic ? RETENTION_TYPE_PERIODIC : 0) |
                        (o.recent ? RETENTION_TYPE_RECENT : 0);
    if (!type_given) {
        // Counts alone: each turns its own rule on.
        for (size_t i = 0; i < drav::kCountFieldCount; ++i)
            if (o.count_options[i]->count() > 0)
                policy.policyType |= drav::kCountFields[i].rule_bit;
        // No check_policy on this path: each given count has just set the bit of its own rule, and
        // the type holds no other bits. With no counts either, it stays 0.
        return policy;
    }
    const RETENTION_POLICY_CHECK check = check_policy(policy, o.given_counts());
    // The type is judged before the counts, so that a count is not blamed for a type that is
    // itself refused.
    if (check.problems & RETENTION_PROBLEM_TYPE_BITS)
        throw ToolError(kExitUsage,
                        command + ": " + policy_problem_text(policy, RETENTION_PROBLEM_TYPE_BITS));
    // The throw ends the loop, so only the first unused count in table order is named, under the
    // spelling the user typed.
    for (size_t i = 0; i < drav::kCountFieldCount; ++i) {
        const drav::CountField &f = drav::kCountFields[i];
        if ((check.unusedCounts & f.reason) == 0) continue;
        // The library's sentence names the count as a document does; the command line's names
        // the option that was typed.
        const std::string given =
            typed_name(o.count_options[i]) + " " + std::to_string(o.counts.*f.member);
        throw ToolError(kExitUsage, command + ": " + given + " has no effect: policy type " +
                                        std::to_string(policy.policyType) + " has no " +
                                        rule_name(f.rule_bit) + " rule; add --" +
                                        rule_name(f.rule_bit) + ", or leave out " +
                                        typed_name(o.count_options[i]));
    }
    return policy;
}

}  // namespace dravtool
