// The fish completion: the table as lists in global variables named after the command words
// typed so far, and one function that walks the words typed and offers what may come next, with
// the help's descriptions, in the table's order.
#include "completion/completion_fish.h"

#include <map>
#include <string_view>

namespace dravtool {

namespace {

// Prints a fish script: parallel global lists for each command, then the fixed functions below
// that search them. A word's position in one list finds its kind or description in the next, so
// the lists of a command must keep equal length and order. The completing function rebuilds the
// command key from the words before the cursor, then offers options, subcommands or values. For
// --timezone=Eu it splits at the "=", matches values against "Eu" and puts "--timezone=" back
// before each, since fish replaces the whole word.
constexpr std::string_view kFunctions = R"fish(
# The values of KIND, one a line: the choices of a list, or what the tool lists (stored
# prefixes, the names stored under PREFIX, stored pairs, zone names).
function __dravretention_values_of --argument-names tool kind prefix
    switch $kind
        case 'choice:*'
            string split , -- (string replace -- choice: '' $kind)
        case name
            $tool completion --list name --prefix $prefix 2>/dev/null
        case '*'
            $tool completion --list $kind 2>/dev/null
    end
end

# The variable that holds the list WHAT (c, cd, o, ok, od, p) of the command AT.
function __dravretention_var --argument-names what at
    echo __dravretention_{$what}_(string replace -ra '[^A-Za-z0-9]' _ -- $at)
end

# Prints each WORD that starts with CUR, after LEAD, with its description from DESCRIPTIONS.
function __dravretention_offer --argument-names cur lead words descriptions
    set -l i 1
    for word in $$words
        if test (string sub -l (string length -- $cur) -- $word) = "$cur"
            printf '%s%s\t%s\n' "$lead" $word $$descriptions[1][$i]
        end
        set i (math $i + 1)
    end
end

function __dravretention_complete
    set -l tokens (commandline -opc)
    set -l cur (commandline -ct)
    set -l tool $tokens[1]
    set -l at dravretention
    set -l option
    set -l positional
    # The command words, positional arguments and options typed before the cursor.
    for word in $tokens[2..-1]
        if test -n "$option"
            set option
            continue
        end
        if string match -q -- '-*' $word
            set -l names (__dravretention_var o $at)
            set -l kinds (__dravretention_var ok $at)
            set -l index (contains -i -- $word $$names)
            and test $$kinds[1][$index] != -
            and set option $word
            continue
        end
        set -l commands (__dravretention_var c $at)
        if test (count $positional) -eq 0; and contains -- $word $$commands
            set at "$at $word"
        else
            set -a positional $word
        end
    end

    set -l lead
    if test -z "$option"; and string match -q -- '--*=*' $cur
        set option (string split -m1 = -- $cur)[1]
        set lead $option=
        set cur (string split -m1 = -- $cur)[2]
    end
    set -l kind none
    if test -n "$option"
        set -l names (__dravretention_var o $at)
        set -l kinds (__dravretention_var ok $at)
        set -l index (contains -i -- $option $$names); or return
        set kind $$kinds[1][$index]
    else if string match -q -- '-*' $cur
        __dravretention_offer $cur '' (__dravretention_var o $at) (__dravretention_var od $at)
        return
    else if test (count $positional) -eq 0; and set -q (__dravretention_var c $at)
        __dravretention_offer $cur '' (__dravretention_var c $at) (__dravretention_var cd $at)
        return
    else
        set -l kinds (__dravretention_var p $at)
        set -l index (math (count $positional) + 1)
        set -q $kinds; and set -q $kinds[1][$index]; and set kind $$kinds[1][$index]
    end
    switch $kind
        case none -
        case file
            __fish_complete_path $cur | string replace -r -- '^' "$lead"
        case '*'
            for value in (__dravretention_values_of $tool $kind "$positional[-1]")
                test (string sub -l (string length -- $cur) -- $value) = "$cur"
                and printf '%s%s\n' "$lead" $value
            end
    end
end

complete -c dravretention -f -k -a '(__dravretention_complete)'
)fish";

// The name of the list WHAT of the command at key, as the script's __dravretention_var makes it.
std::string variable(const char *what, const std::string &key) {
    // Both sides must turn the same characters into "_", or the script would look for lists that
    // do not exist. For "ok" and "dravretention policy get" the name is
    // __dravretention_ok_dravretention_policy_get.
    std::string name = std::string("__dravretention_") + what + "_";
    for (char c : key)
        name +=
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ? c : '_';
    return name;
}

// text in single quotes as fish reads it: a backslash or quote inside is escaped.
std::string fish_quoted(const std::string &text) {
    std::string quoted = "'";
    for (char c : text) {
        // Inside single quotes fish gives meaning to these two characters alone, so "$" and the
        // rest pass unchanged: it's becomes 'it\'s'. An empty text becomes '', which still counts
        // as one list item.
        if (c == '\\' || c == '\'') quoted += '\\';
        quoted += c;
    }
    return quoted + "'";
}

// Undoes the joining by single spaces in ShellTables; empty text gives an empty list. For "get
// set" the first space is at 3, so "get" is taken and start becomes 4; no space follows, so the
// end, 7, closes "set" and start becomes 8, which ends the loop.
std::vector<std::string> split(const std::string &words) {
    std::vector<std::string> list;
    for (size_t start = 0; start < words.size();) {
        size_t space = words.find(' ', start);
        if (space == std::string::npos) space = words.size();
        list.push_back(words.substr(start, space - start));
        start = space + 1;
    }
    return list;
}

void write_list(std::ostream &out, const std::string &name, const std::vector<std::string> &list) {
    // The functions read the lists on later calls, after the script has been sourced, so they must
    // be global. The name goes out unquoted and relies on variable() for its characters.
    out << "set -g " << name;
    for (const std::string &item : list) out << " " << fish_quoted(item);
    out << "\n";
}

}  // namespace

void write_fish_completion(std::ostream &out, const ShellTables &tables) {
    // The flattened entries are plain vectors; maps make the lookup for each word quick. Of two
    // entries with the same key, the first is kept.
    const std::map<std::string, std::string> descriptions(tables.descriptions.begin(),
                                                          tables.descriptions.end());
    const std::map<std::string, std::string> values(tables.values.begin(), tables.values.end());
    auto described = [&](const std::string &key, const std::vector<std::string> &words) {
        std::vector<std::string> texts;
        for (const std::string &word : words) {
            auto found = descriptions.find(key + " " + word);
            // A word without a description still gets an empty text; leaving it out would shift
            // the later descriptions onto the wrong words.
            texts.push_back(found == descriptions.end() ? "" : found->second);
        }
        return texts;
    };
    out << "# fish completion for dravretention, written by \"dravretention completion fish\" "
           "from\n"
           "# the tool's command table: commands, options and their values, stored pairs and zone\n"
           "# names. Each command's lists: c its subcommands, cd their descriptions, o its\n"
           "# options, ok the kind of each one's value (- for none), od their descriptions, p the\n"
           "# kinds of its arguments.\n";
    // The script takes a set "c" variable, even an empty one, as a sign of subcommands and then
    // offers no argument values, so an entry here matters even when its words are empty.
    for (const auto &[key, words] : tables.commands) {
        const std::vector<std::string> commands = split(words);
        write_list(out, variable("c", key), commands);
        write_list(out, variable("cd", key), described(key, commands));
    }
    for (const auto &[key, words] : tables.options) {
        const std::vector<std::string> names = split(words);
        std::vector<std::string> kinds;
        for (const std::string &name : names) {
            auto found = values.find(key + " " + name);
            // The "-" holds the place of an option that takes no value. With options "--null
            // --timezone" and a zone kind for the second, "ok" is '-' 'zone': after --timezone the
            // script finds index 2, reads zone and treats the next word as its value.
            kinds.push_back(found == values.end() ? "-" : found->second);
        }
        write_list(out, variable("o", key), names);
        write_list(out, variable("ok", key), kinds);
        write_list(out, variable("od", key), described(key, names));
    }
    // Item n is the kind of the nth argument, counted from 1 as fish does. Past the last item the
    // script keeps the kind none and offers nothing.
    for (const auto &[key, words] : tables.positionals)
        write_list(out, variable("p", key), split(words));
    // Skips the line break that opens the raw string.
    out << kFunctions.substr(1);
}

}  // namespace dravtool
