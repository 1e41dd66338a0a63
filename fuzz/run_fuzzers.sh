#!/usr/bin/env bash
# Runs every chunkrace fuzz target for a bounded time and fails when any of
# them finds a crash, a sanitizer report, a timeout or a mismatch.
#
#   bash fuzz/run_fuzzers.sh [SECONDS_PER_TARGET]
#
# SECONDS_PER_TARGET comes from the argument, else from FUZZ_SECONDS, else 12.
# The targets are expected in build/fuzz/bin (cmake --preset fuzz &&
# cmake --build --preset fuzz); when one is missing, that build is run first.
# Each target works on a fresh writable copy of its seed corpus in a
# temporary directory, so the checked-in corpus under fuzz/corpus is never
# written to. Logs and crash artifacts stay in that directory, whose path is
# printed; it is removed after a clean run unless FUZZ_KEEP=1.
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-${FUZZ_SECONDS:-12}}"
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  echo "run_fuzzers.sh: seconds per target must be a positive whole number, got '$seconds'" >&2
  exit 2
fi

targets=(fuzz_command_line fuzz_env_long fuzz_pid_file fuzz_memory_file fuzz_pi_digits)
bin_dir="$root/build/fuzz/bin"

missing=0
for t in "${targets[@]}"; do
  [[ -x "$bin_dir/$t" ]] || missing=1
done
if ((missing)); then
  echo "building the fuzz targets (cmake --preset fuzz)"
  (cd "$root" && cmake --preset fuzz && cmake --build --preset fuzz -j "$(nproc)") || {
    echo "run_fuzzers.sh: the fuzz build failed" >&2
    exit 1
  }
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/chunkrace-fuzz.XXXXXX")"
echo "fuzz work directory (logs, corpora, crash artifacts): $work"
echo "time per target: ${seconds} s"

# Sanitizer reports end the run with a stack trace; leak checking stays on.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"

# Runs one target on a fresh copy of its corpus; its log is $work/$t.log.
fuzz_one() { # target
  local t=$1 corpus="$work/corpus/$1" artifacts="$work/artifacts/$1" scratch="$work/scratch/$1"
  local extra=()
  mkdir -p "$corpus" "$artifacts" "$scratch"
  cp -R "$root/fuzz/corpus/$t/." "$corpus/"
  # The digit target decodes at most 17 bytes; longer inputs only repeat windows.
  [[ "$t" == fuzz_pi_digits ]] && extra=(-max_len=24)
  TMPDIR="$scratch" "$bin_dir/$t" \
    -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "${extra[@]}" \
    "$corpus" >"$work/$t.log" 2>&1
  echo $? >"$work/$t.status"
}

# Each target runs on a CPU of its own where there are spare ones: up to
# half the CPUs this script may use at once (one at a time on two CPUs), so
# that every target gets its whole time on a whole CPU.
cpus=$(nproc)
at_once=$((cpus / 2))
((at_once >= 1)) || at_once=1
echo "targets at once: $at_once (of $cpus CPUs)"
running=0
for t in "${targets[@]}"; do
  if ((running >= at_once)); then
    wait -n
    running=$((running - 1))
  fi
  fuzz_one "$t" &
  running=$((running + 1))
done
wait

failed=()
for t in "${targets[@]}"; do
  corpus="$work/corpus/$t"
  artifacts="$work/artifacts/$t"
  log="$work/$t.log"
  rc=$(cat "$work/$t.status" 2>/dev/null || echo 1)

  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  [[ -n "$execs" ]] || execs="$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$log" | tail -n 1)"
  [[ -n "$execs" ]] || execs="?"
  units="$(find "$corpus" -type f | wc -l)"
  found="$(find "$artifacts" -type f | wc -l)"

  if ((rc == 0 && found == 0)); then
    printf '%-18s %10s execs  corpus %4d  ok\n' "$t" "$execs" "$units"
  else
    failed+=("$t")
    reason="$(grep -m 1 -E '^==[0-9]+==|^SUMMARY:|ERROR: libFuzzer|digit writer mismatch' "$log" || true)"
    printf '%-18s %10s execs  corpus %4d  FAILED (exit %d)%s\n' "$t" "$execs" "$units" "$rc" \
      "${reason:+: $reason}"
    printf '    log: %s\n' "$log"
    while IFS= read -r a; do printf '    artifact: %s\n' "$a"; done < <(find "$artifacts" -type f)
  fi
done

if ((${#failed[@]})); then
  echo "fuzzing FAILED: ${failed[*]} (logs and artifacts kept in $work)"
  exit 1
fi
if [[ "${FUZZ_KEEP:-0}" == 1 ]]; then
  echo "all ${#targets[@]} fuzz targets passed (work directory kept: $work)"
else
  rm -rf "$work"
  echo "all ${#targets[@]} fuzz targets passed"
fi
