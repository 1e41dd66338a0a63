#!/usr/bin/env bash
# Installs a build tree with `cmake --install`, once under DESTDIR with the
# prefix /usr and once into a plain prefix, and checks what lands where:
#   install_test.sh BUILD_DIR SOURCE_DIR PROGRAMS PAGES PACKAGE VERSION
# PROGRAMS and PAGES are comma lists (the programs built, the ones with a
# manual page). Every file installed must be one of: a program in bin/ that
# runs, its gzipped page in share/man/man1/ that man finds and renders without
# warnings, its completion in share/bash-completion/completions/, or the
# README and licence in share/doc/PACKAGE/.
set -uo pipefail
build=$1 source=$2 package=$5 version=$6
IFS=, read -r -a programs <<<"$3"
IFS=, read -r -a pages <<<"$4"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL [$layout]: $*"
    failures=$((failures + 1))
}

# check_tree ROOT: ROOT is where the prefix ended up on disk.
check_tree() {
    local root=$1 program expected=() file
    for program in "${programs[@]}"; do
        expected+=("bin/$program" "share/bash-completion/completions/$program")
        [[ -x $root/bin/$program ]] || fail "bin/$program is missing or not executable"
        bash -c 'source "$1" && complete -p "$2"' _ "$root/share/bash-completion/completions/$program" \
            "$program" >/dev/null 2>&1 || fail "the completion for $program does not register"
        # bash-completion finds the file by itself in the share/ directories
        # of XDG_DATA_DIRS (by default /usr/local/share and /usr/share).
        if [[ -r /usr/share/bash-completion/bash_completion ]]; then
            env -u XDG_DATA_HOME -u BASH_COMPLETION_USER_DIR HOME="$work/nohome" XDG_DATA_DIRS="$root/share" \
                bash -c 'source /usr/share/bash-completion/bash_completion; _completion_loader "$1"
                         complete -p "$1"' _ "$program" 2>/dev/null | grep -q -- "-F _$program " ||
                fail "bash-completion does not find the completion of $program in $root/share"
        fi
    done
    for program in "${pages[@]}"; do
        [[ -n $program ]] || continue
        file=share/man/man1/$program.1.gz
        expected+=("$file")
        if ! gzip -t "$root/$file" 2>/dev/null; then
            fail "$file is not a gzip file"
            continue
        fi
        # gzip -n: no file name (flag bit 3) and no time stamp in the header.
        local header
        header=$(od -An -tx1 -N8 "$root/$file" | tr -d ' \n')
        [[ ${header:6:2} != 0[89a-f] && ${header:8:8} == 00000000 ]] ||
            fail "$file carries a name or a time stamp (header $header)"
        if command -v man >/dev/null; then
            local found
            # man derives share/man from the bin/ directories on PATH.
            found=$(env -u MANPATH PATH="$root/bin:$PATH" man -w "$program" 2>/dev/null)
            [[ $found == "$root/$file" ]] || fail "man -w $program finds '$found', not $root/$file"
            MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$root/$file" 2>"$work/warnings" >/dev/null
            [[ -s $work/warnings ]] && fail "$file renders with warnings: $(cat "$work/warnings")"
        fi
    done
    for file in README.md LICENSE; do
        expected+=("share/doc/$package/$file")
        cmp -s "$source/$file" "$root/share/doc/$package/$file" || fail "share/doc/$package/$file differs from $file"
    done
    # With scalescan, its cluster batch scripts as runnable examples.
    if [[ " ${programs[*]} " == *" scalescan "* ]]; then
        for file in "$source"/contrib/slurm/*.sbatch; do
            [[ -e $file ]] || continue
            file=share/doc/$package/examples/$(basename "$file")
            expected+=("$file")
            [[ -x $root/$file ]] || fail "$file is missing or not executable"
        done
    fi

    # Nothing else is installed.
    local installed
    installed=$(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | sort)
    [[ $installed == "$(printf '%s\n' "${expected[@]}" | sort)" ]] ||
        fail "installed files differ from the layout:"$'\n'"$(diff <(printf '%s\n' "${expected[@]}" | sort) - <<<"$installed")"

    # The installed programs run from there, in a directory of their own.
    mkdir -p "$work/run" && cd "$work/run" || return
    for program in "${programs[@]}"; do
        case $program in
            chunkrace)
                PI_DIGITS=100 CHUNK_SIZE=25 "$root/bin/chunkrace" --out-dir out >/dev/null 2>"$work/err" ||
                    fail "installed chunkrace failed: $(cat "$work/err")"
                [[ $(head -c 5 out/pi_digits.txt) == 31415 ]] || fail "installed chunkrace wrote no digits"
                ;;
            treefan)
                "$root/bin/treefan" -d 3 -s 0 >"$work/out" 2>"$work/err" ||
                    fail "installed treefan failed: $(cat "$work/err")"
                grep -q 'total_created_threads: 15$' "$work/out" || fail "installed treefan did not report 15 threads"
                ;;
            scalescan)
                "$root/bin/scalescan" --version >"$work/out" 2>"$work/err" ||
                    fail "installed scalescan --version failed: $(cat "$work/err")"
                [[ $(cat "$work/out") == "scalescan $version" ]] ||
                    fail "installed scalescan --version says '$(cat "$work/out")', not 'scalescan $version'"
                # A scan with no program named finds the chunkrace installed beside it.
                rm -rf scan
                if PATH=/usr/bin:/bin "$root/bin/scalescan" chunkrace --workers 1,2 --digits 50 --repeat 1 \
                    --warmup 0 --progress never --out scan >"$work/out" 2>"$work/err"; then
                    [[ $(jq -r .programs.chunkrace.path scan/machine.json) == "$root/bin/chunkrace" ]] ||
                        fail "installed scalescan ran $(jq -r .programs.chunkrace.path scan/machine.json)"
                    [[ $(wc -l <scan/runs.csv) == 5 ]] || fail "installed scalescan recorded not 4 runs"
                else
                    fail "installed scalescan chunkrace failed: $(cat "$work/err")"
                fi
                ;;
        esac
    done
    cd "$work" || return
}

layout="DESTDIR=stage, prefix /usr"
if DESTDIR=$work/stage cmake --install "$build" --prefix /usr >"$work/log" 2>&1; then
    check_tree "$work/stage/usr"
    [[ -z $(find "$work/stage" -mindepth 1 -maxdepth 1 ! -name usr) ]] || fail "files outside the prefix under DESTDIR"
else
    fail "cmake --install failed: $(cat "$work/log")"
fi

layout="prefix $work/prefix"
if cmake --install "$build" --prefix "$work/prefix" >"$work/log" 2>&1; then
    check_tree "$work/prefix"
else
    fail "cmake --install failed: $(cat "$work/log")"
fi

if ((failures)); then
    echo "$failures problem(s)"
    exit 1
fi
echo "both installs lay out ${programs[*]} with their pages, completions and documents"
