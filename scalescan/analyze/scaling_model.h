#pragma once

// What a chunkrace run's wall time says about the CPUs it got. A plan of W
// chunks (chunk_plan) is worked on as if by an ideal machine of P CPUs shared
// fairly: at any moment each of the n unfinished chunks advances at
// r1 x min(1, P / n) cell updates per second, r1 being the rate of one
// worker alone. The P at which that machine would take a run's wall time is
// the run's effective CPUs: how many CPUs' worth of work the run got, with
// the imbalance of the plan (the last chunk costs most) already allowed for.
//
// r1 is the median work_rate (cell updates per second) of the good
// one-worker runs of the same mode. It is a rate per cell update, so the
// same figures hold for weak scaling (a fixed --chunk-size), where the
// one-worker point's plan differs from the others'.
//
// How well a wall time pins the figure down depends on the plan. Where the
// last chunk dominates (strong scaling with W up to the CPUs), the ideal
// wall hardly changes with P near P = W: for 2000 digits over 15 workers, 6%
// fewer CPUs lengthen it by 0.03%, so a wall 1% above the ideal already
// reads as 11.3 CPUs of 15. Past the CPUs (W of twice the CPUs and more) the
// figure is steady: a wall 1% above the ideal of 50 workers on 15 CPUs
// reads as 14.8.

#include <cstdint>
#include <optional>
#include <vector>

#include "plan/workmodel.h"

// Cell updates of each chunk of a plan, in its order (chunk_work of each).
[[nodiscard]] std::vector<double> chunk_works(const std::vector<chunk>& plan);

// Chunks of positive work: the most CPUs the plan can keep busy at once.
// Equals works.size() when no chunk is empty.
[[nodiscard]] std::int64_t busy_chunks(const std::vector<double>& works);

// The time at which each chunk ends on the ideal machine of `cpus` CPUs, in
// the order of works, computed event by event: the works sorted ascending,
// between two chunk ends all n unfinished chunks advance equally at
// r1 x min(1, cpus / n). A chunk of work 0 ends at time 0. Requires works
// >= 0 and finite, r1 > 0 and cpus > 0 (both finite); otherwise nothing.
[[nodiscard]] std::optional<std::vector<double>> ideal_finish_times(
    const std::vector<double>& works, double r1, double cpus);

// The plan's ideal wall time on `cpus` CPUs: the latest of
// ideal_finish_times, 0 for a plan without work. Nothing on the inputs that
// ideal_finish_times refuses. Non-increasing in cpus; strictly decreasing
// below busy_chunks(works), since the first stretch keeps all busy chunks
// unfinished, and constant from there on.
[[nodiscard]] std::optional<double> ideal_wall(const std::vector<double>& works, double r1,
                                               double cpus);

// The lowest effective CPUs a figure is taken down to.
inline constexpr double min_effective_cpus = 0.05;

// Effective CPUs of one wall time.
struct effective_cpus_figure {
  double cpus = 0;
  bool capped = false;   // faster than the plan allows at rate r1 on any number of CPUs
  bool clamped = false;  // slower than the plan on min_effective_cpus CPUs
};

// The P in [min_effective_cpus, busy_chunks(works)] at which ideal_wall
// equals wall_s, found by bisection to a relative width of 1e-12; where
// several P give that wall (ideal_wall is flat from busy_chunks on) the
// smallest. A wall below ideal_wall on busy_chunks CPUs (by more than a
// relative 1e-9) gives busy_chunks, capped; above ideal_wall on
// min_effective_cpus CPUs (same tolerance) gives min_effective_cpus,
// clamped. busy_chunks is W unless chunks are empty: empty chunks add no
// work, so a plan of 12 busy chunks among 16 never uses more than 12 CPUs.
// Nothing when the plan has no work, r1 is not positive and finite, wall_s
// is not positive and finite, or a work is negative or not finite.
[[nodiscard]] std::optional<effective_cpus_figure> effective_cpus(
    const std::vector<double>& works, double r1, double wall_s);

// Effective CPUs of one grid point, from the wall times of its good runs.
struct point_effective_cpus {
  effective_cpus_figure effective_cpus;       // of the median wall time (median_of)
  effective_cpus_figure effective_cpus_low;   // of the slowest good run
  effective_cpus_figure effective_cpus_high;  // of the fastest good run
  std::vector<effective_cpus_figure> runs;    // of each wall time, in the order given
  double plan_cpus = 0;                       // busy_chunks(works)
};

// effective_cpus of the median, the slowest and the fastest of `walls` and
// of each of them, sorting the plan once. Nothing when walls is empty or
// effective_cpus refuses any of them.
[[nodiscard]] std::optional<point_effective_cpus> effective_cpus_of_point(
    const std::vector<double>& works, double r1, const std::vector<double>& walls);

// The share of the CPUs a point could use that it got:
// effective_cpus / min(plan_cpus, usable_cpus), plan_cpus being the most CPUs
// its plan can keep busy (point_effective_cpus::plan_cpus, the worker count
// W when no chunk is empty). Above 1 when runs beat the one-worker rate.
// Nothing unless all three are positive and finite.
[[nodiscard]] std::optional<double> machine_efficiency(double effective_cpus, double plan_cpus,
                                                       double usable_cpus);

// Strong scaling's speedup: the one-worker point's median wall over this
// point's median wall. Meaningless for weak scaling, where the work grows
// with the workers: callers leave it out there. Nothing unless both are
// positive and finite.
[[nodiscard]] std::optional<double> speedup(double one_worker_median_wall_s,
                                            double median_wall_s);

// One grid point of a mode as scales_to reads it.
struct workers_efficiency {
  std::int64_t workers = 0;
  std::optional<double> efficiency;  // machine_efficiency; nothing when it could not be found
};

// The efficiency scales_to asks for by default.
inline constexpr double scaling_threshold = 0.8;

// The largest worker count of the grid at which the efficiency is at least
// `threshold` there and at every smaller worker count of the grid, whatever
// order the points come in. A point without an efficiency fails. Nothing
// when the smallest worker count fails or there are no points.
[[nodiscard]] std::optional<std::int64_t> scales_to(std::vector<workers_efficiency> points,
                                                    double threshold = scaling_threshold);
