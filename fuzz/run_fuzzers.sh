#!/usr/bin/env bash
# fuzz/run_fuzzers.sh SECONDS [BUILD_DIR]: runs every fuzz target for SECONDS each, side by
# side, on a working copy of its committed seed corpus. Prints one figures line per target
# (executions, coverage, corpus, findings) and fails when any target finds something.
# Build the targets first: cmake --preset fuzz && cmake --build --preset fuzz
set -uo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
build=${2:-build-fuzz}
targets=(json section_file retention policy_document targets_input timezone_check)
# The tool's readers and the zone check are small: half the time finds what they can.
declare -A share=([policy_document]=2 [targets_input]=2 [timezone_check]=2)
work="$build/fuzz-work"   # outside /tmp: the targets run in a sandbox with a private /tmp
rm -rf "$work"
mkdir -p "$work"

for t in "${targets[@]}"; do
    [ -x "$build/fuzz/fuzz_$t" ] || { echo "missing $build/fuzz/fuzz_$t (build preset fuzz)"; exit 2; }
    mkdir -p "$work/$t/corpus" "$work/$t/artifacts"
    cp fuzz/corpus/"$t"/* "$work/$t/corpus/"
    # -rss_limit_mb guards against a target growing without end; -timeout flags a hang.
    "$build/fuzz/fuzz_$t" -max_total_time="$((seconds / ${share[$t]:-1}))" -print_final_stats=1 -timeout=10 \
        -rss_limit_mb=2048 -artifact_prefix="$work/$t/artifacts/" "$work/$t/corpus" \
        >"$work/$t/log" 2>&1 &
    echo $! >"$work/$t/pid"
done

failed=0
for t in "${targets[@]}"; do
    wait "$(cat "$work/$t/pid")"
    status=$?
    log="$work/$t/log"
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    last=$(grep -E '^#[0-9]+' "$log" | tail -1)
    cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
    ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
    corpus=$(ls "$work/$t/corpus" | wc -l)
    findings=$(ls "$work/$t/artifacts" | wc -l)
    echo "[figures] fuzz_$t seconds=$((seconds / ${share[$t]:-1})) executions=${execs:-0} coverage=${cov:-0}" \
         "features=${ft:-0} corpus=$corpus findings=$findings exit=$status"
    if [ "$status" -ne 0 ] || [ "$findings" -ne 0 ]; then
        failed=1
        echo "---- fuzz_$t found something; log tail ($log):"
        tail -40 "$log"
        ls -l "$work/$t/artifacts"
    fi
done
exit $failed
