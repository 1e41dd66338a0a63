#!/usr/bin/env bash
# Checks a built manual page against the program it describes:
#   check_man_page.sh PROGRAM PAGE VERSION README RECORDER PROBE BINARY
# The page must render with `man --warnings` at 80 columns without a warning,
# have the standard sections in order and carry VERSION in its footer; every
# option the program accepts must head an entry in OPTIONS, every variable it
# looks up while running must head one in ENVIRONMENT, and (for chunkrace)
# every file of a run and every CSV column must head one in FILES. All of these
# names must appear in the README too. RECORDER is the getenv_log library and
# PROBE the getenv_probe program that checks it.
set -euo pipefail
# The checks read the page and the programs' help with character ranges and
# tools that follow the locale; in C they mean what they say (a Turkish
# locale's [A-Z] leaves out I).
export LC_ALL=C.UTF-8
# (A grep that ends a pipeline reads all of it, without -q, so that the
# writer never dies of a closed pipe and fails the pipeline.)
program=$1 page=$2 version=$3 readme=$4 recorder=$5 probe=$6 binary=$7
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/program_surface.sh"

if ! command -v man >/dev/null; then
    echo "SKIP: man is not installed (Debian: man-db)"
    exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Rendering, exactly as a user at an 80-column terminal gets it.
if ! MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$page" >"$work/rendered" 2>"$work/warnings"; then
    fail "man -l $page failed"
fi
if [[ -s $work/warnings ]]; then
    fail "man --warnings reports:"
    cat "$work/warnings"
fi
col -bx <"$work/rendered" >"$work/page.txt"

# The body of one section: the lines after its heading up to the next one.
section() {
    awk -v name="$1" '/^[A-Z][A-Z ]*[A-Z]$/ { inside = ($0 == name); next } inside' "$work/page.txt"
}

expected_sections=(NAME SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT FILES "EXIT STATUS" EXAMPLES "SEE ALSO")
mapfile -t sections < <(grep -E '^[A-Z][A-Z ]*[A-Z]$' "$work/page.txt")
if [[ "${sections[*]}" != "${expected_sections[*]}" ]]; then
    fail "sections are '${sections[*]}', expected '${expected_sections[*]}'"
fi
if ! tail -n 1 "$work/page.txt" | grep -F " $version " >/dev/null; then
    fail "footer '$(tail -n 1 "$work/page.txt")' does not carry version $version"
fi
if ! section NAME | grep -E "^ +$program - " >/dev/null; then
    fail "NAME does not start with '$program - '"
fi

# The page with words that the renderer hyphenated at a line end joined
# again ("wall_s_out-" + "liers"), so that names can be looked for as words.
perl -CSD -0pe 's/\x{2010}\n +//g; s/(?<=\S)-\n +/-/g' "$work/page.txt" >"$work/joined.txt"
section_text() {
    awk -v name="$1" '/^[A-Z][A-Z ]*[A-Z]$/ { inside = ($0 == name); next } inside' "$work/joined.txt"
}

# The heads of the entries of a section, one item per line, each prefixed by
# the title of the subsection it is in and a unit separator (\037; an empty title before the
# first subsection). A head is a paragraph directly followed by a line that is
# indented further; a head such as "--mode thread, --mode=thread" or
# "runs, good_runs and failed_runs" gives one item per name.
heads() {
    section_text "$1" | awk '
        function indent(s) { match(s, /^ */); return RLENGTH }
        function trimmed(s) { sub(/^ +/, "", s); sub(/ +$/, "", s); return s }
        { line[NR] = $0 }
        END {
            i = 1; title = ""
            while (i <= NR) {
                if (line[i] ~ /^ *$/) { i++; continue }
                depth = indent(line[i]); text = trimmed(line[i]); j = i + 1
                while (j <= NR && line[j] !~ /^ *$/ && indent(line[j]) == depth) {
                    text = text " " trimmed(line[j]); j++
                }
                if (depth == 3) title = text
                if (j <= NR && line[j] !~ /^ *$/ && indent(line[j]) > depth) {
                    n = split(text, item, /, | and /)
                    for (k = 1; k <= n; k++) print title "\037" item[k]
                }
                i = j
            }
        }'
}

# Whether NAME heads an entry of SECTION: an item that is NAME, or starts
# with it and a blank, "=" or "/" ("--out-dir PATH", "--mode=thread", "runs/").
# With a third argument, only in subsections whose title matches that
# extended regular expression ("" for the part before any subsection).
has_entry() { # section name [title-pattern]
    local name=$2 item title
    while IFS=$'\037' read -r title item; do
        if (($# >= 3)); then
            if [[ -z $3 ]]; then [[ -z $title ]] || continue
            else [[ $title =~ $3 ]] || continue
            fi
        fi
        [[ $item == "$name" || $item == "$name "* || $item == "$name="* || $item == "$name/"* ]] && return 0
    done < <(heads "$1")
    return 1
}

# The files under DIR/plots/ are a chart's sources: NAME.EXT for a chart
# NAME.svg that FILES names, with an extension FILES mentions.
check_chart_sources() { # dir
    local file
    [[ -d $1/plots ]] || return 0
    for file in $(ls "$1/plots"); do
        has_word FILES "${file%.*}.svg" || fail "plots/$file belongs to no chart named in FILES"
        section_text FILES | grep -F -- ".${file##*.}" >/dev/null || fail "FILES does not mention .${file##*.} files"
    done
}

# Whether NAME appears as a whole word in SECTION.
has_word() { # section name
    section_text "$1" | grep -wF -- "$2" >/dev/null
}
in_readme() {
    grep -qF -- "\`$1" "$readme"
}
# Every option that heads an entry of OPTIONS is one of the given options
# (the ones the program accepts): the page names none it does not take.
check_no_extra_options() { # accepted options...
    local title item option
    while IFS=$'\037' read -r title item; do
        option=${item%% *}
        option=${option%%=*}
        [[ $option == -* ]] || continue
        printf '%s\n' "$@" | grep -xF -- "$option" >/dev/null ||
            fail "the page gives $option, which $program does not accept"
    done < <(heads OPTIONS)
}
check_names() { # section kind names...
    local where=$1 kind=$2 name
    shift 2
    for name in "$@"; do
        has_entry "$where" "$name" || fail "$kind $name has no entry in $where"
        in_readme "$name" || fail "$kind $name is not in the README"
    done
}

# The recorder must see lookups before an empty list of them means anything,
# and only the program's own: the probe's library looks up one more.
mapfile -t probed < <(looked_up_variables "$recorder" "$probe")
if [[ "${probed[*]}" != "GETENV_PROBE_PLAIN GETENV_PROBE_SECURE" ]]; then
    fail "the getenv recorder saw '${probed[*]}' from the probe"
fi

cd "$work"
case $program in
    chunkrace)
        mapfile -t options < <(chunkrace_options "$binary")
        mapfile -t modes < <(chunkrace_modes "$binary")
        ((${#options[@]} >= 1 && ${#modes[@]} >= 1)) || fail "no options or modes in the usage line"
        check_names OPTIONS option "${options[@]}"
        check_no_extra_options "${options[@]}"
        for mode in "${modes[@]}"; do
            has_entry OPTIONS "--mode $mode" || fail "mode $mode has no entry in OPTIONS"
        done
        mapfile -t variables < <(
            looked_up_variables "$recorder" "$binary" --out-dir thread_run
            looked_up_variables "$recorder" "$binary" --mode process --out-dir process_run
        )
        mapfile -t variables < <(printf '%s\n' "${variables[@]}" | sort -u)
        ((${#variables[@]} >= 1)) || fail "chunkrace looked up no variable"
        check_names ENVIRONMENT variable "${variables[@]}"
        # Every file a run leaves and every column of its CSV files.
        "$binary" --mode process --out-dir files_run >/dev/null
        mapfile -t files < <(ls files_run)
        ((${#files[@]} >= 1)) || fail "the run left no files"
        check_names FILES file "${files[@]}"
        for csv in files_run/*.csv; do
            mapfile -t columns < <(head -n 1 "$csv" | tr ',' '\n')
            check_names FILES "column of $(basename "$csv")" "${columns[@]}"
        done
        ;;
    treefan)
        mapfile -t options < <(treefan_options "$binary")
        ((${#options[@]} >= 1)) || fail "treefan accepts no option"
        check_names OPTIONS option "${options[@]}"
        check_no_extra_options "${options[@]}"
        mapfile -t variables < <(looked_up_variables "$recorder" "$binary" -d 2 -s 0)
        if ((${#variables[@]})); then
            check_names ENVIRONMENT variable "${variables[@]}"
        fi
        ;;
    scalescan)
        # The README is held to the page once it has a section of its own
        # for scalescan.
        if ! grep -qE '^#+ .*scalescan' "$readme"; then
            echo "note: the README has no scalescan section yet; its names are not checked there"
            in_readme() { return 0; }
        fi
        mapfile -t subcommands < <(scalescan_subcommands "$binary")
        ((${#subcommands[@]} >= 1)) || fail "scalescan --help lists no subcommand"
        mapfile -t general < <(scalescan_options "$binary")
        ((${#general[@]} >= 1)) || fail "scalescan --help lists no option"
        for option in "${general[@]}"; do
            has_entry OPTIONS "$option" "" || fail "option $option has no entry before the subsections of OPTIONS"
            in_readme "$option" || fail "option $option is not in the README"
        done
        for sub in "${subcommands[@]}"; do
            section SYNOPSIS | grep -E "(^| )scalescan $sub( |$)" >/dev/null || fail "SYNOPSIS does not show scalescan $sub"
            mapfile -t options < <(scalescan_options "$binary" "$sub")
            ((${#options[@]} >= 1)) || fail "scalescan $sub --help lists no option"
            for option in "${options[@]}"; do
                # Documented under a subsection that names the subcommand, or
                # among the options of scalescan itself.
                has_entry OPTIONS "$option" "(^| )scalescan $sub( |,|$)" || has_entry OPTIONS "$option" "" ||
                    fail "option $option of scalescan $sub has no entry in a subsection of OPTIONS that names it"
                in_readme "$option" || fail "option $option of scalescan $sub is not in the README"
                for value in $(scalescan_option_values "$binary" "$sub" "$option"); do
                    heads OPTIONS | cut -d$'\037' -f2 | grep -E -- "^$option " | grep -E "(^| |\|)$value(\||$| )" >/dev/null ||
                        fail "value $value of $option is not in the head of its entry"
                done
            done
        done
        # Every option the page gives a subcommand is one the subcommand takes.
        while IFS=$'\037' read -r title item; do
            option=${item%% *}
            option=${option%%=*}
            [[ $option == -* ]] || continue
            if [[ -z $title ]]; then
                grep -qxF -- "$option" < <(printf '%s\n' "${general[@]}") ||
                    fail "the page gives scalescan $option, which scalescan --help does not list"
                continue
            fi
            for sub in $(grep -oE 'scalescan [a-z]+' <<<"$title" | cut -d' ' -f2); do
                scalescan_options "$binary" "$sub" | grep -xF -- "$option" >/dev/null ||
                    fail "the page gives scalescan $sub $option, which scalescan $sub --help does not list"
            done
        done < <(heads OPTIONS)

        # Small real scans of both programs, with the recorder watching what
        # scalescan and the runs look up.
        mapfile -t variables < <(
            looked_up_variables "$recorder" "$binary" chunkrace --workers 1,2 --digits 60 --repeat 1 \
                --warmup 0 --out chunk_scan
            looked_up_variables "$recorder" "$binary" treefan --depths 1,2 --repeat 1 --warmup 0 --out tree_scan
            # A scan of a program of the user's, with a variable, a prepare
            # and a cleanup command (true, by its path: the system's own).
            if scalescan_subcommands "$binary" | grep -qx command; then
                true_program=$(type -P true)
                looked_up_variables "$recorder" "$binary" command --workers 1,2 --repeat 1 --warmup 0 \
                    --env SCAN_WORKERS --prepare "$true_program prepare" --cleanup "$true_program cleanup" \
                    --out command_scan -- "$true_program" -j{workers}
            fi
            # The progress line on a terminal, which looks up its width.
            looked_up_variables_on_a_terminal "$recorder" "$binary" chunkrace --workers 1 --digits 60 \
                --repeat 1 --warmup 0 --progress always --out tty_scan
            # The subcommands that read scans, on the scan just made.
            if scalescan_subcommands "$binary" | grep -qx compare; then
                looked_up_variables "$recorder" "$binary" compare chunk_scan chunk_scan
                looked_up_variables "$recorder" "$binary" compare chunk_scan chunk_scan --json
            fi
            if scalescan_subcommands "$binary" | grep -qx report; then
                looked_up_variables "$recorder" "$binary" report chunk_scan --out variables_report
            fi
        )
        mapfile -t variables < <(printf '%s\n' "${variables[@]}" | sed '/^$/d' | sort -u)
        ((${#variables[@]} >= 1)) || fail "scalescan looked up no variable"
        check_names ENVIRONMENT variable "${variables[@]}"
        scans=(chunk_scan tree_scan)
        scalescan_subcommands "$binary" | grep -qx command && scans+=(command_scan)
        for scan in "${scans[@]}"; do
            [[ -s $scan/runs.csv && -s $scan/summary.csv && -s $scan/machine.json ]] ||
                { fail "the $scan scan wrote no runs.csv, summary.csv or machine.json"; continue; }
            for file in $(ls "$scan"); do
                has_entry FILES "$file" || fail "file $file has no entry in FILES"
                in_readme "$file" || fail "file $file is not in the README"
            done
            check_chart_sources "$scan"
            # Inside the run directories, every file is named in FILES; the
            # count in a name as prepare-1-stdout.txt as N (prepare-N-stdout.txt).
            for file in $(find "$scan/runs" -type f -printf '%f\n' | sed -E 's/-[0-9]+-/-N-/' | sort -u); do
                has_word FILES "$file" || fail "file runs/*/$file is not named in FILES"
            done
            for csv in runs.csv summary.csv; do
                mapfile -t columns < <(head -n 1 "$scan/$csv" | tr ',' '\n')
                ((${#columns[@]} >= 1)) || fail "$scan/$csv has no header"
                for column in "${columns[@]}"; do
                    has_word FILES "$column" || fail "column $column of $csv is not named in FILES"
                    in_readme "$column" || fail "column $column of $csv is not in the README"
                done
            done
            mapfile -t keys < <(jq -r '[paths | .[] | strings] | unique | .[]' "$scan/machine.json")
            ((${#keys[@]} >= 10)) || fail "$scan/machine.json has only ${#keys[@]} keys"
            for key in "${keys[@]}"; do
                has_word FILES "$key" || fail "key $key of machine.json is not named in FILES"
            done
        done
        # A report merged from the chunkrace scan: its files and the columns
        # of its summary are named in FILES too.
        if scalescan_subcommands "$binary" | grep -qx report; then
            if "$binary" report chunk_scan --out merged >/dev/null 2>"$work/report.err"; then
                for file in $(ls merged); do
                    has_word FILES "$file" || fail "file $file of a report is not named in FILES"
                done
                check_chart_sources merged
                if [[ -s merged/summary.csv ]]; then
                    for column in $(head -n 1 merged/summary.csv | tr ',' ' '); do
                        has_word FILES "$column" || fail "column $column of a report's summary.csv is not named in FILES"
                    done
                fi
            else
                fail "scalescan report chunk_scan failed: $(head -n 3 "$work/report.err")"
            fi
        fi
        # The statuses a user meets first: a scan that went well, a bad option.
        for status in 0 2; do
            has_entry "EXIT STATUS" "$status" || fail "status $status has no entry in EXIT STATUS"
        done
        "$binary" chunkrace --workers 0 >/dev/null 2>&1 && fail "scalescan accepted --workers 0"
        ;;
    *)
        fail "no checks for $program"
        ;;
esac

# Every exit status of the table in the README's section for the program has
# an entry in EXIT STATUS.
mapfile -t statuses < <(awk -v head="## $program" '/^## / { inside = ($0 == head); next } inside' "$readme" |
    sed -n 's/^| *\([0-9][0-9]*\) *|.*/\1/p')
if grep -qxF "## $program" "$readme"; then
    ((${#statuses[@]})) || fail "the README's $program section has no table of exit statuses"
fi
for status in "${statuses[@]}"; do
    has_entry "EXIT STATUS" "$status" || fail "exit status $status of the README has no entry in EXIT STATUS"
done

if ((failures)); then
    echo "$program($page): $failures problem(s)"
    exit 1
fi
echo "$program: page renders cleanly and names every option, variable and file"
