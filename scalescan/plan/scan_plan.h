#pragma once

// The run plan of a scan: the grid points of its setup, and the runs
// still to make in their interleaved order.

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "plan/grid.h"
#include "plan/scan_setup.h"

// What a scan runs, made once from its setup before the first run.
struct scan_plan {
  std::vector<grid_point> points;  // in the order summary.csv lists them
  std::vector<plan_entry> todo;    // the runs left, warm-ups included, in order
  // Recorded runs of the whole scan: points x repeats; until precise, those
  // of the first rounds (each point's weight x repeats), the least it makes.
  std::size_t recorded_total = 0;
  // Until precise: each point's runs per round (round_weight); empty for a
  // fixed count.
  std::vector<int> weights;
};

// The plan entries still to run: recorded ones whose seq is not in `done`,
// and the warm-up entries of points that still have recorded runs to do.
[[nodiscard]] std::vector<plan_entry> remaining_plan(const std::vector<plan_entry>& plan,
                                                     const std::set<std::size_t>& done);

// The entries without the warm-up runs of the points marked in
// `leave_out` (indexed by point), the others in their order.
[[nodiscard]] std::vector<plan_entry> without_warmups_of(const std::vector<plan_entry>& todo,
                                                         const std::vector<bool>& leave_out);

// The plan of a scan with this setup and this seed, leaving out the
// recorded runs whose seq is in `done` (a resumed scan's): with --repeat its
// interleaved rounds; until precise its first s.run.repeat rounds
// (weighted_plan of the points' round_weight), the rounds after them being made as the
// runs come in (run/rounds_loop).
[[nodiscard]] scan_plan make_scan_plan(const scan_setup& s, std::uint64_t seed,
                                       const std::set<std::size_t>& done);
