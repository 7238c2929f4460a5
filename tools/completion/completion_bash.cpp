// The bash completion: the table as associative arrays keyed by the command words typed so
// far, and one function that walks the words typed and offers what may come next.
#include "completion/completion_bash.h"

#include <string_view>

namespace dravtool {

namespace {

// Prints a bash script in two parts: the arrays that write_arrays makes from the tables, then the
// fixed shell text below, which looks things up in them. The shell function replays the words
// before the cursor into a command key, an option still waiting for its value and the arguments so
// far. With "plan --timezone Eu" typed, the key is "dravretention plan" and the pending option
// --timezone, so the kind is read at "dravretention plan --timezone". Values of most kinds come
// from running the tool again with "completion --list", so kind words and --list words must agree.
constexpr std::string_view kFunctions = R"bash(
# The values of KIND, one a line: the choices of a list, or what the tool lists (stored
# prefixes, the names stored under PREFIX, stored pairs, zone names).
_dravretention_values_of() { # TOOL KIND PREFIX
    case $2 in
        choice:*) local choices=${2#choice:}; printf '%s\n' ${choices//,/ } ;;
        name) "$1" completion --list name --prefix "$3" 2>/dev/null ;;
        *) "$1" completion --list "$2" 2>/dev/null ;;
    esac
}

_dravretention() {
    local cur=${COMP_WORDS[COMP_CWORD]} tool=${COMP_WORDS[0]}
    local at=dravretention option="" word i kind=none value quoted
    local -a positional=() kinds
    local last=""  # the argument before the cursor's: a name's prefix
    # The command words, positional arguments and options typed before the cursor.
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [ -n "$option" ]; then
            [ "$word" = "=" ] || option=""  # bash parts --option=value at the "="
            continue
        fi
        if [[ $word == -* ]]; then
            [ -n "${_dravretention_values["$at $word"]+set}" ] && option=$word
            continue
        fi
        if [ ${#positional[@]} -eq 0 ] &&
            [[ " ${_dravretention_commands[$at]-} " == *" $word "* ]]; then
            at+=" $word"
        else
            positional+=("$word")
        fi
    done

    [ ${#positional[@]} -eq 0 ] || last=${positional[-1]}
    COMPREPLY=()
    if [ -n "$option" ]; then
        [ "$cur" = "=" ] && cur=""
        kind=${_dravretention_values["$at $option"]}
    elif [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "${_dravretention_options[$at]-}" -- "$cur")
        return
    elif [ ${#positional[@]} -eq 0 ] && [ -n "${_dravretention_commands[$at]-}" ]; then
        mapfile -t COMPREPLY < <(compgen -W "${_dravretention_commands[$at]}" -- "$cur")
        return
    else
        read -ra kinds <<<"${_dravretention_positionals[$at]-}"
        kind=${kinds[${#positional[@]}]-none}
    fi
    case $kind in
        none) ;;
        file)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            ;;
        *)
            while IFS= read -r value; do
                [[ -n $value && $value == "$cur"* ]] || continue
                printf -v quoted '%q' "$value"
                COMPREPLY+=("$quoted")
            done < <(_dravretention_values_of "$tool" "$kind" "$last")
            ;;
    esac
}
# In the table's order, where bash can keep it (4.4 and later).
complete -o nosort -F _dravretention dravretention 2>/dev/null ||
    complete -F _dravretention dravretention
)bash";

}  // namespace

// Both parts go straight to out, and the array names and key form that write_arrays uses have to
// match the lookups in kFunctions.
void write_bash_completion(std::ostream &out, const ShellTables &tables) {
    // The bash arrays carry no descriptions, so tables.descriptions has no effect on this script.
    write_arrays(out, Shell::bash, tables);
    // The raw string opens with a line break after its delimiter; substr(1) drops that one
    // character, so the text must keep starting with it.
    out << kFunctions.substr(1);
}

}  // namespace dravtool
