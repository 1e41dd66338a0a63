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
if ! tail -n 1 "$work/page.txt" | grep -qF " $version "; then
    fail "footer '$(tail -n 1 "$work/page.txt")' does not carry version $version"
fi
if ! section NAME | grep -qE "^ +$program - "; then
    fail "NAME does not start with '$program - '"
fi

# An entry of a section is a line of its own, indented, that starts with the
# name; a name that is not the entry's head (in running text, say) does not
# count.
has_entry() { # section name
    section "$1" | grep -qE "^ +$(sed 's/[][\.*^$|+?(){}]/\\&/g' <<<"$2")([ ,=]|$)"
}
in_readme() {
    grep -qF -- "\`$1" "$readme"
}
check_names() { # section kind names...
    local where=$1 kind=$2 name
    shift 2
    for name in "$@"; do
        has_entry "$where" "$name" || fail "$kind $name has no entry in $where"
        in_readme "$name" || fail "$kind $name is not in the README"
    done
}

# The recorder must see lookups before an empty list of them means anything.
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
        mapfile -t variables < <(looked_up_variables "$recorder" "$binary" -d 2 -s 0)
        if ((${#variables[@]})); then
            check_names ENVIRONMENT variable "${variables[@]}"
        fi
        ;;
    *)
        fail "no checks for $program"
        ;;
esac

if ((failures)); then
    echo "$program($page): $failures problem(s)"
    exit 1
fi
echo "$program: page renders cleanly and names every option, variable and file"
