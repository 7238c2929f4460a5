#!/usr/bin/env bash
# The bash completion completes the tool's commands, options and option values, as read from
# the tool's --help.   tests/completion_check.sh TOOL COMPLETION_SCRIPT
set -euo pipefail
tool=$1
source "$2"
fail=0
# complete WORD... : what completing the last word offers, one line, sorted.
complete_words() {
    COMP_WORDS=("$tool" "$@")
    COMP_CWORD=$#
    COMPREPLY=()
    _dravretention
    printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}
expect() { # EXPECTED WORD...
    local want=$1 got
    shift
    got=$(complete_words "$@")
    if [ "$got" != "$want" ]; then
        echo "completing '$*': got '$got', want '$want'" >&2
        fail=1
    fi
}
# Every command the tool lists; new ones too, so look for these among them.
all=" $(complete_words "") "
for command in plan policy timezone rename remove run; do
    [[ $all == *" $command "* ]] || { echo "completing '': no $command in '$all'" >&2; fail=1; }
done
expect "policy" "pol"
expect "get set" policy ""
expect "--help" policy --h
expect "--daily" plan --d
expect "--keep-daily" plan --keep-da
expect "--keep-last" simulate --keep-l
expect "json text" plan --format ""
expect "keep" plan --only k
expect "" plan --hourly ""
expect "--allow-prune-all --extra-drop --format --help --null --targets" run tank home --extra-drop 2 --
exit $fail
