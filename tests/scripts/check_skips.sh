#!/bin/sh
# tests/scripts/check_skips.sh BUILD_DIR: the tests that the last ctest run in BUILD_DIR skipped
# (ctest counts a skip as a pass). Prints how many and which; fails when there is any and
# DRAV_FAIL_ON_SKIP is set, as CI sets it: as root every test can run, so a skip there hides a
# test that did not run.
set -eu
log=$1/Testing/Temporary/LastTest.log
[ -f "$log" ] || { echo "no test log in $1"; exit 1; }
skipped=$(awk '/^[0-9]+\/[0-9]+ Testing: / { name = $3 }
               /^Skip regular expression found in output/ { print name }' "$log")
count=$(printf '%s' "$skipped" | grep -c . || true)
echo "tests skipped in $1: $count"
[ "$count" -eq 0 ] && exit 0
printf '  %s\n' $skipped
if [ -n "${DRAV_FAIL_ON_SKIP:-}" ]; then
    echo "skipped tests fail this run (DRAV_FAIL_ON_SKIP)"
    exit 1
fi
