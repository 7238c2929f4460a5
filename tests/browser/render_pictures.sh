#!/usr/bin/env bash
# Renders the plan and simulate pictures of the shipped example, and of 50, 5,000 and 1,000,000
# targets and snapshots, in headless Chromium and checks them: the declared size (the picture
# shown on a magenta page ends exactly there), that it fits a 1600x900 screen, not blank, the
# title and legend in the DOM the browser built and as ink in the screenshot, every mark of a
# plan in its colour (none covered), every swatch of a simulation in a colour of 3:1 contrast;
# for the large ones also their size in bytes and that labels and counts lie apart.
# Usage: render_pictures.sh TOOL EXAMPLES_DIR OUT_DIR  (the PNGs land in OUT_DIR)
set -euo pipefail
tool=$1 examples=$2 out=$3
here=$(cd "$(dirname "$0")" && pwd)
browser=$(command -v chromium || true)
[ -n "$browser" ] || { echo "chromium is not installed: ./do deps installs it" >&2; exit 1; }
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The browser's profile, caches and crash reports stay in the scratch directory.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache
mkdir -p "$HOME"
zone='CET-1CEST,M3.5.0,M10.5.0/3'
policy=$examples/plan-policy.json
"$tool" plan "$policy" "$examples/plan-targets.txt" --timezone "$zone" --svg "$work/plan.svg" >/dev/null
"$tool" simulate "$policy" --every 2h --for 366d --start 2023-07-01T00:00:00Z --timezone "$zone" \
    --svg "$work/simulate.svg" >/dev/null
# The within rule has a row of the plan and a band of the simulation of its own.
"$tool" plan "$policy" "$examples/plan-targets.txt" --timezone "$zone" --keep-within 3d \
    --svg "$work/plan-within.svg" >/dev/null
"$tool" simulate "$policy" --every 2h --for 60d --start 2023-07-01T00:00:00Z --timezone "$zone" \
    --keep-within 3d --svg "$work/simulate-within.svg" >/dev/null

# Small, middling and large inputs: plans of 50 targets an hour apart, 5,000 half an hour apart
# and 1,000,000 five minutes apart (every 10th, 100th and 1000th locked), and simulations of as
# many snapshots; and one that keeps all of 100,800 snapshots. Marks that meet are drawn once,
# so all stay small.
for case in 50:3600:10 5000:1800:100 1000000:300:1000; do
    IFS=: read -r n every locked <<<"$case"
    awk -v n="$n" -v every="$every" -v locked="$locked" 'BEGIN {
        for (i = 0; i < n; i++) printf "pool/fs@auto-%d %d%s\n", i, 1400000000 + i * every, i % locked == 0 ? " 1" : ""
    }' >"$work/targets-$n.txt"
    "$tool" plan "$policy" "$work/targets-$n.txt" --timezone "$zone" --svg "$work/plan-$n.svg" \
        --only keep >/dev/null
done
"$tool" simulate "$policy" --every 2h --for 100h --start 2023-07-01T00:00:00Z --timezone "$zone" \
    --svg "$work/simulate-50.svg" >/dev/null
"$tool" simulate "$policy" --every 1h --for 5000h --start 2023-07-01T00:00:00Z --timezone "$zone" \
    --svg "$work/simulate-5000.svg" >/dev/null
"$tool" simulate "$policy" --every 5m --for 5000000m --start 2010-01-01T00:00:00Z \
    --timezone "$zone" --svg "$work/simulate-1000000.svg" >/dev/null
"$tool" simulate --policy-type 0 --every 1h --for 100800h --start 2000-01-01T00:00:00Z \
    --timezone "$zone" --svg "$work/large-simulate.svg" >/dev/null

run=0
browse() {  # browse PROFILE_NAME ARGS...: one headless run with a fresh profile
    local flags=(--headless --disable-gpu --disable-quic --no-first-run
                 --disable-background-networking --disable-component-update --disable-sync
                 --disable-dev-shm-usage --hide-scrollbars --user-data-dir="$work/profile-$run")
    [ "$(id -u)" -ne 0 ] || flags+=(--no-sandbox)
    run=$((run + 1))
    timeout 120 "$browser" "${flags[@]}" "$@" 2>>"$work/browser.log"
}

status=0
fail() { echo "$1" >&2; status=1; }
check() {  # check NAME TITLE LEGEND_TEXT CHECK_PNG_ARGS...
    local name=$1 title=$2 legend=$3; shift 3
    local svg=$work/$name.svg
    local w h
    w=$(grep -o -m1 '<svg [^>]*' "$svg" | sed -n 's/.* width="\([0-9]*\)".*/\1/p')
    h=$(grep -o -m1 '<svg [^>]*' "$svg" | sed -n 's/.* height="\([0-9]*\)".*/\1/p')
    [ -n "$w" ] && [ -n "$h" ] || { fail "$name: no declared size"; return; }
    # The whole picture shows on a screen of 1600 x 900, less the browser's and desktop's bars.
    [ "$w" -le 1600 ] && [ "$h" -le 760 ] ||
        fail "$name: ${w}x$h px does not fit a 1600x900 screen (at most 1600x760 below the bars)"
    echo "$name: ${w}x$h px, $(stat -c %s "$svg") bytes"
    browse --window-size="$w,$h" --screenshot="$out/$name.png" "file://$svg" >/dev/null ||
        { fail "$name: the screenshot failed"; cat "$work/browser.log" >&2; return; }
    browse --dump-dom "file://$svg" >"$work/$name.dom" || fail "$name: --dump-dom failed"
    for text in "$title" "$legend"; do
        grep -qF "$text" "$work/$name.dom" || fail "$name: \"$text\" is not in the rendered DOM"
    done
    printf '<!DOCTYPE html><body style="margin:0;background:#ff00ff"><img src="%s.svg" style="display:block"></body>' \
        "$name" >"$work/$name-frame.html"
    browse --window-size="$((w + 40)),$((h + 40))" --screenshot="$work/$name-frame.png" \
        "file://$work/$name-frame.html" >/dev/null || fail "$name: the framed screenshot failed"
    python3 "$here/check_png.py" "$work/$name-frame.png" --frame "$w" "$h" || status=1
    python3 "$here/check_png.py" "$out/$name.png" --size "$w" "$h" "$@" || status=1
}

# Every mark of a plan shows in its own colour on the screen: no mark covers another, and each
# stands on whole pixels (a tick 1 px wide between two columns shows as two faint ones).
plan_marks() {
    grep -o '<rect class="\(kept\|pruned\)" x="[-0-9.]*" y="[0-9]*" width="[0-9.]*" height="[0-9]*"' \
        "$work/$1.svg" | awk -F'"' '{
            x0 = int($4); x1 = int($4 + $8 + 0.999)
            printf "--colour %s %d %d %d %d\n", $2 == "kept" ? "0072B2" : "E69F00", x0, $6, x1, $6 + $10
        }'
}
# Every swatch of a simulation's legend is a band of at least 60 px that stands out on white:
# 3:1 for a thin band (3 px, as hourly, recent and the newest hour are drawn), 2:1 for a wider.
legend_swatches() {
    grep -o '<rect class="shape" x="[0-9.]*" y="[0-9]*" width="[0-9]*" height="[0-9]*"' \
        "$work/$1.svg" | awk -F'"' '{
            printf "--contrast %d 60 %d %d %d %d\n", $10 < 5 ? 3 : 2, $4, $6, $4 + $8, $6 + $10
        }'
}

# Title and subtitle are ink at the top left; the legend shows its colours at the top right
# (plan) or under the title (simulate).
for name in plan plan-50 plan-5000 plan-1000000 plan-within; do
    read -r -d "" -a marks < <(plan_marks "$name") || true
    [ ${#marks[@]} -gt 0 ] || fail "$name: no marks"
    check "$name" "dravretention plan" "pruned (short tick)" --ink 140 8 560 46 \
        --colour 0072B2 1000 0 1200 32 --colour E69F00 1000 0 1200 32 ${marks[@]+"${marks[@]}"}
done
for name in simulate simulate-50 simulate-5000 simulate-1000000 simulate-within; do
    read -r -d "" -a swatches < <(legend_swatches "$name") || true
    [ ${#swatches[@]} -ge 28 ] || fail "$name: $((${#swatches[@]} / 7)) swatches in the legend"
    check "$name" "dravretention simulate" "monthly" --ink 140 8 560 46 \
        --colour 009E73 140 46 700 64 ${swatches[@]+"${swatches[@]}"}
done
grep -q '<g class="row" data-rule="within">' "$work/plan-within.svg" ||
    fail "plan-within: no row of the within rule"
python3 "$here/check_png.py" "$out/simulate-within.png" --colour 56B4E9 140 46 1200 64 \
    --colour 56B4E9 140 84 1170 684 || fail "simulate-within: the within rule's colour is missing"
for name in plan-1000000 simulate-1000000 large-simulate; do
    size=$(stat -c %s "$work/$name.svg")
    [ "$size" -lt 2000000 ] || fail "$name: $size bytes, more than 2 MB"
done
check large-simulate "dravretention simulate" "kept (retention off)" --ink 140 8 560 46 \
    --colour 0072B2 140 84 1170 684

# The layout as the browser made it: each row's label and count lie apart, left of the plot.
{
    echo '<!DOCTYPE html><html><body>'
    sed 1d "$work/plan-1000000.svg"
    cat <<'SCRIPT'
<script>
const problems = [];
for (const row of document.querySelectorAll("g.row")) {
  const [label, count] = row.querySelectorAll("text");  // the label, then its count
  const l = label.getBBox(), c = count.getBBox();
  const meet = l.x < c.x + c.width && c.x < l.x + l.width && l.y < c.y + c.height && c.y < l.y + l.height;
  if (meet || l.x + l.width > 140 || c.x + c.width > 140) problems.push(row.dataset.rule);
}
document.body.dataset.layout = problems.length ? "overlapping: " + problems.join(", ") : "apart";
</script></body></html>
SCRIPT
} >"$work/layout.html"
browse --dump-dom "file://$work/layout.html" >"$work/layout.dom" || fail "layout: --dump-dom failed"
grep -q 'data-layout="apart"' "$work/layout.dom" ||
    fail "plan-1000000: $(grep -o 'data-layout="[^"]*"' "$work/layout.dom" || echo 'no layout result')"

[ $status -eq 0 ] && echo "rendered and checked: $out/plan.png $out/simulate.png"
exit $status
