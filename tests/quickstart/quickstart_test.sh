#!/usr/bin/env bash
# The README's Quick start as a new user runs it, on a fresh copy of the
# source:
#   quickstart_test.sh SOURCE_DIR
#   - the two commands are read from the README (the sh block under "## Quick
#     start"), so the test follows the README as it is written;
#   - command 1 runs whole in a fresh directory holding what a clone of the
#     source holds (the files git tracks, and the new ones it does not
#     ignore), with SETUP_LIST_ONLY=1 so that scripts/setup.sh only lists what
#     it would install, and OMP_NUM_THREADS=4, which nproc honours, so that
#     the build's -j"$(nproc)" leaves room for the tests ctest runs beside
#     this one. It must end with status 0 and the line naming its report page,
#     which must exist and be the page scalescan_out/latest leads to;
#   - command 2 builds and runs the whole test suite, this test included:
#     run here, the suite would run inside itself, again and again. It is
#     held instead to what .ci/run runs: the same setup.sh --test, a workflow
#     whose presets the ci workflow of .ci/run inherits (its configure and
#     build steps are the ones command 1 has just run in the copy), and the
#     same package check, as root.
set -uo pipefail
(($# == 1)) || { echo "usage: quickstart_test.sh SOURCE_DIR" >&2; exit 2; }
source_dir=$1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

command -v git >/dev/null || { echo "SKIP: git is not installed"; exit 77; }
git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1 ||
    { echo "SKIP: $source_dir is not a git checkout, so there is no clone to make"; exit 77; }
command -v jq >/dev/null || { echo "SKIP: jq is not installed (Debian: jq)"; exit 77; }

# The commands of the Quick start: the lines of its first sh block.
mapfile -t commands < <(awk '
    /^## / { inside = ($0 == "## Quick start"); next }
    inside && /^```sh$/ { block = 1; next }
    inside && block && /^```$/ { exit }
    inside && block && NF { print }' "$source_dir/README.md")
if ((${#commands[@]} != 2)); then
    echo "FAIL: the Quick start of README.md has ${#commands[@]} commands, not 2:"
    printf '  | %s\n' "${commands[@]}"
    exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/quickstart.XXXXXX") || exit 1
trap 'rm -rf -- "$work"' EXIT
clone=$work/scalescan
mkdir "$clone"
# What a clone holds: tracked files that are there, and new files git does not ignore.
(cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [[ -e $f || -L $f ]] && printf '%s\0' "$f"; done |
    tar --null -T - -cf -) | (cd "$clone" && tar -xf -) || { echo "FAIL: cannot copy the source"; exit 1; }

# Command 1, as written.
echo "command 1: ${commands[0]}"
start=$SECONDS
(cd "$clone" && SETUP_LIST_ONLY=1 OMP_NUM_THREADS=4 bash -c "${commands[0]}") \
    >"$work/out.txt" 2>"$work/err.txt" </dev/null
status=$?
echo "command 1 took $((SECONDS - start)) s here (building with 4 jobs beside other tests)"
((status == 0)) || { fail "command 1 ended with status $status:"; tail -n 20 "$work/err.txt"; }
grep -q '^setup: build: ' "$work/out.txt" ||
    fail "setup.sh did not list its packages (SETUP_LIST_ONLY not honoured?)"
grep -q '^setup: installing' "$work/out.txt" "$work/err.txt" && fail "setup.sh installed packages"
last=$(grep -v '^[[:space:]]*$' "$work/err.txt" | tail -n 1)
echo "last line: $last"
pattern='^scalescan: ([0-9]+) runs, 0 failed; report: (scalescan_out/([0-9]{8}T[0-9]{6}Z-[0-9]+)/report\.html)$'
if [[ $last =~ $pattern ]]; then
    runs=${BASH_REMATCH[1]} page=${BASH_REMATCH[2]} id=${BASH_REMATCH[3]}
    [[ -s $clone/$page ]] || fail "the page it names, $page, is not there"
    [[ $(readlink "$clone/scalescan_out/latest") == "$id" ]] ||
        fail "scalescan_out/latest links to '$(readlink "$clone/scalescan_out/latest")', not $id"
    cmp -s "$clone/scalescan_out/latest/report.html" "$clone/$page" ||
        fail "scalescan_out/latest/report.html is not the page $page"
    rows=$(($(wc -l <"$clone/scalescan_out/$id/runs.csv") - 1))
    ((rows == runs)) || fail "the last line counts $runs runs, runs.csv holds $rows"
    grep -qF 'scalescan_out/latest/report.html' "$source_dir/README.md" ||
        fail "the README does not name scalescan_out/latest/report.html after the commands"
else
    fail "the last line does not name the report page as 'scalescan: N runs, 0 failed; report: scalescan_out/ID/report.html'"
fi

# Command 2: the steps .ci/run takes.
echo "command 2: ${commands[1]}"
ci=$source_dir/.ci/run
presets=$source_dir/CMakePresets.json
step_of_ci() { grep -qxF -- "$1" < <(sed 's/^[[:space:]]*//; s/[[:space:]]*$//' "$ci"); }
# The configure preset under a workflow step's preset: itself for a
# configure step, else the one it names; and the preset a configure preset
# inherits ("" for none; the first of a list).
configure_of() { jq -r --arg type "$1" --arg name "$2" \
    'if $type == "configure" then $name else .[$type + "Presets"][] | select(.name == $name) | .configurePreset end' "$presets"; }
parent() { jq -r --arg name "$1" \
    '.configurePresets[] | select(.name == $name) | .inherits // "" | if type == "array" then .[0] else . end' "$presets"; }
steps=()
rest=${commands[1]}
while [[ $rest == *" && "* ]]; do steps+=("${rest%% && *}"); rest=${rest#* && }; done
steps+=("$rest")
((${#steps[@]} == 3)) || fail "command 2 has ${#steps[@]} steps, not setup, workflow and package check"
for step in "${steps[@]}"; do
    case $step in
        "cmake --workflow --preset "*)
            mine=${step#cmake --workflow --preset }
            mapfile -t ci_workflows < <(grep -oE '^[[:space:]]*cmake --workflow --preset [a-z]+$' "$ci" | awk '{ print $4 }')
            found=""
            for w in "${ci_workflows[@]}"; do
                # Every step of that workflow works on a configure preset that
                # is, or inherits, the one of the same step of ours.
                ok=1 n=0
                while IFS=$'\t' read -r type name; do
                    n=$((n + 1))
                    ours=$(jq -r --arg w "$mine" --arg t "$type" \
                        '.workflowPresets[] | select(.name == $w) | .steps[] | select(.type == $t) | .name' "$presets")
                    [[ -n $ours ]] || { ok=0; continue; }
                    a=$(configure_of "$type" "$name") b=$(configure_of "$type" "$ours")
                    [[ -n $b && ( $a == "$b" || $(parent "$a") == "$b" ) ]] || ok=0
                done < <(jq -r --arg w "$w" '.workflowPresets[] | select(.name == $w) | .steps[] | [.type, .name] | @tsv' "$presets")
                ((ok && n > 0)) && { found=$w; break; }
            done
            [[ -n $found ]] || fail "no workflow .ci/run runs is '$mine' or inherits its presets"
            [[ -n $found ]] && echo "  '$step': .ci/run runs the $found workflow, which inherits $mine"
            ;;
        "sudo "*)
            step_of_ci "${step#sudo }" || fail "'$step': .ci/run (as root) does not run '${step#sudo }'"
            ;;
        *)
            step_of_ci "$step" || fail "'$step' is not a step of .ci/run"
            ;;
    esac
done

((failures == 0)) || exit 1
echo "Quick start: command 1 ends naming its page, command 2 is what .ci/run runs"
