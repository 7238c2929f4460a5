#!/usr/bin/env bash
# Renders the plan and simulate pictures of the shipped example, and of large inputs, in headless
# Chromium and checks them: the declared size (the picture shown on a magenta page ends exactly
# there), not blank, the title and legend in the DOM the browser built and as ink in the
# screenshot; for the large ones also their size in bytes and that labels and counts lie apart.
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
"$tool" plan "$examples/plan-policy.json" "$examples/plan-targets.txt" --timezone "$zone" \
    --svg "$work/plan.svg" >/dev/null
"$tool" simulate "$examples/plan-policy.json" --every 2h --for 366d \
    --start 2023-07-01T00:00:00Z --timezone "$zone" --svg "$work/simulate.svg" >/dev/null

# Large inputs: a plan of 200,000 targets, whose rows count six digits beside their labels, and
# a simulation that keeps all of 100,800 snapshots. Marks that meet are drawn once, so both
# stay small.
awk 'BEGIN { for (i = 0; i < 200000; i++) printf "pool/fs@auto-%d %d\n", i, 1500000000 + i * 300 }' \
    >"$work/large-targets.txt"
"$tool" plan --periodic --recent --hourly 24 --daily 30 --recently 150000 --timezone "$zone" \
    --targets "$work/large-targets.txt" --svg "$work/large-plan.svg" >/dev/null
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

# Title and subtitle are ink at the top left; the legend shows its colours at the top right
# (plan) or under the title (simulate).
check plan "dravretention plan" "pruned (short tick)" \
    --ink 140 8 560 46 --colour 0072B2 950 8 1200 32 --colour E69F00 950 8 1200 32
check simulate "dravretention simulate" "monthly" \
    --ink 140 8 560 46 --colour CC79A7 140 46 700 64 --colour D55E00 140 46 700 64 \
    --colour 009E73 140 46 700 64
for name in large-plan large-simulate; do
    size=$(stat -c %s "$work/$name.svg")
    [ "$size" -lt 2000000 ] || fail "$name: $size bytes, more than 2 MB"
done
check large-plan "dravretention plan" "pruned (short tick)" --ink 140 8 560 46 \
    --colour 0072B2 140 78 1170 190
check large-simulate "dravretention simulate" "kept (retention off)" --ink 140 8 560 46 \
    --colour 0072B2 140 96 1170 1100

# The layout as the browser made it: each row's label and count lie apart, left of the plot.
{
    echo '<!DOCTYPE html><html><body>'
    sed 1d "$work/large-plan.svg"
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
    fail "large-plan: $(grep -o 'data-layout="[^"]*"' "$work/layout.dom" || echo 'no layout result')"

[ $status -eq 0 ] && echo "rendered and checked: $out/plan.png $out/simulate.png"
exit $status
