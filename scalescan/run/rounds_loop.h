#pragma once

// The runs of a scan that goes on until precise: its first rounds as
// planned, then round after round of the points still imprecise, until
// every point is done or --max-time ends the scan.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "plan/rounds.h"
#include "plan/scan_plan.h"
#include "record/scan_dir.h"
#include "run/run_context.h"
#include "run/run_loop.h"

// How one point ended: its recorded runs, why it got no more, and the half
// width of its figure's interval then (a share; nothing without one).
struct point_end {
  int runs = 0;
  point_stop stop = point_stop::running;
  std::optional<double> half_width;
};

struct rounds_outcome {
  loop_outcome loop;              // the last loop's end, recorded counting every round
  std::vector<point_end> points;  // per point of the plan, once the loop finished
  int rounds = 0;                 // rounds made after the first ones, in this session
};

// What the rounds need besides the plan.
struct rounds_setup {
  stop_rule rule;
  double usable_cpus = 0;  // for the figures' intervals (tally_points)
  std::uint64_t seed = 0;  // the scan's seed: the rounds' orders and the intervals
  loop_deadline deadline;  // --max-time
};

// Runs plan.todo (the first rounds, run_loop), then, while a point is still
// running (judge_point over the tally of the scan's rows in d's runs.csv),
// its next_round, each round a run_loop of its own. When a loop ends
// otherwise than finished, that end is returned and points stays empty;
// when the deadline ends it, every point still running stops at max_time.
// A point's run is expected to take as long as its last run in this
// session, before it had one as setup.deadline.expected_s says.
// A fixed-count scan (plan.weights empty) runs plan.todo only and its
// points end as fixed.
[[nodiscard]] rounds_outcome run_rounds(const scan_plan& plan, run_context& ctx,
                                        const scan_dir& d, std::size_t recorded_before,
                                        const std::vector<bool>& limit_expected,
                                        const rounds_setup& setup);

// The rounds as machine.json records them ("rounds"): precision_pct,
// max_repeat, max_time_s (null without --max-time), out_of_time, rounds
// (made after the first ones in this session), and per point its keys
// (mode and workers, or branch and depth), label, runs, stopped
// (point_stop_name) and half_width_pct (null without an interval).
[[nodiscard]] nlohmann::json rounds_json(const scan_setup& s,
                                         const std::vector<grid_point>& points,
                                         const rounds_outcome& r);
