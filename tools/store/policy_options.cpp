// `dravretention policy get|set`: the options of the stored policy's commands.
#include <memory>
#include <string>

#include "cli/command_table.h"
#include "store/store_commands.h"

namespace dravtool {

// Registers policy get and policy set, which share one Options: get fills prefix and name, set
// fills input and lenient. Each table entry holds the shared pointer, so the options outlive this
// function and are read when the command runs.
void add_policy_commands(CLI::App &app, CommandTable &table) {
    struct Options {
        std::string prefix, name, input = "-";
        bool lenient = false;
    };
    auto o = std::make_shared<Options>();
    auto *policy = app.add_subcommand("policy", "Read or store the policy of a pair.");
    // Exactly one subcommand has to follow, so policy alone is a parse error.
    policy->require_subcommand(1);
    auto *get = policy->add_subcommand("get", "Print the policy document of PREFIX NAME.");
    add_pair_options(get, o->prefix, o->name);
    table.push_back({get, [o] { return policy_get(o->prefix, o->name); }});
    auto *set =
        policy->add_subcommand("set", "Store a policy document; the pair is the one it names.");
    // Not required: without it input keeps its default, "-".
    set->add_option("file", o->input, "Policy document file, or - (default)")
        ->type_name("[FILE|-]");
    set->add_flag("--lenient", o->lenient,
                  "Read the document as the library does, without the strict checks");
    table.push_back({set, [o] { return policy_set(o->input, o->lenient); }});
}

}  // namespace dravtool
