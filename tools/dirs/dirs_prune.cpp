// `dravretention dirs prune PREFIX NAME DIR --pattern PATTERN`: the retention run of a stored
// pair over the backups of a dated directory, and the deletion of those it does not retain.
// The directory's lock is held from the listing to the last deletion; the run holds the
// pair's locks while it decides, as `run` does. The guard of `run` applies: a run that would
// prune every unlocked backup or the newest deletes nothing without --allow-prune-all.
#include "dirs/dirs_prune.h"

#include <syslog.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "dirs/dirs_input.h"
#include "dravretention.h"
#include "input/pair_names.h"
#include "plan/prune_guard.h"
#include "policy_fields.h"
#include "store/stored_pair.h"
#include "support/json_output.h"
#include "support/progress.h"
#include "support/tool_support.h"

namespace dravtool {

namespace {

constexpr const char *kCommand = "dirs prune";

// The targets of the run, handed to the library through its listing function, which has no
// argument of its own for them.
const std::vector<RETENTION_TARGET> *g_targets = nullptr;

int list_targets(const char * /*name*/, RETENTION_TARGET **targets, uint32_t *count,
                 int32_t *extraDropNum) {
    const auto &list = *g_targets;
    // The run frees the block; it must not be null, also for no targets.
    auto *block = static_cast<RETENTION_TARGET *>(
        std::malloc(std::max<size_t>(1, list.size()) * sizeof(RETENTION_TARGET)));
    if (!block) return -1;
    if (!list.empty()) std::memcpy(block, list.data(), list.size() * sizeof(RETENTION_TARGET));
    *targets = block;
    *count = static_cast<uint32_t>(list.size());
    *extraDropNum = 0;
    return 0;
}

struct ListFree {
    void operator()(SZLIST *l) const { DLIBCSzListFree(l); }
};

// What one prune did, for the output.
struct Outcome {
    std::vector<std::string> finished, kept, deleted;
    std::vector<SkippedEntry> skipped, failed;
    int status = kExitOk;
};

// The backups as the run's targets; those whose time the period rules cannot place are kept
// and skipped, so that one odd name does not stop the pruning of the rest.
std::vector<RETENTION_TARGET> targets_of(const RETENTION_POLICY &policy,
                                         std::vector<DatedEntry> &dated, Outcome &out) {
    std::vector<RETENTION_TARGET> targets;
    std::vector<DatedEntry> placed;
    for (DatedEntry &e : dated) {
        if (drav::period_rules_on(policy) && e.time > RETENTION_PERIODIC_TIME_MAX) {
            out.skipped.push_back({e.name, "its time, " + std::to_string(e.time) +
                                               ", is after 2038-01-19T03:14:07Z, the last "
                                               "time the period rules can place: it is kept"});
            out.status = kExitFailure;
            continue;
        }
        RETENTION_TARGET t{};
        std::memcpy(t.id, e.name.data(), e.name.size());  // at most NAME_MAX bytes
        t.time = e.time;
        t.caller_data = targets.size();
        targets.push_back(t);
        placed.push_back(std::move(e));
    }
    dated = std::move(placed);
    return targets;
}

// The ids that the pair's run does not retain; throws ToolError when the run fails or, unless
// allowed, would prune everything.
std::vector<std::string> not_retained(const DirsPruneRequest &r, const RETENTION_POLICY &policy,
                                      const std::vector<RETENTION_TARGET> &targets) {
    std::unique_ptr<SZLIST, ListFree> ids(DLIBCSzListAlloc(0));
    if (!ids) throw ToolError(kExitFailure, "out of memory");
    // The run writes two LOG_DEBUG lines a target to syslog; unless asked for, they are masked,
    // so that libc drops them unformatted and unsent.
    if (!r.debug) setlogmask(LOG_UPTO(LOG_INFO));
    g_targets = &targets;
    SZLIST *list = ids.release();
    clear_failure();
    const int rc = DRAVRETENTIONRunPolicyWithin(r.prefix.c_str(), r.name.c_str(), r.keep_within,
                                                list_targets, nullptr, &list);
    ids.reset(list);
    g_targets = nullptr;
    if (rc != 0)
        throw failed("the retention run of " + pair_text(r.prefix, r.name) + " failed", r.prefix,
                     r.name);
    std::vector<std::string> pruned;
    pruned.reserve(static_cast<size_t>(list->count));
    for (int i = 0; i < list->count; ++i) pruned.emplace_back(DLIBCSzListGet(list, i));
    if (r.allow_prune_all || pruned.empty()) return pruned;
    // The guard, on the library's plan of the same policy, zone and targets, in their order.
    char zone[RETENTION_TZ_BUF_SIZE] = {};
    if (DRAVRETENTIONGetPolicyTimezone(r.prefix.c_str(), r.name.c_str(), zone) != 0) zone[0] = 0;
    const auto count = static_cast<uint32_t>(targets.size());
    std::vector<uint32_t> reasons(std::max<uint32_t>(count, 1));
    clear_failure();
    if (DRAVRETENTIONPlanTargetsWithin(&policy, zone, 0, r.keep_within, targets.data(), count,
                                       reasons.data()) != 0)
        throw ToolError(kExitFailure, "the rules could not be applied: " + failure_reason());
    reasons.resize(count);
    std::vector<uint32_t> verdict = reasons;
    const std::set<std::string> gone(pruned.begin(), pruned.end());
    for (size_t i = 0; i < targets.size(); ++i)
        if (gone.contains(targets[i].id)) verdict[i] = 0;
    if (auto problem = prune_all_problem(policy, 0, targets, reasons, verdict,
                                         "nothing was deleted in " + r.directory))
        throw ToolError(kExitPrunesAll, kCommand + std::string(": ") + *problem);
    return pruned;
}

void print_line(const DirsPruneRequest &r, const char *word, const std::string &name) {
    if (r.json) return;
    std::cout << word << ' ' << shown_name(name) << '\n' << std::flush;
}

void print_json(const DirsPruneRequest &r, const Outcome &out) {
    JsonOwner root = new_output_document();
    auto names = [](const std::vector<std::string> &list) {
        json_object *array = json_object_new_array();
        for (const std::string &n : list) json_object_array_add(array, json_text(n));
        return array;
    };
    auto entries = [](const std::vector<SkippedEntry> &list) {
        json_object *array = json_object_new_array();
        for (const SkippedEntry &s : list) {
            json_object *entry = json_object_new_object();
            json_object_object_add(entry, "name", json_text(s.name));
            json_object_object_add(entry, "reason", json_text(s.reason));
            json_object_array_add(array, entry);
        }
        return array;
    };
    json_object_object_add(root.get(), "directory", json_text(r.directory));
    json_object_object_add(root.get(), "prefix", json_text(r.prefix));
    json_object_object_add(root.get(), "name", json_text(r.name));
    json_object_object_add(root.get(), "dry_run", json_object_new_boolean(r.dry_run));
    json_object_object_add(root.get(), "kept", names(out.kept));
    json_object_object_add(root.get(), r.dry_run ? "would_delete" : "deleted", names(out.deleted));
    json_object_object_add(root.get(), "skipped", entries(out.skipped));
    json_object_object_add(root.get(), r.dry_run ? "would_finish" : "finished",
                           names(out.finished));
    json_object_object_add(root.get(), "failed", entries(out.failed));
    write_json_line(std::cout, root.get());
}

// Removes what killed deletions left, before anything is listed.
void finish_leftovers(const DirsPruneRequest &r, const DatedDirectory &directory,
                      const DirectoryListing &listing, Outcome &out) {
    for (const std::string &leftover : listing.leftovers) {
        std::string why;
        if (!r.dry_run && !directory.finish(leftover, &why)) {
            out.failed.push_back({leftover, why});
            std::cerr << "dravretention: " << kCommand << ": " << r.directory
                      << ": cannot finish the deletion of " << shown_name(leftover) << ": " << why
                      << '\n';
            out.status = kExitFailure;
            continue;
        }
        out.finished.push_back(leftover);
        print_line(r, r.dry_run ? "would finish" : "finished", leftover);
    }
}

}  // namespace

int prune_dated_directories(const DirsPruneRequest &r) {
    check_pair_arguments(kCommand, r.prefix, r.name);
    const NamePattern pattern = checked_pattern(kCommand, r);
    if (r.check_only) return kExitOk;
    std::optional<Progress> stage;
    stage.emplace("waiting for the lock of " + r.directory);
    const DatedDirectory directory(
        kCommand, r.directory,
        r.dry_run ? DatedDirectory::Lock::shared : DatedDirectory::Lock::exclusive, r.wait_seconds);
    stage.emplace("pruning " + r.directory, 0, nullptr,
                  r.json ? Progress::Output::none : Progress::Output::standard_output);
    DirectoryListing listing = list_in_zone(directory, pattern, r.zone);
    Outcome out;
    out.skipped = listing.skipped;
    RETENTION_POLICY policy{};
    clear_failure();
    const int rc = DRAVRETENTIONGetPolicyInfo(r.prefix.c_str(), r.name.c_str(), &policy);
    if (rc == 1) throw not_configured(r.prefix, r.name, "no policy stored");
    if (rc != 0)
        throw failed("cannot read the policy of " + pair_text(r.prefix, r.name), r.prefix, r.name);
    finish_leftovers(r, directory, listing, out);
    const std::vector<RETENTION_TARGET> targets = targets_of(policy, listing.dated, out);
    const std::vector<std::string> pruned = not_retained(r, policy, targets);
    for (const SkippedEntry &s : out.skipped)
        if (!r.json) std::cout << "skipped " << shown_name(s.name) << ": " << s.reason << '\n';

    std::map<std::string, const DatedEntry *> by_name;
    for (const DatedEntry &e : listing.dated) by_name[e.name] = &e;
    for (const std::string &id : pruned) {
        const DatedEntry &entry = *by_name.at(id);
        std::string why;
        if (!r.dry_run && !directory.remove(entry, &why)) {
            out.failed.push_back({id, why});
            std::cerr << "dravretention: " << kCommand << ": " << r.directory << ": cannot delete "
                      << id << ": " << why << '\n';
            out.status = kExitFailure;
            by_name.erase(id);
            continue;
        }
        by_name.erase(id);
        out.deleted.push_back(id);
        print_line(r, r.dry_run ? "would delete" : "deleted", id);
    }
    for (const DatedEntry &e : listing.dated)
        if (by_name.contains(e.name)) out.kept.push_back(e.name);
    stage.reset();
    if (r.json) print_json(r, out);
    return out.status;
}

}  // namespace dravtool
