#!/usr/bin/env bash
# The relative links of the README and of docs/ lead somewhere:
#   check_links.sh SOURCE_DIR
# Every link [text](target) and picture ![text](target) outside code in
# README.md, bench/README.md and docs/*.md whose target is not a URL must
# name a file or directory that exists, relative to the file that links to
# it; a target's #anchor in a Markdown file must be one of that file's
# headings as rendered Markdown names them (lower case, punctuation left out,
# blanks as hyphens, -1, -2 ... after a repeated heading). One line per
# broken link, status 1 when there is one.
set -uo pipefail
# Anchors are made from the headings byte by byte, as in the C locale: in a
# Turkish one awk's tolower keeps "I" and the range a-z leaves out "i".
export LC_ALL=C
(($# == 1)) || { echo "usage: check_links.sh SOURCE_DIR" >&2; exit 2; }
cd "$1" || exit 2

# The targets of a Markdown file's links, as "LINE TARGET", with fenced code
# blocks and code spans left out.
targets() {
    awk '
        /^```/ { code = !code; next }
        code { next }
        {
            line = $0
            gsub(/`[^`]*`/, "", line)
            while (match(line, /\]\([^) ]+\)/)) {
                print NR, substr(line, RSTART + 2, RLENGTH - 3)
                line = substr(line, RSTART + RLENGTH)
            }
        }' "$1"
}
# The anchors of a Markdown file's headings, one a line.
anchors() {
    awk '
        /^```/ { code = !code; next }
        code || !/^#+ / { next }
        {
            text = tolower($0)
            sub(/^#+ /, "", text)
            gsub(/[^a-z0-9_ -]/, "", text)
            gsub(/ /, "-", text)
            print (seen[text]++ ? text "-" seen[text] - 1 : text)
        }' "$1"
}

files=(README.md bench/README.md docs/*.md)
broken=0 checked=0
for file in "${files[@]}"; do
    [[ -f $file ]] || continue
    while read -r line target; do
        [[ $target =~ ^[a-z]+: ]] && continue
        checked=$((checked + 1))
        path=${target%%#*} anchor=
        [[ $target == *"#"* ]] && anchor=${target#*#}
        if [[ -z $path ]]; then
            dest=$file
        else
            dest=$(dirname "$file")/$path
        fi
        if [[ ! -e $dest ]]; then
            echo "$file:$line: $target: no such file"
            broken=$((broken + 1))
        elif [[ -n $anchor && $dest == *.md ]] && ! anchors "$dest" | grep -qxF -- "$anchor"; then
            echo "$file:$line: $target: no heading #$anchor in $dest"
            broken=$((broken + 1))
        fi
    done < <(targets "$file")
done
echo "$checked relative links in ${#files[@]} files, $broken broken"
((broken == 0))
