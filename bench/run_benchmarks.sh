#!/usr/bin/env bash
# Runs every performance comparison of chunkrace and treefan against the
# baseline programs of bench/baselines and prints a Markdown table of ratios
# (program median over baseline median).
#
#   bash bench/run_benchmarks.sh
#
# Installs hyperfine (and the build tools) when missing, configures and builds
# the "bench" preset, runs the microbenchmarks and the whole-program
# comparisons in a temporary directory, and keeps the raw results (hyperfine
# and Google Benchmark JSON, logs) in RESULTS_DIR (default: a new temporary
# directory, printed at the end). Takes a few minutes.
#
# Environment: RESULTS_DIR, and RUNS_SCALE (default 1) to multiply the number
# of timed runs of every hyperfine session.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

note() { printf '== %s\n' "$*" >&2; }

# ---- Tools ----
packages=()
command -v hyperfine >/dev/null 2>&1 || packages+=(hyperfine)
command -v cmake >/dev/null 2>&1 || packages+=(cmake)
command -v g++ >/dev/null 2>&1 || packages+=(g++)
command -v python3 >/dev/null 2>&1 || packages+=(python3)
dpkg-query -W -f='${Status}' libbenchmark-dev 2>/dev/null | grep -q "install ok installed" ||
  packages+=(libbenchmark-dev)
if ((${#packages[@]})); then
  note "installing: ${packages[*]}"
  if [[ $(id -u) -ne 0 ]]; then
    echo "run as root, or install these Debian packages first: ${packages[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q >&2
  apt-get install -y -q "${packages[@]}" </dev/null >&2
fi

# ---- Build ----
note "configuring and building the bench preset"
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc)" >/dev/null
bin="$root/build/bench/bin"

# ---- Where things go ----
work=$(mktemp -d "${TMPDIR:-/tmp}/chunkrace-bench.XXXXXX")
res=${RESULTS_DIR:-$work/results}
mkdir -p "$res"
scratch="$work/scratch"
mkdir -p "$scratch"
cleanup() { rm -rf "$scratch"; }
trap cleanup EXIT

scale=${RUNS_SCALE:-1}
runs() { echo $(($1 * scale)); }
q() { printf '%q' "$1"; }

# ---- Machine ----
cores=$(nproc)
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
mem=$(awk '/^MemTotal:/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)
{
  echo "cores: $cores"
  echo "cpu: ${cpu:-unknown}"
  echo "memory: $mem"
  echo "kernel: $(uname -sr)"
  echo "compiler: $(g++ --version | head -n 1)"
  echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"
} >"$res/machine.txt"
note "machine: $cores cores, ${cpu:-unknown CPU}, $(uname -r)"

# ---- Outputs are checked before anything is timed ----
note "checking the digits against tests/data/pi_reference.txt"
ref="$scratch/ref12000.txt"
head -c 12000 tests/data/pi_reference.txt >"$ref"
"$bin/spigot_plain" 12000 "$scratch/plain.txt"
cmp -s "$ref" "$scratch/plain.txt" || { echo "spigot_plain: wrong digits" >&2; exit 1; }
THREAD_COUNT=1 PI_DIGITS=12000 CHUNK_SIZE=12000 "$bin/chunkrace" --mode thread \
  --out-dir "$scratch/check1" >/dev/null
cmp -s "$ref" "$scratch/check1/pi_digits.txt" || { echo "chunkrace: wrong digits" >&2; exit 1; }
for mode in thread process; do
  THREAD_COUNT=8 PROCESS_COUNT=8 PI_DIGITS=12000 CHUNK_SIZE=1500 "$bin/chunkrace" --mode $mode \
    --out-dir "$scratch/check8$mode" >/dev/null
  cmp -s "$ref" "$scratch/check8$mode/pi_digits.txt" ||
    { echo "chunkrace ($mode, 8 workers): wrong digits" >&2; exit 1; }
done
"$bin/threads_plain" 5000 1 "$scratch/checkt"
"$bin/forks_plain" 1000 1 "$scratch/checkf"
for d in checkt checkf; do
  [[ $(cat "$scratch/$d/pi_digits.txt") == 3 ]] || { echo "$d: wrong digit file" >&2; exit 1; }
done

# ---- Microbenchmarks ----
note "microbenchmarks: write_pi_chunk against the plain loop"
"$bin/spigot_bench" --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
  --benchmark_out="$res/micro.json" --benchmark_out_format=json >"$res/micro.log" 2>&1

# ---- Whole programs ----
# hf SESSION ROUNDS WARMUP RUNS -n NAME CMD ... runs the commands of one
# session side by side: ROUNDS rounds, each with WARMUP untimed and RUNS timed
# runs of every command in turn, so that a slow drift of a shared machine
# affects program and baseline alike. The medians are taken over all rounds.
hf() {
  local session=$1 rounds=$2 warmup=$3 count=$4 r
  shift 4
  note "hyperfine: $session ($rounds x $(runs "$count") runs of each command)"
  for ((r = 1; r <= rounds; r++)); do
    hyperfine -N --style basic --warmup "$warmup" --runs "$(runs "$count")" \
      --export-json "$res/$session.$r.json" "$@" >>"$res/$session.log" 2>&1 ||
      { cat "$res/$session.log" >&2; exit 1; }
  done
}

cr=$(q "$bin/chunkrace")
hf compute 1 1 5 \
  -n chunkrace-1x12000-thread \
  "env THREAD_COUNT=1 PI_DIGITS=12000 CHUNK_SIZE=12000 $cr --mode thread --out-dir $(q "$scratch/c1")" \
  -n chunkrace-8x1500-thread \
  "env THREAD_COUNT=8 PI_DIGITS=12000 CHUNK_SIZE=1500 $cr --mode thread --out-dir $(q "$scratch/c8t")" \
  -n chunkrace-8x1500-process \
  "env PROCESS_COUNT=8 PI_DIGITS=12000 CHUNK_SIZE=1500 $cr --mode process --out-dir $(q "$scratch/c8p")" \
  -n "spigot_plain 12000" "$(q "$bin/spigot_plain") 12000 $(q "$scratch/plain.txt")"

hf threads 4 1 5 \
  -n chunkrace-5000-threads \
  "env THREAD_COUNT=5000 PI_DIGITS=1 CHUNK_SIZE=1 $cr --mode thread --out-dir $(q "$scratch/t5000")" \
  -n "threads_plain 5000" "$(q "$bin/threads_plain") 5000 1 $(q "$scratch/p5000")"

hf processes 4 1 5 \
  -n chunkrace-1000-processes \
  "env PROCESS_COUNT=1000 PI_DIGITS=1 CHUNK_SIZE=1 $cr --mode process --out-dir $(q "$scratch/f1000")" \
  -n "forks_plain 1000" "$(q "$bin/forks_plain") 1000 1 $(q "$scratch/b1000")"

# Cost per worker as the count grows: each count side by side with its loop.
hf threads-scale 3 1 3 \
  -n chunkrace-2000-threads \
  "env THREAD_COUNT=2000 PI_DIGITS=1 CHUNK_SIZE=1 $cr --mode thread --out-dir $(q "$scratch/t2000")" \
  -n "threads_plain 2000" "$(q "$bin/threads_plain") 2000 1 $(q "$scratch/p2000")" \
  -n chunkrace-20000-threads \
  "env THREAD_COUNT=20000 PI_DIGITS=1 CHUNK_SIZE=1 $cr --mode thread --out-dir $(q "$scratch/t20000")" \
  -n "threads_plain 20000" "$(q "$bin/threads_plain") 20000 1 $(q "$scratch/p20000")"

hf processes-scale 3 1 3 \
  -n chunkrace-500-processes \
  "env PROCESS_COUNT=500 PI_DIGITS=1 CHUNK_SIZE=1 $cr --mode process --out-dir $(q "$scratch/f500")" \
  -n "forks_plain 500" "$(q "$bin/forks_plain") 500 1 $(q "$scratch/b500")" \
  -n chunkrace-4000-processes \
  "env PROCESS_COUNT=4000 PI_DIGITS=1 CHUNK_SIZE=1 $cr --mode process --out-dir $(q "$scratch/f4000")" \
  -n "forks_plain 4000" "$(q "$bin/forks_plain") 4000 1 $(q "$scratch/b4000")"

if [[ -x "$bin/treefan" ]]; then
  hf tree 4 1 3 \
    -n "treefan -b 2 -d 13 -s 0" "$(q "$bin/treefan") -b 2 -d 13 -s 0" \
    -n "tree_plain 2 13" "$(q "$bin/tree_plain") 2 13"
else
  note "treefan is not built: its comparison is skipped"
fi

# ---- Resident memory ----
note "resident memory at 20,000 thread workers"
python3 bench/measure_rss.py "$res/memory.json" 20000 3 "$bin" "$scratch"

# ---- Table ----
python3 bench/summarize.py "$res"
echo
echo "Raw results: $res"
