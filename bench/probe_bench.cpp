// What the per-run probes cost a run: opening, reading and closing the
// counter sets, one /proc/stat sample, and a whole fork + exec + wait4 of
// /bin/true with and without the counters around it (the difference is
// what inheriting, enabling and folding the events back adds to a run).
//
//   build/bench/bin/probe_bench --benchmark_repetitions=10
//       --benchmark_report_aggregates_only=true   (one command line)
//
// The median lines are the figures to hold against the 1 ms budget.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "record/proc_stat.h"
#include "run/run_counters.h"

namespace {

// Arguments: hardware requested (0/1), a counter_standby held (0/1).
void bm_counters_open_read_close(benchmark::State& state) {
  const counter_request request{.software = true, .hardware = state.range(0) != 0};
  std::optional<counter_standby> standby;
  if (state.range(1) != 0) standby = open_counter_standby();
  for (auto _ : state) {
    run_counters c = open_run_counters(request);
    run_counter_values v = read_run_counters(c);
    benchmark::DoNotOptimize(v);
  }
  counter_availability a = probe_run_counters();
  state.SetLabel(std::string("software ") + (a.software.available ? "open" : a.software.reason) +
                 ", hardware " + (a.hardware.available ? "open" : a.hardware.reason));
}
BENCHMARK(bm_counters_open_read_close)
    ->ArgNames({"hardware", "standby"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

void bm_proc_stat_sample(benchmark::State& state) {
  for (auto _ : state) {
    proc_stat_sample s = read_proc_stat();
    if (!s.error.empty()) state.SkipWithError(s.error.c_str());
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(bm_proc_stat_sample)->Unit(benchmark::kMicrosecond);

// fork + exec /bin/true + wait4: counted 0, without counters; 1, with the
// counters opened before the fork and read after the wait; 2, the same with
// a counter_standby held.
void bm_run_true(benchmark::State& state) {
  const bool counted = state.range(0) != 0;
  std::optional<counter_standby> standby;
  if (state.range(0) == 2) standby = open_counter_standby();
  for (auto _ : state) {
    std::optional<run_counters> c;
    if (counted) c = open_run_counters();
    pid_t pid = fork();
    if (pid == 0) {
      execl("/bin/true", "true", static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    rusage ru{};
    while (wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
    }
    if (c) benchmark::DoNotOptimize(read_run_counters(*c));
    benchmark::DoNotOptimize(counts_from_rusage(ru));
  }
}
BENCHMARK(bm_run_true)->ArgName("counted")->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
