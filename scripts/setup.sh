#!/usr/bin/env bash
# Installs the Debian packages this project needs, only those that are missing.
#   setup.sh [--test] [--list]
# Without options: what building the programs and drawing scalescan's charts
# take (groups build and charts). --test adds everything the whole test suite
# needs (group test). --list prints each group and what would be installed,
# and installs nothing; so does the environment variable SETUP_LIST_ONLY set
# to anything but "", for a command line that runs this script as it stands
# (the test of the README's Quick start).
# Runs apt-get itself as root, through sudo otherwise; exits 1 when neither is
# possible or apt-get fails, 2 for a wrong argument.
set -euo pipefail

usage="usage: setup.sh [--test] [--list]"

# Each group's packages. The release preset builds the unit tests too, hence
# GoogleTest among the build packages.
declare -A packages=(
    [build]="g++ cmake make libgtest-dev libcli11-dev nlohmann-json3-dev libssl-dev"
    [charts]="gnuplot-nox"
    # The fuzz targets (clang, libFuzzer), the private Slurm cluster, the
    # manual pages, completions and Debian package (built, rendered, linted),
    # the report page in a real browser with its screenshot decoder and SVG
    # checker, tmux, the terminal the progress line is watched on, and sudo,
    # through which the package check is started (also as root),
    # cmark-gfm, the Markdown reader summary.md is rendered with, and the C
    # library's locale sources, from which the locale tests make theirs.
    [test]="clang libclang-rt-14-dev munge slurmctld slurmd slurm-client
            scdoc man-db bash-completion dpkg-dev lintian jq
            chromium zlib1g-dev libxml2-utils tmux sudo cmark-gfm locales"
)

with_test=0 list=0
[[ -n ${SETUP_LIST_ONLY:-} ]] && list=1
for arg in "$@"; do
    case $arg in
        --test) with_test=1 ;;
        --list) list=1 ;;
        -h | --help) echo "$usage"; exit 0 ;;
        *) echo "setup: unknown argument '$arg' ($usage)" >&2; exit 2 ;;
    esac
done
groups=(build charts)
((with_test)) && groups+=(test)

if ! command -v dpkg-query >/dev/null; then
    echo "setup: dpkg-query not found: this script installs Debian packages only" >&2
    exit 1
fi

# Installed: dpkg's state of the package (of one of its architectures) is
# "installed"; not merely known, unpacked or left with its configuration.
installed() { dpkg-query -W -f='${db:Status-Status}\n' "$1" 2>/dev/null | grep -qx installed; }

wanted=() missing=()
for group in "${groups[@]}"; do
    read -r -a members <<<"${packages[$group]//$'\n'/ }"
    ((list)) && echo "setup: $group: ${members[*]}"
    for p in "${members[@]}"; do
        wanted+=("$p")
        installed "$p" || missing+=("$p")
    done
done

if ((${#missing[@]} == 0)); then
    echo "setup: all ${#wanted[@]} packages present"
    exit 0
fi
if ((list)); then
    echo "setup: would install: ${missing[*]}"
    exit 0
fi

# apt-get waits a while for the package system's lock (another apt-get, an
# unattended upgrade) instead of failing at once.
apt=(env DEBIAN_FRONTEND=noninteractive apt-get -q -o DPkg::Lock::Timeout=300)
how=""
if ((EUID != 0)); then
    if ! command -v sudo >/dev/null; then
        echo "setup: cannot install ${missing[*]}: not root and no sudo; run this script as root" >&2
        exit 1
    fi
    apt=(sudo "${apt[@]}")
    how=" (through sudo)"
fi
echo "setup: installing$how: ${missing[*]}"
if ! "${apt[@]}" update </dev/null || ! "${apt[@]}" install -y "${missing[@]}" </dev/null; then
    echo "setup: apt-get could not install ${missing[*]}" >&2
    exit 1
fi
