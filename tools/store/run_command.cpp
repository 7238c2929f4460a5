// `dravretention run PREFIX NAME [TARGETS|-]`, and `run PREFIX NAME... --targets-dir DIR`: the
// stored policy and timezone of one pair, or of several names of a prefix in one batch run of
// the library, applied to targets, and the ids not retained.
#include "store/run_command.h"

#include <syslog.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/choice_options.h"
#include "cli/number_options.h"
#include "cli/rule_options.h"
#include "dravretention.h"
#include "input/pair_names.h"
#include "input/targets_input.h"
#include "input/zone_words.h"
#include "plan/plan_command.h"
#include "plan/prune_guard.h"
#include "store/stored_pair.h"
#include "support/json_output.h"
#include "support/progress.h"
#include "support/tool_support.h"

namespace dravtool {

namespace {

struct RunRequest {
    std::string prefix;
    std::vector<std::string> names;
    std::string targets = "-";  // one name: a file, or - for standard input
    std::string targets_dir;    // several names: the targets of NAME in DIR/NAME
    int32_t extra_drop = 0;
    uint64_t keep_within = 0;  // the within rule's seconds; 0: none
    bool json = false;
    bool null_ended = false;
    bool allow_prune_all = false;
    bool debug = false;
    bool check_only = false;  // the command line checked, and nothing more
};

// What a run needs of one pair, read and checked before any run, and what it reported.
struct PairRun {
    std::string name;
    std::string source;  // where the targets came from, for messages
    std::vector<RETENTION_TARGET> targets;
    RETENTION_POLICY policy{};
    std::vector<uint32_t> reported;  // the indexes of the targets not retained, oldest first
};

struct ListFree {
    void operator()(SZLIST *l) const { DLIBCSzListFree(l); }
};

// The runs by name, handed to the library's listing and not-retained functions, which have no
// argument of their own for them; the run under way is the one last listed (the batch runs
// one name after the other).
std::map<std::string, PairRun *> *g_runs = nullptr;
PairRun *g_listed = nullptr;
int32_t g_run_extra_drop = 0;

int list_run_targets(const char *name, RETENTION_TARGET **targets, uint32_t *count,
                     int32_t *extraDropNum) {
    const auto found = g_runs->find(name);
    if (found == g_runs->end()) return -1;
    g_listed = found->second;
    const auto &list = g_listed->targets;
    // The run frees the block; it must not be null, also for no targets.
    auto *block = static_cast<RETENTION_TARGET *>(
        std::malloc(std::max<size_t>(1, list.size()) * sizeof(RETENTION_TARGET)));
    if (!block) return -1;
    if (!list.empty()) std::memcpy(block, list.data(), list.size() * sizeof(RETENTION_TARGET));
    // The run never reads caller_data: it carries each target's index back to note_reported.
    for (size_t i = 0; i < list.size(); ++i) block[i].caller_data = i;
    *targets = block;
    *count = static_cast<uint32_t>(list.size());
    *extraDropNum = g_run_extra_drop;
    return 0;
}

void note_reported(const char * /*name*/, const RETENTION_TARGET *target) {
    g_listed->reported.push_back(static_cast<uint32_t>(target->caller_data));
}

// The stored zone when a run could not use it, so that the message says what to fix; "" when
// a run can use it or none is stored.
std::string stored_zone_refusal(const std::string &prefix, const std::string &name) {
    char zone[RETENTION_TZ_BUF_SIZE] = {};
    if (DRAVRETENTIONGetPolicyTimezone(prefix.c_str(), name.c_str(), zone) != 0) return "";
    if (zone[0] == '\0' || DRAVRETENTIONCheckTimezone(zone) == 0) return "";
    // The library's words for the zone, said of the stored one.
    std::string why = zone_problem(zone).value_or("");
    const std::string refused = "a retention run cannot use the zone ";
    if (why.rfind(refused, 0) == 0)
        why.replace(0, refused.size(), "a retention run cannot use the stored zone ");
    return why + "; store one it can use with: dravretention timezone set " + prefix + " " + name +
           " ZONE";
}

// Reads and checks everything a run of the pair needs: its targets (every line checked before
// the store is read), its policy, its zone.
PairRun prepare(const std::string &prefix, const std::string &name, const std::string &input) {
    check_pair_arguments("run", prefix, name);
    PairRun run{name, input_name(input), {}, {}};
    run.targets = parse_targets(read_input(input, "targets"), run.source);
    if (run.targets.size() > UINT32_MAX)
        throw ToolError(kExitFailure, "more targets than a retention run takes (4294967295)");
    clear_failure();
    const int rc = DRAVRETENTIONGetPolicyInfo(prefix.c_str(), name.c_str(), &run.policy);
    if (rc == 1) throw not_configured(prefix, name, "no policy stored");
    if (rc != 0) throw failed("cannot read the policy of " + pair_text(prefix, name), prefix, name);
    check_placeable_targets(run.policy, run.targets, run.source,
                            "store a policy without the period rules for the pair");
    return run;
}

// Whether the targets a run reported are every unlocked target but the newest hour's, or the
// newest (prune_guard.h); the library's plan of the same policy, zone and targets says why. In
// the listing's order: the check takes any, and the targets need no copy or sort.
std::optional<std::string> run_prunes_all(const std::string &prefix, const PairRun &run,
                                          int32_t extra_drop, uint64_t keep_within) {
    const auto count = static_cast<uint32_t>(run.targets.size());
    char zone[RETENTION_TZ_BUF_SIZE] = {};
    if (DRAVRETENTIONGetPolicyTimezone(prefix.c_str(), run.name.c_str(), zone) != 0) zone[0] = 0;
    std::vector<uint32_t> reasons(std::max<uint32_t>(count, 1));
    clear_failure();
    if (DRAVRETENTIONPlanTargetsWithin(&run.policy, zone, std::min(extra_drop, 0), keep_within,
                                       run.targets.data(), count, reasons.data()) != 0)
        throw ToolError(kExitFailure, "the rules could not be applied: " + failure_reason());
    reasons.resize(count);
    std::vector<uint32_t> verdict = reasons;
    for (const uint32_t i : run.reported) verdict[i] = 0;
    return prune_all_problem(run.policy, extra_drop, run.targets, reasons, verdict);
}

// The failure of the run of name, with the stored zone when that is the reason.
ToolError run_failed(const std::string &prefix, const std::string &name) {
    const int code = DLIBCErrGet();
    const std::string zone = code == CORE_ERR_BAD_ARGUMENT ? stored_zone_refusal(prefix, name) : "";
    if (!zone.empty())
        return ToolError(kExitFailure,
                         "the retention run of " + pair_text(prefix, name) + " failed: " + zone);
    DLIBCErrSetEx(code, "tool", 0);
    return failed("the retention run of " + pair_text(prefix, name) + " failed", prefix, name);
}

// With the within rule, the runs of the names one after the other, as the batch runs them
// (there is no batch call that takes the duration): 0, or -1 after the first that fails.
int run_each_within(const std::string &prefix, const SZLIST &names, uint64_t keep_within) {
    for (int32_t i = 0; i < names.count; ++i)
        if (DRAVRETENTIONRunPolicyWithin(prefix.c_str(), DLIBCSzListGet(&names, i), keep_within,
                                         list_run_targets, note_reported, nullptr) != 0)
            return -1;
    return 0;
}

// The runs of every name in one call of the library (one a name with the within rule); each
// notes what it reported.
void run_all(const std::string &prefix, std::vector<PairRun> &runs, int32_t extra_drop,
             uint64_t keep_within) {
    std::map<std::string, PairRun *> by_name;
    std::unique_ptr<SZLIST, ListFree> names(DLIBCSzListAlloc(0));
    for (PairRun &run : runs) {
        by_name[run.name] = &run;
        SZLIST *list = names.release();
        const int pushed = DLIBCSzListPush(&list, run.name.c_str());
        names.reset(list);
        if (pushed != 0 || !names) throw ToolError(kExitFailure, "out of memory");
    }
    g_runs = &by_name;
    g_run_extra_drop = extra_drop;
    clear_failure();
    const int rc = keep_within != 0
                       ? run_each_within(prefix, *names, keep_within)
                       : DRAVRETENTIONRunPoliciesByIds(prefix.c_str(), names.get(),
                                                       list_run_targets, note_reported, nullptr);
    g_runs = nullptr;
    g_listed = nullptr;
    if (rc == 0) return;
    if (runs.size() == 1) throw run_failed(prefix, runs[0].name);
    // Every pair was checked before (policy, zone, targets): name the first whose zone a run
    // cannot use or whose files the library refuses, else the prefix.
    const int code = DLIBCErrGet();
    const int err = errno;
    for (const PairRun &run : runs) {
        const bool zone_refused = !stored_zone_refusal(prefix, run.name).empty();
        DLIBCErrSetEx(code, "tool", 0);  // the batch's failure, not the zone read's
        errno = err;
        if (zone_refused || !pair_files_advice(prefix, run.name).empty())
            throw run_failed(prefix, run.name);
    }
    throw failed("the retention runs of the names of \"" + prefix + "\"");
}

void print_ids(const RunRequest &r, const std::vector<PairRun> &runs, bool batch) {
    if (r.json) {
        JsonOwner root = new_output_document();
        json_object_object_add(root.get(), "prefix", json_text(r.prefix));
        auto ids_of = [](const PairRun &run) {
            json_object *array = json_object_new_array();
            for (const uint32_t i : run.reported)
                json_object_array_add(array, json_object_new_string(run.targets[i].id));
            return array;
        };
        if (!batch) {
            json_object_object_add(root.get(), "name", json_text(runs[0].name));
            json_object_object_add(root.get(), "not_retained", ids_of(runs[0]));
        } else {
            json_object *array = json_object_new_array();
            for (const PairRun &run : runs) {
                json_object *entry = json_object_new_object();
                json_object_object_add(entry, "name", json_text(run.name));
                json_object_object_add(entry, "not_retained", ids_of(run));
                json_object_array_add(array, entry);
            }
            json_object_object_add(root.get(), "runs", array);
        }
        write_json_line(std::cout, root.get());
        return;
    }
    // The reader refused ids with control characters; an id that could split a line is never
    // printed, since a script would take its pieces for ids.
    for (const PairRun &run : runs)
        for (const uint32_t i : run.reported)
            if (!r.null_ended && control_character_at(run.targets[i].id) != std::string::npos)
                throw ToolError(kExitFailure, "an id not retained holds a control character");
    // Several names: NAME/ID, which a name (one path component) cannot make ambiguous.
    for (const PairRun &run : runs) {
        const std::string name = batch ? run.name + "/" : "";
        for (const uint32_t i : run.reported)
            std::cout << name << run.targets[i].id << (r.null_ended ? '\0' : '\n');
    }
}

// Prints the ids not retained: one per line, or each ended by a NUL (null_ended), or as JSON;
// nothing, with exit status kExitPrunesAll, when a run's are every unlocked target but the
// newest hour's, or the newest, and allow_prune_all is not set.
int run_policies(const RunRequest &r) {
    const bool batch = !r.targets_dir.empty();
    // A mistake in the command line is said before any input is read.
    std::set<std::string> seen;
    for (const std::string &name : r.names)
        if (!seen.insert(name).second)
            throw ToolError(kExitUsage, "run: the name \"" + name + "\" is given twice");
    std::vector<PairRun> runs;
    for (const std::string &name : r.names) {
        if (r.check_only)
            check_pair_arguments("run", r.prefix, name);
        else
            runs.push_back(prepare(r.prefix, name, batch ? r.targets_dir + "/" + name : r.targets));
    }
    if (r.check_only) return kExitOk;
    std::optional<Progress> stage;  // until the ids are printed
    stage.emplace(runs.size() == 1 ? "running the retention of " + pair_text(r.prefix, r.names[0])
                                   : "running the retentions of " + std::to_string(runs.size()) +
                                         " names of \"" + r.prefix + "\"");
    // A zone that a run cannot use ends the run: before any run, so that no pair is left
    // half done.
    for (const PairRun &run : runs)
        if (const std::string zone = stored_zone_refusal(r.prefix, run.name); !zone.empty())
            throw ToolError(kExitFailure, "the retention run of " + pair_text(r.prefix, run.name) +
                                              " failed: " + zone);
    // The library's runs write two LOG_DEBUG lines a target to syslog; unless asked for, they
    // are masked, so that libc drops them unformatted and unsent.
    if (!r.debug) setlogmask(LOG_UPTO(LOG_INFO));
    run_all(r.prefix, runs, r.extra_drop, r.keep_within);
    for (size_t i = 0; i < runs.size() && !r.allow_prune_all; ++i)
        if (!runs[i].reported.empty())
            if (auto problem = run_prunes_all(r.prefix, runs[i], r.extra_drop, r.keep_within))
                throw ToolError(
                    kExitPrunesAll,
                    "run: " + (batch ? pair_text(r.prefix, runs[i].name) + ": " : "") + *problem);
    stage.reset();
    print_ids(r, runs, batch);
    return kExitOk;
}

// The command line of run, as given.
struct RunOptions {
    std::string prefix, name, targets = "-", targets_dir, format = "text";
    std::vector<std::string> more;  // NAME... with --targets-dir, else [TARGETS|-]
    int32_t extra_drop = 0;
    uint64_t keep_within = 0;
    bool null_ended = false;
    bool allow_prune_all = false;
    bool debug = false;
    bool check_only = false;
};

// The request of a command line whose options agree with each other; targets_given and
// dir_given: whether --targets and --targets-dir were given.
RunRequest run_request(const RunOptions &o, bool targets_given, bool dir_given) {
    if (o.null_ended && o.format == "json")
        throw ToolError(kExitUsage, "run: -0 and --format json exclude each other");
    RunRequest request;
    request.prefix = o.prefix;
    request.names = {o.name};
    if (dir_given) {
        if (targets_given)
            throw ToolError(kExitUsage,
                            "run: --targets-dir gives the targets of each name; it takes no "
                            "--targets");
        request.names.insert(request.names.end(), o.more.begin(), o.more.end());
        request.targets_dir = o.targets_dir;
    } else if (o.more.size() > 1) {
        throw ToolError(kExitUsage,
                        "run: several names take their targets from --targets-dir DIR, where "
                        "DIR/NAME holds those of NAME");
    } else if (!o.more.empty() && targets_given) {
        throw ToolError(kExitUsage, "run: give the targets once: as the file argument \"" +
                                        o.more[0] + "\" or with --targets");
    } else {
        request.targets = o.more.empty() ? o.targets : o.more[0];
    }
    request.extra_drop = o.extra_drop;
    request.keep_within = o.keep_within;
    request.json = o.format == "json";
    request.null_ended = o.null_ended;
    request.allow_prune_all = o.allow_prune_all;
    request.debug = o.debug;
    request.check_only = o.check_only;
    return request;
}

}  // namespace

void add_run_command(CLI::App &app, CommandTable &table) {
    auto o = std::make_shared<RunOptions>();
    auto *run = app.add_subcommand(
        "run",
        "Apply the stored policy and timezone of PREFIX NAME to targets; print the ids "
        "not retained, one per line, oldest first.");
    add_pair_options(run, o->prefix, o->name);
    add_quiet_option(run);
    run->add_option("more", o->more,
                    "Targets file, or - for standard input (default); with --targets-dir, more "
                    "names of the prefix")
        ->type_name("[TARGETS|-|NAME...]");
    auto *targets_opt =
        run->add_option("--targets", o->targets, "The targets, as the argument above")
            ->type_name("FILE|-");
    auto *dir_opt = run->add_option("--targets-dir", o->targets_dir,
                                    "Run every NAME given, in one batch, each on the targets in "
                                    "DIR/NAME; each id is printed as NAME/ID")
                        ->type_name("DIR");
    run->add_option("--extra-drop", o->extra_drop,
                    "Retained, unlocked targets to give up in addition, oldest first")
        ->type_name("N")
        ->transform(decimal_up_to(INT32_MAX));
    add_keep_within_option(run, o->keep_within);
    run->add_option("--format", o->format, "text (default) or json")
        ->transform(one_of({"text", "json"}));
    run->add_flag(kAllowPruneAll, o->allow_prune_all,
                  "Print the ids also when a run keeps no unlocked target beyond the newest "
                  "hour's, or prunes the newest");
    run->add_flag("-0,--null", o->null_ended,
                  "End each id with a NUL instead of a newline (for xargs -0)");
    run->add_flag("--debug", o->debug,
                  "Let the library's debug lines through to syslog (two a target; masked "
                  "otherwise)");
    run->add_flag("--check-only", o->check_only,
                  "Check the command line (the names, the durations) and exit: 0 when a run "
                  "could start with it; reads no targets and no store");
    run->footer(
        "Targets are given as for plan; an id holding a control character (a byte below 0x20, "
        "or 0x7f) is refused.");
    table.push_back({run, [o, targets_opt, dir_opt] {
                         return run_policies(
                             run_request(*o, targets_opt->count() > 0, dir_opt->count() > 0));
                     }});
}

}  // namespace dravtool
