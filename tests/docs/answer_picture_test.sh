#!/usr/bin/env bash
# docs/make_answer_picture.sh as its maintainer runs it, on a small real
# scan made here:
#   answer_picture_test.sh SOURCE_DIR SCALESCAN CHUNKRACE
# The picture must be a PNG 1200 pixels wide that holds the answer section
# and nothing after it: as tall as the title and the answer laid out alone,
# far shorter than the whole page.
set -uo pipefail
(($# == 3)) || { echo "usage: answer_picture_test.sh SOURCE_DIR SCALESCAN CHUNKRACE" >&2; exit 2; }
source_dir=$1 scalescan=$2 chunkrace=$3
command -v "${CHROMIUM:-chromium}" >/dev/null || { echo "SKIP: no chromium (Debian: chromium)"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/answer-picture-test.XXXXXX") || exit 1
trap 'rm -rf -- "$work"' EXIT
cd "$work" || exit 1
"$scalescan" chunkrace --chunkrace "$chunkrace" --workers 1,2,4 --digits 300 --repeat 3 \
    --warmup 0 --progress never --quiet --out scan >/dev/null 2>err.txt ||
    { echo "FAIL: the scan failed:"; cat err.txt; exit 1; }

# The PNG's width and height, from its IHDR chunk.
png_size() { od -An -t u1 -j 16 -N 8 "$1" | awk '{ printf "%d %d\n", $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }'; }

OUT=$work/answer.png bash "$source_dir/docs/make_answer_picture.sh" scan >out.txt 2>&1 ||
    { echo "FAIL: the script failed:"; cat out.txt; exit 1; }
[[ $(head -c 8 answer.png | od -An -t x1 | tr -d ' \n') == 89504e470d0a1a0a ]] ||
    { echo "FAIL: answer.png is not a PNG"; exit 1; }
read -r width height < <(png_size answer.png)
echo "picture: ${width}x${height}; $(cat out.txt)"

# The whole page at the same width, for comparison.
page=()
((EUID == 0)) && page+=(--no-sandbox)
timeout 120 "${CHROMIUM:-chromium}" --headless --disable-gpu "${page[@]}" --user-data-dir="$work/p" \
    --window-size=1200,800 --virtual-time-budget=5000 --dump-dom \
    "file://$work/scan/report.html" >dom.html 2>/dev/null
grep -q 'id="answer"' dom.html || { echo "FAIL: the page has no answer section"; exit 1; }
failures=0
((width == 1200)) || { echo "FAIL: width $width, not 1200"; failures=$((failures + 1)); }
# The answer alone: a title, the verdicts, a chart and a table, less than a
# page of sections.
((height > 400 && height < 2400)) ||
    { echo "FAIL: height $height is not that of the answer alone"; failures=$((failures + 1)); }
grep -q "docs/scalescan-answer.png" "$source_dir/README.md" ||
    { echo "FAIL: the README does not show docs/scalescan-answer.png"; failures=$((failures + 1)); }
[[ -s $source_dir/docs/scalescan-answer.png ]] ||
    { echo "FAIL: docs/scalescan-answer.png is missing"; failures=$((failures + 1)); }
((failures == 0))
