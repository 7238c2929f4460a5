// dravretention: decide which snapshots a retention policy keeps, and manage the stored
// policies. The command table and the dispatch; each command's options and what it does are in
// the folder of its subject (cli/command_table.h). Above every folder, as it uses them all.
#include <iostream>
#include <memory>
#include <string>

#include "check/check_command.h"
#include "cli/command_line.h"
#include "cli/command_table.h"
#include "cli/usage_errors.h"
#include "completion/completion_command.h"
#include "dirs/dirs_command.h"
#include "plan/plan_options.h"
#include "simulate/simulate_command.h"
#include "store/list_command.h"
#include "store/pair_commands.h"
#include "store/policy_commands.h"
#include "store/run_command.h"
#include "store/timezone_commands.h"
#include "support/tool_support.h"

using namespace dravtool;

namespace {

const AddCommand kCommands[] = {
    add_plan_command,   add_simulate_command, add_policy_commands,    add_timezone_commands,
    add_rename_command, add_remove_command,   add_run_command,        add_check_command,
    add_list_command,   add_dirs_commands,    add_completion_command,
};

constexpr const char *kHint =
    "Run 'dravretention --help' (or COMMAND --help) for more information.\n";

int run_tool(int argc, char **argv) {
    CLI::App app{
        "Decide which snapshot targets a retention policy keeps, and manage the "
        "stored policies.",
        "dravretention"};
    // Before any subcommand is added: each takes its parent's formatter.
    app.formatter(std::make_shared<ToolFormatter>());
    app.set_version_flag("--version", "dravretention " DRAV_VERSION);
    app.require_subcommand(1);
    app.footer(
        "Exit status: 0 success, 1 failure, 2 usage error, 3 pair not configured, 4 the plan or "
        "run would prune every unlocked target or the newest (beyond the newest hour's and the "
        "locked ones, the rules keep none), or policy set was given a policy that keeps nothing "
        "(see --allow-prune-all); check exits as a monitoring plugin: 0 OK, 1 WARNING, "
        "2 CRITICAL, 3 UNKNOWN.");
    CommandTable table;
    for (AddCommand add : kCommands) add(app, table);

    remember_arguments(argc, argv);
    // check is a monitoring plugin: a command line it cannot take is UNKNOWN, on standard output.
    const bool monitoring = argc > 1 && std::string(argv[1]) == "check";
    if (auto problem = command_problem(app, argc, argv)) {
        std::cerr << "dravretention: " << *problem << '\n' << kHint;
        return kExitUsage;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success &e) {
        return app.exit(e) == 0 ? kExitOk : kExitFailure;
    } catch (const CLI::ParseError &e) {
        if (monitoring) return check_usage_error(usage_message(app, e, argc, argv), argc, argv);
        std::cerr << "dravretention: " << usage_message(app, e, argc, argv) << '\n' << kHint;
        return kExitUsage;
    }

    try {
        int status = kExitUsage;
        for (const CommandEntry &entry : table) {
            if (!entry.command->parsed()) continue;
            status = entry.run();
            break;
        }
        std::cout.flush();
        if (!std::cout)
            throw ToolError(monitoring ? kCheckUnknown : kExitFailure,
                            "cannot write standard output");
        return status;
    } catch (const ToolError &e) {
        std::cout.flush();
        std::cerr << "dravretention: " << e.what() << '\n';
        return e.status();
    }
}

}  // namespace

// Also the parser's own set-up and parse may throw (out of memory): no exception ends the tool
// without its message.
int main(int argc, char **argv) {
    try {
        return run_tool(argc, argv);
    } catch (const std::bad_alloc &) {
        std::cerr << "dravretention: out of memory\n";
        return kExitFailure;
    } catch (const std::exception &e) {
        std::cerr << "dravretention: " << e.what() << '\n';
        return kExitFailure;
    }
}
