#!/usr/bin/env bash
# Calls a program's bash completion function as bash does, with prepared
# COMP_WORDS and COMP_CWORD, and checks COMPREPLY:
#   completion_test.sh PROGRAM COMPLETION_FILE BINARY
# The options and values expected are asked of the program itself. Every case
# runs twice: in a bare bash, and (when installed) with the bash-completion
# package's helpers loaded, as in a user's interactive shell.
set -uo pipefail
program=$1 completion_file=$2 binary=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/program_surface.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# check DESCRIPTION EXPECTED WORD...: EXPECTED holds the completions, one per
# line, in any order; the last WORD is the one being completed.
check() {
    local description=$1 expected=$2 got
    shift 2
    got=$(
        COMP_WORDS=("$@")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMP_LINE="${COMP_WORDS[*]}"
        COMP_POINT=${#COMP_LINE}
        COMPREPLY=()
        "$function_name" "$program" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        ((${#COMPREPLY[@]})) && printf '%s\n' "${COMPREPLY[@]}" | sort
    )
    expected=$(printf '%s' "$expected" | sed '/^$/d' | sort)
    if [[ $got != "$expected" ]]; then
        echo "FAIL [$setting] $description: completing '$*'"
        echo "  expected: $(tr '\n' ' ' <<<"$expected")"
        echo "  got:      $(tr '\n' ' ' <<<"$got")"
        failures=$((failures + 1))
    fi
}

# Keeps the lines of a list that start with a prefix.
starting() { grep -F -- "$1" <<<"$2" | grep -- "^$(sed 's/[][\.*^$]/\\&/g' <<<"$1")" || true; }

chunkrace_cases() {
    local options modes
    options=$(chunkrace_options "$binary")
    modes=$(chunkrace_modes "$binary")
    [[ -n $options && -n $modes ]] || { echo "FAIL: no options or modes from $binary"; failures=$((failures + 1)); }

    check "options at the start" "$options" chunkrace ""
    check "options after a dash pair" "$options" chunkrace --
    check "one option by its prefix" "$(starting --o "$options")" chunkrace --o
    check "options after a whole --mode" "$options" chunkrace --mode thread ""
    check "options after an --out-dir=value" "$options" chunkrace --out-dir = alpha ""
    check "a value that looks like an option is a value" "$options" chunkrace --out-dir --mode ""
    check "nothing for an unknown option prefix" "" chunkrace --x
    local mode
    check "modes after --mode" "$modes" chunkrace --mode ""
    for mode in $modes; do
        check "mode $mode by its first letter" "$(starting "${mode:0:1}" "$modes")" chunkrace --mode "${mode:0:1}"
        check "mode $mode after '--mode=' split at '='" "$(starting "${mode:0:2}" "$modes")" chunkrace --mode = "${mode:0:2}"
        check "mode $mode in '--mode=' as one word" "$(starting "--mode=${mode:0:2}" "$(sed 's/^/--mode=/' <<<"$modes")")" chunkrace "--mode=${mode:0:2}"
    done
    check "modes right after '--mode='" "$modes" chunkrace --mode =
    check "no mode for a wrong prefix" "" chunkrace --mode z

    # Directories only, including names with a space and glob characters.
    mkdir -p "$work/tree/alpha/inner" "$work/tree/beta dir" "$work/tree/[x]"
    touch "$work/tree/alpha.txt" "$work/tree/alpha/file"
    cd "$work/tree" || return
    check "directories after --out-dir" $'alpha\nbeta dir\n[x]' chunkrace --out-dir ""
    check "directories by prefix, not files" "alpha" chunkrace --out-dir a
    check "a directory with a space after '--out-dir='" "beta dir" chunkrace --out-dir = b
    check "a directory with glob characters" "[x]" chunkrace --out-dir "["
    check "a directory inside a directory" "alpha/inner" chunkrace --out-dir alpha/
    check "no directory for a wrong prefix" "" chunkrace --out-dir zzz
    check "'--out-dir=' as one word" "--out-dir=alpha" chunkrace --out-dir=al
    cd - >/dev/null || return
}

treefan_cases() {
    local options takes_value option flag
    options=$(treefan_options "$binary")
    takes_value=$(treefan_value_options "$binary")
    [[ -n $options && -n $takes_value ]] || { echo "FAIL: no options from $binary"; failures=$((failures + 1)); }

    check "options at the start" "$options" treefan ""
    check "options after a dash" "$options" treefan -
    check "nothing for an unknown option" "" treefan -x
    for option in $options; do
        check "option $option by name" "$option" treefan "$option"
        if grep -qx -- "$option" <<<"$takes_value"; then
            check "no completion for the value of $option" "" treefan "$option" ""
            check "options after $option and its value" "$options" treefan "$option" 3 ""
        else
            check "options after the flag $option" "$options" treefan "$option" ""
        fi
    done
}

scalescan_cases() {
    local subcommands general sub options takes_value option values modes next
    # The completion asks the scalescan being completed for its options: the
    # one under test is the one on PATH, as an installed one would be.
    PATH=$(dirname "$binary"):$PATH
    subcommands=$(scalescan_subcommands "$binary")
    general=$(scalescan_options "$binary")
    modes=$(chunkrace_modes "$(dirname "$binary")/chunkrace")
    [[ -n $subcommands && -n $general && -n $modes ]] ||
        { echo "FAIL: no subcommands, options or modes from $binary"; failures=$((failures + 1)); }

    check "subcommands and options at the start" "$subcommands"$'\n'"$general" scalescan ""
    check "options of scalescan itself" "$(starting -- "$general")" scalescan --
    for sub in $subcommands; do
        check "subcommand $sub by its first letters" "$(starting "${sub:0:2}" "$subcommands")" scalescan "${sub:0:2}"
    done
    check "nothing for an unknown subcommand" "" scalescan nosuch ""

    mkdir -p "$work/scan/old scan" "$work/scan/new"
    touch "$work/scan/notes.txt" "$work/scan/new/runs.csv"
    for sub in $subcommands; do
        options=$(scalescan_options "$binary" "$sub")
        takes_value=$(scalescan_value_options "$binary" "$sub")
        # Where a subcommand takes operands, an empty word is one of them, so
        # the option lists are asked for with a dash.
        next=""
        "$binary" "$sub" --help 2>/dev/null | grep -qx 'Positionals:' && next=-
        check "options of $sub" "$options" scalescan "$sub" "$next"
        check "long options of $sub" "$(starting -- "$options")" scalescan "$sub" --
        check "options of $sub by a prefix" "$(starting --re "$options")" scalescan "$sub" --re
        check "nothing for an unknown option of $sub" "" scalescan "$sub" --nosuch
        # (The operands of `scalescan command` follow its "--": see
        # command_cases.)
        if [[ $sub != command ]] && "$binary" "$sub" --help 2>/dev/null | grep -qx 'Positionals:'; then
            cd "$work/scan" || return
            check "scan directories as the operands of $sub" $'old scan\nnew' scalescan "$sub" ""
            check "a scan directory of $sub by its prefix" "new" scalescan "$sub" n
            check "options of $sub after an operand" "$options" scalescan "$sub" new -
            cd - >/dev/null || return
        fi
        for option in $options; do
            if ! grep -qx -- "$option" <<<"$takes_value"; then
                check "options after the flag $option of $sub" "$options" scalescan "$sub" "$option" "$next"
                continue
            fi
            check "options after $option and its value" "$options" scalescan "$sub" "$option" 7 "$next"
            check "a value that looks like an option is the value of $option" "$options" \
                scalescan "$sub" "$option" --force "$next"
            values=$(scalescan_option_values "$binary" "$sub" "$option")
            if [[ -n $values ]]; then
                check "the values of $option" "$values" scalescan "$sub" "$option" ""
                check "the values of $option after '='" "$values" scalescan "$sub" "$option" =
                check "a value of $option by its first letter" "$(starting "${values:0:1}" "$values")" \
                    scalescan "$sub" "$option" "${values:0:1}"
                check "a value of $option in '$option=' as one word" \
                    "$(sed "s/^/$option=/" <<<"$(starting "${values:0:1}" "$values")")" \
                    scalescan "$sub" "$option=${values:0:1}"
                continue
            fi
            case $option in
                --modes)
                    check "the modes" "$modes" scalescan "$sub" --modes ""
                    local mode rest
                    for mode in $modes; do
                        rest=$(grep -vx -- "$mode" <<<"$modes")
                        check "the modes not yet listed after $mode," "$(sed "s/^/$mode,/" <<<"$rest")" \
                            scalescan "$sub" --modes "$mode,"
                        check "a listed mode is not offered again" "" scalescan "$sub" --modes "$mode,${mode:0:1}"
                    done
                    check "no mode once all are listed" "" scalescan "$sub" --modes "$(paste -sd, <<<"$modes"),"
                    ;;
                --out)
                    cd "$work/scan" || return
                    check "directories for --out" $'old scan\nnew' scalescan "$sub" --out ""
                    check "a directory for --out by its prefix" "old scan" scalescan "$sub" --out o
                    check "a directory for --out after '='" "new" scalescan "$sub" --out = n
                    check "'--out=' as one word" "--out=new" scalescan "$sub" --out=n
                    cd - >/dev/null || return
                    ;;
                --"$sub")
                    cd "$work/scan" || return
                    check "files and directories for $option" $'new\nnotes.txt\nold scan' scalescan "$sub" "$option" ""
                    check "a file for $option by its prefix" "notes.txt" scalescan "$sub" "$option" no
                    cd - >/dev/null || return
                    ;;
                --scaling | --metric | --output)
                    # scalescan command's choices that its help gives in
                    # words: command_cases has them.
                    [[ $sub == command ]] ||
                        check "nothing for the value of $option" "" scalescan "$sub" "$option" ""
                    ;;
                *)
                    check "nothing for the value of $option" "" scalescan "$sub" "$option" ""
                    ;;
            esac
        done
    done
    command_cases
}

# The measured program's command line after the "--" of `scalescan command`:
# its name, a command on PATH or a path, then files as its arguments (with the
# bash-completion package: what the program's own completion gives, files for
# one that has none). A table, one case a line: what it checks | the
# completions expected, separated by ";" | the words after "scalescan",
# separated by ";", <empty> for an empty word (<none>: nothing expected;
# OPTIONS: the options of command).
command_cases() {
    grep -qx command <<<"$(scalescan_subcommands "$binary")" || return 0
    local options description expected words word list=()
    options=$(scalescan_options "$binary" command)
    mkdir -p "$work/programs" "$work/command/sub dir"
    printf '#!/bin/sh\n' >"$work/programs/zqprog-alpha"
    printf '#!/bin/sh\n' >"$work/programs/zqprog-beta"
    printf '#!/bin/sh\n' >"$work/command/run.sh"
    touch "$work/programs/zqprog-data" "$work/command/input.txt" "$work/command/my file.dat"
    chmod +x "$work/programs/zqprog-alpha" "$work/programs/zqprog-beta" "$work/command/run.sh"
    cd "$work/command" || return
    local PATH=$work/programs:$PATH
    while IFS='|' read -r description expected words; do
        [[ -n $description ]] || continue
        IFS=';' read -r -a list <<<"$words"
        for ((word = 0; word < ${#list[@]}; word++)); do
            [[ ${list[word]} == "<empty>" ]] && list[word]=""
        done
        [[ $expected == "<none>" ]] && expected=""
        [[ $expected == OPTIONS ]] && expected=${options//$'\n'/;}
        check "$description" "$(tr ';' '\n' <<<"$expected")" scalescan "${list[@]}"
    done <<'CASES'
programs on PATH by prefix, not a file that is not executable|zqprog-alpha;zqprog-beta|command;--;zqprog-
the program after options and their values|zqprog-alpha|command;--workers;1,2;--env;OMP_NUM_THREADS;--;zqprog-a
the program after an option split at '='|zqprog-beta|command;--scaling;=;weak;--;zqprog-b
the program after an option and its value as one word|zqprog-beta|command;--scaling=weak;--;zqprog-b
the program after a --prepare command|zqprog-alpha|command;--prepare;make clean;--;zqprog-al
an executable by its path|./run.sh|command;--;./ru
no program for a file that is not executable|<none>|command;--;./inp
no program for a wrong prefix|<none>|command;--;zqnosuch
the program's arguments are files|input.txt;my file.dat;run.sh;sub dir|command;--;zqprog-alpha;<empty>
an argument by its prefix after a placeholder|input.txt|command;--;zqprog-alpha;-T{workers};in
a file with a blank by its prefix|my file.dat|command;--;zqprog-alpha;my
none of scalescan's options among the program's|<none>|command;--;zqprog-alpha;--wo
a second -- is the program's|input.txt|command;--;zqprog-alpha;--;in
a -- that is an option's value starts no program|--workers|command;--tag;--;--wo
the values of --scaling|strong;weak|command;--scaling;<empty>
a value of --scaling by its first letter|weak|command;--scaling;w
no value of --scaling for a wrong prefix|<none>|command;--scaling;x
the values of --metric after '='|wall;rate|command;--metric;=
a value of --metric in '--metric=' as one word|--metric=rate|command;--metric=r
the values of --output|keep;discard|command;--output;<empty>
a value of --output by its first letter|discard|command;--output;d
options after a choice and before --|OPTIONS|command;--output;keep;<empty>
CASES
    check "options of command before its --, not operands" "$options" scalescan command ""
    # A program with a completion of its own: with the bash-completion
    # package it is asked; in a bare bash its arguments are files.
    complete -W '--level --list' zqprog-beta
    if declare -F _comp_command_offset >/dev/null || declare -F _command_offset >/dev/null; then
        check "the program's own completion after --" $'--level\n--list' scalescan command -- zqprog-beta --l
    else
        check "files, not the program's completion, in a bare bash" "" scalescan command -- zqprog-beta --l
        check "a file by its prefix, in a bare bash" "input.txt" scalescan command -- zqprog-beta i
    fi
    complete -r zqprog-beta
    check "the options of command after its flags" "$options" scalescan command --dry-run --resume ""
    cd - >/dev/null || return
}

run_cases() {
    # shellcheck source=/dev/null
    source "$completion_file"
    local registered
    registered=$(complete -p "$program" 2>/dev/null)
    function_name=$(sed -n 's/.* -F \([^ ]*\) .*/\1/p' <<<"$registered")
    if [[ -z $function_name ]] || ! declare -F "$function_name" >/dev/null; then
        echo "FAIL [$setting] $completion_file registers no completion function for $program"
        exit 1
    fi
    "${program}_cases"
    echo "[$setting] $failures failed"
    exit "$failures"
}

# A locale of the second pass (below) is named after each setting.
in_locale=${COMPLETION_TEST_LOCALE:+, in $COMPLETION_TEST_LOCALE}
status=0
setting="bare bash$in_locale"
(run_cases) || status=1
system_helpers=/usr/share/bash-completion/bash_completion
if [[ -r $system_helpers ]]; then
    setting="with bash-completion$in_locale"
    (
        # shellcheck source=/dev/null
        source "$system_helpers"
        run_cases
    ) || status=1
else
    echo "bash-completion is not installed: the completion ran in a bare bash only"
fi

# Prints the name of a Turkish UTF-8 locale this machine has, or makes one
# under DIR (printing its name; LOCPATH=DIR finds it) with localedef from the
# C library's locale sources; fails with the reason when it can do neither.
turkish_locale() { # dir
    local name
    name=$(locale -a 2>/dev/null | grep -ixE 'tr_TR\.utf-?8' | head -n 1)
    if [[ -n $name ]]; then
        echo "$name"
        return 0
    fi
    command -v localedef >/dev/null || { echo "no tr_TR locale and no localedef"; return 1; }
    [[ -r /usr/share/i18n/locales/tr_TR ]] ||
        { echo "no tr_TR locale and no locale sources to make one (Debian: locales)"; return 1; }
    mkdir -p "$1"
    localedef -i tr_TR -f UTF-8 "$1/tr_TR.UTF-8" >/dev/null 2>&1
    [[ -d $1/tr_TR.UTF-8 ]] || { echo "localedef could not make tr_TR.UTF-8"; return 1; }
    echo tr_TR.UTF-8
}

# Once more in the user's locale being Turkish, where the ranges [a-z] and
# [A-Z] of the shell's regular expressions leave out i and I: what the
# completion offers must not depend on the user's locale.
if [[ -z ${COMPLETION_TEST_LOCALE:-} ]]; then
    if turkish=$(turkish_locale "$work/locales"); then
        # LOCPATH only for a locale made here: set, it hides the system's.
        (
            [[ -d $work/locales/$turkish ]] && export LOCPATH=$work/locales
            LC_ALL=$turkish COMPLETION_TEST_LOCALE="a Turkish locale" bash "$0" "$@"
        ) || status=1
    else
        echo "not run in a Turkish locale: $turkish"
    fi
fi
exit "$status"
