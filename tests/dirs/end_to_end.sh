#!/usr/bin/env bash
# Dated backup directories pruned end to end on a real file system, with the pass and the units
# of the package dravretention-btrfs as the package lays them out: an ext4 file system in a file
# on a loop device; 180 backups over 45 days, one directory each named by its local time, whose
# unchanged files are hard links into the backup before (as copies made with links to the last
# backup are); a symlink under a backup's name to a directory outside, symlinks and hard links
# inside backups to files outside, names that are no backups. A run is killed half way through
# its deletions; then the service's command finishes what it left and deletes the rest. What is
# deleted is exactly what plan prunes, no backup is ever seen half deleted, nothing outside is
# touched, and a second run deletes nothing.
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

# Only the machine's root can mount a file system (a user namespace's root cannot); strace
# kills the run at a chosen deletion.
if ! awk '$1 == 0 && $2 == 0 { found = 1 } END { exit !found }' /proc/self/uid_map ||
    ! grep -qw ext4 /proc/filesystems || [ ! -e /dev/loop-control ] ||
    ! command -v mkfs.ext4 >/dev/null || ! command -v strace >/dev/null; then
    echo "SKIPPED: needs the machine's root, ext4 in the kernel, loop devices, e2fsprogs and strace"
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
[ -x "$scripts/prune-pairs" ] || fail "$scripts/prune-pairs is not installed"
for f in dravretention-prune@.service dravretention-prune@.timer; do
    [ -f "$units/$f" ] || fail "$f is not installed under $root"
done
mkdir "$work/bin" "$mnt"
ln -s "$tool" "$work/bin/dravretention"
export PATH="$scripts:$work/bin:$PATH"

truncate -s 128M "$work/fs.img"
mkfs.ext4 -q -F "$work/fs.img"
mount -o loop "$work/fs.img" "$mnt"
backups=$mnt/backups
outside=$mnt/outside
mkdir "$backups" "$outside" "$work/other-fs"
echo outside >"$outside/file"
echo shared >"$outside/shared"
echo other >"$work/other-fs/file"

# A backup every 6 hours for 45 days, local time in Berlin, across the end of summer time:
# each a copy of the one before with its files linked (cp -al), and one new file.
zone=Europe/Berlin
pattern=%Y-%m-%dT%H:%M
start=$(TZ=$zone date -d 2024-09-20T00:00 +%s)
: >"$work/expected"
previous=
for ((i = 0; i < 180; i++)); do
    t=$((start + i * 6 * 3600))
    name=$(TZ=$zone date -d "@$t" +"$pattern")
    if [ -z "$previous" ]; then
        mkdir -p "$backups/$name/data/deep/er"
        ln "$outside/shared" "$backups/$name/data/shared"
        ln -s "$outside" "$backups/$name/data/to-outside"
        ln -s "$work/other-fs" "$backups/$name/data/to-other-fs"
        mkfifo "$backups/$name/data/fifo"
    else
        cp -al "$backups/$previous" "$backups/$name"
    fi
    echo "$t" >"$backups/$name/data/deep/er/file-$t"
    printf '%s %s\n' "$name" "$t" >>"$work/expected"
    previous=$name
done
# What is no backup: a symlink under a backup's name to a directory outside, names of no date.
ln -s "$outside" "$backups/2024-11-04T06:00"
mkdir "$backups/latest" "$backups/2024-11-04T12:00.partial"
echo notes >"$backups/README"
[ "$(stat -c %h "$outside/shared")" -eq 181 ] || fail "the shared file has not 181 names"

dravretention policy set <<'POLICY'
{"prefix": "backup", "name": "web", "policyType": 5, "hourly": 6, "daily": 7, "weekly": 3,
 "monthly": 1, "yearly": 0, "recently": 2}
POLICY
dravretention timezone set backup web "$zone"

# The listing is the test's own list of names and times, and the plan decides on it.
dravretention dirs list "$backups" --pattern "$pattern" --zone "$zone" 2>"$work/skipped" |
    while read -r name time; do printf '%s %s\n' "$name" "$(date -d "$time" +%s)"; done \
        >"$work/listed"
cmp -s "$work/listed" "$work/expected" ||
    fail "dirs list differs from the backups made: $(diff "$work/expected" "$work/listed" | head)"
for name in 2024-11-04T06:00 latest 2024-11-04T12:00.partial README; do
    grep -qF "skipped $name: " "$work/skipped" || fail "$name is not listed as skipped"
done
dravretention plan --stored backup/web --targets "$work/expected" --only keep -0 |
    tr '\0' '\n' | sort >"$work/kept"
dravretention plan --stored backup/web --targets "$work/expected" --only prune -0 |
    tr '\0' '\n' | sort >"$work/pruned"
[ "$(wc -l <"$work/pruned")" -gt 100 ] || fail "the plan prunes too little to kill a run half way"

# Each backup, whole: its files and their contents, to check what remains.
backup_digest() {  # NAME
    (cd "$backups/$1" && find . -printf '%y %p %l\n' | sort && cat data/deep/er/* | md5sum)
}
for name in $(cat "$work/kept"); do backup_digest "$name" >"$work/digest-$name"; done

# A run killed at its 400th unlinkat, some backups into its deletions (strace dies of the kill
# too, so a subshell of its own waits for it).
if (strace -f -qq -o /dev/null -e trace=unlinkat -e inject=unlinkat:signal=KILL:when=400 \
    dravretention dirs prune backup web "$backups" --pattern "$pattern" --zone "$zone" \
    >"$work/killed"; exit $?) 2>/dev/null; then  # the shell's note of the kill not shown
    fail "the run was not killed"
fi
leftovers=$(cd "$backups" && find . -mindepth 1 -maxdepth 1 -name '.dravretention-deleting.*' |
    sed 's|^\./||')
[ "$(echo "$leftovers" | grep -c .)" -eq 1 ] || fail "the killed run left: $leftovers"
grep -c '^deleted ' "$work/killed" >/dev/null || fail "the killed run deleted nothing"
for name in $(cut -d' ' -f1 "$work/expected"); do
    [ -d "$backups/$name" ] || continue
    [ "$(find "$backups/$name" -name 'file-*' | wc -l)" -eq $((
        $(grep -n "^$name " "$work/expected" | cut -d: -f1))) ] ||
        fail "$name is listed half deleted"
done

# The service's command for the instance "all", as systemd runs it.
mkdir -p "$root/etc/dravretention-prune"
printf '# dated backups\ndirs backup/web %s pattern=%s zone=%s\n' "$backups" "$pattern" "$zone" \
    >"$root/etc/dravretention-prune/all.conf"
command=$(sed -n 's/^ExecStart=//p' "$units/dravretention-prune@.service")
[ "$command" = "/usr/libexec/dravretention-btrfs/prune-pairs /etc/dravretention-prune/%i.conf" ] ||
    fail "the service runs $command"
grep -q '^OnCalendar=' "$units/dravretention-prune@.timer" &&
    grep -qx 'WantedBy=timers.target' "$units/dravretention-prune@.timer" ||
    fail "the timer has no schedule or is wanted by nothing"
run_service() {
    "$scripts/prune-pairs" "$root/etc/dravretention-prune/all.conf"
}
run_service >"$work/out" || fail "the service failed: $(cat "$work/out")"
grep -qx "finished $leftovers" "$work/out" || fail "the leftover $leftovers was not finished"
{ sed -n 's/^deleted //p' "$work/killed" "$work/out"; echo "${leftovers#.dravretention-deleting.}"; } |
    sort >"$work/deleted"
cmp -s "$work/deleted" "$work/pruned" ||
    fail "deleted differs from what plan prunes: $(diff "$work/pruned" "$work/deleted" | head)"
(cd "$backups" && find . -mindepth 1 -maxdepth 1 | sed 's|^\./||' | sort) >"$work/remaining"
sort "$work/kept" - >"$work/expected-remaining" <<'NONE'
2024-11-04T06:00
2024-11-04T12:00.partial
README
latest
NONE
sort -o "$work/expected-remaining" "$work/expected-remaining"
cmp -s "$work/remaining" "$work/expected-remaining" ||
    fail "what remains is not what plan keeps and the names skipped: $(diff "$work/expected-remaining" "$work/remaining")"
for name in $(cat "$work/kept"); do
    backup_digest "$name" | cmp -s - "$work/digest-$name" || fail "the kept $name changed"
done
[ "$(cat "$outside/file")" = outside ] && [ "$(cat "$outside/shared")" = shared ] &&
    [ "$(cat "$work/other-fs/file")" = other ] || fail "a file outside was touched"
[ "$(stat -c %h "$outside/shared")" -eq $((1 + $(wc -l <"$work/kept"))) ] ||
    fail "the shared file lost more names than the deleted backups held"
[ -L "$backups/2024-11-04T06:00" ] || fail "the symlink under a backup's name was touched"

# Once pruned, a run deletes nothing.
run_service >"$work/again" || fail "a second run failed"
if grep -q '^deleted \|^finished ' "$work/again"; then
    fail "a second run deleted: $(cat "$work/again")"
fi
echo "deleted $(wc -l <"$work/deleted") of 180 backups ($(grep -c '^deleted ' "$work/killed") before the kill); $(wc -l <"$work/kept") remain"
