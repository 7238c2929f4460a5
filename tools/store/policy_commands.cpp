// `dravretention policy get|set`: the stored policy of a pair, read as a policy document or
// stored from one.
#include <memory>
#include <string>

#include "cli/command_table.h"
#include "input/pair_names.h"
#include "input/policy_document.h"
#include "store/stored_pair.h"
#include "support/tool_support.h"

namespace dravtool {

namespace {

int policy_get(const std::string &prefix, const std::string &name) {
    check_pair_arguments("policy get", prefix, name);
    return print_json_record(prefix, name, DRAVRETENTIONJsonGetPolicyInfo, "policy");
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

}  // namespace

void add_policy_commands(CLI::App &app, CommandTable &table) {
    struct Options {
        std::string prefix, name, input = "-";
        bool lenient = false;
    };
    auto o = std::make_shared<Options>();
    auto *policy = app.add_subcommand("policy", "Read or store the policy of a pair.");
    policy->require_subcommand(1);
    auto *get = policy->add_subcommand("get", "Print the policy document of PREFIX NAME.");
    add_pair_options(get, o->prefix, o->name);
    table.push_back({get, [o] { return policy_get(o->prefix, o->name); }});
    auto *set =
        policy->add_subcommand("set", "Store a policy document; the pair is the one it names.");
    set->add_option("file", o->input, "Policy document file, or - (default)")
        ->type_name("[FILE|-]");
    set->add_flag("--lenient", o->lenient,
                  "Read the document as the library does, without the strict checks");
    table.push_back({set, [o] { return policy_set(o->input, o->lenient); }});
}

}  // namespace dravtool
