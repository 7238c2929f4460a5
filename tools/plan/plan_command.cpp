// `plan`: the policy from a document, the rule options or the store (only with --stored), the
// targets from a file or standard input, and with --compare a second policy applied to the
// same targets in the same zone. Every input is read and checked before anything is decided.
#include "plan/plan_command.h"

#include <iostream>

#include "input/pair_names.h"
#include "input/policy_document.h"
#include "input/targets_input.h"
#include "input/zone_words.h"
#include "plan/compare_output.h"
#include "plan/plan.h"
#include "plan/plan_output.h"
#include "plan/plan_timeline.h"
#include "plan/prune_guard.h"
#include "policy_fields.h"
#include "support/tool_support.h"
#include "svg/output_file.h"

namespace dravtool {

namespace {

struct PolicySource {
    RETENTION_POLICY policy{};
    std::string name;  // for the output: the file, "the rule options", the stored pair
};

// Whether the text reads as a list of targets: for a policy document given in the targets'
// place, or the other way round.
bool reads_as_targets(const std::string &text) {
    try {
        return !parse_targets(text, "").empty();
    } catch (const ToolError &) {
        return false;
    }
}

bool reads_as_policy(const std::string &text) {
    try {
        read_policy_document(text, "", DocumentReading::strict, PairNeeded::no);
        return true;
    } catch (const ToolError &) {
        return false;
    }
}

const char *const kOrder = "the policy document comes first: dravretention plan POLICY TARGETS";

PolicySource policy_from_file(const std::string &path, DocumentReading reading) {
    const std::string text = read_input(path, "the policy document");
    const std::string source = input_name(path);
    try {
        return {read_policy_document(text, source, reading, PairNeeded::no).policy, source};
    } catch (const ToolError &e) {
        const size_t first = text.find_first_not_of(" \t\r\n");
        if ((first == std::string::npos || text[first] != '{') && reads_as_targets(text))
            throw ToolError(kExitFailure, source +
                                              ": this is a list of targets, not a policy "
                                              "document; " +
                                              kOrder);
        throw;
    }
}

PolicySource policy_from_rules(const PlanOptions &o) {
    return {rule_policy(o.rules, "plan"), "the rule options"};
}

// The stored policy and timezone of PREFIX/NAME, read as a run reads them; *zone is left
// alone when the pair has no timezone stored.
PolicySource policy_from_store(const std::string &pair, std::string *zone, std::string *source) {
    const size_t slash = pair.find('/');
    if (slash == std::string::npos || pair.find('/', slash + 1) != std::string::npos)
        throw ToolError(kExitUsage,
                        "plan: --stored takes the pair as PREFIX/NAME, got \"" + pair + "\"");
    const std::string prefix = pair.substr(0, slash);
    const std::string name = pair.substr(slash + 1);
    check_pair_arguments("plan --stored", prefix, name);
    PolicySource p;
    p.name = "stored for " + pair_text(prefix, name);
    clear_failure();
    int rc = DRAVRETENTIONGetPolicyInfo(prefix.c_str(), name.c_str(), &p.policy);
    if (rc == 1)
        throw ToolError(kExitNotConfigured,
                        pair_text(prefix, name) + " is not configured (no policy stored)");
    if (rc != 0) throw failed("cannot read the policy of " + pair_text(prefix, name), prefix, name);
    char stored_zone[RETENTION_TZ_BUF_SIZE] = {};
    clear_failure();
    rc = DRAVRETENTIONGetPolicyTimezone(prefix.c_str(), name.c_str(), stored_zone);
    if (rc != 0 && rc != 1)
        throw failed("cannot read the timezone of " + pair_text(prefix, name), prefix, name);
    // A run of the pair ends on a stored zone that the zone check refuses; so does its plan.
    if (rc == 0 && zone->empty() && DRAVRETENTIONCheckTimezone(stored_zone) != 0)
        throw ToolError(kExitFailure, "the timezone stored for " + pair_text(prefix, name) +
                                          ", \"" + stored_zone +
                                          "\", is no zone a run can use, so its runs fail; "
                                          "store another with: dravretention timezone set " +
                                          prefix + " " + name + " ZONE");
    if (rc == 0 && zone->empty()) {
        *zone = stored_zone;
        *source = p.name;
    }
    return p;
}

}  // namespace

// The period rules place times up to 2038-01-19T03:14:07Z only; name the first target past
// it, in the input's order, rather than fail the whole plan without saying which.
void check_placeable_targets(const RETENTION_POLICY &policy,
                             const std::vector<RETENTION_TARGET> &targets,
                             const std::string &source, const std::string &remedy) {
    if (!drav::period_rules_on(policy)) return;
    for (const auto &target : targets) {
        if (target.time <= RETENTION_PERIODIC_TIME_MAX) continue;
        throw ToolError(kExitFailure,
                        target_place(source, target) + ": target \"" + target.id +
                            "\" has the time " + std::to_string(target.time) +
                            ", after 2038-01-19T03:14:07Z (2147483647), the last time the period "
                            "rules can place; remove it, or " +
                            remedy);
    }
}

namespace {

enum class PolicyFrom { document, rules, store };

// Where the policy comes from. File arguments fill what the options left open: the policy
// document first, unless another option makes the policy, then the targets.
PolicyFrom take_policy_source(PlanOptions &o) {
    bool from_document = o.policy_given;
    // With --compare and no file, the rule options make the compared policy, not the first.
    const bool compare_rules = o.compare_given && o.compare.empty();
    if (compare_rules && !o.rules.given())
        throw ToolError(kExitUsage, std::string("plan: --compare without a file compares with "
                                                "the policy of the rule options: give them (") +
                                        kRuleOptionsText + ")");
    const bool rules_given = o.rules.given() && !compare_rules;
    const bool from_store = !o.stored.empty();
    for (const std::string &file : o.files) {
        if (!from_document && !rules_given && !from_store) {
            o.policy_file = file;
            from_document = true;
        } else if (!o.targets_given) {
            o.targets = file;
            o.targets_given = true;
        } else {
            throw ToolError(kExitUsage, "plan: the file argument \"" + file +
                                            "\" has nothing left to name: the policy "
                                            "and the targets are given already");
        }
    }
    if (from_document + rules_given + from_store > 1)
        throw ToolError(kExitUsage,
                        std::string("plan: give one policy: a policy document, the rule "
                                    "options (") +
                            kRuleOptionsText + ") or --stored PREFIX/NAME");
    if (!from_document && !rules_given && !from_store && compare_rules)
        throw ToolError(kExitUsage,
                        "plan: --compare with the rule options compares them with a policy "
                        "document (--policy FILE) or a stored pair (--stored PREFIX/NAME): give "
                        "one");
    if (!from_document && !rules_given && !from_store)
        throw ToolError(kExitUsage, std::string("plan: no policy: give a policy document (--policy "
                                                "FILE), the rule options (") +
                                        kRuleOptionsText + ") or --stored PREFIX/NAME");
    return from_document ? PolicyFrom::document
           : from_store  ? PolicyFrom::store
                         : PolicyFrom::rules;
}

// The options that exclude each other, and the zone and the picture's path, checked before
// any input is read.
void check_plan_options(const PlanOptions &o, PolicyFrom from) {
    int from_stdin = (from == PolicyFrom::document && o.policy_file == "-") + (o.targets == "-") +
                     (o.compare == "-");
    if (from_stdin > 1)
        throw ToolError(kExitUsage,
                        "plan: only one of the policy, the targets and the compared policy can "
                        "come from standard input");
    if (!o.timezone.empty()) require_usable_zone(o.timezone, "plan");
    if (!o.svg.empty()) check_output_path(o.svg, "--svg");
    if (o.null_ended && (o.only.empty() || o.format == "json"))
        throw ToolError(kExitUsage,
                        "plan: -0 prints the ids of one verdict: give --only prune (or keep), "
                        "and no --format json");
    if ((o.compare_given || o.compare_within_given) && (!o.svg.empty() || !o.only.empty()))
        throw ToolError(kExitUsage,
                        std::string("plan: ") +
                            (o.compare_given ? "--compare" : "--compare-keep-within") +
                            " lists the targets whose fate differs; it takes neither --only nor "
                            "--svg");
}

// The targets of the plan, from source; a policy document given in their place is named so.
std::vector<RETENTION_TARGET> plan_targets(const std::string &path, const std::string &source) {
    const std::string targets_text = read_input(path, "targets");
    try {
        return parse_targets(targets_text, source);
    } catch (const ToolError &) {
        const size_t first_char = targets_text.find_first_not_of(" \t\r\n");
        if (first_char != std::string::npos && targets_text[first_char] == '{' &&
            reads_as_policy(targets_text))
            throw ToolError(kExitFailure, source +
                                              ": this is a policy document, not a list of "
                                              "targets; " +
                                              kOrder);
        throw;
    }
}

int print_comparison(const PlanOptions &o, PlanRequest request, const PolicySource &first,
                     const PolicySource &second) {
    PlanRequest other = request;
    request.policy = first.policy;
    other.policy = second.policy;
    other.keep_within = o.compare_keep_within;
    const Plan before = make_plan(std::move(request));
    const Plan after = make_plan(std::move(other));
    const Comparison comparison{before, after, first.name, second.name};
    if (o.format == "json")
        write_comparison_json(std::cout, comparison);
    else
        write_comparison_text(std::cout, comparison);
    return kExitOk;
}

int print_plan(const PlanOptions &o, PlanRequest request, const PolicySource &policy) {
    request.policy = policy.policy;
    const Plan plan = make_plan(std::move(request));
    if (!o.allow_prune_all)
        if (auto problem = prune_all_problem(plan))
            throw ToolError(kExitPrunesAll, "plan: " + *problem);
    if (!o.svg.empty()) write_svg_file(o.svg, plan);
    const PlanFilter filter = o.only == "keep"    ? PlanFilter::kept
                              : o.only == "prune" ? PlanFilter::pruned
                                                  : PlanFilter::all;
    if (o.null_ended)
        write_plan_ids(std::cout, plan, filter);
    else if (o.format == "json")
        write_plan_json(std::cout, plan, filter);
    else
        write_plan_text(std::cout, plan, filter);
    return kExitOk;
}

}  // namespace

int run_plan(PlanOptions o) {
    const DocumentReading reading = o.lenient ? DocumentReading::lenient : DocumentReading::strict;
    const PolicyFrom from = take_policy_source(o);
    check_plan_options(o, from);
    // --compare-keep-within alone compares the policy with itself under another duration.
    const bool comparing = o.compare_given || o.compare_within_given;

    PlanRequest request;
    request.timezone = o.timezone;
    if (!o.timezone.empty()) request.zone_source = "--timezone";
    PolicySource first;
    if (from == PolicyFrom::document)
        first = policy_from_file(o.policy_file, reading);
    else if (from == PolicyFrom::store)
        first = policy_from_store(o.stored, &request.timezone, &request.zone_source);
    else
        first = policy_from_rules(o);
    PolicySource second;
    if (o.compare_given)
        second = o.compare.empty() ? policy_from_rules(o) : policy_from_file(o.compare, reading);
    else if (comparing)
        second = first;

    const std::string targets_source = input_name(o.targets);
    request.targets = plan_targets(o.targets, targets_source);
    const char *remedy = "plan without the period rules";
    check_placeable_targets(first.policy, request.targets, targets_source, remedy);
    if (comparing) check_placeable_targets(second.policy, request.targets, targets_source, remedy);
    request.extra_drop = o.extra_drop;
    request.keep_within = o.keep_within;
    return comparing ? print_comparison(o, std::move(request), first, second)
                     : print_plan(o, std::move(request), first);
}

}  // namespace dravtool
