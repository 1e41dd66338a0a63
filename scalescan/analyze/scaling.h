#pragma once

// How a chunkrace scan scales, read from its runs: per mode and worker
// count the speedup, the effective CPUs and the machine efficiency against
// what the chunk plan allows; per mode the fitted scalability law, where
// scaling holds, the memory each added worker costs and one verdict
// sentence; and threads against processes at every worker count both have.
// treefan scans have no scaling analysis (an empty scan_scaling).
//
// Whether scaling holds at a point is judged on the interval of its
// effective CPUs, not on the figure of its median wall alone. Where the last
// chunk dominates (strong scaling with W up to the usable CPUs) a wall 1%
// above the plan's ideal already reads as 86% of the CPUs at 4 workers and
// 75% at 15, so the figure of one median wall swings with the noise of a
// shared machine. The interval (point_scaling::effective_cpus_ci) is that
// of the median wall's figure within the noise of the machine's wall times
// as the mode's one-worker runs show it: the noise of the baseline rate r1
// and that of a median of as many runs as noisy. A point holds when the
// upper end reaches the threshold share of the CPUs it could use, so that
// scaling is said to fail only where the wall is longer than the ideal by
// more than that noise. The point's own spread is not taken as noise: runs
// of 4 processes on 2 CPUs are sometimes as fast as on 4 (the scheduler
// gave the last chunk a CPU of its own) and mostly 16% slower; their median
// shows the 2 CPUs, and so does the judgement. Where the wall pins the
// figure down (W past the CPUs, or CPUs missing) the interval is narrow and
// the judgement that of the figure.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/compact_csv.h"
#include "base/csv.h"
#include "analyze/memory_slope.h"
#include "analyze/mode_contrast.h"
#include "analyze/scaling_causes.h"
#include "analyze/scaling_law.h"
#include "analyze/scaling_model.h"

// The level of every interval of the analysis.
inline constexpr double scaling_level = 0.95;

// One grid point of one mode: every figure empty when it cannot be had
// (no good run, no one-worker baseline of the mode, weak scaling for
// speedup).
struct point_scaling {
  std::string mode;  // "thread" or "process"
  std::int64_t workers = 0;
  std::optional<double> speedup;  // one-worker median wall / this median wall
  std::optional<effective_cpus_figure> effective_cpus;       // at the median wall
  std::optional<effective_cpus_figure> effective_cpus_low;   // at the slowest good run
  std::optional<effective_cpus_figure> effective_cpus_high;  // at the fastest good run
  std::optional<double> machine_efficiency;  // 1: all that the CPUs could give
  std::optional<double> ideal_wall_s;        // the plan's ideal wall on min(W, usable) CPUs
  // The effective CPUs of the median wall within the noise of the
  // one-worker runs, at scaling_level (see analyse_scaling); holds
  // effective_cpus.
  std::optional<law_interval> effective_cpus_ci;
  // machine_efficiency at effective_cpus_ci.high: what scales_to judges.
  std::optional<double> efficiency_high;
  std::size_t good_runs = 0;  // the good runs the figures come from
};

// One mode of the scan.
struct mode_scaling {
  std::string mode;
  std::vector<point_scaling> points;  // in ascending worker order
  // The largest worker count up to which every point's efficiency_high
  // reaches scaling_threshold (scales_to of scaling_model.h).
  std::optional<std::int64_t> scales_to;
  std::optional<point_scaling> best;  // the point of the most effective CPUs (of the median)
  std::optional<scaling_law_fit> law;
  std::optional<memory_line> memory;  // marginal PSS per added worker
  std::string verdict;  // one sentence, or why there is none
  // Why scaling stops (explain_scaling): the causes named and their
  // sentence; both empty where no point stopped or figures are missing.
  std::vector<scaling_cause> causes;
  std::string why;
  // Why the model's figures are missing: "no one-worker baseline" (the grid
  // has no one-worker point of the mode), "no good one-worker run"; empty
  // when they are there.
  std::string missing_reason;
};

// Threads against processes at one worker count.
struct workers_contrast {
  std::int64_t workers = 0;
  mode_contrast contrast;
};

// The whole scan.
struct scan_scaling {
  double usable_cpus = 0;
  std::vector<mode_scaling> modes;  // in the scan's mode order
  std::vector<workers_contrast> threads_vs_processes;  // ascending workers
  std::uint64_t seed = 0;  // the seed every bootstrap of the analysis derives from
  int resamples = 0;       // of every bootstrap
};

// One grid point of a chunkrace scan as its runs were planned.
struct scaling_point_plan {
  std::string mode;
  std::int64_t workers = 0;
  std::int64_t digits = 0;      // plan_digits
  std::int64_t chunk_size = 0;  // plan_chunk_size
};

// The point figures of a chunkrace scan (no intervals, no judgement), from
// the good runs (status "ok", a positive finite wall_s) of `runs`, a
// runs.csv table, that match each plan's mode and workers; one per plan, in
// their order. r1 is the median work rate of the good one-worker runs of the
// mode (work_cells / wall_s where both are there, else work_rate, which is
// rounded); without it every figure is empty. speedup is given only when every
// plan of the mode has the same digits (strong scaling). effective_cpus are
// those of effective_cpus_of_point over the plan's chunk works,
// machine_efficiency against min(plan CPUs, usable_cpus) and ideal_wall_s
// the ideal wall on that many CPUs. A plan whose digits, chunk size or
// workers are not positive gets no figures. Linear in the rows of runs.
[[nodiscard]] std::vector<point_scaling> scaling_points(const csv_table& runs,
                                                        const std::vector<scaling_point_plan>& plans,
                                                        double usable_cpus);
[[nodiscard]] std::vector<point_scaling> scaling_points(const compact_table& runs,
                                                        const std::vector<scaling_point_plan>& plans,
                                                        double usable_cpus);

// How a chunkrace scan scales (see the structs above), from its runs and
// the plans of its grid points (modes in the order they first appear):
// scaling_points, then per point the interval of its effective CPUs and
// efficiency_high. The interval comes from `resamples` bootstrap rounds of
// the mode's one-worker runs, shared by all its points: each round draws
// (resampled_median_of_sorted) the median r of a resample of their work
// rates and, independently, the median w of a resample of their walls; the
// point's median wall m, read at m x (w / median one-worker wall) and rate
// r, gives the round's figure, and the interval is effective_cpus at the
// 2.5% and 97.5% quantiles of (w / median one-worker wall) x r, widened to
// hold effective_cpus itself; per mode scales_to over efficiency_high, the best point,
// the scaling law fitted to every good run's effective CPUs, the memory
// line of agg_pss_kb against workers over the good runs, the verdict
// (scaling_verdict of the largest point with figures) and why scaling stops
// (explain_scaling over the medians of the runs' counters, at the points past
// scales_to and those from the fitted law's peak on where the grid reaches
// it); threads against
// processes (contrast_modes of their good walls) at every worker count both
// modes have good runs of. Every bootstrap draws from its own std::mt19937_64
// seeded from `seed` and what it is for, so the same runs and seed give the
// same analysis. A mode without a one-worker point has missing_reason "no
// one-worker baseline", one whose one-worker runs all failed "no good
// one-worker run"; either has no figures, scales_to, best or law, and a
// verdict that says why. Requires resamples >= 1.
[[nodiscard]] scan_scaling analyse_scaling(const csv_table& runs,
                                           const std::vector<scaling_point_plan>& plans,
                                           double usable_cpus, std::uint64_t seed,
                                           int resamples = default_law_resamples);
[[nodiscard]] scan_scaling analyse_scaling(const compact_table& runs,
                                           const std::vector<scaling_point_plan>& plans,
                                           double usable_cpus, std::uint64_t seed,
                                           int resamples = default_law_resamples);

// The plans of a chunkrace summary's rows (mode, workers, plan_digits,
// plan_chunk_size), in its order; rows whose figures do not read as whole
// numbers are left out.
[[nodiscard]] std::vector<scaling_point_plan> plans_of_summary(const csv_table& summary);
