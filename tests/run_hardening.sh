#!/usr/bin/env bash
# tests/run_hardening.sh [quick|long]: the hardening runs in one go, with their figures.
#   allocation failures (default build, and the asan build for LeakSanitizer), I/O faults,
#   killed writers, concurrent processes, local attackers, and the fuzz targets.
# quick: the bounds of CI (about five minutes in all); long: raised bounds, for the record.
# Needs the default, asan and fuzz builds (./do hardening makes them). Exits non-zero when any
# program fails or any fuzz target finds something.
set -uo pipefail
cd "$(dirname "$0")/.."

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
run_program() {
    local build=$1 program=$2 label=$3
    local binary="$build/tests/$program"
    [ -x "$binary" ] || { echo "missing $binary"; failed=1; return; }
    local cases
    cases=$("$binary" --gtest_list_tests | awk '/^[^ ]/ {suite=$1} /^  / {print suite $1}')
    for c in $cases; do
        local log="$out/$label.$c.log"
        if "$binary" --gtest_filter="$c" >"$log" 2>&1; then
            echo "  ok    $label $c"
        else
            echo "  FAIL  $label $c (log: $log)"
            echo "[figures] failed_program $label.$c" >>"$figures"
            failed=1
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
    END {
        cases = key["calls"] + key["executions"] + key["granted"] + key["writes_tried"] + key["root_calls"] + key["kills"] + key["rounds"]
        faults = key["faults_injected"] + key["writes_tried"]
        findings = key["findings"] + key["unexpected_failures"] + key["over_bound"] + key["two_holders"] + key["two_holders_of_one_file"] + key["outside_touched"] + key["failed_reads"] + failed_programs
        printf "  cases tried:      %d\n", cases
        printf "  faults injected:  %d (allocation failures and I/O faults)\n", faults
        printf "  kills:            %d\n", key["kills"]
        printf "  findings:         %d\n", findings
        printf "  leaks:            %d (LeakSanitizer, outside the json-c parser)\n", key["leaks"]
        printf "  torn reads:       %d\n", key["torn_reads"]
        printf "  json-c parser:    %d crashes, %d leaks, %d failures without a code (its own, counted apart)\n", key["json_c_crashes"], key["json_c_leaks"], key["json_c_uncoded"]
    }' "$figures"
[ "$failed" -eq 0 ] && echo "hardening: all passed" || echo "hardening: FAILED"
exit "$failed"
