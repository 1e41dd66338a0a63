# What each program accepts, asked of the programs themselves rather than
# copied, so that the manual-page and completion tests notice when a program
# gains or changes an option. Sourced by those tests; every function prints one
# item per line, sorted. The programs' texts are ASCII and read in the C locale
# whatever the caller's (`local -x LC_ALL=C`): in a Turkish one the range [a-z]
# of grep and awk leaves out the dotted i, and sort's order is the locale's.

# The long options in chunkrace's usage line (which it prints for --help).
chunkrace_options() {
    local -x LC_ALL=C
    local usage
    usage=$("$1" --help 2>&1 >/dev/null </dev/null) || true
    grep -o -- '--[a-z][a-z-]*' <<<"$usage" | sort -u
}

# The values the usage line lists for --mode ("--mode thread|process").
chunkrace_modes() {
    local -x LC_ALL=C
    local usage
    usage=$("$1" --help 2>&1 >/dev/null </dev/null) || true
    grep -o -- '--mode [a-z|]*' <<<"$usage" | head -n 1 | cut -d' ' -f2 | tr '|' '\n' | sort -u
}

# The single-letter options treefan accepts, found by offering every letter and
# digit: the option parser rejects an unknown one with "invalid option". A
# small, non-holding tree comes first, so an option that takes no value only
# runs that tree.
treefan_options() {
    local -x LC_ALL=C
    local letter diagnostic
    for letter in {a..z} {A..Z} {0..9}; do
        diagnostic=$(LC_ALL=C "$1" -d 0 -s 0 "-$letter" 2>&1 >/dev/null </dev/null) || true
        grep -q 'invalid option' <<<"$diagnostic" || printf -- '-%s\n' "$letter"
    done | sort -u
}

# The names a program looks up in its environment while it runs the given
# command line, recorded by the getenv_log preload library (first argument).
# The command runs in the current directory.
looked_up_variables() {
    local preload=$1 log
    shift
    log=$(mktemp)
    # AddressSanitizer builds insist on coming first among the preloaded
    # libraries; the recorder only needs to be found before the C library.
    GETENV_LOG_FILE=$log LD_PRELOAD=$preload \
        ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
        "$@" >/dev/null 2>&1 </dev/null || true
    sort -u "$log"
    rm -f "$log"
}

# The same, with the program's standard input, output and error on a
# pseudo-terminal of util-linux's script (one whose size is not set, as when
# script itself has no terminal), for what a program looks up only on a
# terminal; nothing when script is not installed. Only the program runs with
# the recorder, not script or the shell it starts.
looked_up_variables_on_a_terminal() {
    local preload=$1 log command
    shift
    command -v script >/dev/null || return 0
    log=$(mktemp)
    printf -v command '%q ' "$@"
    GETENV_LOG_FILE=$log PRELOAD=$preload script -qec \
        "GETENV_LOG_FILE=\$GETENV_LOG_FILE LD_PRELOAD=\$PRELOAD ASAN_OPTIONS=\${ASAN_OPTIONS:+\$ASAN_OPTIONS:}verify_asan_link_order=0 $command" \
        /dev/null >/dev/null 2>&1 </dev/null || true
    sort -u "$log"
    rm -f "$log"
}

# The treefan options that take a value: the parser asks for one when it is
# missing.
treefan_value_options() {
    local -x LC_ALL=C
    local option diagnostic
    for option in $(treefan_options "$1"); do
        diagnostic=$(LC_ALL=C "$1" -d 0 -s 0 "$option" 2>&1 >/dev/null </dev/null) || true
        grep -q 'requires an argument' <<<"$diagnostic" && printf -- '%s\n' "$option"
    done | sort -u
}

# scalescan's subcommands, from the "Subcommands:" block of its --help.
scalescan_subcommands() {
    local -x LC_ALL=C
    "$1" --help 2>/dev/null </dev/null |
        awk '/^[A-Za-z].*:$/ { inside = ($0 == "Subcommands:"); next }
             inside && /^  [a-z]/ { print $1 }' | sort -u
}

# The lines of the "Options:" block of `scalescan [SUBCOMMAND] --help` that
# start an option: "  -h,--help ...", "  --modes TEXT ...".
scalescan_option_lines() {
    local -x LC_ALL=C
    local binary=$1
    shift
    "$binary" "$@" --help 2>/dev/null </dev/null |
        awk '/^[A-Za-z].*:$/ { inside = ($0 == "Options:"); next }
             inside && /^  -/'
}

# The options scalescan (no second argument) or one of its subcommands
# accepts, short and long: the names before the first blank of each option
# line, split at commas.
scalescan_options() {
    local -x LC_ALL=C
    scalescan_option_lines "$@" | awk '{ print $1 }' | tr ',' '\n' | sed '/^$/d' | sort -u
}

# The options of a subcommand that take a value: CLI11 names the value's type
# (TEXT, INT, ...) after the option.
scalescan_value_options() {
    local -x LC_ALL=C
    scalescan_option_lines "$@" | awk '$2 ~ /^[A-Z][A-Z0-9_]*($|:|\()/ { print $1 }' |
        tr ',' '\n' | sed '/^$/d' | sort -u
}

# The values an option of a subcommand is limited to: the set CLI11 prints
# after its type ("TEXT:{auto,always,never}"), or the values its help text
# starts with ("--metric TEXT   wall_s|work_rate|cpu_pct|pss (default ...)");
# nothing when it is free.
scalescan_option_values() { # binary subcommand option
    local -x LC_ALL=C
    scalescan_option_lines "$1" "$2" |
        awk -v option="$3" '{
            n = split($1, names, ",")
            for (i = 1; i <= n; i++) if (names[i] != option) continue; else {
                if ($2 ~ /:\{/) { sub(/^[^{]*\{/, "", $2); sub(/\}.*/, "", $2); print $2 }
                else if ($3 ~ /^[a-z0-9_]+(\|[a-z0-9_]+)+$/) { gsub(/\|/, ",", $3); print $3 }
            }
        }' | tr ',' '\n' | sed '/^$/d' | sort -u
}
