#!/usr/bin/env bash
# Times `scalescan compare` of two synthetic chunkrace scans of ROWS runs
# each (default 100,000), spread over six grid points (thread and process at
# 1, 2 and 4 workers), the NEW scan 3% slower than BASE. Every scalescan
# given is timed RUNS times (default 3) on the same two scans, side by side,
# and its fastest and median wall times are printed; the verdict tables of
# all of them are printed too, for a look at whether they agree.
#   bash bench/compare_bench.sh [SCALESCAN...]   (default: build/release/bin/scalescan)
#   ROWS=20000 RUNS=5 bash bench/compare_bench.sh /work/baseline-bin/scalescan build/ci/bin/scalescan
set -euo pipefail
rows=${ROWS:-100000}
runs=${RUNS:-3}
(($#)) || set -- build/release/bin/scalescan
for s in "$@"; do
  [[ -x "$s" ]] || { echo "compare_bench: $s is not an executable" >&2; exit 2; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/compare-bench.XXXXXX")
trap 'rm -rf -- "$work"' EXIT

# One scan's runs.csv: the columns scalescan writes, wall_s drawn around a
# per-point centre with a long right tail (what busy machines give).
make_scan() {  # DIR SCAN_ID SEED SLOWDOWN
  mkdir -p "$1"
  awk -v id="$2" -v seed="$3" -v slow="$4" -v rows="$rows" 'BEGIN {
    srand(seed)
    print "scan_id,tag,host,slurm_job_id,slurm_node,slurm_task,program,mode,workers,repeat,seq," \
          "plan_digits,plan_chunk_size,status,reason,limit,message,exit_status,run_id,timestamp," \
          "kernel,worker_count,pi_digits,chunk_size,exit_code,wall_s,cpu_user_s,cpu_sys_s,cpu_pct," \
          "max_rss_kb,max_vsz_kb,agg_rss_kb,agg_vsz_kb,agg_pss_kb,mem_snapshot_s," \
          "final_output_bytes,work_cells,work_rate,worker_rate_min,worker_rate_max," \
          "pss_per_worker_kb,digits_sha256,harness_wall_s,started_at,run_dir"
    split("thread thread thread process process process", mode, " ")
    split("1 2 4 1 2 4", workers, " ")
    for (i = 0; i < rows; i++) {
      p = i % 6 + 1
      repeat = int(i / 6) + 1
      centre = 0.02 / workers[p] * (mode[p] == "process" ? 1.2 : 1.0) * slow
      u = rand(); if (u < 1e-12) u = 1e-12
      wall = centre * (1 + 0.05 * (rand() + rand() + rand() - 1.5) - 0.02 * log(u))
      printf "%s,,benchhost,,,,chunkrace,%s,%d,%d,%d,4000,%d,ok,,,,0,%d,2026-01-01T00:00:00+0000," \
             "6.1.0,%d,4000,%d,0,%.6f,%.6f,0.000100,99.0,2000,160000,2000,160000,300,0.000300," \
             "4000,52800000,%.1f,1000000.0,2000000.0,75.0,-,%.6f,2026-01-01T00:00:00Z," \
             "runs/chunkrace-%s-w%d-r%d\n",
             id, mode[p], workers[p], repeat, i + 1, 4000 / workers[p], i + 1, workers[p],
             4000 / workers[p], wall, wall * workers[p], 52800000 / wall, wall + 0.003,
             mode[p], workers[p], repeat
    }
  }' >"$1/runs.csv"
}
make_scan "$work/base" 20260101T000000Z-1 1 1.00
make_scan "$work/new" 20260102T000000Z-2 2 1.03
echo "two scans of $rows runs each, six points: $(du -sh "$work/base/runs.csv" | cut -f1) each"

echo "| scalescan | fastest (s) | median (s) | runs |"
echo "|---|---|---|---|"
declare -A times
for ((r = 0; r < runs; r++)); do
  for s in "$@"; do
    start=$(date +%s.%N)
    status=0
    "$s" compare "$work/base" "$work/new" >"$work/out.txt" 2>&1 || status=$?
    end=$(date +%s.%N)
    ((status <= 1)) || { echo "compare_bench: $s compare ended with status $status:" >&2; cat "$work/out.txt" >&2; exit 1; }
    times[$s]+="$(echo "$end - $start" | bc) "
    cp "$work/out.txt" "$work/table-$(echo "$s" | tr '/' '_').txt"
  done
done
for s in "$@"; do
  read -r -a t <<<"${times[$s]}"
  sorted=$(printf '%s\n' "${t[@]}" | sort -g)
  fastest=$(head -n 1 <<<"$sorted")
  median=$(sed -n "$(((${#t[@]} + 1) / 2))p" <<<"$sorted")
  printf '| %s | %.2f | %.2f | %d |\n' "$s" "$fastest" "$median" "${#t[@]}"
done
for s in "$@"; do
  echo
  echo "$s compare:"
  cat "$work/table-$(echo "$s" | tr '/' '_').txt"
done
