// `dravretention list [PREFIX]`: the stored pairs, each with its policy and zone as the
// library reads them, and which of the two records are missing or damaged.
#include "store/list_command.h"

#include <unistd.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/choice_options.h"
#include "input/machine_names.h"
#include "input/pair_names.h"
#include "input/targets_input.h"
#include "plan/plan_output.h"
#include "store/stored_pair.h"
#include "support/json_output.h"
#include "support/tool_support.h"

namespace dravtool {

namespace {

// One record of a pair as read: stored, missing, damaged (CORE_ERR_CORRUPT), a zone too long to
// read back, or unreadable for another reason.
struct RecordRead {
    enum class State { stored, missing, damaged, too_long, unreadable } state = State::missing;
    std::string reason;  // all but stored and missing: the library's, and what sets it right
};

struct PairRecords {
    std::string prefix, name;
    RETENTION_POLICY policy{};
    std::string zone;
    RecordRead policy_read, zone_read;
};

RecordRead read_result(int rc, const std::string &prefix, const std::string &name) {
    if (rc == 0) return {RecordRead::State::stored, ""};
    if (rc == 1) return {RecordRead::State::missing, ""};
    const bool corrupt = DLIBCErrGet() == CORE_ERR_CORRUPT;
    std::string reason = failure_reason();
    // Damaged: list says itself which record and how it is mended.
    if (!corrupt) reason += pair_advice(prefix, name);
    return {corrupt ? RecordRead::State::damaged : RecordRead::State::unreadable, reason};
}

PairRecords read_pair(const std::string &prefix, const std::string &name) {
    PairRecords p{prefix, name, {}, "", {}, {}};
    clear_failure();
    p.policy_read = read_result(DRAVRETENTIONGetPolicyInfo(prefix.c_str(), name.c_str(), &p.policy),
                                prefix, name);
    char zone[RETENTION_TZ_BUF_SIZE] = {};
    clear_failure();
    const int rc = DRAVRETENTIONGetPolicyTimezone(prefix.c_str(), name.c_str(), zone);
    if (zone_too_long(rc, zone))
        p.zone_read = {RecordRead::State::too_long, zone_too_long_text(prefix, name)};
    else
        p.zone_read = read_result(rc, prefix, name);
    p.zone = zone;
    return p;
}

std::string record_text(const RecordRead &read, const char *record, const std::string &stored) {
    switch (read.state) {
        case RecordRead::State::stored:
            return stored;
        case RecordRead::State::missing:
            return std::string("no ") + record + " stored";
        case RecordRead::State::damaged:
            return std::string(record) + " damaged (" + read.reason + ")";
        case RecordRead::State::too_long:
            return std::string(record) + " " + read.reason;
        case RecordRead::State::unreadable:
            break;
    }
    return std::string(record) + " unreadable (" + read.reason + ")";
}

// The stored zone is any text the library was given: one a line cannot carry is quoted.
std::string stored_zone_text(const std::string &zone) {
    if (zone.empty()) return "zone \"\" (the local time of the program that runs it)";
    const std::string text =
        "zone " + (control_character_at(zone) == std::string::npos ? zone : json_quoted(zone));
    return DRAVRETENTIONCheckTimezone(zone.c_str()) == 0 ? text : text + " (a run cannot use it)";
}

void write_text(const std::vector<PairRecords> &pairs) {
    for (const PairRecords &p : pairs) {
        // The names come from the directory walk that left out what a line cannot carry.
        std::cout << p.prefix << "/" << p.name << ": "
                  << record_text(p.policy_read, "policy", describe_policy(p.policy)) << "; "
                  << record_text(p.zone_read, "timezone", stored_zone_text(p.zone)) << '\n';
    }
}

const char *const kRecords[] = {"policy", "timezone"};

void write_json(const std::vector<PairRecords> &pairs) {
    JsonOwner root = new_output_document();
    json_object *array = json_object_new_array();
    for (const PairRecords &p : pairs) {
        json_object *item = json_object_new_object();
        json_object_object_add(item, "prefix", json_text(p.prefix));
        json_object_object_add(item, "name", json_text(p.name));
        const bool has_policy = p.policy_read.state == RecordRead::State::stored;
        const bool has_zone = p.zone_read.state == RecordRead::State::stored;
        json_object_object_add(item, "policy", has_policy ? policy_json(p.policy) : nullptr);
        json_object_object_add(item, "timezone", has_zone ? json_text(p.zone) : nullptr);
        json_object *missing = json_object_new_array();
        json_object *damaged = json_object_new_array();
        json_object *unreadable = json_object_new_object();
        const RecordRead *reads[] = {&p.policy_read, &p.zone_read};
        for (size_t i = 0; i < 2; ++i) {
            if (reads[i]->state == RecordRead::State::missing)
                json_object_array_add(missing, json_object_new_string(kRecords[i]));
            if (reads[i]->state == RecordRead::State::damaged)
                json_object_array_add(damaged, json_object_new_string(kRecords[i]));
            if (reads[i]->state != RecordRead::State::stored &&
                reads[i]->state != RecordRead::State::missing)
                json_object_object_add(unreadable, kRecords[i], json_text(reads[i]->reason));
        }
        json_object_object_add(item, "missing", missing);
        json_object_object_add(item, "damaged", damaged);
        // Why each record that is neither stored nor missing could not be read.
        json_object_object_add(item, "errors", unreadable);
        json_object_array_add(array, item);
    }
    json_object_object_add(root.get(), "pairs", array);
    write_json_line(std::cout, root.get());
}

int list_pairs(const std::vector<std::string> &prefix, bool json) {
    if (!prefix.empty()) check_pair_arguments("list", prefix[0], "name");
    // Every read of another user's is refused: fail as every command on the store does.
    if (geteuid() != 0)
        throw ToolError(kExitFailure,
                        "cannot list the stored pairs: the store and its locks need root: run "
                        "the tool as root");
    // A record of another file type is a pair all the same: its line says why it is unread.
    std::vector<std::string> pairs;
    if (prefix.empty()) {
        pairs = stored_pairs(true);
    } else {
        for (const std::string &name : stored_names(prefix[0], true))
            pairs.push_back(prefix[0] + "/" + name);
    }
    std::vector<PairRecords> read;
    for (const std::string &pair : pairs) {
        const size_t slash = pair.find('/');
        read.push_back(read_pair(pair.substr(0, slash), pair.substr(slash + 1)));
    }
    if (json)
        write_json(read);
    else
        write_text(read);
    return kExitOk;
}

}  // namespace

void add_list_command(CLI::App &app, CommandTable &table) {
    struct Options {
        std::vector<std::string> prefix;
        std::string format = "text";
    };
    auto o = std::make_shared<Options>();
    auto *list = app.add_subcommand(
        "list",
        "List the stored pairs, or those of PREFIX, each with its policy and timezone, and "
        "which records are missing or damaged.");
    list->add_option("prefix", o->prefix, "Only the pairs of this prefix")
        ->type_name("[PREFIX]")
        ->expected(0, 1);
    list->add_option("--format", o->format, "text (default) or json")
        ->transform(one_of({"text", "json"}));
    table.push_back({list, [o] { return list_pairs(o->prefix, o->format == "json"); }});
}

}  // namespace dravtool
