# complete.bash SCRIPT WORD... : loads SCRIPT as bash-completion would and prints what the
# completion function it registers offers for the last WORD, one a line, in its order.
script=$1
shift
source "$script"
registration=$(complete -p "$1") || exit 1
function=${registration#*-F }
function=${function%% *}
COMP_WORDS=("$@")
COMP_CWORD=$(($# - 1))
COMP_LINE="$*"
COMP_POINT=${#COMP_LINE}
COMPREPLY=()
"$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
[ ${#COMPREPLY[@]} -eq 0 ] || printf '%s\n' "${COMPREPLY[@]}"
