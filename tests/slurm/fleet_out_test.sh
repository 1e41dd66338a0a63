#!/usr/bin/env bash
# The fleet batch script's --out on the private cluster of cluster.sh (nodes
# n1 and n2), submitted with `sbatch --wait`:
#   - a percent sign written %% in --out: the one directory DIR holds both
#     nodes' scans, the report and fleet-log/, under the name with a single
#     percent sign, and nothing is written under any other name;
#   - %N in --out: the job ends with status 2 and the one line saying why,
#     before anything is created or run.
# Afterwards no daemon of the cluster is left and its directory is gone.
#   fleet_out_test.sh SBATCH_SCRIPT SCALESCAN CHUNKRACE
# Exit 77 (skip) when the Slurm packages are not installed.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
(($# == 3)) || { echo "usage: fleet_out_test.sh SBATCH_SCRIPT SCALESCAN CHUNKRACE" >&2; exit 2; }
fleet_script=$(realpath -- "$1") scalescan=$(realpath -- "$2") chunkrace=$(realpath -- "$3") || exit 2
export fleet_script scalescan chunkrace
work=$(mktemp -d "${TMPDIR:-/tmp}/fleet-out-test.XXXXXX") || exit 1
trap 'rm -rf -- "$work"' EXIT
export work

fail() { printf 'FAIL: %s\n' "$*" >&2; exit 1; }

inside() {
  set -uo pipefail
  cp "$CLUSTER_DIR/pids" "$work/pids"
  echo "$CLUSTER_DIR" >"$work/dir"
  local failures=0
  bad() { printf 'FAIL: %s\n' "$*" >&2; failures=$((failures + 1)); }
  mkdir "$work/jobs"
  local scan=(--scalescan "$scalescan" chunkrace --modes thread --workers 1 --digits 60 --repeat 2
              --warmup 0 --progress never --chunkrace "$chunkrace")

  # 1. A literal percent sign, and %%N that stays the two characters %N.
  sbatch --wait -N2 -o "$work/jobs/percent.out" "$fleet_script" "${scan[@]}" \
    --out "$work/runs/100%%-%%N" >/dev/null
  local status=$?
  ((status == 0)) || { bad "fleet job into 100%%-%%N ended with $status"; cat "$work/jobs/percent.out" >&2; }
  local dir="$work/runs/100%-%N"
  for f in n1/runs.csv n2/runs.csv n1/summary.csv n2/machine.json fleet/report.html \
           fleet-log/n1.out fleet-log/n2.err; do
    [[ -e "$dir/$f" ]] || bad "$dir/$f missing"
  done
  local names
  names=$(ls -A "$work/runs")
  [[ "$names" == "100%-%N" ]] || bad "the scans went into: $names"
  grep -qxF "scalescan-fleet: fleet report: $dir/fleet/report.html" "$work/jobs/percent.out" ||
    bad "the job's output does not name the report in $dir"

  # 2. %N in --out: refused, nothing made.
  sbatch --wait -N2 -o "$work/jobs/node.out" "$fleet_script" "${scan[@]}" \
    --out "$work/node/%N" >/dev/null
  status=$?
  ((status == 2)) || bad "fleet job into node/%N ended with $status, 2 expected"
  grep -qxF 'scalescan-fleet: --out cannot hold %N: every node already writes DIR/<node name>/ (give --out DIR)' \
    "$work/jobs/node.out" || { bad "the job's output does not refuse %N"; cat "$work/jobs/node.out" >&2; }
  [[ ! -e "$work/node" ]] || bad "the refused job created $(find "$work/node" | head -3)"

  ((failures == 0))
}
export -f inside

# shellcheck source-path=SCRIPTDIR source=cluster_checks.sh
source "$here/cluster_checks.sh"
run_in_cluster_checked inside
echo "fleet --out: a percent sign kept, %N refused"
