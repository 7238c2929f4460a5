// `dravretention run PREFIX NAME`: the stored policy and timezone of a pair applied to targets
// by a retention run of the library, and the ids it does not retain.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "cli/choice_options.h"
#include "cli/command_table.h"
#include "cli/number_options.h"
#include "dravretention.h"
#include "input/pair_names.h"
#include "input/targets_input.h"
#include "plan/plan.h"
#include "plan/plan_command.h"
#include "plan/prune_guard.h"
#include "store/stored_pair.h"
#include "support/json_output.h"
#include "support/progress.h"
#include "support/tool_support.h"

namespace dravtool {

namespace {

struct RunRequest {
    std::string targets = "-";  // a file, or - for standard input
    int32_t extra_drop = 0;
    bool json = false;
    bool null_ended = false;
    bool allow_prune_all = false;
};

struct ListFree {
    void operator()(SZLIST *l) const { DLIBCSzListFree(l); }
};

// The targets of a `run`, handed to the library through its listing function, which has no
// argument of its own for them.
const std::vector<RETENTION_TARGET> *g_run_targets = nullptr;
int32_t g_run_extra_drop = 0;

int list_run_targets(const char *, RETENTION_TARGET **targets, uint32_t *count,
                     int32_t *extraDropNum) {
    const auto &list = *g_run_targets;
    // The run frees the block; it must not be null, also for no targets.
    auto *block = static_cast<RETENTION_TARGET *>(
        std::malloc(std::max<size_t>(1, list.size()) * sizeof(RETENTION_TARGET)));
    if (!block) return -1;
    if (!list.empty()) std::memcpy(block, list.data(), list.size() * sizeof(RETENTION_TARGET));
    *targets = block;
    *count = static_cast<uint32_t>(list.size());
    *extraDropNum = g_run_extra_drop;
    return 0;
}

// After a failed run: the stored zone when the run could not use it, so that the message says
// what to fix; "" otherwise.
std::string stored_zone_refusal(const std::string &prefix, const std::string &name) {
    char zone[RETENTION_TZ_BUF_SIZE] = {};
    if (DRAVRETENTIONGetPolicyTimezone(prefix.c_str(), name.c_str(), zone) != 0) return "";
    if (zone[0] == '\0' || DRAVRETENTIONCheckTimezone(zone) == 0) return "";
    return "a retention run cannot use the stored zone \"" + std::string(zone) +
           "\"; store one it can use with: dravretention timezone set " + prefix + " " + name +
           " ZONE (a POSIX TZ rule string such as CET-1CEST,M3.5.0,M10.5.0/3, or the name of a "
           "zone file under /usr/share/zoneinfo such as Europe/Berlin)";
}

// Whether the ids a run reported are every unlocked target or the newest (prune_guard.h); the
// plan of the same policy says why.
std::optional<std::string> run_prunes_all(const std::string &prefix, const std::string &name,
                                          const RETENTION_POLICY &policy, int32_t extra_drop,
                                          const std::vector<RETENTION_TARGET> &targets,
                                          const SZLIST &ids) {
    std::unordered_map<std::string, size_t> reported;
    for (int i = 0; i < ids.count; ++i) ++reported[DLIBCSzListGet(&ids, i)];
    PlanRequest request;
    request.policy = policy;
    request.extra_drop = extra_drop;
    request.targets = targets;
    char zone[RETENTION_TZ_BUF_SIZE] = {};
    if (DRAVRETENTIONGetPolicyTimezone(prefix.c_str(), name.c_str(), zone) == 0)
        request.timezone = zone;
    const Plan plan = make_plan(std::move(request));
    std::vector<bool> pruned(plan.targets.size());
    for (size_t i = 0; i < plan.targets.size(); ++i) {
        auto it = reported.find(plan.targets[i].id);
        if (it == reported.end() || it->second == 0) continue;
        --it->second;
        pruned[i] = true;
    }
    return prune_all_problem(plan, pruned);
}

// Prints the ids not retained: one per line, or each ended by a NUL (null_ended), or as JSON;
// nothing, with exit status kExitPrunesAll, when they are every unlocked target or the newest
// and allow_prune_all is not set.
int run_policy(const std::string &prefix, const std::string &name, const RunRequest &r) {
    check_pair_arguments("run", prefix, name);
    // Every input line is checked before the store is read.
    const std::vector<RETENTION_TARGET> targets =
        parse_targets(read_input(r.targets, "targets"), input_name(r.targets));
    if (targets.size() > UINT32_MAX)
        throw ToolError(kExitFailure, "more targets than a retention run takes (4294967295)");
    std::optional<Progress> stage;  // until the ids are printed
    stage.emplace("running the retention of " + pair_text(prefix, name));
    RETENTION_POLICY policy{};
    clear_failure();
    int rc = DRAVRETENTIONGetPolicyInfo(prefix.c_str(), name.c_str(), &policy);
    if (rc == 1) throw not_configured(prefix, name, "no policy stored");
    if (rc != 0) throw failed("cannot read the policy of " + pair_text(prefix, name), prefix, name);
    check_placeable_targets(policy, targets, input_name(r.targets),
                            "store a policy without the period rules for the pair");

    std::unique_ptr<SZLIST, ListFree> ids(DLIBCSzListAlloc(0));
    if (!ids) throw ToolError(kExitFailure, "out of memory");
    g_run_targets = &targets;
    g_run_extra_drop = r.extra_drop;
    SZLIST *list = ids.release();
    clear_failure();
    rc = DRAVRETENTIONRunPolicy(prefix.c_str(), name.c_str(), list_run_targets, nullptr, &list);
    ids.reset(list);
    g_run_targets = nullptr;
    if (rc != 0) {
        const int code = DLIBCErrGet();
        const std::string zone =
            code == CORE_ERR_BAD_ARGUMENT ? stored_zone_refusal(prefix, name) : "";
        if (!zone.empty())
            throw ToolError(kExitFailure,
                            "the retention run of " + pair_text(prefix, name) + " failed: " + zone);
        DLIBCErrSetEx(code, "tool", 0);
        throw failed("the retention run of " + pair_text(prefix, name) + " failed", prefix, name);
    }
    if (!r.allow_prune_all && list->count > 0)
        if (auto problem = run_prunes_all(prefix, name, policy, r.extra_drop, targets, *list))
            throw ToolError(kExitPrunesAll, "run: " + *problem);
    stage.reset();

    if (r.json) {
        JsonOwner root = new_output_document();
        json_object_object_add(root.get(), "prefix", json_text(prefix));
        json_object_object_add(root.get(), "name", json_text(name));
        json_object *array = json_object_new_array();
        for (int i = 0; i < list->count; ++i)
            json_object_array_add(array, json_object_new_string(DLIBCSzListGet(list, i)));
        json_object_object_add(root.get(), "not_retained", array);
        write_json_line(std::cout, root.get());
    } else {
        // The reader refused ids with control characters; an id that could split a line is
        // never printed, since a script would take its pieces for ids.
        for (int i = 0; i < list->count; ++i)
            if (!r.null_ended && control_character_at(DLIBCSzListGet(list, i)) != std::string::npos)
                throw ToolError(kExitFailure, "an id not retained holds a control character");
        for (int i = 0; i < list->count; ++i)
            std::cout << DLIBCSzListGet(list, i) << (r.null_ended ? '\0' : '\n');
    }
    return kExitOk;
}

}  // namespace

void add_run_command(CLI::App &app, CommandTable &table) {
    struct Options {
        std::string prefix, name, targets = "-", file, format = "text";
        int32_t extra_drop = 0;
        bool null_ended = false;
        bool allow_prune_all = false;
    };
    auto o = std::make_shared<Options>();
    auto *run = app.add_subcommand(
        "run",
        "Apply the stored policy and timezone of PREFIX NAME to targets; print the ids "
        "not retained, one per line, oldest first.");
    add_pair_options(run, o->prefix, o->name);
    add_quiet_option(run);
    run->add_option("targets", o->file, "Targets file, or - for standard input (default)")
        ->type_name("[TARGETS|-]");
    auto *targets_opt =
        run->add_option("--targets", o->targets, "The targets, as the argument above")
            ->type_name("FILE|-");
    run->add_option("--extra-drop", o->extra_drop,
                    "Retained, unlocked targets to give up in addition, oldest first")
        ->type_name("N")
        ->transform(decimal_up_to(INT32_MAX));
    run->add_option("--format", o->format, "text (default) or json")
        ->transform(one_of({"text", "json"}));
    run->add_flag(kAllowPruneAll, o->allow_prune_all,
                  "Print the ids also when every unlocked target or the newest is not retained");
    run->add_flag("-0,--null", o->null_ended,
                  "End each id with a NUL instead of a newline (for xargs -0)");
    run->footer(
        "Targets are given as for plan; an id holding a control character (a byte below 0x20, "
        "or 0x7f) is refused.");
    table.push_back({run, [o, targets_opt] {
                         if (o->null_ended && o->format == "json")
                             throw ToolError(kExitUsage,
                                             "run: -0 and --format json exclude each other");
                         if (!o->file.empty() && targets_opt->count() > 0)
                             throw ToolError(kExitUsage,
                                             "run: give the targets once: as the file argument "
                                             "\"" +
                                                 o->file + "\" or with --targets");
                         RunRequest request;
                         request.targets = o->file.empty() ? o->targets : o->file;
                         request.extra_drop = o->extra_drop;
                         request.json = o->format == "json";
                         request.null_ended = o->null_ended;
                         request.allow_prune_all = o->allow_prune_all;
                         return run_policy(o->prefix, o->name, request);
                     }});
}

}  // namespace dravtool
