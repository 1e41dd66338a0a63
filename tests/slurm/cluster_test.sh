#!/usr/bin/env bash
# The private cluster of cluster.sh works as a cluster: both nodes come up
# idle, a two-node step runs one task on each node, a batch job's exit status
# reaches `sbatch --wait`, and afterwards no daemon is left and the directory
# is gone. Exit 77 (skip) when the Slurm packages are not installed.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/cluster-test.XXXXXX") || exit 1
trap 'rm -rf -- "$work"' EXIT

fail() { printf 'FAIL: %s\n' "$*" >&2; exit 1; }

# Runs inside the cluster; leaves what the outer checks need in $work.
inside() {
  set -uo pipefail
  cp "$CLUSTER_DIR/pids" "$work/pids"
  echo "$CLUSTER_DIR" >"$work/dir"

  [[ "$(sinfo -h -N -o '%N %t' | sort)" == $'n1 idle\nn2 idle' ]] ||
    { sinfo -N >&2; echo "nodes not both idle" >&2; return 1; }

  # One task per node, each seeing its own node name and task number.
  local tasks
  tasks=$(srun -N2 -n2 --ntasks-per-node=1 bash -c 'echo "$SLURMD_NODENAME $SLURM_PROCID"' | sort)
  [[ "$tasks" == $'n1 0\nn2 1' ]] || { echo "two-node step gave: $tasks" >&2; return 1; }

  # A batch job whose step fails on one node ends non-zero under --wait, and
  # the other node's task still ran.
  cat >"$work/job.sh" <<EOF
#!/bin/bash
srun -N2 -n2 bash -c 'echo ran >"$work/ran.\$SLURMD_NODENAME"; [[ \$SLURMD_NODENAME != n2 ]]'
EOF
  sbatch --wait -N2 --exclusive -o "$work/job.out" "$work/job.sh" >/dev/null
  local status=$?
  ((status != 0)) || { echo "failed batch job reported status 0" >&2; return 1; }
  [[ -f "$work/ran.n1" && -f "$work/ran.n2" ]] || { echo "tasks did not run on both nodes" >&2; return 1; }

  # And a job that succeeds ends with status 0.
  sbatch --wait -N1 -o /dev/null --wrap true >/dev/null || { echo "true job did not end with 0" >&2; return 1; }
}
export -f inside
export work

# shellcheck source-path=SCRIPTDIR source=cluster_checks.sh
source "$here/cluster_checks.sh"
run_in_cluster_checked inside
echo "cluster: start, steps, exit status and stop all checked"
