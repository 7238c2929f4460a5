# complete.zsh SCRIPT WORD... : installs SCRIPT as _dravretention in fpath, puts WORD... on the
# command line of an interactive zsh with the completion system on (under zpty), completes
# there as Tab does, and prints what the completion offered for the last WORD, one a line, in
# its order.
zmodload zsh/zpty || exit 1
script=$1
shift
dir=$(mktemp -d) || exit 1
trap 'zpty -d complete 2>/dev/null; rm -rf $dir' EXIT
cp $script $dir/_dravretention
# The line as typed: an empty last word is nothing after a space.
if [[ -n $@[-1] ]]; then
    print -r -- "${(j: :)${(q)@}}" >$dir/line
else
    print -r -- "${(j: :)${(q)@[1,-2]}} " >$dir/line
fi
# Matches are caught where they are added (a compadd that only gathers, with -O, -A or -D, adds
# none). One key puts the line in place, completes and then shows a mark, so that the reader
# knows when the completion has finished.
cat >$dir/setup.zsh <<SETUP
PS1='> '
unsetopt autolist automenu
fpath=($dir \$fpath)
autoload -U compinit && compinit -u -D
compadd() {
    if (( \${@[(Ie)-O]} || \${@[(Ie)-A]} || \${@[(Ie)-D]} )); then
        builtin compadd "\$@"
        return
    fi
    local -a hits
    builtin compadd -A hits "\$@"
    (( \${#hits} )) && print -rl -- \$hits >>$dir/hits
    builtin compadd "\$@"
}
_complete_line() {
    BUFFER=\$(<$dir/line)
    CURSOR=\${#BUFFER}
    zle complete-word
    zle -M "ma""rk-\$\$"
}
zle -N _complete_line
bindkey '^Xc' _complete_line
print re''ady-\$\$
SETUP
touch $dir/hits
zpty complete zsh -f -i
zpty -w complete "source $dir/setup.zsh"
local line
zpty -r complete line '*ready-<->*'
zpty -w -n complete $'\C-x'c
zpty -r complete line '*mark-<->*'  # the mark ends no line
cat $dir/hits
