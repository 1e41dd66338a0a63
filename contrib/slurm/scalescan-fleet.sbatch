#!/usr/bin/env bash
#SBATCH --job-name=scalescan-fleet
#SBATCH --ntasks-per-node=1
#SBATCH --exclusive
#SBATCH --output=scalescan-fleet-%j.out
#
# One scalescan scan on every node of the job, then one report over them all.
#
#   sbatch -N NODES [sbatch options] scalescan-fleet.sbatch \
#       [--sequential] [--scalescan PATH] chunkrace|treefan|command [scan options] [--out DIR]
#       [-- PROGRAM ARGS...]
#
# Every node of the allocation runs `scalescan chunkrace|treefan|command` with the scan
# options as given (--repeat N, or --precision PCT, --max-repeat N and
# --max-time DURATION for runs until precise: each node's rounds go on until
# its own points are precise, and a --max-time shorter than the job's time
# limit leaves the report its time), as one task that may use all of the node's CPUs; each task
# writes DIR/<node name>/ (DIR defaults to ./scalescan_out and must be on a
# directory every node sees). In a scan option, %N stands for the node's name
# and %% for a percent sign (for instance --tag run-%N, or a --chunkrace path
# that differs per node). In --out, %% is a percent sign too, but %N is
# refused (status 2) before anything is created: the node's name is already
# added to DIR by every task, and the report and fleet-log/ need the one DIR
# that all nodes share. A command scan's program and its arguments, everything
# after `--`, reach every node's scan as given: no %N, no %%, and an --out
# among them is the program's. By default all nodes scan at once; with
# --sequential one node after the other, for nodes that share a power or
# cooling budget. When every task has ended, `scalescan report` over the nodes
# whose scans are complete writes DIR/fleet/, listing the others as missing
# with the reason found. The tasks' standard output and error stay in
# DIR/fleet-log/<node>.out and .err.
#
# A node's scan is complete when its task ended with status 0 (every run
# good, or the only others stopped at a limit they name or were skipped
# after one: a treefan scan that found the node's limit), or with 1 (some
# runs failed; they are in the report), and left runs.csv, summary.csv and
# machine.json. With --force or --resume among the scan options, the report
# replaces an earlier DIR/fleet/ too.
#
# Exit status: 0 when every node's scan is complete without failed runs (its
# task ended with 0; runs at a limit and skipped ones are not failures) and
# the report was written; 1 when the fleet scan is incomplete (a node's task
# ended with another status or wrote no scan), some runs failed, or the
# report failed; 2 for a usage error.
set -uo pipefail

usage_line="usage: sbatch -N NODES scalescan-fleet.sbatch [--sequential] [--scalescan PATH] chunkrace|treefan|command [scan options] [--out DIR] [-- PROGRAM ARGS...]"
usage() {
  echo "$usage_line" >&2
  exit 2
}
say() { printf 'scalescan-fleet: %s\n' "$*"; }

sequential=0
scalescan=${SCALESCAN:-scalescan}
while (($#)); do
  case "$1" in
    --sequential) sequential=1; shift ;;
    --scalescan) (($# >= 2)) || usage; scalescan=$2; shift 2 ;;
    --scalescan=*) scalescan=${1#--scalescan=}; shift ;;
    -h | --help) echo "$usage_line"; exit 0 ;;
    *) break ;;
  esac
done
(($#)) || usage
case "$1" in chunkrace | treefan | command) ;; *) say "unknown scan \"$1\" (chunkrace, treefan or command)" >&2; usage ;; esac
scan=("$@")

# The output directory: the scan's (last) --out, else the default, with %%
# made a percent sign (and %N refused), made absolute and given to every
# node's task, its percent signs doubled for the task's own expansion, so
# that all write under the same path.
out_dir() {
  local a=$1 e=""
  while [[ $a == *%* ]]; do
    e+=${a%%\%*}
    a=${a#*%}
    case ${a:0:1} in
      N) say "--out cannot hold %N: every node already writes DIR/<node name>/ (give --out DIR)" >&2; return 2 ;;
      %) e+=%; a=${a:1} ;;
      *) e+=% ;;
    esac
  done
  printf '%s' "$e$a"
}
out=""
rest=()
program=()  # a command scan's `--` and what follows it, kept as given
for ((i = 1; i < ${#scan[@]}; i++)); do
  case "${scan[i]}" in
    --)
      program=("${scan[@]:i}")
      break
      ;;
    --out)
      ((i + 1 < ${#scan[@]})) || { say "--out needs a directory" >&2; usage; }
      out=${scan[i + 1]}
      i=$((i + 1))
      ;;
    --out=*) out=${scan[i]#--out=} ;;
    *) rest+=("${scan[i]}") ;;
  esac
done
out=$(out_dir "$out") || exit 2

[[ -n "${SLURM_JOB_ID:-}" && -n "${SLURM_JOB_NODELIST:-}" ]] || {
  say "not inside a Slurm job: submit this script with sbatch" >&2
  exit 2
}
if [[ "$scalescan" != */* ]]; then
  scalescan=$(command -v "$scalescan") || { say "scalescan not found on PATH (use --scalescan PATH)" >&2; exit 2; }
fi
[[ -x "$scalescan" && ! -d "$scalescan" ]] || { say "$scalescan is not an executable" >&2; exit 2; }

[[ -n "$out" ]] || out=scalescan_out
[[ "$out" == /* ]] || out="$PWD/$out"
scan=("${scan[0]}" "${rest[@]}" --out "${out//%/%%}" "${program[@]}")

log="$out/fleet-log"
mkdir -p "$log" || { say "cannot create $log" >&2; exit 1; }

mapfile -t nodes < <(scontrol show hostnames "$SLURM_JOB_NODELIST")
((${#nodes[@]})) || { say "no nodes in $SLURM_JOB_NODELIST" >&2; exit 1; }
for node in "${nodes[@]}"; do
  case "$node" in fleet | fleet-log) say "a node named $node would clash with DIR/$node" >&2; exit 2 ;; esac
  rm -f "$log/$node.status"
done

# What each task runs, on its node: the scan with %N and %% expanded in its
# options (not after `--`), its output in the log directory, its exit status
# in <node>.status once it ends.
# shellcheck disable=SC2016
task='
node=$SLURMD_NODENAME log=$1 prog=$2
shift 2
args=()
while (($#)); do
  a=$1
  shift
  [[ $a == -- ]] && { args+=(-- "$@"); break; }
  e=""
  while [[ $a == *%* ]]; do
    e+=${a%%\%*}
    a=${a#*%}
    case ${a:0:1} in
      N) e+=$node; a=${a:1} ;;
      %) e+=%; a=${a:1} ;;
      *) e+=% ;;
    esac
  done
  args+=("$e$a")
done
"$prog" "${args[@]}" >"$log/$node.out" 2>"$log/$node.err" </dev/null
status=$?
echo "$status" >"$log/$node.status"
exit "$status"'

# srun's own messages (a node that could not start its task, a task killed)
# go to the job's output and to fleet-log/srun.err for the reasons below.
run_step() {
  srun --kill-on-bad-exit=0 "$@" \
    bash -c "$task" scalescan-fleet-task "$log" "$scalescan" "${scan[@]}" \
    2> >(tee -a "$log/srun.err" >&2)
}

# A cancelled job (scancel, time limit) stops its scans; their rows stay and
# the nodes are reported as they are found.
trap 'say "job signalled: stopping the scans"' TERM
say "job $SLURM_JOB_ID: ${#nodes[@]} nodes (${nodes[*]}), $( ((sequential)) && echo "one after another" || echo "all at once"), output in $out"
if ((sequential)); then
  for node in "${nodes[@]}"; do
    say "scanning $node"
    run_step --nodes=1 --ntasks=1 --nodelist="$node"
  done
else
  run_step --nodes="${#nodes[@]}" --ntasks="${#nodes[@]}" --ntasks-per-node=1
fi
wait

# Every node: complete, or missing with the reason found.
complete=()
missing=()
failed_runs=()
for node in "${nodes[@]}"; do
  dir="$out/$node"
  status=""
  [[ -f "$log/$node.status" ]] && status=$(<"$log/$node.status")
  reason=""
  if [[ -z "$status" ]]; then
    reason="its task never recorded an exit status (not started, or killed: see fleet-log/srun.err)"
  elif [[ "$status" != 0 && "$status" != 1 ]]; then
    last=$(grep -v '^[[:space:]]*$' "$log/$node.err" 2>/dev/null | tail -n 1)
    reason="scan ended with status $status${last:+: $last}"
  elif [[ ! -s "$dir/runs.csv" || ! -s "$dir/summary.csv" || ! -s "$dir/machine.json" ]]; then
    reason="its task ended with status $status but left no complete scan in $dir"
  fi
  if [[ -z "$reason" ]]; then
    complete+=("$dir")
    if [[ "$status" == 1 ]]; then
      failed_runs+=("$node")
      say "$node: complete, some runs failed"
    else
      say "$node: complete"
    fi
  else
    missing+=("$node" "$reason")
    say "$node: missing: $reason"
  fi
done

# The report over the complete nodes, naming the missing ones.
report_status=0
if ((${#complete[@]})); then
  report=("$scalescan" report "${complete[@]}" --out "$out/fleet")
  for a in "${scan[@]}"; do
    case "$a" in
      --) break ;;
      --force | --resume) report+=(--force); break ;;
    esac
  done
  for ((i = 0; i < ${#missing[@]}; i += 2)); do
    report+=(--missing "${missing[i]}=${missing[i + 1]}")
  done
  "${report[@]}" >"$log/report.out" 2>"$log/report.err"
  report_status=$?
  if ((report_status != 0)); then
    say "scalescan report ended with status $report_status: $(tail -n 1 "$log/report.err")"
  else
    say "fleet report: $out/fleet/report.html"
  fi
else
  say "no node completed its scan: no report"
fi

n_missing=$((${#missing[@]} / 2))
if ((n_missing)); then
  say "fleet scan incomplete: $n_missing of ${#nodes[@]} nodes missing"
  exit 1
fi
((report_status == 0)) || exit 1
if ((${#failed_runs[@]})); then
  say "fleet scan complete, with failed runs on ${failed_runs[*]}"
  exit 1
fi
say "fleet scan complete: ${#nodes[@]} nodes"
exit 0
