// CLI11 reports a parse error as one text, "NAME: what" for an option or a positional; the
// error's kind and that name are read back from it, and the rest is said again in the tool's
// words. A text of another shape is passed on as it is.
#include "cli/usage_errors.h"

#include <cctype>
#include <vector>

#include "cli/command_line.h"
#include "support/did_you_mean.h"

namespace dravtool {

namespace {

// The command that argv chose, as far as it goes: the app itself when none.
const CLI::App *chosen_command(const CLI::App &app, int argc, const char *const *argv) {
    const CLI::App *level = &app;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") break;
        for (const CLI::App *sub : level->get_subcommands([](const CLI::App *) { return true; }))
            if (sub->get_name() == arg) {
                level = sub;
                break;
            }
    }
    return level;
}

// "plan", "policy set"; "" for the app itself.
std::string command_words(const CLI::App *command) {
    std::string words;
    for (const CLI::App *c = command; c && c->get_parent(); c = c->get_parent())
        words = c->get_name() + (words.empty() ? "" : " " + words);
    return words;
}

std::vector<std::string> option_names(const CLI::App *command) {
    std::vector<std::string> names;
    for (const CLI::Option *opt :
         command->get_options([](const CLI::Option *o) { return !o->get_positional(); })) {
        for (const std::string &n : opt->get_lnames()) names.push_back("--" + n);
        for (const std::string &n : opt->get_snames()) names.push_back("-" + n);
    }
    return names;
}

std::string unknown_option(const CLI::App *command, const std::string &arg) {
    const std::string option = arg.substr(0, arg.find('='));
    std::string message = "unknown option " + option;
    if (auto near = nearest_word(option, option_names(command)))
        return message + ": did you mean " + *near + "?";
    return message;
}

// The option or positional that CLI11 names at the start of its text.
const CLI::Option *named_option(const CLI::App *command, const std::string &name) {
    for (const CLI::Option *opt : command->get_options()) {
        if (opt->get_name() == name) return opt;
        if (opt->get_positional() && opt->get_name(true) == name) return opt;
    }
    return nullptr;
}

// How a message names an option: as typed, or a positional as its usage line shows it
// (PREFIX, TARGETS|-), else by its name in capitals (SHELL).
std::string shown_name(const CLI::Option *opt) {
    if (!opt->get_positional()) return typed_name(opt);
    std::string kind = opt->get_type_name();
    if (!kind.empty() && kind.front() == '[') kind = kind.substr(1, kind.find(']') - 1);
    if (!kind.empty() && kind.find_first_of(":{") == std::string::npos && kind != "TEXT")
        return kind;
    std::string name = opt->get_name(true);
    for (char &c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

}  // namespace

std::string usage_message(const CLI::App &app, const CLI::ParseError &error, int argc,
                          const char *const *argv) {
    const CLI::App *command = chosen_command(app, argc, argv);
    const std::string words = command_words(command);
    const std::string where = words.empty() ? "" : words + ": ";
    const std::string text = error.what();

    if (dynamic_cast<const CLI::ExtrasError *>(&error)) {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg.size() > 1 && arg[0] == '-' && text.find(arg) != std::string::npos &&
                !named_option(command, arg.substr(0, arg.find('='))))
                return where + unknown_option(command, arg);
        }
        const std::string::size_type colon = text.find(": ");
        const std::string extra = colon == std::string::npos ? text : text.substr(colon + 2);
        return where + "unexpected argument \"" + extra.substr(0, extra.find(' ')) + "\"";
    }
    const std::string::size_type colon = text.find(": ");
    const CLI::Option *opt =
        colon == std::string::npos ? nullptr : named_option(command, text.substr(0, colon));
    if (dynamic_cast<const CLI::ValidationError *>(&error) && opt)
        return shown_name(opt) + text.substr(colon);
    if (dynamic_cast<const CLI::ArgumentMismatch *>(&error) && opt) {
        const std::string rest = text.substr(colon + 2);
        if (rest.rfind("At Most ", 0) == 0) {
            if (opt->get_positional())
                return where + "too many arguments: " + words + " takes at most " +
                       opt->get_type_name();
            return where + shown_name(opt) + " is given more than once; give it once";
        }
        if (rest.find(" missing") != std::string::npos)
            return where + shown_name(opt) + " needs a value (" + opt->get_type_name() + ")";
    }
    if (dynamic_cast<const CLI::ExcludesError *>(&error)) {
        const std::string::size_type at = text.find(" excludes ");
        const CLI::Option *one = named_option(command, text.substr(0, at));
        const CLI::Option *other =
            at == std::string::npos ? nullptr : named_option(command, text.substr(at + 10));
        if (one && other)
            return where + "give " + shown_name(one) + " or " + shown_name(other) + ", not both";
    }
    if (dynamic_cast<const CLI::RequiredError *>(&error)) {
        const std::string name = text.substr(0, text.find(" is required"));
        if (const CLI::Option *required = named_option(command, name))
            return where + shown_name(required) + " is required";
    }
    return where + text;
}

}  // namespace dravtool
