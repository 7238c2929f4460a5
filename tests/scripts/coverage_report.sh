#!/usr/bin/env bash
# tests/scripts/coverage_report.sh BUILD_DIR: the line and branch coverage of the last suite run
# in a coverage build (preset coverage, ./do coverage). Merges the counts that the run's
# processes left in BUILD_DIR/profiles, prints the figures of src/, tools/, core/ and common/,
# and writes the report by file (BUILD_DIR/coverage/files.txt) and the annotated sources
# (BUILD_DIR/coverage/index.html) for a look at what no test reaches.
set -euo pipefail
build=$(cd "$1" && pwd)
top=$(cd "$(dirname "$0")/../.." && pwd)
out=$build/coverage
profiles=("$build"/profiles/*.profraw)
[ -f "${profiles[0]}" ] || { echo "no coverage counts in $build/profiles: run the suite first"; exit 1; }
mkdir -p "$out"
llvm-profdata-14 merge -sparse -o "$out/suite.profdata" "${profiles[@]}"

# The library and the core layer, the tool, and the test programs, which hold the library's
# internals (the unit_* programs) and the tool's dated-directory library (dirs/test_dirs_*), all
# built in BUILD_DIR/tests.
objects=("$build/src/libdravretention.so" -object "$build/core/libdravcore.so"
         -object "$build/tools/dravretention")
for program in "$build"/tests/test_* "$build"/tests/unit_*; do
    if [ -f "$program" ] && [ -x "$program" ]; then objects+=(-object "$program"); fi
done
sources=("$top/src" "$top/tools" "$top/core" "$top/common")

# llvm-cov COMMAND ARGUMENT...: on the suite's counts. A function that a program includes but
# never calls has no counts there: llvm-cov says so, though its counts from the others stand.
# Its messages go out without colour codes (which its HTML output keeps on).
cov() {
    llvm-cov-14 "$1" "${objects[@]}" -instr-profile "$out/suite.profdata" "${@:2}" \
        2> >(sed 's/\x1b\[[0-9;]*m//g' | grep -v -e 'functions have mismatched data$' -e '^$' >&2)
}

cov report "${sources[@]}" >"$out/files.txt"
cov show -format=html -show-branches=count -output-dir "$out" "${sources[@]}" >/dev/null

echo "coverage of the suite (by file: $out/files.txt, $out/index.html):"
for source in "${sources[@]}"; do
    cov export -summary-only "$source" | python3 -c '
import json, sys
totals = json.load(sys.stdin)["data"][0]["totals"]
line = "  %-8s" % sys.argv[1]
for kind in ("lines", "branches"):
    t = totals[kind]
    line += "  %s %5.1f%% (%d of %d)" % (kind, t["percent"], t["covered"], t["count"])
print(line)' "${source#"$top/"}/"
done
