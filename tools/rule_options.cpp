// The rule options and the policy they make, for plan and simulate alike.
#include "rule_options.h"

#include "command_line.h"
#include "did_you_mean.h"
#include "number_options.h"
#include "tool_support.h"

namespace dravtool {

namespace {

// Declares the rule options on a command and turns what was typed into a RETENTION_POLICY.
// add_rule_options must run first, because given and rule_policy ask the option pointers it stores
// whether an option was typed. rule_policy then derives the type from the flags, the number or the
// counts alone, and refuses types with stray bits and counts whose rule is off.
// policy_type_problem words the complaint about stray bits, and this mask defines which bits are
// not stray.
constexpr int32_t kRuleBits = RETENTION_TYPE_PERIODIC | RETENTION_TYPE_RECENT;
// The bits that the library counts as rule bits: with none of them set it keeps every target.
constexpr int32_t kLibraryRuleBits = 0xf;

// The longest result, 0x80000000, takes 10 characters and the NUL, so the buffer has room to
// spare.
std::string hex(uint32_t bit) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", bit);
    return text;
}

// Expects one of the two rule bits: whatever is not the periodic bit is called recent.
const char *rule_name(int32_t bit) {
    return bit == RETENTION_TYPE_PERIODIC ? "periodic" : "recent";
}

}  // namespace

bool RuleOptions::given() const {
    bool any =
        periodic_option->count() > 0 || recent_option->count() > 0 || type_option->count() > 0;
    for (const CLI::Option *opt : count_options) any = any || opt->count() > 0;
    return any;
}

// CLI11 keeps references into o and writes to them during parsing, so o must stay at the same
// address until then.
void add_rule_options(CLI::App *command, RuleOptions &o) {
    const auto count = decimal_up_to(UINT32_MAX);
    for (size_t i = 0; i < drav::kCountFieldCount; ++i) {
        const drav::CountField &f = drav::kCountFields[i];
        // The comma makes the option and its alias two names of one option, with a single count of
        // uses for both.
        o.count_options[i] = command
                                 ->add_option(std::string(f.option) + "," + f.alias,
                                              o.counts.*f.member, f.option_help)
                                 ->type_name("N")
                                 ->transform(count);
    }
    o.periodic_option =
        command->add_flag("--periodic", o.periodic,
                          "Turn on the hourly to yearly rules (a count of theirs does too)");
    o.recent_option = command->add_flag("--recent", o.recent,
                                        "Turn on the most-recent rule (--keep-last does too)");
    o.type_option =
        command
            ->add_option("--policy-type", o.policy_type,
                         "The policy type bits as a number: 0x1 periodic, 0x4 recent, 0 off "
                         "(--periodic and --recent add theirs)")
            ->type_name("N")
            ->transform(decimal_up_to(INT32_MAX));
}

std::optional<std::string> policy_type_problem(int32_t type) {
    // Unsigned arithmetic lets bit 31 be tested like the others, and the shift in the loop below
    // ends at 0 after it.
    const uint32_t stray = static_cast<uint32_t>(type) & ~static_cast<uint32_t>(kRuleBits);
    if (stray == 0) return std::nullopt;
    std::vector<std::string> bits;
    for (uint32_t bit = 1; bit != 0; bit <<= 1)
        if (stray & bit) bits.push_back(hex(bit));
    std::string effect;
    // The effect depends on what else is set. Type 6 has the stray bit 0x2 beside a rule, so the
    // bit is ignored. Type 2 has no rule but lies within 0xf, so everything unlocked goes. Type 16
    // lies outside 0xf, so everything stays.
    if ((type & kRuleBits) != 0)
        effect = bits.size() == 1 ? "the library ignores it" : "the library ignores them";
    else if ((type & kLibraryRuleBits) != 0)
        effect = "with no rule on, the library keeps only the locked targets and prunes all others";
    else
        effect = "with no bit of 0xf set, the library keeps every target";
    return "policy type " + std::to_string(type) + " holds " + word_list(bits, false) + ", " +
           (bits.size() == 1 ? "which is no rule: " : "which are no rules: ") + effect +
           "; the rule bits are 0x1 (periodic) and 0x4 (recent), and 0 turns retention off";
}

RETENTION_POLICY rule_policy(const RuleOptions &o, const std::string &command) {
    RETENTION_POLICY policy = o.counts;
    // An explicit --policy-type 0 counts as given, so counts typed beside it do not turn their
    // rules on but are refused further down.
    const bool type_given = o.periodic || o.recent || o.policy_type.has_value();
    policy.policyType = o.policy_type.value_or(0) | (o.periodic ? RETENTION_TYPE_PERIODIC : 0) |
                        (o.recent ? RETENTION_TYPE_RECENT : 0);
    // --daily 7 alone makes type 1, and a recent count beside it makes 5. With nothing typed the
    // type stays 0.
    if (!type_given) {
        // Counts alone: each turns its own rule on.
        for (size_t i = 0; i < drav::kCountFieldCount; ++i)
            if (o.count_options[i]->count() > 0)
                policy.policyType |= drav::kCountFields[i].rule_bit;
        return policy;
    }
    if (auto problem = policy_type_problem(policy.policyType))
        throw ToolError(kExitUsage, command + ": " + *problem);
    for (size_t i = 0; i < drav::kCountFieldCount; ++i) {
        const drav::CountField &f = drav::kCountFields[i];
        // A count that its type never uses is an error, not a silent no-op: --recent --daily 7
        // makes type 4, which lacks the periodic bit. Typing 0 as the count is refused in the same
        // way.
        if (o.count_options[i]->count() == 0 || (policy.policyType & f.rule_bit) != 0) continue;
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
