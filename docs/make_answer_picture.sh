#!/usr/bin/env bash
# Makes the README's pictures of a report page's answer section from a real
# scan, so that they can be made again:
#   docs/make_answer_picture.sh [--command] [SCAN_DIR]
# - Without --command: docs/scalescan-answer.png, the picture at the top of
#   the README. Without SCAN_DIR the script runs the default scan,
#   `scalescan chunkrace` with its defaults (about a minute on 15 CPUs), in a
#   temporary directory, and shows its page.
# - With --command: docs/scalescan-command-answer.png, the picture of
#   "Scan your own program". Without SCAN_DIR the script makes that section's
#   input, `seq 12345678 >numbers.txt` (100 MB, eight blocks of xz -3), and
#   runs its scan, `scalescan command --output discard -- xz -3 -T{workers}
#   -c numbers.txt` (a few minutes on 15 CPUs), in a temporary directory.
# - SCAN_DIR: a scan directory whose report.html to show.
# - SCALESCAN: the scalescan to run (default build/release/bin/scalescan);
#   CHROMIUM: the browser (default chromium); OUT: the picture to write
#   (default the one named above).
# The page is copied with everything but its title and its answer section
# hidden, laid out 1200 CSS pixels wide, measured, and screenshot at its
# own height by headless chromium.
set -euo pipefail
usage="usage: docs/make_answer_picture.sh [--command] [SCAN_DIR]"
kind=chunkrace
if [[ ${1:-} == --command ]]; then kind=command; shift; fi
(($# <= 1)) && [[ ${1:-} != -* ]] || { echo "$usage" >&2; exit 2; }
# Paths given are taken from where the script is called; the defaults from
# the source tree.
given_scan=${1:+$(realpath -- "$1")}
[[ -n ${OUT:-} ]] && OUT=$(realpath -m -- "$OUT")
[[ -n ${SCALESCAN:-} && $SCALESCAN == */* ]] && SCALESCAN=$(realpath -- "$SCALESCAN")
cd "$(dirname "$0")/.."
scalescan=${SCALESCAN:-build/release/bin/scalescan}
chromium=${CHROMIUM:-chromium}
if [[ $kind == command ]]; then
    out=${OUT:-docs/scalescan-command-answer.png}
else
    out=${OUT:-docs/scalescan-answer.png}
fi
width=1200

work=$(mktemp -d "${TMPDIR:-/tmp}/answer-picture.XXXXXX")
trap 'rm -rf -- "$work"' EXIT

if [[ -n $given_scan ]]; then
    scan=$given_scan
else
    [[ -x $scalescan ]] || { echo "make_answer_picture: no $scalescan: build it first" >&2; exit 1; }
    scan=$work/scan
    if [[ $kind == command ]]; then
        command -v xz >/dev/null || { echo "make_answer_picture: no xz (Debian: xz-utils)" >&2; exit 1; }
        seq 12345678 >"$work/numbers.txt"
        echo "make_answer_picture: running $scalescan command -- xz -3 -T{workers} (the README's scan)"
        # Status 1 only says that a run failed: the page shows which.
        "$scalescan" command --output discard --out "$scan" --progress never --quiet \
            -- xz -3 -T'{workers}' -c "$work/numbers.txt" >/dev/null || (($? == 1))
    else
        echo "make_answer_picture: running $scalescan chunkrace (the default scan)"
        "$scalescan" chunkrace --out "$scan" --progress never --quiet >/dev/null
    fi
fi
[[ -s $scan/report.html ]] || { echo "make_answer_picture: no $scan/report.html" >&2; exit 1; }

# Only the title and the answer; a script that writes the laid-out height
# into the page, which --dump-dom then shows.
page=$work/answer.html
sed -e 's|</head>|<style>main > :not(h1):not(#answer) { display: none !important; }</style></head>|' \
    -e 's|</body>|<script>addEventListener("load", () => document.body.setAttribute("data-height", Math.ceil(document.documentElement.getBoundingClientRect().height)));</script></body>|' \
    "$scan/report.html" >"$page"
grep -q 'display: none !important' "$page" || { echo "make_answer_picture: the page has no </head>" >&2; exit 1; }

browser=("$chromium" --headless --disable-gpu --no-first-run --disable-background-networking
         --disable-component-update --disable-sync --disable-extensions --hide-scrollbars
         "--host-resolver-rules=MAP * ~NOTFOUND" "--user-data-dir=$work/profile")
# The sandbox cannot start as root; everyone else keeps it.
((EUID == 0)) && browser+=(--no-sandbox)

height=$(timeout 120 "${browser[@]}" --window-size="$width,800" --virtual-time-budget=5000 \
             --dump-dom "file://$page" 2>/dev/null |
         grep -o 'data-height="[0-9]*"' | grep -o '[0-9]\+' || true)
[[ -n $height ]] || { echo "make_answer_picture: chromium did not lay the page out" >&2; exit 1; }
height=$((height + 16))

timeout 120 "${browser[@]}" --window-size="$width,$height" --virtual-time-budget=5000 \
    --screenshot="$work/answer.png" "file://$page" >/dev/null 2>&1 || true
[[ -s $work/answer.png ]] || { echo "make_answer_picture: chromium wrote no screenshot" >&2; exit 1; }
cp "$work/answer.png" "$out"
echo "make_answer_picture: $out, ${width}x${height} CSS pixels, from $scan/report.html"
