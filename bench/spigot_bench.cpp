// Microbenchmarks of the digit writer against the plain spigot loop.
//
// Each case computes the window [0, end) of pi's digits. write_pi_chunk and
// the plain loop use the same cell count and the same number of steps (see
// baselines/plain_spigot.h), so their cell-update rates compare like with
// like. The counter "cell_updates" is reported per second.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "baselines/plain_spigot.h"
#include "chunkrace.h"

namespace {

// Cell updates of one call for a window ending at end: cells times steps.
double cell_updates(std::int64_t end) {
  std::vector<char> digits(static_cast<std::size_t>(end));
  const long steps = plain_spigot(digits.data(), static_cast<long>(end));
  return static_cast<double>(plain_spigot_cells(static_cast<long>(end))) *
         static_cast<double>(steps);
}

void bm_write_pi_chunk(benchmark::State& state) {
  const std::int64_t end = state.range(0);
  std::FILE* sink = std::fopen("/dev/null", "w");
  if (sink == nullptr) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  for (auto _ : state) {
    if (write_pi_chunk(sink, 0, end) != 0) state.SkipWithError("write_pi_chunk failed");
  }
  std::fclose(sink);
  state.counters["cell_updates"] =
      benchmark::Counter(cell_updates(end), benchmark::Counter::kIsIterationInvariantRate);
}

void bm_plain_spigot(benchmark::State& state) {
  const std::int64_t end = state.range(0);
  std::vector<char> digits(static_cast<std::size_t>(end));
  for (auto _ : state) {
    if (plain_spigot(digits.data(), static_cast<long>(end)) < 0) state.SkipWithError("no memory");
    benchmark::DoNotOptimize(digits.data());
    benchmark::ClobberMemory();
  }
  state.counters["cell_updates"] =
      benchmark::Counter(cell_updates(end), benchmark::Counter::kIsIterationInvariantRate);
}

// Both must produce the same bytes, or the comparison means nothing.
bool same_output(std::int64_t end) {
  std::vector<char> plain(static_cast<std::size_t>(end));
  if (plain_spigot(plain.data(), static_cast<long>(end)) < 0) return false;
  std::vector<char> chunk(static_cast<std::size_t>(end) + 1);
  std::FILE* mem = fmemopen(chunk.data(), chunk.size(), "w");
  if (mem == nullptr) return false;
  const int rc = write_pi_chunk(mem, 0, end);
  const long written = std::ftell(mem);
  std::fclose(mem);
  return rc == 0 && written == end &&
         std::memcmp(plain.data(), chunk.data(), static_cast<std::size_t>(end)) == 0;
}

void window_ends(benchmark::internal::Benchmark* b) {
  b->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(bm_write_pi_chunk)->Apply(window_ends);
BENCHMARK(bm_plain_spigot)->Apply(window_ends);

int main(int argc, char** argv) {
  for (const std::int64_t end : {1000, 4000}) {
    if (!same_output(end)) {
      std::fprintf(stderr, "write_pi_chunk and the plain loop differ for [0, %ld)\n",
                   static_cast<long>(end));
      return 1;
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
