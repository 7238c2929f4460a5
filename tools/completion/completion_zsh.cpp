// The zsh completion: the table as associative arrays keyed by the command words typed so far,
// with the help's descriptions, and one function that walks the words typed and offers what may
// come next, in the table's order.
#include "completion/completion_zsh.h"

#include <string_view>

namespace dravtool {

namespace {

// Prints a zsh script that works both as an autoloaded completion file and when sourced. Its main
// function folds the words before the cursor into a command key, a pending option and the
// arguments, then offers described options or subcommands, or values of one kind. With "policy
// get" typed and the cursor on the next word, CURRENT is 4, words 2 and 3 extend the key, and
// kinds[1] gives the first argument's kind. For --option=value, compset moves the part through "="
// out of the matching, so values are compared with the rest alone.
constexpr std::string_view kFunctions = R"zsh(
# The values of KIND, one a line: the choices of a list, or what the tool lists (stored
# prefixes, the names stored under PREFIX, stored pairs, zone names).
_dravretention_values_of() { # TOOL KIND PREFIX
    case $2 in
        choice:*) print -rl -- ${(s:,:)2#choice:} ;;
        name) $1 completion --list name --prefix "$3" 2>/dev/null ;;
        *) $1 completion --list "$2" 2>/dev/null ;;
    esac
}

# Offers WORDS of the command AT with their descriptions, unsorted.
_dravretention_describe() { # TAG DESCRIPTION AT WORD...
    local tag=$1 description=$2 at=$3 word
    shift 3
    local -a specs
    for word; do specs+=("${word//:/\\:}:${_dravretention_descriptions[$at $word]}"); done
    _describe -V -t $tag $description specs
}

_dravretention() {
    local tool=${words[1]} cur=${words[CURRENT]} at=dravretention option= word i kind=none
    local -a positional kinds values
    # The command words, positional arguments and options typed before the cursor.
    for ((i = 2; i < CURRENT; i++)); do
        word=${words[i]}
        if [[ -n $option ]]; then option=; continue; fi
        if [[ $word == -* ]]; then
            [[ $word != *=* && -n ${_dravretention_values[$at $word]} ]] && option=$word
            continue
        fi
        if (( ${#positional} == 0 )) &&
            (( ${${(s: :)_dravretention_commands[$at]}[(Ie)$word]} )); then
            at+=" $word"
        else
            positional+=("$word")
        fi
    done

    if [[ -z $option && $cur == --*=* ]]; then
        option=${cur%%=*}
        [[ -n ${_dravretention_values[$at $option]} ]] || return 1
        compset -P '*='
    fi
    if [[ -n $option ]]; then
        kind=${_dravretention_values[$at $option]}
    elif [[ $cur == -* ]]; then
        _dravretention_describe options option "$at" ${(s: :)_dravretention_options[$at]}
        return
    elif (( ${#positional} == 0 )) && [[ -n ${_dravretention_commands[$at]} ]]; then
        _dravretention_describe commands command "$at" ${(s: :)_dravretention_commands[$at]}
        return
    else
        kinds=(${(s: :)_dravretention_positionals[$at]})
        kind=${kinds[${#positional} + 1]:-none}
    fi
    case $kind in
        none) return 1 ;;
        file) _files ;;
        *)
            values=(${(f)"$(_dravretention_values_of $tool $kind "${positional[-1]}")"})
            compadd -V $kind -- $values
            ;;
    esac
}

# Loaded from fpath by compinit, the file is the function's body: run it. Sourced, register it.
if [[ $zsh_eval_context[-1] == loadautofunc ]]; then
    _dravretention "$@"
else
    compdef _dravretention dravretention
fi
)zsh";

}  // namespace

void write_zsh_completion(std::ostream &out, const ShellTables &tables) {
    // compinit looks for the #compdef tag on a file's first line, so nothing may be written before
    // it.
    out << "#compdef dravretention\n";
    // The arrays have to precede the functions: on autoload the script's last lines call
    // _dravretention at once, and that first call already reads them.
    write_arrays(out, Shell::zsh, tables);
    // Without substr(1) the raw string's opening line break would be printed too.
    out << kFunctions.substr(1);
}

}  // namespace dravtool
