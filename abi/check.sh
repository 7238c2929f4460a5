#!/usr/bin/env bash
# Compares the ABI of the built libdravretention with the committed baseline abi/SONAME.abi and
# fails on any change that is not an addition: a change of the exported functions or of the
# types they reach needs a new SONAME (the major version in project()) and a new baseline.
#   abi/check.sh [BUILD_DIR]            compare (default: build, the default preset)
#   abi/check.sh --update [BUILD_DIR]   write the baseline for the library's SONAME
# Only the exported functions and the types reachable from them, as the public headers define
# them, are compared: internal types, parameter names, source paths and the libraries that the
# library needs are left out, since none of them is part of what a caller links against.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
update=0
if [ "${1:-}" = --update ]; then
    update=1
    shift
fi
build=${1:-$source_dir/build}
lib=$build/src/libdravretention.so

fail() { echo "abi/check: $*" >&2; exit 1; }

[ -e "$lib" ] || fail "$lib not found: build the default preset first"
readelf -S "$lib" | grep -q '\.debug_info' ||
    fail "$lib has no debug information (the default preset builds with it)"
soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ -n "$soname" ] || fail "$lib has no SONAME"
baseline=$source_dir/abi/$soname.abi

dump() { # LIBRARY OUTPUT
    abidw --exported-interfaces-only --headers-dir "$source_dir/include" --drop-private-types \
          --no-corpus-path --no-comp-dir-path --no-show-locs --no-parameter-names \
          --no-elf-needed --type-id-style hash --out-file "$2" "$1"
    # Translation units are named by their source file; keep the name relative to the tree.
    sed -i "s|path='$source_dir/|path='|" "$2"
}

if [ $update -eq 1 ]; then
    dump "$lib" "$baseline"
    echo "abi/check: wrote $baseline"
    exit 0
fi

[ -f "$baseline" ] || fail "no baseline for $soname: a new SONAME needs one, made with
    abi/check.sh --update and committed"
current=$(mktemp)
trap 'rm -f "$current"' EXIT
dump "$lib" "$current"
# Exit status of abidiff: 0 no change; otherwise bit 1 error, 2 usage, 4 ABI change,
# 8 incompatible change. Added functions are compatible and not reported (--no-added-syms);
# which functions exist is checked against the interface by tests/c_api/check_exports.sh.
status=0
report=$(abidiff --no-added-syms "$baseline" "$current") || status=$?
if [ $status -ne 0 ]; then
    echo "$report"
    if [ $((status & 3)) -ne 0 ]; then fail "abidiff failed (status $status)"; fi
    fail "the ABI of $soname changed (status $status): keep it, or raise the major version in
    project() for a new SONAME and record its baseline with abi/check.sh --update"
fi
# A function whose code the compiler folded into another's (identical stubs, say) has no debug
# description of its own, so its type cannot be compared: say which ones were left out.
names() { grep -o "<$1 name='[A-Za-z0-9_]*'" "$2" | sed "s/.*name='//; s/'//" | sort -u; }
uncompared=$(comm -23 <(names elf-symbol "$current") <(names function-decl "$current") |
    tr '\n' ' ')
[ -z "$uncompared" ] || echo "abi/check: no type information, not compared: $uncompared"
echo "abi/check: the ABI of $soname matches $(basename "$baseline")"
