#pragma once

// How a chunkrace scan scales, read from its runs: per mode and worker
// count the speedup, the machine efficiency and the effective CPUs against
// what the chunk plan allows, how fast each busy CPU went and how much of
// the plan's CPU time the CPUs were given; per mode where scaling holds,
// the fitted scalability law, the memory each added worker costs and one
// verdict sentence; and threads against processes at every worker count
// both have. treefan scans have no scaling analysis (an empty scan_scaling).
//
// With P the CPUs the measured program could use at a point, W its workers
// (the plan's busy chunks) and T its median wall, the figures are
//   machine_efficiency = ideal_wall(W, min(W, P)) / T
//   effective_cpus     = machine_efficiency x min(W, P)
// the ideal wall being that of the chunk plan shared fairly by min(W, P)
// CPUs each as fast as the one-worker runs (scaling_model.h). A wall 1%
// above the ideal reads as 0.99 of the CPUs: the figure moves as the wall
// does. The one-worker point is every figure's base: its effective CPUs
// are 1 by definition.
//
// Every interval is a within-scan interval: one seeded bootstrap that
// resamples the point's runs and the one-worker runs together, so that it
// carries both noises. Reruns on another day vary more than it says.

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

// The fewest good runs at a point, and at its one-worker base, for an
// interval (that of a median from order statistics needs 6 at 95%); with
// fewer none is given and the judgement is provisional.
inline constexpr std::size_t min_runs_for_interval = 6;

// A one-worker base whose median wall's within-scan interval is wider than
// this share of that median is named: it moves every figure together.
inline constexpr double noisy_base_share = 0.01;

// Effective CPUs above this share of min(W, P) mean the runs beat fair
// sharing of the CPUs (the kernel's placement favoured the longest chunk).
inline constexpr double beats_fair_share = 1.02;

// The default difference of wall times below which neither mode is named
// faster (the threshold of threads against processes).
inline constexpr double default_mode_threshold = 0.05;

// One grid point of one mode: every figure empty when it cannot be had
// (no good run, no one-worker baseline of the mode, weak scaling for
// speedup).
struct point_scaling {
  std::string mode;  // "thread" or "process"
  std::int64_t workers = 0;
  // P: the CPUs the measured program could use at this point: the median
  // count of the CPUs its runs were allowed (runs.csv's cpus, read back from
  // the program after its last exec) within the scan's usable CPUs; could_use
  // is min(busy chunks of the plan, P).
  double usable_cpus = 0;
  double could_use = 0;
  std::optional<double> speedup;  // one-worker median wall / this median wall
  std::optional<double> machine_efficiency;   // ideal wall on could_use CPUs / median wall
  std::optional<double> effective_cpus;       // machine_efficiency x could_use
  std::optional<double> effective_cpus_low;   // at the slowest good run
  std::optional<double> effective_cpus_high;  // at the fastest good run
  std::optional<double> ideal_wall_s;         // the plan's ideal wall on could_use CPUs
  // Within-scan intervals at scaling_level (see analyse_scaling); nothing
  // with fewer than min_runs_for_interval runs here or at one worker, and
  // at the one-worker point itself (its figures are 1 by definition).
  std::optional<law_interval> effective_cpus_ci;
  std::optional<law_interval> machine_efficiency_ci;
  // cpu_speed: cell updates per second of CPU time (task_clock_s) over the
  // one-worker point's, how fast each busy CPU went; cpu_share:
  // machine_efficiency / cpu_speed, how much of the plan's CPU time the CPUs
  // were given. Empty with cpu_missing_reason where task_clock_s is missing.
  std::optional<double> cpu_speed;
  std::optional<law_interval> cpu_speed_ci;
  std::optional<double> cpu_share;
  std::optional<law_interval> cpu_share_ci;
  std::string cpu_missing_reason;
  // The median CPUs busy during the runs: task_clock_s / wall_s.
  std::optional<double> busy_cpus;
  std::size_t good_runs = 0;  // the good runs the figures come from
};

// The stated peak of a mode's law, or why none is.
struct law_reading {
  // The law was fitted to the points with W <= P: at least this many
  // worker counts there are needed.
  static constexpr std::size_t min_counts = 4;
  std::size_t counts = 0;          // the worker counts up to P
  double up_to_cpus = 0;           // P the fit was limited to
  std::optional<double> peak;      // stated only as analyse_scaling says
};

// One mode of the scan.
struct mode_scaling {
  std::string mode;
  std::vector<point_scaling> points;  // in ascending worker order
  // The largest grid count W at which, and at every smaller one,
  // effective_cpus >= scaling_threshold x W (each worker got at least 80%
  // of a CPU), judged on the point's figure.
  std::optional<std::int64_t> scales_to;
  // The counts up to the first that fails whose interval straddles
  // scaling_threshold x W: the judgement there is uncertain.
  std::vector<std::int64_t> uncertain_at;
  // Why scales_to and the verdict are provisional ("2 runs per point: too
  // few to judge"); empty when they are not.
  std::string provisional;
  // The one-worker base's median wall and its within-scan interval, and
  // whether that interval is wider than noisy_base_share of it.
  std::optional<double> base_wall_s;
  std::optional<law_interval> base_wall_ci;
  bool noisy_base = false;
  std::optional<point_scaling> best;  // the point of the most effective CPUs
  std::optional<scaling_law_fit> law;  // fitted to W <= P only
  law_reading law_read;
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
  // The CPUs the program could use where every point agrees on them (its
  // runs' cpus within the scan's usable CPUs), else the scan's usable CPUs.
  double usable_cpus = 0;
  std::vector<mode_scaling> modes;  // in the scan's mode order
  std::vector<workers_contrast> threads_vs_processes;  // ascending workers
  double mode_threshold = default_mode_threshold;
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
// rounded); without it every figure is empty. P is the median count of the
// point's runs' cpus where runs.csv has them, at most usable_cpus. speedup is
// given only when every plan of the mode has the same digits (strong
// scaling). A plan whose digits, chunk size or workers are not positive gets
// no figures. Linear in the rows of runs.
[[nodiscard]] std::vector<point_scaling> scaling_points(const csv_table& runs,
                                                        const std::vector<scaling_point_plan>& plans,
                                                        double usable_cpus);
[[nodiscard]] std::vector<point_scaling> scaling_points(const compact_table& runs,
                                                        const std::vector<scaling_point_plan>& plans,
                                                        double usable_cpus);

// How a chunkrace scan scales (see the structs above), from its runs and
// the plans of its grid points (modes in the order they first appear):
// scaling_points, then per point its within-scan intervals: `resamples`
// rounds, each drawing the point's good runs and the one-worker runs with
// replacement (from a std::mt19937_64 seeded from `seed`, the mode and the
// workers), the round's figures those of the medians drawn; the interval
// holds the central scaling_level share, widened to hold the figure. Per
// mode: scales_to and the counts whose interval straddles the threshold;
// the one-worker base's interval of its median wall; the best point; the
// scaling law fitted to every good run's effective CPUs at W <= P, only with
// law_reading::min_counts counts there, and its peak stated only where
// kappa's interval excludes 0 and the peak lies within the workers tried and
// at most P; the memory line of agg_pss_kb against workers; the verdict
// (scaling_verdict); why scaling stops (explain_scaling over the medians of
// the runs' counters at the points past scales_to); threads against
// processes (contrast_modes of their good walls, mode_threshold) at every
// worker count both modes have good runs of. The same runs and seed give
// the same analysis. A mode without a one-worker point has missing_reason
// "no one-worker baseline", one whose one-worker runs all failed "no good
// one-worker run"; either has no figures, scales_to, best or law, and a
// verdict that says why. Requires resamples >= 1.
[[nodiscard]] scan_scaling analyse_scaling(const csv_table& runs,
                                           const std::vector<scaling_point_plan>& plans,
                                           double usable_cpus, std::uint64_t seed,
                                           int resamples = default_law_resamples,
                                           double mode_threshold = default_mode_threshold);
[[nodiscard]] scan_scaling analyse_scaling(const compact_table& runs,
                                           const std::vector<scaling_point_plan>& plans,
                                           double usable_cpus, std::uint64_t seed,
                                           int resamples = default_law_resamples,
                                           double mode_threshold = default_mode_threshold);

// The plans of a chunkrace summary's rows (mode, workers, plan_digits,
// plan_chunk_size), in its order; rows whose figures do not read as whole
// numbers are left out.
[[nodiscard]] std::vector<scaling_point_plan> plans_of_summary(const csv_table& summary);
