#!/usr/bin/env bash
# The pass over the pairs of a file (prune-pairs, as the package lays it out): a file with
# lines in error is refused whole, each error named by its line, and prunes nothing; a pair
# that fails is reported while the pairs after it still run, and the status says so.
#   prune_pairs_test.sh TOOL --build BUILD_DIR | --root ROOT   (as end_to_end.sh)
# In the sandbox (it stores pairs); dated directories on the sandbox's /tmp.
set -euo pipefail
[ $# -eq 3 ] && { [ "$2" = --build ] || [ "$2" = --root ]; } ||
    { echo "usage: prune_pairs_test.sh TOOL --build BUILD_DIR | --root ROOT" >&2; exit 2; }
tool=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
if [ "$2" = --build ]; then
    root=$work/root
    DESTDIR=$root "${CMAKE_COMMAND:-cmake}" --install "$3" --component Btrfs --prefix /usr \
        >/dev/null
else
    root=${3%/}
fi
pass=$root/usr/libexec/dravretention-btrfs/prune-pairs
[ -x "$pass" ] || fail "$pass is not installed"
mkdir "$work/bin"
ln -s "$tool" "$work/bin/dravretention"
export PATH="$work/bin:$PATH"

# Two dated directories of ten daily backups each; two pairs with a policy of three days (and
# for one, the five days before the newest backup kept within).
for host in web db; do
    mkdir -p "$work/$host"
    for day in 01 02 03 04 05 06 07 08 09 10; do mkdir "$work/$host/daily.202406$day"; done
    dravretention policy set --keep-daily 3 backup "$host" >/dev/null
    dravretention timezone set backup "$host" UTC0
done
count() { find "$work/$1" -mindepth 1 -maxdepth 1 -name 'daily.*' | wc -l; }

# Every line in error is named, and nothing is pruned, not even the good line's pair: the lines
# themselves, and then each pair's values, as the commands that run it read them.
cat >"$work/bad.conf" <<EOF
# a comment, and a blank line

dirs backup/web $work/web pattern=daily.%Y%m%d zone=UTC0
btfrs tank/home /srv/snapshots/home
dirs backup/web $work/db pattern=daily.%Y%m%d zone=UTC0
dirs backup $work/db pattern=x
dirs backup/db/x $work/db pattern=x
dirs backup/.. $work/db pattern=x
dirs a/b relative/dir pattern=x
dirs c/d $work/db zone=UTC0
dirs e/f $work/db pattern=x pattern=y
dirs g/h $work/db pattern=x paterns=y
dirs i/j $work/db pattern=x zone
dirs k/l $work/db pattern=
btrfs m/n $work/db snapshot=home
btrfs o/p
	dirs q/r $work/db pattern=x   # a comment after a pair is none
dirs u/v $work/db pattern=daily.%Y%m%d zone=UTC0 check-warn=1d
btrfs w/x $work/db check-warn=1d check-crit=2d check-fails=maybe
dirs y/z $work/db pattern=x check-fails=yes
dirs n1/a $work/db pattern=daily.%Y%m%d zone=UTC0 keep-within=2x
dirs n2/a $work/db pattern=%Q
dirs n3/a $work/db pattern=daily.%Y%m%d zone=Europe/paris
dirs n4/a $work/db pattern=%s zone=UTC0
btrfs n5/a $work/db keep-within=3mo
btrfs n6/a $work/db check-crit=1x
dirs n7/a $work/db pattern=daily.%Y%m%d zone=UTC0 check-warn=3d check-crit=2d
btrfs n8/a $work/db check-crit=2d
EOF
printf 'dirs s/t %s pattern=x\r\n' "$work/db" >>"$work/bad.conf"
if "$pass" "$work/bad.conf" >"$work/out" 2>"$work/err"; then fail "a file in error was run"; else
    status=$?; fi
[ "$status" -eq 2 ] || fail "a file in error exits $status, not 2"
[ ! -s "$work/out" ] || fail "a file in error printed: $(cat "$work/out")"
f="prune-pairs: $work/bad.conf"
cat >"$work/want" <<EOF
$f, line 4: unknown kind "btfrs": btrfs or dirs
$f, line 5: backup/web is named on line 3 already
$f, line 6: "backup" is no pair: PREFIX/NAME, each neither empty, "." nor ".."
$f, line 7: "backup/db/x" is no pair: PREFIX/NAME, each neither empty, "." nor ".."
$f, line 8: "backup/.." is no pair: PREFIX/NAME, each neither empty, "." nor ".."
$f, line 9: the directory "relative/dir" is not an absolute path
$f, line 10: a dirs pair needs pattern=PATTERN
$f, line 11: the setting pattern is given twice
$f, line 12: unknown setting "paterns" of a dirs pair (the settings: pattern zone keep-within check-warn check-crit check-fails)
$f, line 13: "zone" is no SETTING=VALUE
$f, line 14: the setting pattern has no value
$f, line 15: snapshot="home" is not an absolute path
$f, line 16: expected KIND PREFIX/NAME DIRECTORY [SETTING=VALUE]...
$f, line 17: a comment starts a line of its own; here it follows a pair
$f, line 19: check-fails takes yes or no, not "maybe"
$f, line 20: check-fails= needs check-warn= or check-crit=
$f, line 21: --keep-within: expected a span such as 15m, 1h, 1h30m, 1d or 400d (units s, m, h, d, w, y; m is minutes, not months), got "2x"
$f, line 22: --pattern "%Q": %Q is no conversion of a pattern (the conversions: %Y %m %d %j %H %M %S %s %z %:z %F %T, and %% for a literal %)
$f, line 23: a retention run cannot use the zone "Europe/paris": there is no zone Europe/paris under /usr/share/zoneinfo: did you mean Europe/Paris?
$f, line 24: the names of "%s" carry their own time (%s or %z): --zone has no use
$f, line 25: --keep-within: expected a span such as 15m, 1h, 1h30m, 1d or 400d (units s, m, h, d, w, y; m is minutes, not months), got "3mo"
$f, line 26: --crit: expected a span such as 15m, 1h, 1h30m, 1d or 400d (units s, m, h, d, w, y; m is minutes, not months), got "1x"
$f, line 27: --warn 3d is more than --crit 2d: the warning comes first, at the smaller age
$f, line 29: the line holds a control character (a file with CRLF line ends?)
$f: 24 error(s); nothing pruned
EOF
diff "$work/want" "$work/err" >&2 || fail "the errors of the file in error differ"
[ "$(count web)" -eq 10 ] && [ "$(count db)" -eq 10 ] || fail "a file in error pruned"

# A pair that fails (not configured, a missing directory) is reported; the others run.
cat >"$work/all.conf" <<EOF
dirs backup/web $work/web pattern=daily.%Y%m%d zone=UTC0
dirs backup/none $work/db pattern=daily.%Y%m%d zone=UTC0
dirs backup/db $work/db pattern=daily.%Y%m%d zone=UTC0 keep-within=4d12h
btrfs backup/web-snapshots $work/no-such-dir
EOF
if "$pass" "$work/all.conf" >"$work/out" 2>"$work/err"; then fail "failed pairs exit 0"; else
    status=$?; fi
[ "$status" -eq 1 ] || fail "failed pairs exit $status, not 1"
[ "$(count web)" -eq 4 ] && [ "$(count db)" -eq 5 ] || fail "the pairs that can run were not pruned"
grep -qx "backup/web: dirs $work/web (line 1)" "$work/out" &&
    grep -qx "backup/web: done" "$work/out" &&
    grep -qx "backup/none: failed (exit status 3)" "$work/out" &&
    grep -qx "backup/db: done" "$work/out" &&
    grep -qx "backup/web-snapshots: failed (exit status 1)" "$work/out" ||
    fail "each pair is not reported: $(cat "$work/out")"
grep -c '^deleted daily\.' "$work/out" | grep -qx 11 || fail "the deletions are not listed"
grep -qF 'dravretention: "backup"/"none" is not configured (no policy stored)' "$work/err" &&
    grep -qF "btrfs-prune: $work/no-such-dir: no such directory" "$work/err" &&
    grep -qx 'prune-pairs: 2 of 4 pairs failed: backup/none backup/web-snapshots' "$work/err" ||
    fail "the failures are not named: $(cat "$work/err")"

# A check after the pruning: backups that stopped in June 2024 are CRITICAL (also with check-crit=
# alone, as check takes it); with check-fails=yes that fails the pair, with no it is only said.
cat >"$work/checked.conf" <<EOF
dirs backup/web $work/web pattern=daily.%Y%m%d zone=UTC0 check-crit=2d
dirs backup/db $work/db pattern=daily.%Y%m%d zone=UTC0 check-warn=1d check-crit=2d check-fails=yes
EOF
if "$pass" "$work/checked.conf" >"$work/out" 2>"$work/err"; then fail "a failed check exits 0"; fi
[ "$(grep -c '^RETENTION CRITICAL - the newest target "daily.20240610" ' "$work/out")" -eq 2 ] &&
    grep -qx "backup/web: done" "$work/out" &&
    grep -qx "backup/db: failed (exit status 2)" "$work/out" ||
    fail "the checks are not as configured: $(cat "$work/out")"

# All pairs pruned: status 0, and nothing more to delete.
sed -i '/none\|no-such-dir/d' "$work/all.conf"
"$pass" "$work/all.conf" >"$work/out" || fail "a pass of pairs that all run failed"
! grep -q '^deleted ' "$work/out" || fail "a second pass deleted: $(cat "$work/out")"
# A file of no pairs prunes nothing and says so; a missing file is refused.
printf '# nothing yet\n' >"$work/empty.conf"
"$pass" "$work/empty.conf" 2>"$work/err" || fail "a file of no pairs failed"
grep -qF "names no pair; nothing to prune" "$work/err" || fail "a file of no pairs says nothing"
if "$pass" "$work/missing.conf" 2>"$work/err"; then fail "a missing file exits 0"; else
    status=$?; fi
[ "$status" -eq 2 ] && grep -qF "$work/missing.conf: no such file" "$work/err" ||
    fail "a missing file: status $status, $(cat "$work/err")"
echo "prune-pairs: checks and failing pairs as expected"
