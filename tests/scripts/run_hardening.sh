#!/usr/bin/env bash
# tests/scripts/run_hardening.sh [quick|long]: the hardening runs in one go, with their figures.
#   allocation failures (default build, and the asan build for LeakSanitizer), I/O faults,
#   killed writers, concurrent processes, local attackers, and the fuzz targets.
# quick: the bounds of CI (about five minutes in all); long: raised bounds, for the record.
# Needs the default, asan and fuzz builds (./do hardening makes them). Exits non-zero when any
# program fails or any fuzz target finds something.
set -uo pipefail
cd "$(dirname "$0")/../.."

mode=${1:-quick}
case "$mode" in
    quick)
        fuzz_seconds=${DRAV_FUZZ_SECONDS:-60}
        ;;
    long)
        fuzz_seconds=${DRAV_FUZZ_SECONDS:-900}
        export DRAV_CRASH_KILLS=${DRAV_CRASH_KILLS:-5000}
        export DRAV_CONCURRENCY_SECONDS=${DRAV_CONCURRENCY_SECONDS:-60}
        export DRAV_LOCK_SWAP_SECONDS=${DRAV_LOCK_SWAP_SECONDS:-30}
        export DRAV_LOCK_SWAP_ROUNDS=${DRAV_LOCK_SWAP_ROUNDS:-50}
        ;;
    *)
        echo "usage: $0 [quick|long]" >&2
        exit 2
        ;;
esac

out=build/hardening
rm -rf "$out"
mkdir -p "$out"
figures="$out/figures"
: >"$figures"
failed=0

# Every case of a test program in a process (and so a sandbox) of its own, as ctest runs them.
# A program that cannot list its cases, or lists none, fails; a skipped case is counted, and
# fails the run where every case can run (DRAV_FAIL_ON_SKIP, as CI sets it).
run_program() {
    local build=$1 program=$2 label=$3
    local binary="$build/tests/$program"
    [ -x "$binary" ] || { echo "missing $binary"; failed=1; return; }
    local listing cases
    if ! listing=$("$binary" --gtest_list_tests 2>&1); then
        echo "  FAIL  $label: listing its cases failed:"
        tail -5 <<<"$listing" | sed 's/^/        /'
        echo "[figures] failed_program $label.listing" >>"$figures"
        failed=1
        return
    fi
    cases=$(awk '/^[^ ]/ {suite=$1} /^  / {print suite $1}' <<<"$listing")
    if [ -z "$cases" ]; then
        echo "  FAIL  $label: lists no case"
        echo "[figures] failed_program $label.listing" >>"$figures"
        failed=1
        return
    fi
    for c in $cases; do
        local log="$out/$label.$c.log"
        if ! "$binary" --gtest_filter="$c" >"$log" 2>&1; then
            echo "  FAIL  $label $c (log: $log)"
            echo "[figures] failed_program $label.$c" >>"$figures"
            failed=1
        elif grep -q '^\[  SKIPPED \]' "$log"; then
            echo "  SKIP  $label $c (log: $log)"
            echo "[figures] skipped_case $label.$c" >>"$figures"
            [ -z "${DRAV_FAIL_ON_SKIP:-}" ] || failed=1
        else
            echo "  ok    $label $c"
        fi
        grep '^\[figures\]' "$log" | sed "s/^\[figures\] /[figures] $label:/" >>"$figures"
    done
}

echo "== allocation failures, I/O faults, killed writers, concurrency, local attackers"
run_program build test_alloc_failure alloc
run_program build-asan test_alloc_failure alloc-lsan
run_program build test_io_faults io
run_program build test_crash crash
run_program build test_concurrency concurrency
run_program build test_local_attackers attackers

echo "== fuzzing, ${fuzz_seconds} s per target"
if ! fuzz/run_fuzzers.sh "$fuzz_seconds" build-fuzz | tee "$out/fuzz.log"; then failed=1; fi
grep '^\[figures\]' "$out/fuzz.log" >>"$figures"

echo
echo "== figures ($mode)"
sed 's/^\[figures\] /  /' "$figures"
echo
# Totals over every figures line: the sum of each key, then the headline figures.
awk '
    { for (i = 3; i <= NF; ++i) { split($i, kv, "="); if (kv[2] ~ /^[0-9]+$/) sum[$2 ":" kv[1]] += kv[2]; key[kv[1]] += kv[2] } }
    /failed_program/ { failed_programs++ }
    /skipped_case/ { skipped++ }
    END {
        cases = key["calls"] + key["executions"] + key["granted"] + key["writes_tried"] + key["root_calls"] + key["kills"] + key["rounds"]
        faults = key["faults_injected"] + key["writes_tried"]
        findings = key["findings"] + key["unexpected_failures"] + key["over_bound"] + key["two_holders"] + key["two_holders_of_one_file"] + key["outside_touched"] + key["failed_reads"] + failed_programs
        printf "  cases tried:      %d\n", cases
        printf "  faults injected:  %d (allocation failures and I/O faults)\n", faults
        printf "  kills:            %d\n", key["kills"]
        printf "  findings:         %d\n", findings
        printf "  skipped cases:    %d\n", skipped
        printf "  leaks:            %d (LeakSanitizer, of blocks not allocated by json-c)\n", key["leaks"]
        printf "  torn reads:       %d\n", key["torn_reads"]
        printf "  json-c parser:    %d crashes, %d leaks, %d failures without a code (its own, counted apart)\n", key["json_c_crashes"], key["json_c_leaks"], key["json_c_uncoded"]
    }' "$figures"
if [ "$failed" -ne 0 ]; then
    echo "hardening: FAILED"
    exit 1
fi
# Waived: crashes that faulted inside json-c and leaks of blocks that json-c allocated, each
# after a failed allocation of json-c's parser (tests/faults/test_alloc_failure.cpp; README).
waived() { awk -v k="$1" '{ for (i = 3; i <= NF; ++i) { split($i, kv, "="); if (kv[1] == k) n += kv[2] } } END { print n + 0 }' "$figures"; }
echo "hardening: passed, with $(waived json_c_crashes) json-c crashes and $(waived json_c_leaks)" \
     "json-c leaks waived (json-c $(pkg-config --modversion json-c 2>/dev/null || echo unknown), see README)"
