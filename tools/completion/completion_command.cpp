// `dravretention completion SHELL`: the completion script of a shell, written from the command
// table; `completion --list KIND`: the values that the scripts offer from this machine.
#include "completion/completion_command.h"

#include <iostream>
#include <memory>
#include <string>

#include "cli/choice_options.h"
#include "completion/completion_bash.h"
#include "completion/completion_fish.h"
#include "completion/completion_scripts.h"
#include "completion/completion_zsh.h"
#include "input/machine_names.h"
#include "support/tool_support.h"

namespace dravtool {

// Registers the completion subcommand and hands its action to the command table. Parsing fills a
// shared Options, and the action later prints either the values of one kind or a whole script. For
// a script, the parser is read into a completion table, flattened by shell_tables and passed to
// the chosen shell's writer. The two uses depend on each other, since the written scripts call
// "completion --list" while the user types.
void add_completion_command(CLI::App &app, CommandTable &table) {
    struct Options {
        std::string shell, list, prefix;
    };
    // The parser writes into these strings and the action reads them after this function has
    // returned, so the action's copy of the pointer keeps them alive.
    auto o = std::make_shared<Options>();
    auto *completion = app.add_subcommand(
        "completion", "Print the completion script for a shell: bash, zsh or fish.");
    // The action tests for bash and zsh and treats any other name as fish, so a new shell needs a
    // word here and a branch there.
    auto *shell = completion->add_option("shell", o->shell, "The shell")
                      ->transform(one_of({"bash", "zsh", "fish"}));
    // The scripts pass a kind word of the completion table unchanged as KIND, so these four must
    // stay spelled as kind_word spells them.
    auto *list =
        completion
            ->add_option("--list", o->list,
                         "Print the values that the scripts complete, one a line: the stored "
                         "prefixes, the names stored under --prefix, the stored pairs or the "
                         "zone names")
            ->transform(one_of({"prefix", "name", "pair", "zone"}));
    // The type name is what value_of reads, so PREFIX makes this option's own value complete from
    // the stored prefixes.
    completion->add_option("--prefix", o->prefix, "The prefix of --list name")->type_name("PREFIX");
    // The parser refuses both together; giving neither passes the parser and is caught in the
    // action.
    shell->excludes(list);
    completion->footer(
        "The scripts are installed where the shells find them: "
        "/usr/share/bash-completion/completions/dravretention, "
        "/usr/share/zsh/vendor-completions/_dravretention and "
        "/usr/share/fish/vendor_completions.d/dravretention.fish.");
    // The action refers to the app itself, which must outlive it. Commands added after this one
    // still reach the scripts, because the table is read when the action runs.
    const CLI::App &tool = app;
    table.push_back({completion, [o, &tool] {
                         if (!o->list.empty()) {
                             std::vector<std::string> values =
                                 o->list == "prefix" ? stored_prefixes()
                                 : o->list == "name" ? stored_names(o->prefix)
                                 : o->list == "pair" ? stored_pairs()
                                                     : zone_names();
                             for (const std::string &value : values) std::cout << value << '\n';
                             return kExitOk;
                         }
                         // Reached with --list empty, so an empty shell here means that neither
                         // was given.
                         if (o->shell.empty())
                             throw ToolError(kExitUsage,
                                             "completion: name a shell (bash, zsh or fish), or "
                                             "--list what to list");
                         const ShellTables tables = shell_tables(completion_table(tool));
                         if (o->shell == "bash")
                             write_bash_completion(std::cout, tables);
                         else if (o->shell == "zsh")
                             write_zsh_completion(std::cout, tables);
                         else
                             write_fish_completion(std::cout, tables);
                         return kExitOk;
                     }});
}

}  // namespace dravtool
