#!/usr/bin/env bash
# The fleet batch script on the private cluster of cluster.sh (nodes n1 and
# n2), submitted with `sbatch --wait` as a user would:
#   - both nodes at once: each node's directory holds its scan with the job,
#     node and task on every row and in machine.json, the fleet report covers
#     both, and the job ends with status 0;
#   - one node made to fail (its --chunkrace path does not exist): the job
#     ends non-zero, the other node's scan is complete, and the report lists
#     the failed node as missing with the reason;
#   - one node after the other, into a directory given relative to the job's
#     working directory: the second node's scan starts only after the first
#     one's has ended;
#   - a command scan: the program's arguments after `--` (%N, %%, --out x)
#     reach it on every node as given, the scan's own options expanded, and
#     the fleet report covers both nodes.
# Afterwards no daemon of the cluster is left and its directory is gone.
#   fleet_test.sh SBATCH_SCRIPT SCALESCAN CHUNKRACE TREEFAN
# Exit 77 (skip) when the Slurm packages are not installed.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
(($# == 4)) || { echo "usage: fleet_test.sh SBATCH_SCRIPT SCALESCAN CHUNKRACE TREEFAN" >&2; exit 2; }
fleet_script=$(realpath -- "$1") scalescan=$(realpath -- "$2") chunkrace=$(realpath -- "$3") \
  treefan=$(realpath -- "$4") || exit 2
export fleet_script scalescan chunkrace treefan
work=$(mktemp -d "${TMPDIR:-/tmp}/fleet-test.XXXXXX") || exit 1
trap 'rm -rf -- "$work"' EXIT
export work

fail() { printf 'FAIL: %s\n' "$*" >&2; exit 1; }

# Runs inside the cluster; each check that fails prints why and returns 1.
inside() {
  set -uo pipefail
  cp "$CLUSTER_DIR/pids" "$work/pids"
  echo "$CLUSTER_DIR" >"$work/dir"
  local failures=0
  bad() { printf 'FAIL: %s\n' "$*" >&2; failures=$((failures + 1)); }
  show_job() { echo "--- $1:" >&2; cat "$1" >&2; }

  # The values of column $2 of CSV file $1, one per line (no field of the
  # columns read here holds a comma or a quote).
  column() {
    awk -F, -v name="$2" 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == name) c = i; next }
                          { print c ? $c : "<no column " name ">" }' "$1"
  }
  # Checks the scan of node $2 in directory $1 of job $3, step $4, with task
  # $5 and $6 rows.
  check_node_scan() {
    local dir=$1/$2 node=$2 job=$3 step=$4 task=$5 rows=$6
    for f in runs.csv summary.csv machine.json; do
      [[ -s $dir/$f ]] || { bad "$dir/$f missing"; return; }
    done
    local n
    n=$(($(wc -l <"$dir/runs.csv") - 1))
    ((n == rows)) || bad "$dir/runs.csv has $n rows, $rows expected"
    [[ "$(column "$dir/runs.csv" slurm_job_id | sort -u)" == "$job" ]] ||
      bad "$dir rows: slurm_job_id $(column "$dir/runs.csv" slurm_job_id | sort -u | tr '\n' ' '), $job expected"
    [[ "$(column "$dir/runs.csv" slurm_node | sort -u)" == "$node" ]] ||
      bad "$dir rows: slurm_node $(column "$dir/runs.csv" slurm_node | sort -u | tr '\n' ' '), $node expected"
    [[ "$(column "$dir/runs.csv" slurm_task | sort -u)" == "$task" ]] ||
      bad "$dir rows: slurm_task $(column "$dir/runs.csv" slurm_task | sort -u | tr '\n' ' '), $task expected"
    [[ "$(column "$dir/runs.csv" status | sort -u)" == ok ]] || bad "$dir has runs that are not ok"
    local got
    # The cluster's nodes have 2 CPUs each; the binding is recorded as a
    # text, and the CPUs the scan could run on are listed.
    got=$(jq -r '[.slurm.job_id, .slurm.step_id, .slurm.node_name, (.slurm.task | tostring),
                  (.slurm.cpus_on_node | tostring), (.slurm.cpu_bind | type),
                  (.slurm.affinity | test("^[0-9]"))] | map(tostring) | join(" ")' "$dir/machine.json")
    [[ "$got" == "$job $step $node $task 2 string true" ]] ||
      bad "$dir/machine.json slurm: '$got', expected '$job $step $node $task 2 string true'"
  }
  job_id() { sed -n 's/^scalescan-fleet: job \([0-9]*\):.*/\1/p' "$1"; }

  # 1. Both nodes at once.
  sbatch --wait -N2 -o "$work/all.out" "$fleet_script" --scalescan "$scalescan" chunkrace \
    --modes thread --workers 1,2 --digits 60 --repeat 3 --warmup 0 --progress never \
    --chunkrace "$chunkrace" --out "$work/all" >/dev/null
  local status=$?
  ((status == 0)) || { bad "fleet job of two good nodes ended with $status"; show_job "$work/all.out"; }
  local job
  job=$(job_id "$work/all.out")
  [[ -n $job ]] || bad "the job's output does not name the job"
  check_node_scan "$work/all" n1 "$job" 0 0 6
  check_node_scan "$work/all" n2 "$job" 0 1 6
  local page=$work/all/fleet/report.html
  if [[ -s $page ]]; then
    grep -q 'Nodes that stand out' "$page" || bad "the fleet report has no outlier section"
    grep -q '2 nodes compared: n1, n2.' "$page" || bad "the fleet report does not compare n1 and n2"
    grep -q 'Missing nodes' "$page" && bad "the fleet report of two good nodes lists missing nodes"
  else
    bad "no fleet report $page"
    show_job "$work/all.out"
  fi
  grep -q '^scalescan-fleet: fleet scan complete: 2 nodes$' "$work/all.out" ||
    bad "the job's output does not say the fleet scan is complete"

  # 2. n2 gets a --chunkrace path that does not exist: %N is the node name.
  mkdir -p "$work/bin" && ln -s "$chunkrace" "$work/bin/chunkrace-n1"
  sbatch --wait -N2 -o "$work/broken.out" "$fleet_script" --scalescan "$scalescan" chunkrace \
    --modes thread --workers 1 --digits 60 --repeat 2 --warmup 0 --progress never \
    --chunkrace "$work/bin/chunkrace-%N" --out "$work/broken" >/dev/null
  status=$?
  ((status != 0)) || bad "fleet job with a failed node ended with status 0"
  job=$(job_id "$work/broken.out")
  check_node_scan "$work/broken" n1 "$job" 0 0 2
  [[ -e $work/broken/n2/runs.csv ]] && bad "the failed node n2 wrote runs.csv"
  page=$work/broken/fleet/report.html
  if [[ -s $page ]]; then
    grep -q 'Missing nodes' "$page" || bad "the fleet report does not list missing nodes"
    # The reason names the status and scalescan's own message about the path.
    grep -q "scan ended with status 2: scalescan: --chunkrace $work/bin/chunkrace-n2: no such file" "$page" ||
      { bad "the fleet report does not give n2's reason"; grep -o 'n2.\{0,300\}' "$page" >&2; }
    grep -q '1 node has no complete scan; the report covers the other 1.' "$page" ||
      bad "the fleet report does not say how many nodes it covers"
  else
    bad "no fleet report $page"
    show_job "$work/broken.out"
  fi
  grep -q '^scalescan-fleet: n2: missing: scan ended with status 2' "$work/broken.out" ||
    bad "the job's output does not name n2 as missing"
  grep -q '^scalescan-fleet: fleet scan incomplete: 1 of 2 nodes missing$' "$work/broken.out" ||
    bad "the job's output does not say the fleet scan is incomplete"

  # 3. One node after the other: every run holds its leaves for a second, so
  # nodes scanning at once would overlap by seconds.
  # The directory is given relative to the one the job starts in.
  sbatch --wait -N2 -D "$work" -o "$work/seq.out" "$fleet_script" --sequential --scalescan "$scalescan" \
    treefan --depths 1 --hold 1 --repeat 2 --warmup 0 --progress never --treefan "$treefan" \
    --out seq >/dev/null
  status=$?
  ((status == 0)) || { bad "sequential fleet job ended with $status"; show_job "$work/seq.out"; }
  job=$(job_id "$work/seq.out")
  # Each node in a step of its own, as its task 0.
  check_node_scan "$work/seq" n1 "$job" 0 0 2
  check_node_scan "$work/seq" n2 "$job" 1 0 2
  local n1_end n2_start
  n1_end=$(jq -r '.sessions[0].finished' "$work/seq/n1/machine.json")
  n2_start=$(jq -r '.sessions[0].started' "$work/seq/n2/machine.json")
  [[ -n $n1_end && ! $n2_start < $n1_end ]] ||
    bad "n2 started at $n2_start, before n1 ended at $n1_end"
  [[ -s $work/seq/fleet/report.html ]] || bad "no fleet report of the sequential job"

  # 4. A command scan: the program (a shell given its script as an argument,
  # which writes its arguments one a line) gets %N, %% and --out x as given,
  # while the scan's own options still have %N made the node's name.
  # shellcheck disable=SC2016
  sbatch --wait -N2 -o "$work/cmd.out" "$fleet_script" --scalescan "$scalescan" command \
    --workers 1,2 --repeat 2 --warmup 0 --progress never --tag 'cmd-%N' --out "$work/cmd" \
    -- /bin/sh -c 'printf "%s\n" "$@"' sh '{workers}' %N %% '100%' --out x >/dev/null
  status=$?
  ((status == 0)) || { bad "fleet job of a command scan ended with $status"; show_job "$work/cmd.out"; }
  job=$(job_id "$work/cmd.out")
  local node run_dir got
  for node in n1 n2; do
    check_node_scan "$work/cmd" "$node" "$job" 0 "$([[ $node == n1 ]] && echo 0 || echo 1)" 4
    [[ "$(column "$work/cmd/$node/runs.csv" tag | sort -u)" == "cmd-$node" ]] ||
      bad "$node: the scan's --tag cmd-%N is not cmd-$node: $(column "$work/cmd/$node/runs.csv" tag | sort -u)"
    # The first run at each worker count: its arguments, one a line.
    for w in 1 2; do
      run_dir=$(awk -F, -v w="$w" 'NR == 1 { for (i = 1; i <= NF; i++) { if ($i == "workers") c = i; if ($i == "run_dir") d = i }; next }
                                    $c == w { print $d; exit }' "$work/cmd/$node/runs.csv")
      got=$(cat "$work/cmd/$node/$run_dir/stdout.txt" 2>/dev/null)
      [[ "$got" == "$(printf '%s\n' "$w" %N %% '100%' --out x)" ]] ||
        bad "$node, $w workers: the program got '$got' in ${run_dir:-no run directory}"
    done
  done
  [[ ! -e $work/x && ! -e x ]] || bad "the program's --out x was taken as the scan's"
  [[ -s $work/cmd/fleet/report.html ]] || { bad "no fleet report of the command scan"; show_job "$work/cmd.out"; }
  grep -q '2 nodes compared: n1, n2.' "$work/cmd/fleet/report.html" ||
    bad "the command scan's fleet report does not compare n1 and n2"

  ((failures == 0))
}
export -f inside

# shellcheck source-path=SCRIPTDIR source=cluster_checks.sh
source "$here/cluster_checks.sh"
run_in_cluster_checked inside
echo "fleet: two nodes at once, a failed node, one node after the other and a command scan all checked"
