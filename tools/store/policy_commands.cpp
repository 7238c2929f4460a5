// `dravretention policy get|set`: the stored policy of a pair, read as a policy document or
// stored from one, or from the rule options that plan takes (policy set PREFIX NAME
// --keep-daily 7), with the pair's zone in the same call (--timezone).
#include "store/policy_commands.h"

#include <memory>
#include <optional>
#include <string>

#include "cli/rule_options.h"
#include "input/pair_names.h"
#include "input/policy_document.h"
#include "input/zone_words.h"
#include "plan/prune_guard.h"
#include "store/stored_pair.h"
#include "support/tool_support.h"

namespace dravtool {

namespace {

struct SetOptions {
    std::string source;  // FILE|- of the document form, PREFIX of the options form
    std::string name;    // NAME of the options form
    bool lenient = false;
    bool allow_prune_all = false;
    RuleOptions rules;
    std::optional<std::string> timezone;
};

// What policy set stores: the pair, the policy and, for the lenient reading, the document
// that the library's own JSON set reads.
struct PolicyToStore {
    std::string prefix, name;
    RETENTION_POLICY policy{};
    std::optional<std::string> lenient_text;
};

int policy_get(const std::string &prefix, const std::string &name) {
    check_pair_arguments("policy get", prefix, name);
    return print_json_record(prefix, name, DRAVRETENTIONJsonGetPolicyInfo, "policy");
}

PolicyToStore from_options(const SetOptions &o) {
    if (o.name.empty())
        throw ToolError(kExitUsage,
                        "policy set: the rule options set the policy of a pair named on the "
                        "command line: dravretention policy set PREFIX NAME --keep-daily 7");
    if (o.lenient)
        throw ToolError(kExitUsage,
                        "policy set: --lenient reads a policy document; the rule options are "
                        "read as plan reads them");
    check_pair_arguments("policy set", o.source, o.name);
    return {o.source, o.name, rule_policy(o.rules, "policy set"), std::nullopt};
}

PolicyToStore from_document(const SetOptions &o) {
    if (!o.name.empty())
        throw ToolError(kExitUsage, "policy set: no policy for " + pair_text(o.source, o.name) +
                                        ": give the rule options (" + kRuleOptionsText +
                                        ") after PREFIX NAME, or a policy document alone");
    const std::string input = o.source.empty() ? "-" : o.source;
    const std::string text = read_input(input, "the policy document");
    // Read first: the library records nothing for a document that it cannot use, and the
    // pair is named in the messages. The strict reading stores exactly what it checked; the
    // lenient one hands the text to the library's own JSON set.
    const PolicyDocument doc = read_policy_document(
        text, input_name(input), o.lenient ? DocumentReading::lenient : DocumentReading::strict);
    return {doc.prefix, doc.name, doc.policy,
            o.lenient ? std::optional<std::string>(text) : std::nullopt};
}

// The pair's locks, exclusive, for as long as policy set writes its records: a reader sees the
// policy and the zone of one call together. Released in the reverse order.
class WriteLocks {
public:
    WriteLocks(const std::string &prefix, const std::string &name, bool with_zone) {
        const std::string what = "cannot store the policy of " + pair_text(prefix, name);
        clear_failure();
        if (!DRAVRETENTIONPolicyLock(prefix.c_str(), name.c_str(), CORE_LOCK_EXCLUSIVE, &policy_))
            throw failed(what, prefix, name);
        clear_failure();
        if (with_zone &&
            !DRAVRETENTIONTimezoneLock(prefix.c_str(), name.c_str(), CORE_LOCK_EXCLUSIVE, &zone_)) {
            DRAVRETENTIONUnlock(policy_);
            throw failed(what, prefix, name);
        }
    }
    WriteLocks(const WriteLocks &) = delete;
    WriteLocks &operator=(const WriteLocks &) = delete;
    ~WriteLocks() {
        if (zone_ >= 0) DRAVRETENTIONUnlock(zone_);
        DRAVRETENTIONUnlock(policy_);
    }

private:
    int policy_ = -1;
    int zone_ = -1;
};

int policy_set(const SetOptions &o) {
    const PolicyToStore p = o.rules.given() ? from_options(o) : from_document(o);
    // Everything is checked before anything is stored.
    if (o.timezone) require_usable_zone(*o.timezone, "policy set");
    if (auto problem = keeps_nothing_problem(p.policy, o.allow_prune_all))
        throw ToolError(kExitPrunesAll, "policy set: " + *problem);

    const WriteLocks locks(p.prefix, p.name, o.timezone.has_value());
    clear_failure();
    const int rc = p.lenient_text
                       ? DRAVRETENTIONJsonSetPolicyInfo(p.lenient_text->c_str())
                       : DRAVRETENTIONSetPolicyInfo(p.prefix.c_str(), p.name.c_str(), &p.policy);
    if (rc != 0)
        throw failed("cannot store the policy of " + pair_text(p.prefix, p.name), p.prefix, p.name);
    clear_failure();
    if (o.timezone &&
        DRAVRETENTIONSetPolicyTimezone(p.prefix.c_str(), p.name.c_str(), o.timezone->c_str()) != 0)
        throw failed(
            "the policy of " + pair_text(p.prefix, p.name) + " is stored, but not its timezone",
            p.prefix, p.name);
    return kExitOk;
}

}  // namespace

void add_policy_commands(CLI::App &app, CommandTable &table) {
    struct Options {
        std::string prefix, name;
        SetOptions set;
    };
    auto o = std::make_shared<Options>();
    auto *policy = app.add_subcommand("policy", "Read or store the policy of a pair.");
    policy->require_subcommand(1);
    auto *get = policy->add_subcommand("get", "Print the policy document of PREFIX NAME.");
    add_pair_options(get, o->prefix, o->name);
    table.push_back({get, [o] { return policy_get(o->prefix, o->name); }});
    auto *set = policy->add_subcommand(
        "set",
        "Store a policy: a policy document, which names its pair, or the rule options for "
        "PREFIX NAME.");
    set->add_option("source", o->set.source,
                    "Policy document file, or - (default); or the PREFIX of the pair whose "
                    "policy the rule options make")
        ->type_name("[FILE|-|PREFIX]");
    set->add_option("name", o->set.name, "With the rule options: the NAME of the pair")
        ->type_name("[NAME]");
    add_rule_options(set, o->set.rules);
    set->add_option("--timezone", o->set.timezone,
                    "Store also this POSIX TZ string as the pair's timezone")
        ->type_name("TZ");
    set->add_flag(kAllowPruneAll, o->set.allow_prune_all,
                  "Store also a policy whose rules keep nothing (a run would prune every "
                  "unlocked target but the newest hour's)");
    set->add_flag("--lenient", o->set.lenient,
                  "Read the document as the library does, without the strict checks");
    set->footer(
        "The rule options are those of plan: a count given alone turns its rule on. A policy "
        "whose rules keep nothing is refused (exit status 4) unless --allow-prune-all is given.");
    table.push_back({set, [o] { return policy_set(o->set); }});
}

}  // namespace dravtool
