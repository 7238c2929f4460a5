// Reads the completion table off the CLI11 parser that the commands built, so that an option
// or command added there completes in every shell with no change here.
#include "completion/completion_table.h"

#include <algorithm>

namespace dravtool {

namespace {

// The help's type names that say what kind of value an option or argument takes.
CompletedValue value_of(const CLI::Option &option) {
    using Kind = CompletedValue::Kind;
    CompletedValue value;
    std::string type = option.get_type_name();
    // An optional argument is shown in brackets: "[PREFIX]" is a PREFIX.
    if (type.size() > 2 && type.front() == '[' && type.back() == ']' &&
        type.find_first_of("|[", 1) == std::string::npos)
        type = type.substr(1, type.size() - 2);
    // A check against a list adds ":{a,b}" to the type name.
    if (auto open = type.find(":{"); open != std::string::npos && type.back() == '}') {
        std::string list = type.substr(open + 2, type.size() - open - 3);
        for (size_t start = 0;;) {
            const size_t comma = list.find(',', start);
            value.choices.push_back(list.substr(start, comma - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        value.kind = Kind::choice;
        return value;
    }
    if (type == "TZ")
        value.kind = Kind::zone;
    else if (type == "PREFIX")
        value.kind = Kind::prefix;
    else if (type == "NAME" || type == "OLD")
        value.kind = Kind::name;
    else if (type == "PREFIX/NAME")
        value.kind = Kind::pair;
    else if (type.find("FILE") != std::string::npos || type.find("POLICY") != std::string::npos ||
             type.find("TARGETS") != std::string::npos)
        value.kind = Kind::file;
    return value;
}

// Adds the command, then calls itself for each subcommand, so a parent's entry precedes those
// below it.
void add_command(const CLI::App &command, std::vector<std::string> path,
                 std::vector<CompletedCommand> &table) {
    CompletedCommand entry;
    entry.path = path;
    entry.description = command.get_description();
    // Without a filter CLI11 returns just the subcommands that were parsed on the command line;
    // the filter that accepts everything returns all that are defined.
    const auto subcommands = command.get_subcommands([](const CLI::App *) { return true; });
    for (const CLI::App *sub : subcommands) entry.commands.push_back(sub->get_name());
    for (const CLI::Option *option : command.get_options()) {
        const CompletedValue value = value_of(*option);
        if (option->get_positional()) {
            // The scripts pick a kind by the argument's position, so an argument taking 3 items is
            // entered 3 times. The limit of 16 keeps an argument with no real upper bound from
            // filling the table.
            const int items = std::max(option->get_items_expected_max(), 1);
            for (int i = 0; i < items && i < 16; ++i) entry.positionals.push_back(value);
            continue;
        }
        CompletedOption completed;
        // CLI11 holds the names without their dashes, which are put back to match what is typed.
        for (const std::string &name : option->get_snames()) completed.names.push_back("-" + name);
        for (const std::string &name : option->get_lnames()) completed.names.push_back("--" + name);
        completed.takes_value = option->get_expected_max() > 0;  // a flag expects none
        // Set for flags too; shell_tables reads it only where takes_value is true.
        completed.value = value;
        completed.description = option->get_description();
        entry.options.push_back(std::move(completed));
    }
    table.push_back(std::move(entry));
    for (const CLI::App *sub : subcommands) {
        path.push_back(sub->get_name());
        add_command(*sub, path, table);
        // Takes the name off again, so that the next subcommand gets its parent's path and not its
        // sibling's.
        path.pop_back();
    }
}

}  // namespace

std::vector<CompletedCommand> completion_table(const CLI::App &app) {
    std::vector<CompletedCommand> table;
    add_command(app, {}, table);
    return table;
}

std::string kind_word(const CompletedValue &value) {
    using Kind = CompletedValue::Kind;
    switch (value.kind) {
        case Kind::none:
            return "none";
        case Kind::file:
            return "file";
        case Kind::zone:
            return "zone";
        case Kind::prefix:
            return "prefix";
        case Kind::name:
            return "name";
        case Kind::pair:
            return "pair";
        // Only a choice leaves the switch, to have its list appended: text and json give
        // "choice:text,json", which the zsh script splits at the commas.
        case Kind::choice:
            break;
    }
    std::string word = "choice:";
    for (size_t i = 0; i < value.choices.size(); ++i) word += (i ? "," : "") + value.choices[i];
    return word;
}

}  // namespace dravtool
