#!/usr/bin/env bash
# scripts/setup.sh seen from outside, without installing anything:
#   - --list (with and without --test, in either order) prints every group
#     once, each package once, and a last line that agrees with what dpkg
#     itself says is installed: "all N packages present" or "would install:"
#     and exactly the missing ones, in the listed order; status 0;
#   - --list gives the same answer to a user who is not root and cannot
#     install anything;
#   - SETUP_LIST_ONLY=1 without --list lists exactly as --list does, for
#     both users; an empty SETUP_LIST_ONLY does not;
#   - with every package present, the installing mode prints the "present"
#     line and exits 0 even for such a user (it runs no apt-get, no sudo);
#   - a wrong argument is one line on standard error, status 2, nothing on
#     standard output; --help prints the usage line with status 0.
#   setup_test.sh SETUP_SCRIPT
set -uo pipefail
(($# == 1)) || { echo "usage: setup_test.sh SETUP_SCRIPT" >&2; exit 2; }
work=$(mktemp -d "${TMPDIR:-/tmp}/setup-test.XXXXXX") || exit 1
trap 'rm -rf -- "$work"' EXIT
# A copy that any user can read, in a directory any user can enter.
chmod 755 "$work"
cp -- "$1" "$work/setup.sh" && chmod 644 "$work/setup.sh" || exit 1
cd "$work" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
usage='usage: setup.sh [--test] [--list]'

# Runs the script as the given user ("" for the caller) with no standard input.
run() { # user args...
    local user=$1
    shift
    if [[ -n $user ]]; then
        setpriv --reuid "$user" --regid "$(id -g "$user")" --clear-groups -- bash setup.sh "$@"
    else
        bash setup.sh "$@"
    fi >out.txt 2>err.txt </dev/null
}

# dpkg's own word on a package, read as .ci/run always read it.
dpkg_says_installed() { dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null | grep -q "install ok installed"; }

# A user who is neither root nor able to become root, when the test can be one.
unprivileged=""
if ((EUID == 0)); then
    id nobody >/dev/null 2>&1 && command -v setpriv >/dev/null && unprivileged=nobody
fi

# Packages listed by a complete listing with nothing missing, by mode.
declare -A present_count=()
# case: arguments | groups expected, in order
cases=(
    "--list|build charts"
    "--list --test|build charts test"
    "--test --list|build charts test"
)
for case in "${cases[@]}"; do
    args=${case%%|*} groups=${case#*|}
    read -r -a argv <<<"$args"
    run "" "${argv[@]}"
    status=$?
    ((status == 0)) || fail "$args: status $status, expected 0"
    [[ -s err.txt ]] && fail "$args: wrote to standard error: $(head -n 1 err.txt)"
    mapfile -t lines <out.txt
    read -r -a want_groups <<<"$groups"
    if ((${#lines[@]} != ${#want_groups[@]} + 1)); then
        fail "$args: ${#lines[@]} lines, expected one per group and a last one"
        sed 's/^/  | /' out.txt
        continue
    fi
    listed=() missing=()
    for i in "${!want_groups[@]}"; do
        prefix="setup: ${want_groups[i]}: "
        [[ ${lines[i]} == "$prefix"?* ]] || { fail "$args: line $((i + 1)) is '${lines[i]}', expected '$prefix...'"; continue; }
        read -r -a members <<<"${lines[i]#"$prefix"}"
        listed+=("${members[@]}")
    done
    duplicates=$(printf '%s\n' "${listed[@]}" | sort | uniq -d | tr '\n' ' ')
    [[ -z $duplicates ]] || fail "$args: listed more than once: $duplicates"
    for p in "${listed[@]}"; do
        dpkg_says_installed "$p" || missing+=("$p")
    done
    if ((${#missing[@]})); then
        want_last="setup: would install: ${missing[*]}"
    else
        want_last="setup: all ${#listed[@]} packages present"
    fi
    [[ ${lines[-1]} == "$want_last" ]] || fail "$args: last line '${lines[-1]}', dpkg says '$want_last'"
    # The groups of the build alone are the first lines of the test listing.
    if [[ $args == "--list" ]]; then
        mode=plain plain=("${lines[@]:0:${#want_groups[@]}}")
    else
        mode=test
        for i in "${!plain[@]}"; do
            [[ ${lines[i]} == "${plain[i]}" ]] || fail "$args: group line '${lines[i]}' differs from '${plain[i]}' of --list"
        done
    fi
    ((${#missing[@]})) || present_count[$mode]=${#listed[@]}
    if [[ -n $unprivileged ]]; then
        cp out.txt root_out.txt
        run "$unprivileged" "${argv[@]}"
        status=$?
        ((status == 0)) || fail "$args as $unprivileged: status $status: $(head -n 1 err.txt)"
        cmp -s out.txt root_out.txt || { fail "$args as $unprivileged: another listing"; diff root_out.txt out.txt; }
    fi
done

# SETUP_LIST_ONLY set: the listing of --list, without --list.
users=("")
[[ -n $unprivileged ]] && users+=("$unprivileged")
for args in "" "--test"; do
    read -r -a argv <<<"$args"
    run "" --list "${argv[@]}"
    cp out.txt listed.txt
    for user in "${users[@]}"; do
        SETUP_LIST_ONLY=1 run "$user" "${argv[@]}"
        status=$?
        ((status == 0)) || fail "SETUP_LIST_ONLY=1 setup.sh $args${user:+ as $user}: status $status"
        cmp -s out.txt listed.txt ||
            { fail "SETUP_LIST_ONLY=1 setup.sh $args${user:+ as $user}: not the listing of --list"; diff listed.txt out.txt; }
    done
done
# Empty, it counts as unset: with every package present the installing
# mode's one line, not a listing with its group lines.
if [[ -n ${present_count[plain]:-} ]]; then
    SETUP_LIST_ONLY= run "$unprivileged"
    [[ $(cat out.txt) == "setup: all ${present_count[plain]} packages present" ]] ||
        { fail "an empty SETUP_LIST_ONLY did not run the installing mode:"; sed 's/^/  | /' out.txt; }
fi

# Installing when nothing is missing: the one line, status 0, as a user who
# could not install anything if the script tried.
for mode in plain test; do
    argv=()
    [[ $mode == test ]] && argv=(--test)
    if [[ -z ${present_count[$mode]:-} ]]; then
        echo "note: packages of setup.sh ${argv[*]} are missing: its installing mode is not run here"
        continue
    fi
    run "$unprivileged" "${argv[@]}"
    status=$?
    ((status == 0)) || fail "setup.sh ${argv[*]}: status $status: $(head -n 1 err.txt)"
    want="setup: all ${present_count[$mode]} packages present"
    [[ $(cat out.txt) == "$want" ]] || { fail "setup.sh ${argv[*]} printed, not '$want':"; sed 's/^/  | /' out.txt; }
    [[ -s err.txt ]] && fail "setup.sh ${argv[*]}: wrote to standard error: $(head -n 1 err.txt)"
done

# Wrong arguments.
for arg in --bogus test --list=yes -l ""; do
    run "" "$arg"
    status=$?
    ((status == 2)) || fail "argument '$arg': status $status, expected 2"
    [[ -s out.txt ]] && fail "argument '$arg': wrote to standard output"
    want="setup: unknown argument '$arg' ($usage)"
    [[ $(cat err.txt) == "$want" ]] || fail "argument '$arg': standard error '$(cat err.txt)', expected '$want'"
done
for arg in --help -h; do
    run "" --list "$arg"
    status=$?
    ((status == 0)) || fail "$arg: status $status, expected 0"
    [[ $(cat out.txt) == "$usage" ]] || fail "$arg: printed '$(cat out.txt)', expected the usage line"
done

((failures == 0)) || exit 1
echo "setup script: listings agree with dpkg, nothing installed"
