# What each program accepts, asked of the programs themselves rather than
# copied, so that the manual-page and completion tests notice when a program
# gains or changes an option. Sourced by those tests; every function prints one
# item per line, sorted.

# The long options in chunkrace's usage line (which it prints for --help).
chunkrace_options() {
    local usage
    usage=$("$1" --help 2>&1 >/dev/null </dev/null) || true
    grep -o -- '--[a-z][a-z-]*' <<<"$usage" | sort -u
}

# The values the usage line lists for --mode ("--mode thread|process").
chunkrace_modes() {
    local usage
    usage=$("$1" --help 2>&1 >/dev/null </dev/null) || true
    grep -o -- '--mode [a-z|]*' <<<"$usage" | head -n 1 | cut -d' ' -f2 | tr '|' '\n' | sort -u
}

# The single-letter options treefan accepts, found by offering every letter and
# digit: the option parser rejects an unknown one with "invalid option". A
# small, non-holding tree comes first, so an option that takes no value only
# runs that tree.
treefan_options() {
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

# The treefan options that take a value: the parser asks for one when it is
# missing.
treefan_value_options() {
    local option diagnostic
    for option in $(treefan_options "$1"); do
        diagnostic=$(LC_ALL=C "$1" -d 0 -s 0 "$option" 2>&1 >/dev/null </dev/null) || true
        grep -q 'requires an argument' <<<"$diagnostic" && printf -- '%s\n' "$option"
    done | sort -u
}
