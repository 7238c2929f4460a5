#!/usr/bin/env bash
# Installs the Debian packages with dpkg -i in a throwaway environment, uses them as an
# administrator and a C programmer would (the integrations' scripts and units prune a btrfs file
# system and dated backup directories on ext4, each on a loop device), removes them with dpkg -r, which keeps the stored policies, and purges
# them, which removes those too. The environment is a
# private mount namespace with overlays on /usr, /etc, /var (the dpkg database, its log,
# caches) and /run (the lock of root's turns, which a purge removes) and a fresh /tmp, so the machine's files, its dpkg database and its roots stay as
# they were. Needs root (it asks sudo otherwise).
#   tests/scripts/package_test.sh [PACKAGE_DIR]      (default: build/packages, from ./do package)
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
packages=$(cd "${1:-$source_dir/build/packages}" && pwd)

fail() { echo "package_test: $*" >&2; exit 1; }

if [ "${DRAV_PACKAGE_TEST_INSIDE:-}" != 1 ]; then
    ls "$packages"/*.deb >/dev/null 2>&1 || fail "no .deb files in $packages (./do package)"
    for path in /usr/drav /tmp/dravretention; do
        [ ! -e "$path" ] || fail "$path exists on this machine before the test"
    done
    # The machine's own lock of root's turns, if it has one, stays as it is.
    run_lock_before=$(stat -c '%i %Y' /run/dravretention.lock 2>/dev/null || echo absent)
    # dpkg needs the real root: a user namespace cannot write the database's root-owned files.
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" env DRAV_PACKAGE_TEST_INSIDE=1 unshare --mount --propagation private \
        "$0" "$packages"
    # Nothing of it is left outside.
    for path in /usr/drav /tmp/dravretention /usr/bin/dravretention; do
        [ ! -e "$path" ] || fail "$path exists on this machine after the test"
    done
    if [ "$(stat -c '%i %Y' /run/dravretention.lock 2>/dev/null || echo absent)" != \
        "$run_lock_before" ]; then
        fail "the test made, changed or removed this machine's /run/dravretention.lock"
    fi
    if dpkg-query -W libdravcore6 >/dev/null 2>&1; then
        fail "the machine's dpkg database lists libdravcore6 after the test"
    fi
    echo "package_test: installed, used and removed the packages; the machine is unchanged"
    exit 0
fi

# ---- Inside the private mount namespace ----
mount -t tmpfs drav-packages /tmp
for dir in usr etc var run; do
    mkdir -p "/tmp/.overlay/$dir/upper" "/tmp/.overlay/$dir/work"
    mount -t overlay drav-packages "/$dir" \
        -o "lowerdir=/$dir,upperdir=/tmp/.overlay/$dir/upper,workdir=/tmp/.overlay/$dir/work"
done
# A fresh /tmp over the one that holds the overlays' layers: the lock root starts absent.
mount -t tmpfs drav-packages /tmp
work=$(mktemp -d /tmp/package-test.XXXXXX)

debs=()
for name in libdravcore6 libdravretention1 dravretention-common libdravretention-dev dravretention \
    python3-dravretention dravretention-btrfs
do
    deb=$(ls "$packages/${name}_"*.deb 2>/dev/null | head -1)
    [ -n "$deb" ] || fail "no package $name in $packages"
    debs+=("$deb")
done
names=(dravretention-btrfs python3-dravretention dravretention libdravretention-dev libdravretention1
       libdravcore6 dravretention-common)

expect_root() { # PATH: a directory, mode 0755, owner 0:0
    local got
    got=$(stat -c '%F %a %u %g' "$1" 2>/dev/null) || fail "$1 was not made"
    [ "$got" = "directory 755 0 0" ] || fail "$1: $got, not a directory 755 0 0"
}

dpkg -i "${debs[@]}" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "dpkg -i failed"; }
expect_root /usr/drav/etc/dravretention
expect_root /tmp/dravretention
# The tmpfiles entry alone makes both, the store root with its parents.
rmdir /tmp/dravretention /usr/drav/etc/dravretention /usr/drav/etc
systemd-tmpfiles --create dravretention.conf || fail "systemd-tmpfiles --create failed"
expect_root /usr/drav/etc/dravretention
expect_root /tmp/dravretention

# The installed tool stores and reads a policy.
[ "$(command -v dravretention)" = /usr/bin/dravretention ] || fail "dravretention not on PATH"
# It is a client of the packaged shared library, not a static copy of it.
ldd /usr/bin/dravretention | grep -Eq 'libdravretention\.so\.1 => (/usr)?/lib/' ||
    fail "dravretention does not load the installed libdravretention.so.1: $(ldd /usr/bin/dravretention)"
dravretention policy set "$source_dir/examples/plan-policy.json" || fail "policy set failed"
got=$(dravretention policy get tank home) || fail "policy get failed"
[ "$got" = '{ "prefix": "tank", "name": "home", "policyType": 5, "hourly": 24, "daily": 7, "weekly": 4, "monthly": 12, "yearly": 2, "recently": 10 }' ] ||
    fail "policy get: $got"
# What the tool's package holds (from the .deb: a machine may exclude /usr/share/man).
tool_files=$(dpkg-deb -c "$packages"/dravretention_*.deb)
for f in usr/bin/dravretention usr/share/man/man1/dravretention.1.gz \
         usr/share/bash-completion/completions/dravretention \
         usr/share/zsh/vendor-completions/_dravretention \
         usr/share/fish/vendor_completions.d/dravretention.fish; do
    grep -q " \./$f\$" <<<"$tool_files" || fail "the tool's package lacks $f"
done
# Each shell finds its completion where it looks by default, and it offers the stored pair.
bash -c 'source /usr/share/bash-completion/completions/dravretention && complete -p dravretention' \
    >/dev/null || fail "the bash completion does not load"
got=$(zsh -fc 'autoload -U compinit && compinit -u -D && print -r -- $_comps[dravretention]')
[ "$got" = _dravretention ] || fail "zsh does not find the completion: '$got'"
got=$(HOME=$work fish -c 'complete -C "dravretention policy get "' | cut -f1)
[ "$got" = tank ] || fail "fish does not complete the stored prefix: '$got'"

# A C consumer through pkg-config, with the installed headers and libraries only.
cc -std=c11 -Wall -Wextra -Werror -o "$work/store_and_read" "$source_dir/examples/store_and_read.c" \
    $(pkg-config --cflags --libs dravretention) || fail "building the C consumer failed"
out=$("$work/store_and_read") || fail "the C consumer failed: $out"
grep -q '^3 of 10 snapshots not retained, the first: snap-2024-03-02$' <<<"$out" ||
    fail "the C consumer: $out"
# /lib is /usr/lib on a merged-/usr system.
ldd "$work/store_and_read" | grep -Eq 'libdravretention\.so\.1 => (/usr)?/lib/' ||
    fail "the C consumer does not use the installed library"

grep -q ' \./usr/share/man/man3/dravretention-python\.3\.gz$' \
    <<<"$(dpkg-deb -c "$packages"/python3-dravretention_*.deb)" ||
    fail "the Python package lacks its man page"
# The Python binding with Debian's interpreter, from the installed package alone.
out=$(cd "$work" && env -u PYTHONPATH /usr/bin/python3 - <<'PY' 2>&1
import dravretention as dr
assert dr.__file__ == "/usr/lib/python3/dist-packages/dravretention/__init__.py", dr.__file__
assert dr.get_policy("tank", "home") == dr.Policy(5, 24, 7, 4, 12, 2, 10)
dr.set_policy("tank", "py", dr.Policy(policy_type=dr.PolicyType.RECENT, keep_last=1))
print(dr.run("tank", "py", [dr.Target("a", 0), dr.Target("b", 7200)]))
PY
) || fail "the Python binding failed: $out"
[ "$out" = "['a']" ] || fail "the Python binding: $out"
native=$(ldd /usr/lib/python3/dist-packages/dravretention/_native*.so)
grep -Eq 'libdravretention\.so\.1 => (/usr)?/lib/' <<<"$native" ||
    fail "the Python binding does not load the installed libdravretention.so.1: $native"

# The btrfs package: the scripts where its units name them, the units where systemd looks, and
# the end-to-end test of the suite run on the installed files.
btrfs_files=$(dpkg-deb -c "$packages"/dravretention-btrfs_*.deb)
for f in usr/libexec/dravretention-btrfs/btrfs-snapshot usr/libexec/dravretention-btrfs/btrfs-targets \
         usr/libexec/dravretention-btrfs/btrfs-prune lib/systemd/system/dravretention-btrfs@.service \
         lib/systemd/system/dravretention-btrfs@.timer usr/share/man/man8/dravretention-btrfs.8.gz \
         usr/share/doc/dravretention-btrfs/examples/home.conf etc/dravretention-btrfs/ \
         usr/libexec/dravretention-btrfs/prune-pairs lib/systemd/system/dravretention-prune@.service \
         lib/systemd/system/dravretention-prune@.timer \
         usr/share/doc/dravretention-btrfs/examples/all.conf etc/dravretention-prune/; do
    grep -q " \./$f\$" <<<"$btrfs_files" || fail "the btrfs package lacks $f"
done
for service in dravretention-btrfs@.service dravretention-prune@.service; do
    for f in $(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "/lib/systemd/system/$service"); do
        [ -x "$f" ] || fail "$service runs $f, which is not installed"
    done
done
# systemd reads the installed units without a complaint, where it can be asked.
if command -v systemd-analyze >/dev/null; then
    out=$(systemd-analyze verify --man=no dravretention-btrfs@home.service \
        dravretention-btrfs@home.timer dravretention-prune@all.service \
        dravretention-prune@all.timer 2>&1) && [ -z "$out" ] || fail "systemd-analyze verify: $out"
fi
# The end-to-end tests of the suite on the installed files: btrfs snapshots, dated backup
# directories, the pass over the pairs of a file.
for test in btrfs/end_to_end.sh dirs/end_to_end.sh dirs/prune_pairs_test.sh; do
    out=$("$source_dir/tests/$test" /usr/bin/dravretention --root / 2>&1) ||
        fail "$test on the installed package: $out"
    case $out in SKIPPED*) [ "${DRAV_FAIL_ON_SKIP:-}" != 1 ] || fail "$out" ;; esac
    echo "package_test: $test: ${out##*$'\n'}"
done
dravretention policy set "$source_dir/examples/plan-policy.json" || fail "policy set failed"

dpkg -r "${names[@]}" >"$work/remove.log" 2>&1 || { cat "$work/remove.log"; fail "dpkg -r failed"; }
for path in /usr/bin/dravretention /usr/lib/python3/dist-packages/dravretention /usr/include/dravretention.h /usr/lib/tmpfiles.d/dravretention.conf
do
    [ ! -e "$path" ] || fail "$path stays after dpkg -r"
done
if ls /usr/lib/*/libdravretention.so* /usr/lib/*/libdravcore.so* >/dev/null 2>&1; then
    fail "a library stays after dpkg -r"
fi
# The stored policies are data: removing the packages keeps them, purging removes them.
[ -f /usr/drav/etc/dravretention/tank/home/policy ] || fail "dpkg -r removed a stored policy"
dpkg --purge "${names[@]}" >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "dpkg --purge failed"; }
for path in /usr/drav /tmp/dravretention; do
    [ ! -e "$path" ] || fail "$path stays after dpkg --purge: $(find "$path" | head -5)"
done
# A lock root that another user made is not theirs to lose: purging leaves it.
dpkg -i "${debs[@]}" >"$work/install-again.log" 2>&1 || { cat "$work/install-again.log"; fail "dpkg -i failed"; }
rm -rf /tmp/dravretention
mkdir /tmp/dravretention
chown 65534:65534 /tmp/dravretention
dpkg --purge "${names[@]}" >"$work/purge2.log" 2>&1 || { cat "$work/purge2.log"; fail "dpkg --purge failed"; }
[ "$(stat -c %u /tmp/dravretention)" = 65534 ] || fail "dpkg --purge removed another user's /tmp/dravretention"
rmdir /tmp/dravretention
[ ! -e /usr/drav ] || fail "/usr/drav stays after dpkg --purge"

# Where systemd-tmpfiles is absent, the maintainer script makes both roots.
mv /usr/bin/systemd-tmpfiles /usr/bin/systemd-tmpfiles.hidden 2>/dev/null || true
rm -rf /usr/drav /tmp/dravretention
dpkg -i "${debs[@]}" >"$work/install2.log" 2>&1 ||
    { cat "$work/install2.log"; fail "dpkg -i without systemd-tmpfiles failed"; }
expect_root /usr/drav/etc/dravretention
expect_root /tmp/dravretention
dravretention timezone set tank home UTC0 || fail "timezone set without systemd-tmpfiles failed"
dpkg -r "${names[@]}" >"$work/remove2.log" 2>&1 || { cat "$work/remove2.log"; fail "dpkg -r failed"; }
