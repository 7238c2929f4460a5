#!/usr/bin/env bash
# A btrfs file system pruned end to end with the shipped example scripts (examples/btrfs/): a
# file system on a loop device, read-only snapshots of a subvolume over a simulated schedule,
# a stored policy and zone, the run's ids deleted with btrfs subvolume delete. What remains is
# exactly what plan keeps, a locked snapshot survives, and a second run prunes nothing.
#   end_to_end.sh TOOL EXAMPLES_DIR     (as root, in the sandbox: it stores a pair)
# The file system lives in a file in the sandbox's /tmp, mounted with -o loop in the sandbox's
# own mount namespace: the loop device detaches itself when it is unmounted, also when this
# script is killed and the namespace goes away with it.
set -euo pipefail
tool=$(realpath "$1")
examples=$(realpath "$2")/btrfs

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

mkdir "$work/bin" "$mnt"
ln -s "$tool" "$work/bin/dravretention"
export PATH="$examples:$work/bin:$PATH"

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

# A snapshot whose name holds no time the tool can read fails the run: nothing is deleted.
btrfs -q subvolume snapshot -r "$mnt/home" "$mnt/snapshots/home@yesterday"
if btrfs-prune tank home "$mnt/snapshots" >"$work/deleted" 2>"$work/refused"; then
    fail "a run over an unreadable time succeeded"
fi
grep -q '"yesterday"' "$work/refused" || fail "the refusal does not name the time: $(cat "$work/refused")"
[ ! -s "$work/deleted" ] && [ "$(btrfs-targets "$mnt/snapshots" | wc -l)" -eq 182 ] ||
    fail "a failed run deleted snapshots: $(cat "$work/deleted")"
btrfs -q subvolume delete "$mnt/snapshots/home@yesterday"

btrfs-prune tank home "$mnt/snapshots" | sort >"$work/deleted"
[ -s "$work/deleted" ] || fail "nothing was pruned"
cmp -s "$work/deleted" "$work/pruned" ||
    fail "deleted differs from what plan prunes: $(diff "$work/pruned" "$work/deleted")"
(cd "$mnt/snapshots" && for s in *; do
    if [ "$(btrfs property get -ts "$s" ro 2>/dev/null)" = ro=true ]; then echo "$s"; fi
done) | sort >"$work/remaining"
cmp -s "$work/remaining" "$work/kept" ||
    fail "what remains differs from what plan keeps: $(diff "$work/kept" "$work/remaining")"
grep -qx "$oldest" "$work/remaining" || fail "the locked $oldest was deleted"
[ -d "$mnt/snapshots/scratch" ] && [ -d "$mnt/snapshots/notes" ] ||
    fail "a subvolume or directory that is no snapshot was touched"

again=$(btrfs-prune tank home "$mnt/snapshots")
[ -z "$again" ] || fail "a second run pruned: $again"
echo "pruned $(wc -l <"$work/deleted") of $count snapshots; $(wc -l <"$work/remaining") remain"
