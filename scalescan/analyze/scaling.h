#pragma once

// How a chunkrace scan scales, read from its runs: per mode and worker
// count the speedup, the effective CPUs and the machine efficiency against
// what the chunk plan allows; per mode the fitted scalability law, where
// scaling holds, the memory each added worker costs and one verdict
// sentence; and threads against processes at every worker count both have.
// treefan scans have no scaling analysis (an empty scan_scaling).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analyze/memory_slope.h"
#include "analyze/mode_contrast.h"
#include "analyze/scaling_law.h"
#include "analyze/scaling_model.h"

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
};

// One mode of the scan.
struct mode_scaling {
  std::string mode;
  std::vector<point_scaling> points;  // in ascending worker order
  std::optional<std::int64_t> scales_to;
  std::optional<point_scaling> best;  // the point of the most effective CPUs
  std::optional<scaling_law_fit> law;
  std::optional<memory_line> memory;  // marginal PSS per added worker
  std::string verdict;  // one sentence, or why there is none
  // Why the model's figures are missing, e.g. "no one-worker baseline";
  // empty when they are there.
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
};
