// The rule options that plan and simulate share: --periodic, --recent, --policy-type and the
// keep counts (--keep-hourly ... --keep-last), and the policy they make. A count given alone
// turns its rule on; a count whose rule an explicit policy type leaves off is refused, since it
// would change nothing.
#pragma once

#include <CLI/CLI.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "dravretention.h"
#include "input/policy_type.h"
#include "policy_fields.h"

namespace dravtool {

// The rule options in the words of a message.
inline constexpr const char *kRuleOptionsText =
    "--keep-last, --keep-hourly ... --keep-yearly, --periodic, --recent, --policy-type";

struct RuleOptions {
    bool periodic = false;
    bool recent = false;
    std::optional<int32_t> policy_type;
    RETENTION_POLICY counts{};  // policyType unused

    CLI::Option *periodic_option = nullptr;
    CLI::Option *recent_option = nullptr;
    CLI::Option *type_option = nullptr;
    std::array<CLI::Option *, drav::kCountFieldCount> count_options{};

    // Whether the command line gave any of them.
    bool given() const;
    // The counts the command line gave, as their rules' reason bits (DRAVRETENTIONCheckPolicy).
    uint32_t given_counts() const;
};

// Adds the rule options to command; they fill options, which must outlive the parse.
void add_rule_options(CLI::App *command, RuleOptions &options);

// The policy that the given rule options make. Throws ToolError (usage), naming the command,
// for a policy type with bits of no rule and for a count given whose rule is off (the library's
// check, dravretention-guards(3)).
RETENTION_POLICY rule_policy(const RuleOptions &options, const std::string &command);

// --keep-within DURATION of plan, run and simulate, into seconds (0, the default: no such
// rule). No rule option: the stored policy has no field for it, so it comes with each command.
CLI::Option *add_keep_within_option(CLI::App *command, uint64_t &seconds);

}  // namespace dravtool
