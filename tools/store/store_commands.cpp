// Stored policies through the library's exported functions only. The tool adds messages and
// exit statuses; what is stored and how is the library's affair.
#include "store/store_commands.h"

#include <json-c/json.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "dravretention.h"
#include "input/pair_names.h"
#include "input/policy_document.h"
#include "input/targets_input.h"
#include "input/zone_words.h"
#include "plan/plan.h"
#include "plan/plan_command.h"
#include "plan/prune_guard.h"
#include "support/json_output.h"
#include "support/tool_support.h"

namespace dravtool {

namespace {

struct StrPut {
    void operator()(char *s) const { DLIBCStrPut(s); }
};
using CoreText = std::unique_ptr<char, StrPut>;

struct ListFree {
    void operator()(SZLIST *l) const { DLIBCSzListFree(l); }
};

std::string pair_text(const std::string &prefix, const std::string &name) {
    return "\"" + prefix + "\"/\"" + name + "\"";
}

ToolError failed(const std::string &what) {
    const std::string reason = failure_reason();
    return ToolError(kExitFailure, what + ": " + reason + root_advice());
}

ToolError not_configured(const std::string &prefix, const std::string &name, const char *what) {
    return ToolError(kExitNotConfigured,
                     pair_text(prefix, name) + " is not configured (" + what + ")");
}

std::string request_document(const std::string &prefix, const std::string &name) {
    JsonOwner request(json_object_new_object());
    if (!request) throw ToolError(kExitFailure, "out of memory");
    json_object_object_add(
        request.get(), "prefix",
        json_object_new_string_len(prefix.data(), static_cast<int>(prefix.size())));
    json_object_object_add(request.get(), "name",
                           json_object_new_string_len(name.data(), static_cast<int>(name.size())));
    const char *text = json_object_to_json_string(request.get());
    if (!text) throw ToolError(kExitFailure, "out of memory");
    return text;
}

// Whether the pair has a policy or a timezone stored. A record that fails to read for another
// reason than a refused prefix or name counts as stored: a damaged pair can still be renamed
// or removed.
bool has_records(const std::string &prefix, const std::string &name, const std::string &what) {
    RETENTION_POLICY policy{};
    clear_failure();
    int rc = DRAVRETENTIONGetPolicyInfo(prefix.c_str(), name.c_str(), &policy);
    if (rc == -1 && DLIBCErrGet() == CORE_ERR_BAD_ARGUMENT) throw failed(what);
    if (rc != 1) return true;
    char zone[RETENTION_TZ_BUF_SIZE] = {};
    clear_failure();
    rc = DRAVRETENTIONGetPolicyTimezone(prefix.c_str(), name.c_str(), zone);
    return rc != 1;
}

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

}  // namespace

int policy_get(const std::string &prefix, const std::string &name) {
    check_pair_arguments("policy get", prefix, name);
    const std::string request = request_document(prefix, name);
    char *json = nullptr;
    clear_failure();
    int rc = DRAVRETENTIONJsonGetPolicyInfo(request.c_str(), &json);
    CoreText owner(json);
    if (rc == 1) throw not_configured(prefix, name, "no policy stored");
    if (rc != 0) throw failed("cannot read the policy of " + pair_text(prefix, name));
    std::cout << json << '\n';
    return kExitOk;
}

int policy_set(const std::string &input, bool lenient) {
    const std::string text = read_input(input, "the policy document");
    const std::string source = input_name(input);
    // Read first: the library records nothing for a document that it cannot use, and the
    // pair is named in the messages. The strict reading stores exactly what it checked; the
    // lenient one hands the text to the library's own JSON set.
    const PolicyDocument doc = read_policy_document(
        text, source, lenient ? DocumentReading::lenient : DocumentReading::strict);
    clear_failure();
    const int rc =
        lenient ? DRAVRETENTIONJsonSetPolicyInfo(text.c_str())
                : DRAVRETENTIONSetPolicyInfo(doc.prefix.c_str(), doc.name.c_str(), &doc.policy);
    if (rc != 0) throw failed("cannot store the policy of " + pair_text(doc.prefix, doc.name));
    return kExitOk;
}

int timezone_get(const std::string &prefix, const std::string &name, bool json) {
    check_pair_arguments("timezone get", prefix, name);
    if (json) {
        const std::string request = request_document(prefix, name);
        char *text = nullptr;
        clear_failure();
        int rc = DRAVRETENTIONJsonGetPolicyTimezone(request.c_str(), &text);
        CoreText owner(text);
        if (rc == 1) throw not_configured(prefix, name, "no timezone stored");
        if (rc != 0) throw failed("cannot read the timezone of " + pair_text(prefix, name));
        std::cout << text << '\n';
        return kExitOk;
    }
    char zone[RETENTION_TZ_BUF_SIZE] = {};
    clear_failure();
    int rc = DRAVRETENTIONGetPolicyTimezone(prefix.c_str(), name.c_str(), zone);
    if (rc == 1) throw not_configured(prefix, name, "no timezone stored");
    if (rc != 0) throw failed("cannot read the timezone of " + pair_text(prefix, name));
    std::cout << zone << '\n';
    return kExitOk;
}

int timezone_set(const std::string &prefix, const std::string &name, const std::string &zone) {
    check_pair_arguments("timezone set", prefix, name);
    // Also the length: the library would store a longer value, but no read could give it back
    // whole.
    require_usable_zone(zone, "timezone set");
    clear_failure();
    if (DRAVRETENTIONSetPolicyTimezone(prefix.c_str(), name.c_str(), zone.c_str()) != 0)
        throw failed("cannot store the timezone of " + pair_text(prefix, name));
    return kExitOk;
}

int rename_policy(const std::string &prefix, const std::string &old_name,
                  const std::string &new_name) {
    check_pair_arguments("rename", prefix, old_name);
    check_pair_arguments("rename", prefix, new_name);
    const std::string what =
        "cannot rename " + pair_text(prefix, old_name) + " to " + pair_text(prefix, new_name);
    if (!has_records(prefix, old_name, what))
        throw not_configured(prefix, old_name, "nothing stored");
    clear_failure();
    if (DRAVRETENTIONRenamePolicy(prefix.c_str(), old_name.c_str(), new_name.c_str()) != 0)
        throw failed(what);
    return kExitOk;
}

int remove_policy(const std::string &prefix, const std::string &name) {
    check_pair_arguments("remove", prefix, name);
    const std::string what = "cannot remove " + pair_text(prefix, name);
    if (!has_records(prefix, name, what)) throw not_configured(prefix, name, "nothing stored");
    clear_failure();
    if (DRAVRETENTIONRemovePolicy(prefix.c_str(), name.c_str()) != 0) throw failed(what);
    return kExitOk;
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

int run_policy(const std::string &prefix, const std::string &name, const RunRequest &r) {
    check_pair_arguments("run", prefix, name);
    // Every input line is checked before the store is read.
    const std::vector<RETENTION_TARGET> targets =
        parse_targets(read_input(r.targets, "targets"), input_name(r.targets));
    if (targets.size() > UINT32_MAX)
        throw ToolError(kExitFailure, "more targets than a retention run takes (4294967295)");
    RETENTION_POLICY policy{};
    clear_failure();
    int rc = DRAVRETENTIONGetPolicyInfo(prefix.c_str(), name.c_str(), &policy);
    if (rc == 1) throw not_configured(prefix, name, "no policy stored");
    if (rc != 0) throw failed("cannot read the policy of " + pair_text(prefix, name));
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
        throw failed("the retention run of " + pair_text(prefix, name) + " failed");
    }
    if (!r.allow_prune_all && list->count > 0)
        if (auto problem = run_prunes_all(prefix, name, policy, r.extra_drop, targets, *list))
            throw ToolError(kExitPrunesAll, "run: " + *problem);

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

}  // namespace dravtool
