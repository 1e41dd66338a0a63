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
  // The median CPUs busy during the runs: task_clock_s / wall_s (with
  // scaling_columns::rusage_cpu_time, else (cpu_user_s + cpu_sys_s) /
  // wall_s), and the interval of that median from order statistics at
  // scaling_level (nothing with fewer than min_runs_for_interval runs).
  std::optional<double> busy_cpus;
  std::optional<law_interval> busy_cpus_ci;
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

// One split of a total worker count W against the fastest split's: the
// other's time figures (wall, or 1 / rate) as contrast_modes' first side,
// the fastest's as its second, so that the ratio is median(fastest) /
// median(other) and faster_mode::processes says the fastest is faster.
struct split_contrast {
  std::string mode;  // the other split's series
  std::int64_t worker_arg = 0, thread_arg = 0;
  mode_contrast contrast;
};

// The best split of one total worker count W that two or more splits
// (series of a command scanned with --threads) have good runs at.
struct best_split {
  std::int64_t workers = 0;         // W = worker_arg x thread_arg
  std::vector<std::string> modes;   // the splits with good runs at W, in the scan's order
  // The split of the lowest median time figure, and its contrast against
  // every other split.
  std::string candidate;
  std::int64_t worker_arg = 0, thread_arg = 0;
  std::vector<split_contrast> against;
  // The candidate, named only where its ratio interval against every other
  // split lies beyond the mode threshold (below 1 - threshold); else empty.
  std::string fastest;
  // "at 8 workers the fastest split is 4 x 2 threads (12% less time than
  // 8 x 1 thread, the next; 95% within-scan interval 5 to 18%)", "at 8
  // workers no split is faster within the interval (4 x 2 threads, 8 x 1
  // thread: within 5%)", "at 8 workers too few runs to compare the splits".
  std::string text;
};

// The whole scan.
struct scan_scaling {
  // The CPUs the program could use where every point agrees on them (its
  // runs' cpus within the scan's usable CPUs), else the scan's usable CPUs.
  double usable_cpus = 0;
  std::vector<mode_scaling> modes;  // in the scan's mode order
  std::vector<workers_contrast> threads_vs_processes;  // ascending workers
  std::vector<best_split> best_splits;  // ascending W, where two or more splits meet
  // The scaling along the second axis of a command scanned with --threads:
  // for every {workers} value that two or more thread counts were run at,
  // those points as one series, mode "2 x T threads" ({workers} 2, {threads}
  // varying), read against the grid's one-worker point; ascending {workers}.
  // (The modes above are the series along {workers}, one per thread count.)
  std::vector<mode_scaling> thread_axes;
  double mode_threshold = default_mode_threshold;
  std::uint64_t seed = 0;  // the seed every bootstrap of the analysis derives from
  int resamples = 0;       // of every bootstrap
};

// One grid point of a scan as its runs were planned: a chunkrace point by
// its digits and chunk size (the chunk plan), any other by the works of its
// chunks (equal_chunk_works for a command).
struct scaling_point_plan {
  std::string mode;
  std::int64_t workers = 0;
  std::int64_t digits = 0;      // plan_digits
  std::int64_t chunk_size = 0;  // plan_chunk_size
  // The works of the plan's chunks, in the unit of work of the base's
  // plan; where given they replace the chunk plan (digits and chunk size
  // are then not read).
  std::vector<double> works{};
  // The values a command's placeholders got at the point ({workers} and
  // {threads}; 0 where there is none): how the best split names it.
  std::int64_t worker_arg = 0;
  std::int64_t thread_arg = 0;
};

// The works of a plan of W equal chunks: strong scaling (the same total
// work at every W) W chunks of 1/W, weak scaling (the same work per worker)
// W chunks of 1. The chunk-plan model of such a plan has the ideal wall
// T1 / min(W, P) (strong) and T1 x max(1, W / P) (weak). Empty for W < 1.
[[nodiscard]] std::vector<double> equal_chunk_works(std::int64_t workers, bool weak);

// Where the figures of a scan's runs come from in runs.csv (its series are
// the `mode` column, W the `workers` column), and how its series find their
// base. The defaults are chunkrace's.
struct scaling_columns {
  // The time figure of a run: its wall_s, or with rate_metric 1 / rate, the
  // program's own throughput (a run of twice the rate counts as half the
  // time), so that machine efficiency is R / (R1 x min(W, P)). With it no
  // speedup and no ideal wall are given: they would not be walls.
  bool rate_metric = false;
  // The work of a run in the plan's unit, which cpu_speed divides by its CPU
  // seconds: the work_column (chunkrace work_cells, a command's
  // work_units), else, where cpu_work_rate_column is named, that column
  // times wall_s (a command's rate under rate_metric: rate x wall_s).
  std::string work_column = "work_cells";
  std::string cpu_work_rate_column;
  // CPU seconds where task_clock_s is missing: cpu_user_s + cpu_sys_s (a
  // command's rusage of its whole tree), for cpu_speed and busy CPUs.
  bool rusage_cpu_time = false;
  // Every series without a one-worker point of its own takes the scan's
  // one-worker point (the first plan of 1 worker among the plans) as its
  // base: a command's series of T threads each start at T workers.
  bool shared_base = false;
  // Whether the program itself is the first cause looked for (a command):
  // busy CPUs well below the workers, see explain_scaling.
  bool program_limit = false;
};

// The plans of a scan's points and where their figures come from: what
// scaling_points and analyse_scaling read a scan's runs by.
struct scaling_reading {
  std::vector<scaling_point_plan> plans;
  scaling_columns columns;
};

// The columns of a command scan's runs.csv: wall_s or (metric rate) 1 /
// rate, work_units or rate x wall_s, CPU time from task_clock_s or the
// rusage, the shared one-worker base, and the program's own limit.
[[nodiscard]] scaling_columns command_scaling_columns(bool rate_metric);

// Whether the runs of a point beat fair sharing of the CPUs it could use:
// the within-scan interval of its effective CPUs lies wholly above
// beats_fair_share x could_use. A point figure above it whose interval
// reaches below (a noisy one-worker base) does not; a point without an
// interval (too few runs) never does, nor the one-worker point.
[[nodiscard]] bool beats_fair_sharing(const point_scaling& p);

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
// The same for a scan whose figures come from `columns` (a command's):
// r1 is the base plan's work over the base's median time figure, the base
// being the mode's one-worker point, or with shared_base the scan's where
// the mode has none; speedup only without rate_metric and where every plan
// of the mode has the same total work; cpu_speed from the runs' work over
// their CPU seconds (task_clock_s, else cpu_user_s + cpu_sys_s with
// rusage_cpu_time). With the default columns, the figures above.
[[nodiscard]] std::vector<point_scaling> scaling_points(const csv_table& runs,
                                                        const std::vector<scaling_point_plan>& plans,
                                                        const scaling_columns& columns,
                                                        double usable_cpus);
[[nodiscard]] std::vector<point_scaling> scaling_points(const compact_table& runs,
                                                        const std::vector<scaling_point_plan>& plans,
                                                        const scaling_columns& columns,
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
// The same for a scan whose figures come from `columns` (see
// scaling_points). With shared_base, a mode without its own one-worker point
// reads every figure against the scan's; with program_limit the program's
// own limit is the first cause looked for (explain_scaling) and the verdict
// tells it from the machine's. Where two or more modes have good runs at
// one W, best_splits holds the best split there (the lowest median time
// figure, named fastest only where contrast_modes against every other split
// at mode_threshold says so), and thread_axes the scaling along {threads}.
[[nodiscard]] scan_scaling analyse_scaling(const csv_table& runs,
                                           const std::vector<scaling_point_plan>& plans,
                                           const scaling_columns& columns, double usable_cpus,
                                           std::uint64_t seed,
                                           int resamples = default_law_resamples,
                                           double mode_threshold = default_mode_threshold);
[[nodiscard]] scan_scaling analyse_scaling(const compact_table& runs,
                                           const std::vector<scaling_point_plan>& plans,
                                           const scaling_columns& columns, double usable_cpus,
                                           std::uint64_t seed,
                                           int resamples = default_law_resamples,
                                           double mode_threshold = default_mode_threshold);

// The plans of a chunkrace summary's rows (mode, workers, plan_digits,
// plan_chunk_size), in its order; rows whose figures do not read as whole
// numbers are left out.
[[nodiscard]] std::vector<scaling_point_plan> plans_of_summary(const csv_table& summary);
