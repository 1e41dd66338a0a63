#!/usr/bin/env bash
# Builds the Debian package, lints it, installs it with apt-get, runs the
# installed programs from PATH in a temporary directory, checks that man finds
# every page, then purges the package and checks that nothing it installed is
# left behind. Needs root (it installs into the system); CI runs it.
#   check_package.sh [PACKAGE.deb]    (default: build it with the package preset)
set -euo pipefail
cd "$(dirname "$0")/../.."
source=$PWD
export DEBIAN_FRONTEND=noninteractive

if (($(id -u) != 0)); then
    echo "check_package.sh installs a package into the system: run it as root" >&2
    exit 2
fi

deb=${1:-}
if [[ -z $deb ]]; then
    # With every processor, unless the caller chose a number.
    CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)} cmake --workflow --preset package
    deb=$(ls build/package/package/*.deb)
fi
deb=$(realpath "$deb")
package=$(dpkg-deb -f "$deb" Package)
version=$(dpkg-deb -f "$deb" Version)
echo "package $package $version ($(dpkg-deb -f "$deb" Architecture)): $deb"
dpkg-deb -I "$deb"

# apt-get waits a while for the package system's lock (another apt-get, an
# unattended upgrade) instead of failing at once.
apt_get() { apt-get -o DPkg::Lock::Timeout=300 "$@"; }

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The control fields: the name and version the sources give, this machine's
# architecture, libraries found by dpkg-shlibdeps, gnuplot recommended.
project_version=$(sed -n 's/^project([^ ]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
changelog_name=$(head -n 1 packaging/debian/changelog | cut -d' ' -f1)
field() { dpkg-deb -f "$deb" "$1"; }
[[ $version == "$project_version" ]] || fail "Version is '$version', the project's is '$project_version'"
[[ $package == "$changelog_name" ]] || fail "Package is '$package', the changelog's is '$changelog_name'"
[[ $(field Architecture) == "$(dpkg --print-architecture)" ]] ||
    fail "Architecture is '$(field Architecture)', not $(dpkg --print-architecture)"
for library in libc6 libstdc++6; do
    [[ ", $(field Depends)" == *", $library ("* ]] || fail "Depends '$(field Depends)' lacks $library"
done
[[ $(field Recommends) == gnuplot-nox ]] || fail "Recommends is '$(field Recommends)', not gnuplot-nox"
if dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -qE '/(pre|post)(inst|rm)$'; then
    fail "the package has maintainer scripts"
fi

echo "---- lintian"
lintian --fail-on error,warning --display-info "$deb" || fail "lintian reports errors or warnings"

work=$(mktemp -d)
installed=0
cleanup() {
    if ((installed)); then
        apt_get remove --purge -y -q "$package" </dev/null >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# What dpkg knows of the package: installed, config-files, ... or nothing.
package_state() { dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true; }

if [[ -n $(package_state) && $(package_state) != not-installed ]]; then
    echo "---- $package is on the system ($(package_state)): purging it first"
    apt_get remove --purge -y -q "$package" </dev/null
fi

echo "---- apt-get install ./$(basename "$deb")"
cp "$deb" "$work/"
(cd "$work" && apt_get install -y -q "./$(basename "$deb")" </dev/null)
installed=1
dpkg-query -W -f='${Status} ${Version}\n' "$package" | grep -q "install ok installed $version" ||
    fail "dpkg does not list $package $version as installed"
dpkg -L "$package" | sort >"$work/owned"
mapfile -t programs < <(grep '^/usr/bin/' "$work/owned" | xargs -n 1 basename)
echo "installed programs: ${programs[*]}"
[[ ${programs[*]} == "chunkrace scalescan treefan" ]] ||
    fail "the package installs '${programs[*]}', not chunkrace, scalescan and treefan"

echo "---- the installed programs, from PATH, in a temporary directory"
mkdir "$work/run"
cd "$work/run"
for program in "${programs[@]}"; do
    [[ $(command -v "$program") == /usr/bin/$program ]] || fail "$program on PATH is '$(command -v "$program")'"
done
if chunkrace >chunkrace.out 2>chunkrace.err; then
    head -c 2000 "$source/tests/data/pi_reference.txt" >expected_digits
    cmp -s expected_digits pi_digits_run/pi_digits.txt ||
        fail "chunkrace's default run did not write pi's first 2000 digits"
    [[ $(wc -l <pi_digits_run/workers.csv) == 5 ]] || fail "chunkrace's workers.csv has not four workers"
    tail -n 1 chunkrace.out
else
    fail "chunkrace exited with $?: $(cat chunkrace.err)"
fi
if treefan -d 3 -s 0 >treefan.out 2>treefan.err; then
    grep -q '^  total_created_threads: 15$' treefan.out || fail "treefan -d 3 -s 0 did not create 15 threads"
    cat treefan.out
else
    fail "treefan exited with $?: $(cat treefan.err)"
fi
if [[ " ${programs[*]} " == *" scalescan "* ]]; then
    if scalescan chunkrace --modes thread,process --workers 1,2 --digits 200 --repeat 1 --warmup 0 \
        --out scan >scalescan.out 2>scalescan.err; then
        [[ -s scan/runs.csv && -s scan/summary.csv ]] || fail "scalescan wrote no runs.csv or summary.csv"
        [[ $(jq -r .programs.chunkrace.path scan/machine.json) == /usr/bin/chunkrace ]] ||
            fail "scalescan ran '$(jq -r .programs.chunkrace.path scan/machine.json)', not /usr/bin/chunkrace"
        statuses=$(awk -F, 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == "status") c = i; next }
                            { print $c }' scan/runs.csv | tr '\n' ' ')
        [[ $statuses == "ok ok ok ok " ]] || fail "scalescan's runs are not four good ones: $statuses"
        [[ $(scalescan --version) == "scalescan $version" ]] || fail "scalescan --version says '$(scalescan --version)'"
        cat scalescan.out
    else
        fail "scalescan chunkrace exited with $?: $(cat scalescan.err)"
    fi
fi

echo "---- manual pages and completions"
for program in "${programs[@]}"; do
    page=$(man -w "$program" 2>/dev/null) || true
    [[ $page == /usr/share/man/man1/$program.1.gz ]] || fail "man -w $program finds '$page'"
    MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings "$program" 2>"$work/warnings" >/dev/null || fail "man $program failed"
    [[ -s $work/warnings ]] && fail "man $program warns: $(cat "$work/warnings")"
    if [[ -r /usr/share/bash-completion/bash_completion ]]; then
        # bash-completion loads a program's file on its first completion.
        bash -c 'source /usr/share/bash-completion/bash_completion; _completion_loader "$1"; complete -p "$1"' _ \
            "$program" >/dev/null 2>&1 || fail "bash-completion does not load a completion for $program"
    fi
done
cd "$source"

echo "---- apt-get remove --purge"
apt_get remove --purge -y -q "$package" </dev/null
installed=0
state=$(package_state)
[[ -z $state || $state == not-installed ]] || fail "dpkg lists $package as '$state' after the purge"
# Every file the package owned is gone; a directory it owned may stay only
# when something else still lives in it.
left=0
while IFS= read -r path; do
    if [[ -L $path || -f $path ]]; then
        fail "left behind: $path"
        left=1
    elif [[ -d $path && -z $(ls -A "$path") ]]; then
        fail "left behind: empty directory $path"
        left=1
    fi
done <"$work/owned"
((left)) || echo "nothing of the $(wc -l <"$work/owned") paths the package owned is left behind"

if ((failures)); then
    echo "package check: $failures problem(s)"
    exit 1
fi
echo "package check: $package $version builds, lints, installs, runs and purges cleanly"
