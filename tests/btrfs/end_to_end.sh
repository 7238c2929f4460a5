#!/usr/bin/env bash
# A btrfs file system pruned end to end with the scripts and units of the package
# dravretention-btrfs, as the package lays them out: a file system on a loop device, read-only
# snapshots of a subvolume over a simulated schedule, a stored policy and zone, the commands of
# the service template run as systemd would run them for the subvolume, with three days kept
# within and a check. What remains is exactly what plan keeps, a locked snapshot survives, a snapshot
# whose name cannot be used is kept and named while the rest is pruned, a mistyped directory
# fails, a second run prunes nothing, and the check fails the service when snapshots stopped.
#   end_to_end.sh TOOL --build BUILD_DIR   the build's own install (cmake --install, component
#                                          Btrfs) staged into a scratch root
#   end_to_end.sh TOOL --root ROOT         the files installed under ROOT (/ after dpkg -i)
# As root, in the sandbox (it stores a pair). The file system lives in a file in the sandbox's
# /tmp, mounted with -o loop in the sandbox's own mount namespace: the loop device detaches
# itself when it is unmounted, also when this script is killed and the namespace goes with it.
set -euo pipefail
[ $# -eq 3 ] && { [ "$2" = --build ] || [ "$2" = --root ]; } ||
    { echo "usage: end_to_end.sh TOOL --build BUILD_DIR | --root ROOT" >&2; exit 2; }
tool=$(realpath "$1")

# Only the machine's root can mount a file system (a user namespace's root cannot).
if ! awk '$1 == 0 && $2 == 0 { found = 1 } END { exit !found }' /proc/self/uid_map ||
    ! grep -qw btrfs /proc/filesystems || [ ! -e /dev/loop-control ] ||
    ! command -v mkfs.btrfs >/dev/null; then
    echo "SKIPPED: needs the machine's root, btrfs in the kernel, loop devices and btrfs-progs"
    exit 0
fi

work=$(mktemp -d)
mnt=$work/mnt
cleanup() {
    mountpoint -q "$mnt" && umount "$mnt"
    rm -rf "$work"
}
trap cleanup EXIT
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
scripts=$root/usr/libexec/dravretention-btrfs
units=$root/lib/systemd/system
[ -d "$units" ] || units=$root/usr/lib/systemd/system
for f in "$scripts"/btrfs-snapshot "$scripts"/btrfs-targets "$scripts"/btrfs-prune \
    "$scripts"/btrfs-check; do
    [ -x "$f" ] || fail "$f is not installed"
done
for f in dravretention-btrfs@.service dravretention-btrfs@.timer; do
    [ -f "$units/$f" ] || fail "$f is not installed under $root"
done

mkdir "$work/bin" "$mnt"
ln -s "$tool" "$work/bin/dravretention"
export PATH="$scripts:$work/bin:$PATH"

truncate -s 256M "$work/fs.img"
mkfs.btrfs -q "$work/fs.img" >/dev/null
mount -o loop "$work/fs.img" "$mnt"
btrfs -q subvolume create "$mnt/home"
mkdir "$mnt/snapshots"

# A snapshot every 6 hours for 45 days, ending at the last full hour, each holding a new file;
# then one taken now without a time in its name (its time is the creation time).
end=$(($(date +%s) / 3600 * 3600))
start=$((end - 45 * 86400))
for ((t = start + 6 * 3600; t <= end; t += 6 * 3600)); do
    echo "$t" >"$mnt/home/file-$t"
    btrfs-snapshot "$mnt/home" "$mnt/snapshots" "$t" >/dev/null
done
btrfs -q subvolume snapshot -r "$mnt/home" "$mnt/snapshots/manual"
# Not snapshots, so never listed: a writable subvolume and a plain directory.
btrfs -q subvolume create "$mnt/snapshots/scratch"
mkdir "$mnt/snapshots/notes"
# The oldest snapshot is locked: the policy alone would prune it.
oldest=$(cd "$mnt/snapshots" && set -- home@* && echo "$1")  # globs sort
touch "$mnt/snapshots/$oldest.lock"

dravretention policy set <<'POLICY'
{"prefix": "tank", "name": "home", "policyType": 5, "hourly": 6, "daily": 7, "weekly": 3,
 "monthly": 1, "yearly": 0, "recently": 2}
POLICY
dravretention timezone set tank home Europe/Berlin

btrfs-targets "$mnt/snapshots" >"$work/targets"
count=$(wc -l <"$work/targets")
[ "$count" -eq 181 ] || fail "btrfs-targets listed $count snapshots, not 181"
grep -q '^manual [0-9]* 0$' "$work/targets" || fail "no creation time for manual"
grep -q "^$oldest .* 1\$" "$work/targets" || fail "$oldest is not listed as locked"
dravretention plan --stored tank/home --targets "$work/targets" --only keep -0 |
    tr '\0' '\n' | sort >"$work/kept"
dravretention plan --stored tank/home --targets "$work/targets" --only prune -0 |
    tr '\0' '\n' | sort >"$work/pruned"
# Unlocked, the oldest would go.
sed "s/^\\($oldest .*\\) 1\$/\\1 0/" "$work/targets" >"$work/unlocked"
dravretention plan --stored tank/home --targets "$work/unlocked" --only prune -0 | tr '\0' '\n' |
    sort >"$work/pruned-unlocked"
grep -qx "$oldest" "$work/pruned-unlocked" ||
    fail "the policy alone would keep $oldest: the lock proves nothing"

# A mistyped directory fails, naming it, and deletes nothing.
for script in "btrfs-prune tank home" btrfs-targets; do
    if $script "$mnt/snapshtos" >"$work/out" 2>"$work/err"; then
        fail "$script over a missing directory succeeded"
    fi
    grep -qF "$mnt/snapshtos" "$work/err" || fail "$script does not name the directory: $(cat "$work/err")"
    [ ! -s "$work/out" ] || fail "$script over a missing directory printed: $(cat "$work/out")"
done

# Snapshots whose names hold no time the tool can read, or one the period rules cannot place,
# are kept, each named, while the rest is pruned; the run then exits 1.
btrfs -q subvolume snapshot -r "$mnt/home" "$mnt/snapshots/home@yesterday"
btrfs -q subvolume snapshot -r "$mnt/home" "$mnt/snapshots/home@2040-01-01T00:00:00Z"

# Beside them, a pair that cannot run at all says why, as it does without them, and deletes
# nothing: not configured (3), or a stored zone that a run cannot use (1, here for the TZDIR
# of the run's environment).
entries() { find "$mnt/snapshots" -mindepth 1 -maxdepth 1 | wc -l; }
snapshots=$(entries)
for case in "3 tank/nope" "1 tank/home"; do
    want=${case%% *} pair=${case#* }
    status=0
    # shellcheck disable=SC2046  # no word, or one
    env $([ "$want" -eq 1 ] && echo "TZDIR=$work/no-zones") \
        btrfs-prune "${pair%/*}" "${pair#*/}" "$mnt/snapshots" >"$work/out" 2>"$work/err" ||
        status=$?
    [ "$status" -eq "$want" ] || fail "btrfs-prune $pair exits $status, not $want: $(cat "$work/err")"
    case $want in
        3) said='dravretention: "tank"/"nope" is not configured (no policy stored)' ;;
        1) said='dravretention: the retention run of "tank"/"home" failed: a retention run cannot use the stored zone "Europe/Berlin"' ;;
    esac
    grep -qF "$said" "$work/err" && grep -qxF "btrfs-prune: nothing deleted in $mnt/snapshots" "$work/err" ||
        fail "btrfs-prune $pair does not say why: $(cat "$work/err")"
    if grep -q 'standard input\|yesterday' "$work/err"; then
        fail "btrfs-prune $pair blames a snapshot: $(cat "$work/err")"
    fi
    [ ! -s "$work/out" ] && [ "$(entries)" -eq "$snapshots" ] ||
        fail "btrfs-prune $pair deleted: $(cat "$work/out")"
done

# The commands of the service template for the subvolume, as systemd runs them: the instance
# is the subvolume's escaped path (%i), %f that path; the unit's environment file sets the rest,
# with every snapshot of the last three days kept within, and the newest snapshot's age checked.
instance=$(systemd-escape --path "$mnt/home")
mkdir -p "$root/etc/dravretention-btrfs"
printf 'SNAPSHOTS=%s\nPREFIX=tank\nNAME=home\nKEEP_WITHIN=3d\nCHECK_WARN=1h\nCHECK_CRIT=2h\nCHECK_FAILS=yes\n' \
    "$mnt/snapshots" >"$root/etc/dravretention-btrfs/$instance.conf"
environment=$(sed -n 's/^EnvironmentFile=//p' "$units/dravretention-btrfs@.service")
[ "$environment" = "/etc/dravretention-btrfs/%i.conf" ] ||
    fail "the service reads its settings from $environment"
grep -q '^OnCalendar=' "$units/dravretention-btrfs@.timer" &&
    grep -qx 'WantedBy=timers.target' "$units/dravretention-btrfs@.timer" ||
    fail "the timer has no schedule or is wanted by nothing"
# run_service [N [VAR=VALUE...]]: the ExecStart lines in order (or the Nth alone, with settings
# changed), each ${VAR} one argument as systemd makes it, empty when unset, and %i and %f filled
# in; the unit's Environment= first, then its environment file.
run_service() {
    local only=${1:-0}
    shift || true
    (
        # shellcheck disable=SC2046
        export $(sed -n 's/^Environment=//p' "$units/dravretention-btrfs@.service")
        set -a
        # shellcheck disable=SC1090
        . "$root${environment/\%i/$instance}"
        set +a
        for setting in "$@"; do export "${setting?}"; done
        number=0
        sed -n 's/^ExecStart=//p' "$units/dravretention-btrfs@.service" | while IFS= read -r line; do
            number=$((number + 1))
            [ "$only" -eq 0 ] || [ "$only" -eq "$number" ] || continue
            args=()
            for word in $line; do
                case $word in
                    '${'*'}')
                        variable=${word#??}
                        variable=${variable%?}
                        args+=("${!variable-}")
                        ;;
                    *) word=${word//%i/$instance}; args+=("${word//%f/$mnt/home}") ;;
                esac
            done
            args[0]=${args[0]/#\/usr\/libexec\/dravretention-btrfs/$scripts}
            "${args[@]}" || exit
        done
    )
}
unreadable='home@yesterday home@2040-01-01T00:00:00Z'
if run_service >"$work/out" 2>"$work/refused"; then
    fail "a run that kept what it could not use exited 0"
fi
for name in $unreadable; do
    grep -qF "kept $mnt/snapshots/$name:" "$work/refused" ||
        fail "$name is not named as kept: $(cat "$work/refused")"
    [ -d "$mnt/snapshots/$name" ] || fail "$name, whose time cannot be used, was deleted"
done
grep -qF '"yesterday"' "$work/refused" || fail "the refusal does not name the time: $(cat "$work/refused")"
if grep -q ', line [0-9]\|standard input' "$work/refused"; then
    fail "a message names a line of a temporary file or standard input: $(cat "$work/refused")"
fi

# The service took a snapshot (its path comes first), then pruned (the names deleted follow):
# the snapshots it judged are those listed before and that one, and it deleted what plan
# prunes of them and left what plan keeps.
new=$(head -1 "$work/out")
tail -n +2 "$work/out" >"$work/deleted"
case $new in "$mnt/snapshots/home@"*) new=${new##*/} ;; *) fail "the service took no snapshot: $new" ;; esac
btrfs-targets "$mnt/snapshots" 2>/dev/null | grep -v "^home@yesterday \|^home@2040-" >"$work/after"
grep -q "^$new " "$work/after" || fail "the snapshot $new that the service took is gone"
{ cat "$work/targets"; grep "^$new " "$work/after"; } >"$work/judged"
dravretention plan --stored tank/home --keep-within 3d --targets "$work/judged" --only keep -0 |
    tr '\0' '\n' | sort >"$work/kept"
dravretention plan --stored tank/home --keep-within 3d --targets "$work/judged" --only prune -0 |
    tr '\0' '\n' | sort >"$work/pruned"
# The day kept within keeps what the policy alone would prune.
dravretention plan --stored tank/home --targets "$work/judged" --only prune -0 | tr '\0' '\n' |
    sort | comm -12 - "$work/kept" | grep -q . || fail "KEEP_WITHIN=3d kept nothing more"
sort "$work/deleted" >"$work/deleted.sorted"
cmp -s "$work/deleted.sorted" "$work/pruned" ||
    fail "deleted differs from what plan prunes: $(diff "$work/pruned" "$work/deleted.sorted")"
cut -d' ' -f1 "$work/after" | sort >"$work/remaining"
cmp -s "$work/remaining" "$work/kept" ||
    fail "what remains differs from what plan keeps: $(diff "$work/kept" "$work/remaining")"
grep -qx "$oldest" "$work/remaining" || fail "the locked $oldest was deleted"
[ -d "$mnt/snapshots/scratch" ] && [ -d "$mnt/snapshots/notes" ] ||
    fail "a subvolume or directory that is no snapshot was touched"

# Once they are gone, a run prunes nothing more and succeeds.
btrfs -q subvolume delete "$mnt/snapshots/home@yesterday" "$mnt/snapshots/home@2040-01-01T00:00:00Z"
again=$(run_service 2) || fail "a run over usable snapshots failed"
[ -z "$again" ] || fail "a second run pruned: $again"

# The service's check: the newest snapshot, just taken, is younger than CHECK_WARN. Snapshots
# that stopped an hour ago are CRITICAL: with CHECK_FAILS=yes the service fails, so that
# systemctl --failed shows it; with no, it logs the line and succeeds; without the durations
# there is no check.
check=$(run_service 3) || fail "the service's check of fresh snapshots failed: $check"
case $check in "RETENTION OK - "*) ;; *) fail "the service's check says: $check" ;; esac
mkdir "$mnt/stopped" "$mnt/empty"
btrfs-snapshot "$mnt/home" "$mnt/stopped" $(($(date +%s) - 3 * 3600)) >/dev/null
for case in "yes 2 CRITICAL" "no 0 CRITICAL"; do
    # shellcheck disable=SC2086  # the case's words
    set -- $case
    status=0
    out=$(run_service 3 SNAPSHOTS="$mnt/stopped" CHECK_FAILS="$1") || status=$?
    [ "$status" -eq "$2" ] && [[ $out == "RETENTION $3 - "* ]] ||
        fail "CHECK_FAILS=$1 over stopped snapshots: status $status, $out"
done
out=$(run_service 3 SNAPSHOTS="$mnt/stopped" CHECK_WARN= CHECK_CRIT=) && [ -z "$out" ] ||
    fail "without durations the service checks: $out"
# Alone, btrfs-check is a monitoring plugin: its status is the check's.
for case in "$mnt/snapshots 0 OK" "$mnt/stopped 2 CRITICAL" "$mnt/empty 2 CRITICAL" \
    "$mnt/snapshtos 3 UNKNOWN"; do
    # shellcheck disable=SC2086  # the case's words
    set -- $case
    status=0
    out=$(btrfs-check --warn 1h --crit 2h "$1") || status=$?
    [ "$status" -eq "$2" ] && [[ $out == "RETENTION $3 - "* ]] ||
        fail "btrfs-check $1: status $status, $out"
done
# The instance of the root file system ("-", whose %f is /) snapshots / as root@TIME: what the
# script asks of btrfs, through a stand-in that only records it.
mkdir "$work/stand-in"
printf '#!/bin/sh\necho "$*" >"%s"\n' "$work/asked" >"$work/stand-in/btrfs"
chmod +x "$work/stand-in/btrfs"
out=$(PATH="$work/stand-in:$PATH" btrfs-snapshot / "$mnt/snapshots" 0) ||
    fail "btrfs-snapshot / failed: $out"
[ "$out" = "$mnt/snapshots/root@1970-01-01T00:00:00Z" ] &&
    [ "$(cat "$work/asked")" = "-q subvolume snapshot -r / $out" ] ||
    fail "btrfs-snapshot /: $out, asked btrfs: $(cat "$work/asked" 2>/dev/null)"
echo "pruned $(wc -l <"$work/deleted") of $(wc -l <"$work/judged") snapshots; $(wc -l <"$work/remaining") remain"
