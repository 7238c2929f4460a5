// Command words are checked before CLI11 parses, because CLI11 reports an unknown command
// and an option put before its command only as "A subcommand is required" or as arguments
// "not expected", which names neither the fault nor the fix.
#include "cli/command_line.h"

#include <vector>

#include "support/did_you_mean.h"

namespace dravtool {

std::string ToolFormatter::make_option_usage(const CLI::Option *opt) const {
    const std::string &type = opt->get_type_name();
    if (!type.empty() && type.front() == '[') return type;
    return CLI::Formatter::make_option_usage(opt);
}

namespace {

std::vector<std::string> g_arguments;

std::vector<std::string> command_names(const CLI::App &app) {
    std::vector<std::string> names;
    for (const CLI::App *sub : app.get_subcommands([](const CLI::App *) { return true; }))
        names.push_back(sub->get_name());
    return names;
}

bool is_help_or_version(const std::string &arg) {
    return arg == "-h" || arg == "--help" || arg == "--version";
}

}  // namespace

std::optional<std::string> command_problem(const CLI::App &app, int argc, const char *const *argv) {
    const CLI::App *level = &app;
    std::string said = app.get_name();  // the commands so far, "dravretention policy"
    std::string where;                  // "policy: " below the top level
    for (int i = 1;; ++i) {
        const std::vector<std::string> names = command_names(*level);
        if (names.empty()) return std::nullopt;
        const std::string list = "the commands are " + word_list(names, false);
        if (i >= argc) return where + "a command is required; " + list;
        const std::string arg = argv[i];
        if (is_help_or_version(arg)) return std::nullopt;
        if (!arg.empty() && arg.front() == '-') {
            // An option before its command: show the line with the command first.
            for (int j = i + 1; j < argc; ++j) {
                const std::string later = argv[j];
                for (const auto &name : names) {
                    if (later != name) continue;
                    std::string fixed = said + " " + name;
                    for (int k = i; k < argc; ++k)
                        if (k != j) fixed += std::string(" ") + argv[k];
                    return "the option " + arg + " comes after the command it belongs to: " + fixed;
                }
            }
            // No command follows: the option is none of this level's, which has only --help
            // and --version.
            return where + "unknown option " + arg.substr(0, arg.find('=')) +
                   " where a command is required; " + list;
        }
        const CLI::App *next = nullptr;
        for (const CLI::App *sub : level->get_subcommands([](const CLI::App *) { return true; }))
            if (sub->get_name() == arg) next = sub;
        if (!next) {
            std::string message = where + "unknown command \"" + arg + "\"";
            if (auto near = nearest_word(arg, names))
                return message + ": did you mean \"" + *near + "\"? (" + list + ")";
            return message + "; " + list;
        }
        level = next;
        said += " " + arg;
        where = said.substr(app.get_name().size() + 1) + ": ";
    }
}

void remember_arguments(int argc, const char *const *argv) {
    g_arguments.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::string typed_name(const CLI::Option *opt) {
    std::string found;
    for (const std::string &arg : g_arguments) {
        if (arg == "--") break;
        for (const std::string &name : opt->get_lnames()) {
            const std::string spelt = "--" + name;
            if (arg == spelt || arg.rfind(spelt + "=", 0) == 0) found = spelt;
        }
    }
    if (!found.empty()) return found;
    return opt->get_name();
}

}  // namespace dravtool
