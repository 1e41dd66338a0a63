#!/usr/bin/env bash
# docs/make_answer_picture.sh as its maintainer runs it, on small real scans
# made here, one for each picture of the README:
#   answer_picture_test.sh SOURCE_DIR SCALESCAN CHUNKRACE BUSYLOOP
# Each picture must be a PNG 1200 pixels wide that holds the answer section
# and nothing after it: as tall as the title and the answer laid out alone,
# far shorter than the whole page; the README must show the picture the
# script makes by default, and that picture must be in docs/.
set -uo pipefail
(($# == 4)) || { echo "usage: answer_picture_test.sh SOURCE_DIR SCALESCAN CHUNKRACE BUSYLOOP" >&2; exit 2; }
source_dir=$1 scalescan=$2 chunkrace=$3 busyloop=$4
command -v "${CHROMIUM:-chromium}" >/dev/null || { echo "SKIP: no chromium (Debian: chromium)"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/answer-picture-test.XXXXXX") || exit 1
trap 'rm -rf -- "$work"' EXIT
cd "$work" || exit 1

# The PNG's width and height, from its IHDR chunk.
png_size() { od -An -t u1 -j 16 -N 8 "$1" | awk '{ printf "%d %d\n", $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }'; }

# The scans, each into the directory it is given: small, so that the
# pictures are made in seconds.
scan_chunkrace() {
    "$scalescan" chunkrace --chunkrace "$chunkrace" --workers 1,2,4 --digits 300 --repeat 3 \
        --warmup 0 --progress never --quiet --out "$1"
}
scan_command() {
    "$scalescan" command --workers 1,2,4 --repeat 3 --warmup 0 --progress never --quiet \
        --out "$1" -- "$busyloop" --threads '{workers}' --work 8
}
# One case a line: its name (scan_NAME makes its scan), the script's option
# (- for none), and the picture the script writes by default.
cases=(
    "chunkrace|-|docs/scalescan-answer.png"
    "command|--command|docs/scalescan-command-answer.png"
)
failures=0
for entry in "${cases[@]}"; do
    IFS='|' read -r name option picture <<<"$entry"
    fail() { echo "FAIL: $name: $*"; failures=$((failures + 1)); }
    "scan_$name" "$name" >/dev/null 2>"$name-err.txt" ||
        { fail "the scan failed: $(cat "$name-err.txt")"; continue; }
    args=()
    [[ $option != - ]] && args+=("$option")
    OUT=$work/$name.png bash "$source_dir/docs/make_answer_picture.sh" "${args[@]}" "$name" \
        >"$name-out.txt" 2>&1 || { fail "the script failed: $(cat "$name-out.txt")"; continue; }
    if [[ $(head -c 8 "$name.png" | od -An -t x1 | tr -d ' \n') != 89504e470d0a1a0a ]]; then
        fail "$name.png is not a PNG"
        continue
    fi
    read -r width height < <(png_size "$name.png")
    echo "$name: picture ${width}x${height}; $(cat "$name-out.txt")"

    # The whole page at the same width, for comparison.
    page=()
    ((EUID == 0)) && page+=(--no-sandbox)
    timeout 120 "${CHROMIUM:-chromium}" --headless --disable-gpu "${page[@]}" \
        --user-data-dir="$work/p-$name" --window-size=1200,800 --virtual-time-budget=5000 \
        --dump-dom "file://$work/$name/report.html" >"$name-dom.html" 2>/dev/null
    grep -q 'id="answer"' "$name-dom.html" || fail "the page has no answer section"
    ((width == 1200)) || fail "width $width, not 1200"
    # The answer alone: a title, the verdicts, a chart and a table, less
    # than a page of sections.
    ((height > 400 && height < 2400)) || fail "height $height is not that of the answer alone"
    grep -qF "($picture)" "$source_dir/README.md" || fail "the README does not show $picture"
    [[ -s $source_dir/$picture ]] || fail "$picture is missing"
done
# A scan directory and an option the script does not know are refused.
bash "$source_dir/docs/make_answer_picture.sh" --chunkrace chunkrace >/dev/null 2>refused.txt
status=$?
((status == 2)) && grep -q '^usage: docs/make_answer_picture.sh \[--command\] \[SCAN_DIR\]$' refused.txt ||
    { echo "FAIL: an unknown option: status $status, $(cat refused.txt)"; failures=$((failures + 1)); }
((failures == 0))
