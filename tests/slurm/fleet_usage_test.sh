#!/usr/bin/env bash
# The fleet batch script's answers to wrong or missing arguments, run as a
# plain script (no cluster needed): exit status, and the line on standard
# error or output.
#   fleet_usage_test.sh SBATCH_SCRIPT
set -uo pipefail
script=$(realpath -- "$1") || exit 2
work=$(mktemp -d "${TMPDIR:-/tmp}/fleet-usage.XXXXXX") || exit 1
trap 'rm -rf -- "$work"' EXIT
cd "$work" || exit 1
failures=0
usage='usage: sbatch -N NODES scalescan-fleet.sbatch [--sequential] [--scalescan PATH] chunkrace|treefan|command [scan options] [--out DIR] [-- PROGRAM ARGS...]'

mkdir empty
# case: name | in a job (1/0; 2: in a job, with an empty PATH) | expected status | stream (out/err) | expected text (a whole line) | arguments...
check() {
  local name=$1 job=$2 want=$3 stream=$4 text=$5
  shift 5
  local env_args=(-u SLURM_JOB_ID -u SLURM_JOB_NODELIST)
  ((job)) && env_args=(SLURM_JOB_ID=7 SLURM_JOB_NODELIST='n[1-2]')
  ((job == 2)) && env_args+=(PATH="$work/empty")
  env "${env_args[@]}" "$BASH" "$script" "$@" >out.txt 2>err.txt </dev/null
  local status=$?
  if ((status != want)); then
    echo "FAIL: $name: status $status, expected $want"; failures=$((failures + 1))
  fi
  if ! grep -qxF -- "$text" "$stream.txt"; then
    echo "FAIL: $name: standard $stream lacks the line: $text"; sed 's/^/  | /' "$stream.txt"
    failures=$((failures + 1))
  fi
  [[ -e scalescan_out ]] && { echo "FAIL: $name: created scalescan_out"; failures=$((failures + 1)); }
  # Nothing else was created either.
  local left
  left=$(ls -A | grep -vxE 'empty|out.txt|err.txt')
  [[ -z $left ]] && return
  echo "FAIL: $name: created $left"; failures=$((failures + 1))
  local f
  while IFS= read -r f; do rm -rf -- "$f"; done <<<"$left"
}

check "no arguments" 0 2 err "$usage"
check "help" 0 0 out "$usage" --help
check "unknown scan" 1 2 err 'scalescan-fleet: unknown scan "stress" (chunkrace, treefan or command)' stress
check "--scalescan without its path" 1 2 err "$usage" --scalescan
check "outside a job" 0 2 err 'scalescan-fleet: not inside a Slurm job: submit this script with sbatch' chunkrace
check "scalescan that is not there" 1 2 err 'scalescan-fleet: /nonexistent/scalescan is not an executable' \
  --scalescan /nonexistent/scalescan chunkrace
check "scalescan that is a directory" 1 2 err 'scalescan-fleet: /tmp is not an executable' \
  --scalescan /tmp chunkrace
check "scalescan not on PATH" 2 2 err 'scalescan-fleet: scalescan not found on PATH (use --scalescan PATH)' \
  chunkrace
check "--out without a directory" 1 2 err 'scalescan-fleet: --out needs a directory' \
  --scalescan /bin/true chunkrace --out

# %N in --out is refused before anything else: every node's task adds its
# name to DIR by itself, and the report and fleet-log/ need the one DIR.
no_node_name='scalescan-fleet: --out cannot hold %N: every node already writes DIR/<node name>/ (give --out DIR)'
check "%N in --out" 1 2 err "$no_node_name" --scalescan /bin/true chunkrace --out 'runs/%N'
check "%N in --out=" 1 2 err "$no_node_name" --scalescan /bin/true chunkrace --tag t --out=%N
check "%N after a percent sign" 1 2 err "$no_node_name" --scalescan /bin/true chunkrace --out 'a%%%N'
check "%N in the last of two --out" 1 2 err "$no_node_name" --scalescan /bin/true chunkrace --out y --out x/%N
check "%N in --out outside a job" 0 2 err "$no_node_name" chunkrace --out 'runs/%N/x'
# After `--` the arguments are a command scan's program's: an --out there
# is its own and is not checked, so the script goes on to find no job.
no_job='scalescan-fleet: not inside a Slurm job: submit this script with sbatch'
check "the program's --out %N" 0 2 err "$no_job" command --workers 1 -- /bin/echo --out 'x/%N'
check "the program's --out= %N" 0 2 err "$no_job" command -- /bin/echo --out=%N
check "%N in the scan's --out before --" 0 2 err "$no_node_name" command --out 'r/%N' -- /bin/echo --out ok

((failures == 0)) || exit 1
echo "fleet script: usage errors checked"
