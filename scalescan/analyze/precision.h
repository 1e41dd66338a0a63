#pragma once

// How precisely each point of a scan is known so far: the runs it has and
// the half width of the 95% interval of the figure a scan that runs until
// precise judges it by.

#include <cstdint>
#include <optional>
#include <vector>

#include "base/csv.h"
#include "plan/grid.h"
#include "settings/cli.h"

// One grid point as its runs so far give it.
struct point_tally {
  int runs = 0;         // its rows, good or not
  int good_runs = 0;    // status "ok" with a positive finite wall_s
  int last_repeat = 0;  // the highest repeat number among its rows
  // The half width of its figure's 95% interval as a share of the figure,
  // the wider side (0.02: plus or minus 2%); nothing without an interval.
  std::optional<double> half_width;
};

// The relative half width of the 95% interval of the median of `walls`
// from order statistics (median_interval): max(median - x(l), x(u) -
// median) / median; nothing with fewer than the runs such an interval
// needs, or a median that is not positive.
[[nodiscard]] std::optional<double> median_half_width(const std::vector<double>& walls);

// The tally of every point of `points` (in their order) from `runs`, a
// runs.csv table of one scan, rows matched by mode and workers (chunkrace)
// or branch and depth (treefan). The figure: for a chunkrace point its
// machine efficiency's within-scan interval (analyse_scaling over the
// points' plans with usable_cpus and seed, which resamples the point's and
// the one-worker runs together); for a mode's one-worker point the interval
// of its median wall (the base every figure of the mode moves with); where
// the mode has no figures (no good one-worker run) and for treefan, the
// interval of the point's median wall time (median_half_width).
[[nodiscard]] std::vector<point_tally> tally_points(program_kind program, const csv_table& runs,
                                                    const std::vector<grid_point>& points,
                                                    double usable_cpus, std::uint64_t seed);
