#!/usr/bin/env bash
# The tool's completion in a real shell: commands, options and their values, the pairs stored
# in the store and the zone names.   check.sh SHELL SCRIPT TOOL
# SHELL is bash, zsh or fish; SCRIPT the completion script for it; TOOL the built tool. Run in
# the sandbox: it stores pairs.
set -euo pipefail
shell=$1
script=$(realpath "$2")
tool=$(realpath "$3")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The shells complete the command word "dravretention", found on PATH.
mkdir "$work/bin" "$work/cwd" "$work/home"
export HOME="$work/home"  # what a shell keeps of its own stays in here
ln -s "$tool" "$work/bin/dravretention"
export PATH="$work/bin:$PATH"
cd "$work/cwd"
touch policy.json  # the only file that file completion can offer

store() { # PREFIX NAME
    printf '{"prefix":"%s","name":"%s","policyType":1,"hourly":1,"daily":0,"weekly":0,"monthly":0,"yearly":0,"recently":0}' \
        "$1" "$2" | dravretention policy set
}
store tank home
store tank var
store vault db
dravretention timezone set vault logs UTC0  # a pair with a timezone and no policy
store=/usr/drav/etc/dravretention
mkdir "$store/tank/empty"  # a directory with no records is no pair
# Nothing is listed through a link: a linked prefix, a linked pair, a record that is a link.
ln -s tank "$store/link"
ln -s home "$store/tank/alias"
mkdir "$store/tank/fake"
ln -s ../home/policy "$store/tank/fake/policy"

# complete WORD... : what the shell offers for the last word, one a line, in its order.
complete_words() {
    case $shell in
        bash) bash --norc --noprofile "$here/complete.bash" "$script" dravretention "$@" ;;
        zsh) zsh -f "$here/complete.zsh" "$script" dravretention "$@" ;;
        fish)
            local line="dravretention" word
            for word in "$@"; do line+=" $word"; done
            fish --no-config -c "source '$script'; complete -C '$line'" | cut -f1
            ;;
    esac
}

fail=0
status=0
dravretention completion >/dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || { echo "completion with no shell: status $status, not 2" >&2; fail=1; }
# expect "WANTED..." WORD... : the offers, in order, are exactly WANTED (words parted by spaces).
expect() {
    local want=$1 got
    shift
    got=$(complete_words "$@" | tr '\n' ' ' | sed 's/ $//')
    if [ "$got" != "$want" ]; then
        echo "$shell: completing '$*': got '$got', want '$want'" >&2
        fail=1
    fi
}
# expect_some "WANTED..." "UNWANTED..." WORD... : the offers hold each of WANTED, none of UNWANTED.
expect_some() {
    local want=$1 unwanted=$2 got word
    shift 2
    got=" $(complete_words "$@" | tr '\n' ' ') "
    for word in $want; do
        [[ $got == *" $word "* ]] || { echo "$shell: completing '$*': no '$word'" >&2; fail=1; }
    done
    for word in $unwanted; do
        [[ $got != *" $word "* ]] || { echo "$shell: completing '$*': offers '$word'" >&2; fail=1; }
    done
}

# Bash keeps the table's order where it can (the other two keep it always).
if [ "$shell" = bash ] && ! bash -c "source '$script'; complete -p dravretention" | grep -q nosort; then
    echo "bash: the completion sorts what it offers" >&2
    fail=1
fi
# Commands, in the order of the tool's table, and their options and values.
expect_some "plan simulate policy timezone rename remove run check list completion" "policy.json" ""
expect "bash zsh fish" completion ""
expect "prefix name pair zone" completion --list ""
expect "policy" pol
expect "get set" policy ""
expect "--help" policy --h
expect "--daily" plan --d
expect "--keep-daily" plan --keep-da
expect "--keep-last" simulate --keep-l
expect "--quiet" simulate --qu
# The keep options come first, as in --help.
expect "--keep-hourly --keep-daily --keep-weekly --keep-monthly --keep-yearly --keep-last --keep-within" plan --k
expect "text json" plan --format ""
expect "keep" plan --only k
expect "" plan --hourly ""
expect "--help --quiet --targets --targets-dir --extra-drop --keep-within --format --allow-prune-all --null --debug --check-only" run tank home --extra-drop 2 --
# The stored pairs: prefixes, then the names stored under the prefix typed before.
for command in "policy get" "timezone get" "timezone set" "remove" "run" "rename"; do
    # shellcheck disable=SC2086
    expect "tank vault" $command ""
    # shellcheck disable=SC2086
    expect "home var" $command tank ""
    # shellcheck disable=SC2086
    expect "db logs" $command vault ""
done
expect "home" run tank h
expect "tank vault" list ""
expect "home var" policy set tank ""
expect "" rename tank home ""
expect "" policy get tank home ""
expect "tank/home tank/var vault/db vault/logs" plan --stored ""
expect "vault/db vault/logs" plan --stored v
# Files where a command takes a file.
expect "policy.json" policy set ""
expect "policy.json" run tank home --targets ""
expect "policy.json" run tank home ""
expect "policy.json" plan --policy ""
# Zone names from the zone data directory, where a zone is taken.
expect "Europe/Paris" timezone set tank home Europe/Pari
expect "Europe/Berlin" plan --timezone Europe/Berl
expect "UTC" simulate --timezone UT
# The value joined to its option: bash parts the word at "=", zsh offers the value after it and
# fish the whole word.
case $shell in
    bash) expect "Europe/Berlin" plan --timezone = Europe/Berl ;;
    zsh) expect "Europe/Berlin" plan --timezone=Europe/Berl ;;
    fish) expect "--timezone=Europe/Berlin" plan --timezone=Europe/Berl ;;
esac
expect_some "Europe/Paris America/New_York UTC Etc/GMT+5" "posix/Europe/Paris right/UTC localtime posixrules zone.tab" \
    timezone set tank home ""
exit $fail
