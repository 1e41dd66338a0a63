// Microbenchmarks of the digit writer against the plain spigot loop.
//
// Each case computes the window [0, end) of pi's digits. The counter
// "cell_updates" is the work of the textbook spigot for those digits
// (10 end / 3 + 1 cells times end steps), per second, for both: the writer's
// extra cells and steps, which make the window's end exact, show as a lower
// rate rather than as more work done.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "baselines/plain_spigot.h"
#include "digits.h"

namespace {

// Cell updates of the textbook spigot for a window ending at end.
double cell_updates(std::int64_t end) {
  return static_cast<double>(plain_spigot_cells(static_cast<long>(end))) *
         static_cast<double>(end);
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

// Both must produce the same digits, or the comparison means nothing. The
// plain loop's last digit may be short of a carry and its held nines are
// dropped, so only the digits before its last one are compared.
bool same_output(std::int64_t end) {
  std::vector<char> plain(static_cast<std::size_t>(end));
  const long plain_written = plain_spigot(plain.data(), static_cast<long>(end));
  if (plain_written < end - 16) return false;
  std::vector<char> chunk(static_cast<std::size_t>(end) + 1);
  std::FILE* mem = fmemopen(chunk.data(), chunk.size(), "w");
  if (mem == nullptr) return false;
  const int rc = write_pi_chunk(mem, 0, end);
  const long written = std::ftell(mem);
  std::fclose(mem);
  return rc == 0 && written == end &&
         std::memcmp(plain.data(), chunk.data(), static_cast<std::size_t>(plain_written - 1)) == 0;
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
