#pragma once

// The rounds of a scan that runs until precise: the runs each point gets in
// a round, when a point is done (the stopping rule), and the order of the
// next round.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "plan/grid.h"
#include "settings/cli.h"

// Why a point got no more runs.
enum class point_stop {
  running,       // not done: it gets the next round
  precise,       // its figure's 95% interval is within plus or minus --precision
  max_repeat,    // it reached --max-repeat runs first
  max_time,      // --max-time ended the scan first
  no_good_runs,  // none of its first runs was good: more would give no figure
  fixed,         // --repeat gave its count
};

// The name of a stop as summary.csv, machine.json and the closing table
// write it: "running", "precise", "max-repeat", "max-time", "no good runs",
// "fixed count".
[[nodiscard]] std::string_view point_stop_name(point_stop stop);

// The stop a name gives (point_stop_name's inverse); nothing for another text.
[[nodiscard]] std::optional<point_stop> point_stop_of_name(std::string_view name);

// The runs a point gets in each round: 2 for the one-worker point of a
// chunkrace mode, the base every figure of the mode is read against, 1 for
// every other point. Its first runs, --max-repeat and each round are counted
// in these units.
[[nodiscard]] int round_weight(program_kind program, const grid_point& p);

// What the stopping rule knows of one point.
struct point_progress {
  int runs = 0;       // its recorded runs, good or not
  int good_runs = 0;  // those that were good
  int weight = 1;     // round_weight
  // The half width of its figure's 95% interval as a share of the figure
  // (the wider side): 0.02 for plus or minus 2%; nothing without interval.
  std::optional<double> half_width;
  // For a mode's base: another point of its mode still runs, whose figure
  // the base's runs still move.
  bool others_running = false;
};

// The bounds of the rounds: the runs every point gets first, the most it
// gets, and the precision that ends them (a share: 0.02 for 2%); runs are
// counted per unit of a point's weight.
struct stop_rule {
  int min_runs = min_precise_runs;
  int max_repeat = default_max_repeat;
  double precision = default_precision_pct / 100;
};

// Whether the point is done, and why: before min_runs x weight runs it is
// running; after them it is precise where its half width is at most the
// precision (for a base, once no other point of its mode runs), else at
// max_repeat once it has max_repeat x weight runs; with none of them good
// it stops (no_good_runs); otherwise it runs on.
[[nodiscard]] point_stop judge_point(const point_progress& p, const stop_rule& rule);

// The plan of the first `rounds` recorded rounds after `warmup` warm-up
// rounds, as interleaved_plan makes it, except that a point appears
// weights[p] times in each recorded round (once in a warm-up round), its
// repeats numbered on: with every weight 1 it is interleaved_plan itself.
[[nodiscard]] std::vector<plan_entry> weighted_plan(const std::vector<int>& weights, int rounds,
                                                    int warmup, std::uint64_t seed);

// One point as the next round sees it.
struct round_point {
  std::size_t point = 0;  // its index in the grid
  int runs = 0;           // its recorded runs
  int next_repeat = 1;    // the repeat number its next run gets
  int weight = 1;
};

// The next round of the points still running: those whose completed rounds
// (runs / weight) are the fewest among them, each brought to one round
// more (weight runs, fewer where a round was cut short), in an order
// shuffled by a std::mt19937_64 seeded from `seed` and that round's number,
// so that a resumed scan makes the same round; seq numbers from next_seq on.
// Empty when no point runs.
[[nodiscard]] std::vector<plan_entry> next_round(const std::vector<round_point>& running,
                                                 std::uint64_t seed, std::size_t next_seq);
