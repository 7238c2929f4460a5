#!/usr/bin/env bash
# bench/run_brief.sh [BUILD_DIR]: every benchmark once, briefly, as CI runs them: not for the
# figures (the README says how to measure) but so that a benchmark that no longer runs is
# seen. Fails when a program fails, writes no result, or reports an error: a benchmark that
# gives up with SkipWithError still exits 0, with "error_occurred" in its JSON output.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out="$build/bench-brief"
rm -rf "$out"
mkdir -p "$out"
failed=0 ran=0
export DRAV_BENCH_BRIEF=1  # the largest inputs are left out

for program in "$build"/bench/bench_*; do
    [ -x "$program" ] || continue
    name=$(basename "$program")
    ran=$((ran + 1))
    if [ "$name" = bench_retention_memory ]; then
        # Not a Google Benchmark program: one measured run per mode, at a small count.
        "$program" 100000 >"$out/$name.log" 2>&1
        status=$?
        results=$(grep -c 'targets:' "$out/$name.log")
        errors=$(grep -c 'FAILED' "$out/$name.log")
    else
        "$program" --benchmark_min_time=0.01 --benchmark_out="$out/$name.json" \
            --benchmark_out_format=json >"$out/$name.log" 2>&1
        status=$?
        results=$(grep -c '"run_name"' "$out/$name.json" 2>/dev/null)
        errors=$(grep -c '"error_occurred": true' "$out/$name.json" 2>/dev/null)
    fi
    echo "  $name: exit $status, ${results:-0} results, ${errors:-0} errors"
    # The tool's growth: each line gives the time and memory ratios of twice the input; the
    # store's: each line the time of a remove or rename over that beside 10 pairs; the locks':
    # each run's read share and 99th percentiles, and their ratios to the earlier protocol's.
    case "$name" in
        bench_tool_scale | bench_store_scale) grep '^BM_' "$out/$name.log" | sed 's/^/    /' ;;
        bench_lock_fairness) grep -E '^(mixed|rename) |now/before' "$out/$name.log" |
            sed 's/^ */    /' ;;
    esac
    if [ "$status" -ne 0 ] || [ "${results:-0}" -eq 0 ] || [ "${errors:-0}" -ne 0 ]; then
        failed=1
        echo "---- $name failed; log tail ($out/$name.log):"
        tail -20 "$out/$name.log"
        grep -A1 '"error_occurred": true' "$out/$name.json" 2>/dev/null
    fi
done
[ "$ran" -gt 0 ] || { echo "no benchmark programs in $build/bench"; failed=1; }
[ "$failed" -eq 0 ] && echo "benchmarks: $ran programs ran without errors" || echo "benchmarks: FAILED"
exit "$failed"
