// The `plan` command: where its policy, its zone and its targets come from, and the one or
// two plans it prints (two with --compare).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/rule_options.h"
#include "dravretention.h"

namespace dravtool {

struct PlanOptions {
    std::string policy_file;  // --policy
    std::string stored;       // --stored PREFIX/NAME
    std::string compare;      // --compare FILE|-; empty: the rule options
    bool lenient = false;
    RuleOptions rules;
    std::string timezone;
    int32_t extra_drop = 0;
    uint64_t keep_within = 0;          // --keep-within, in seconds
    uint64_t compare_keep_within = 0;  // --compare-keep-within: the compared side's
    std::string targets = "-";
    std::string format = "text";
    std::string svg;
    std::string only;
    bool allow_prune_all = false;
    bool null_ended = false;         // -0: the ids of --only's verdict, each ended by a NUL
    std::vector<std::string> files;  // positional: [POLICY|-] [TARGETS|-], or [TARGETS|-]

    // What the command line gave, as CLI11 counted it.
    bool policy_given = false;          // --policy
    bool targets_given = false;         // --targets
    bool compare_given = false;         // --compare, with a file or without
    bool compare_within_given = false;  // --compare-keep-within
};

int run_plan(PlanOptions options);

// Throws ToolError (failure) naming the first target, in input order, that a periodic policy
// cannot place (after 2038-01-19T03:14:07Z); the targets are those parse_targets read from
// source, and remedy ends the message ("remove it, or " remedy).
void check_placeable_targets(const RETENTION_POLICY &policy,
                             const std::vector<RETENTION_TARGET> &targets,
                             const std::string &source, const std::string &remedy);

}  // namespace dravtool
