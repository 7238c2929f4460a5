// What the completion scripts of bash, zsh and fish share (each written from the completion
// table by completion_bash.h, completion_zsh.h and completion_fish.h). The scripts hold the
// table; for stored pairs and zone names they ask the tool at completion time ("dravretention
// completion --list KIND").
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "completion/completion_table.h"

namespace dravtool {

// The table flattened for the scripts, keyed by path_key: each command's subcommands, its
// options' names, its arguments' kinds; each option's value kind (key and name: "dravretention
// plan --timezone"); each command's and option's description (key and word).
// Lists of words are joined by single spaces (no word holds one).
struct ShellTables {
    using Entries = std::vector<std::pair<std::string, std::string>>;
    Entries commands, options, positionals, values, descriptions;
};
ShellTables shell_tables(const std::vector<CompletedCommand> &table);

// Writes the header comment and the tables as associative arrays of bash or zsh (zsh's with the
// descriptions), named _dravretention_commands, ..._options, ..._values, ..._positionals and
// ..._descriptions.
enum class Shell { bash, zsh };
void write_arrays(std::ostream &out, Shell shell, const ShellTables &tables);

// text in single quotes as bash and zsh read it.
std::string posix_quoted(const std::string &text);

// The command words of a path joined by spaces after the tool's name: "dravretention policy get".
std::string path_key(const std::vector<std::string> &path);

}  // namespace dravtool
