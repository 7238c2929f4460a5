// What the three completion scripts share: the flattened table and the quoting.
#include "completion/completion_scripts.h"

namespace dravtool {

// Turns the completion table into the arrays that a bash or zsh script starts with. shell_tables
// flattens the commands into lists of key and text, and write_arrays prints those lists in the
// syntax of the chosen shell, with every key and text passed through posix_quoted. The keys come
// from path_key, alone or followed by a space and one more word, and a script has to build the
// same string to find an entry.
std::string posix_quoted(const std::string &text) {
    std::string quoted = "'";
    // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string path_key(const std::vector<std::string> &path) {
    std::string key = "dravretention";
    for (const std::string &word : path) key += " " + word;
    return key;
}

namespace {

// The zsh functions split these lists at each space again, so a word holding a space would be
// offered as two.
std::string joined(const std::vector<std::string> &words) {
    std::string text;
    for (const std::string &word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

}  // namespace

ShellTables shell_tables(const std::vector<CompletedCommand> &table) {
    ShellTables tables;
    for (const CompletedCommand &command : table) {
        const std::string key = path_key(command.path);
        // The root has no parent that could offer it. A subcommand's key is its parent's key, a
        // space and its name, the same form as an option's key below, so one lookup serves both.
        if (!command.path.empty()) tables.descriptions.emplace_back(key, command.description);
        if (!command.commands.empty()) tables.commands.emplace_back(key, joined(command.commands));
        std::vector<std::string> names;
        for (const CompletedOption &option : command.options)
            for (const std::string &name : option.names) {
                // Each spelling gets its own entries, so a short and a long name find the same
                // description and value kind.
                names.push_back(name);
                tables.descriptions.emplace_back(key + " " + name, option.description);
                // The zsh function takes a non-empty entry to mean that the next word is the
                // option's value. An option whose kind is unknown therefore still needs its entry,
                // "none", while a flag must have no entry.
                if (option.takes_value)
                    tables.values.emplace_back(key + " " + name, kind_word(option.value));
            }
        if (!names.empty()) tables.options.emplace_back(key, joined(names));
        std::vector<std::string> kinds;
        for (const CompletedValue &value : command.positionals) kinds.push_back(kind_word(value));
        if (!kinds.empty()) tables.positionals.emplace_back(key, joined(kinds));
    }
    return tables;
}

namespace {

void write_array(std::ostream &out, Shell shell, const char *name, const char *what,
                 const ShellTables::Entries &entries) {
    out << "# " << what << "\n";
    // Both forms use -g, so the arrays stay global when the script is loaded from within a
    // function.
    if (shell == Shell::bash)
        out << "declare -gA " << name << "=(\n";
    else
        out << "typeset -gA " << name << "\n" << name << "=(\n";
    for (const auto &[key, value] : entries) {
        if (shell == Shell::bash)
            out << "    [" << posix_quoted(key) << "]=" << posix_quoted(value) << "\n";
        else
            out << "    " << posix_quoted(key) << " " << posix_quoted(value) << "\n";
    }
    out << ")\n";
}

}  // namespace

void write_arrays(std::ostream &out, Shell shell, const ShellTables &tables) {
    const char *name = shell == Shell::bash ? "bash" : "zsh";
    out << "# " << name << " completion for dravretention, written by \"dravretention completion "
        << name
        << "\"\n# from the tool's command table: commands, options and their values, stored "
           "pairs and\n# zone names. Keys are the command words typed so far.\n";
    write_array(out, shell, "_dravretention_commands", "The subcommands of each command.",
                tables.commands);
    write_array(out, shell, "_dravretention_options", "The options of each command.",
                tables.options);
    write_array(out, shell, "_dravretention_values",
                "The options that take a value, and what kind of value.", tables.values);
    write_array(out, shell, "_dravretention_positionals", "The kinds of each command's arguments.",
                tables.positionals);
    if (shell == Shell::zsh)
        write_array(out, shell, "_dravretention_descriptions", "What each command and option does.",
                    tables.descriptions);
}

}  // namespace dravtool
