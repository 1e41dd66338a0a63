#pragma once

// Grids of settings: count lists as a user writes them, and the interleaved
// order in which a scan visits the points of a grid.

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

struct count_list_result {
  std::vector<std::int64_t> values;  // ascending, no duplicates
  std::string error;                 // non-empty when the text was refused
};

// Reads "1,2,8" and ranges A..B, which double from A and always end at B
// ("1..64" is 1, 2, 4, ..., 64; "1..30" is 1, 2, 4, 8, 16, 30), mixed
// freely: "1..8,12".
// Refuses an empty list or item, a zero or negative count, a range whose end
// is below its start, text that is not a decimal count, values above
// max_value, and a count given twice.
[[nodiscard]] count_list_result parse_count_list(std::string_view text, std::int64_t max_value);

// 1, 2, 4, ... up to and including limit (limit >= 1).
[[nodiscard]] std::vector<std::int64_t> doubling_up_to(std::int64_t limit);

// The default worker counts on `usable_cpus` CPUs (rounded up, at least 1):
// 1, 2, 4, ... up to twice them, with the CPU count and twice it among them,
// so that the knee at the CPU count is sampled (15 CPUs: 1, 2, 4, 8, 15, 16,
// 30).
[[nodiscard]] std::vector<std::int64_t> default_workers(double usable_cpus);

// The default treefan depths when `deepest` is the deepest tree the
// machine's limits allow: 2, 4, 8, ... below it, then it and one past it
// (13: 2, 4, 8, 13, 14). -1 (not even depth 0 fits) gives 0 alone.
[[nodiscard]] std::vector<std::int64_t> default_depths(std::int64_t deepest);

// The default treefan depths when `deepest` is the deepest tree within a
// margin of the limits: 2, 4, 8, ... below it, then it (13: 2, 4, 8, 13);
// -1 (not even depth 0 fits) gives 0 alone.
[[nodiscard]] std::vector<std::int64_t> depths_within(std::int64_t deepest);

// Whether a sorted list is a doubling series of three or more values.
[[nodiscard]] bool is_doubling_series(const std::vector<std::int64_t>& values);

// One visit of the plan: a grid point (its index) and the repeat number.
struct plan_entry {
  std::size_t point = 0;
  int repeat = 0;       // 1..repeats for recorded runs, 0 for a warm-up run
  std::size_t seq = 0;  // position among the recorded runs, from 1; 0 for warm-up
};

// The visiting order of a scan: `warmup` unrecorded rounds, then `repeats`
// recorded rounds, each round visiting every one of `points` points once in
// an order shuffled by a std::mt19937_64 seeded with `seed`. The same
// arguments always give the same plan.
[[nodiscard]] std::vector<plan_entry> interleaved_plan(std::size_t points, int repeats,
                                                       int warmup, std::uint64_t seed);

// One point of a scan's grid. chunkrace points use mode, workers, digits and
// chunk_size; treefan points use branch, depth and hold_s; command points
// use mode (the series), workers (the value of {workers}) and threads (the
// value of {threads}, 0 without that axis).
struct grid_point {
  std::string mode;
  std::int64_t workers = 0;
  std::int64_t digits = 0;      // PI_DIGITS of the run
  std::int64_t chunk_size = 0;  // CHUNK_SIZE of the run
  std::int64_t branch = 0, depth = 0, hold_s = 0;
  std::int64_t threads = 0;
};

// The chunk of strong scaling: ceil(digits / workers).
[[nodiscard]] std::int64_t strong_chunk(std::int64_t digits, std::int64_t workers);
