#pragma once

// The summary of a scan: one row per grid point, made from the rows of
// runs.csv (written as summary.csv and shown by the closing table).

#include <string>
#include <vector>

#include "settings/cli.h"
#include "base/compact_csv.h"
#include "base/csv.h"
#include "plan/grid.h"

// The figures summarised for every chunkrace point, as runs.csv names them.
inline const std::vector<std::string> chunkrace_metrics = {"wall_s", "cpu_pct", "work_rate",
                                                           "pss_per_worker_kb"};
inline const std::vector<std::string> treefan_metrics = {"created", "wall_s", "creation_rate"};

// The medians of what the scan measured around the runs, as summary.csv
// names them (without the "_median" they end with), over a point's good
// runs: context switches and minor page faults per worker (chunkrace: its
// workers; treefan: the threads the run created), CPU migrations per second
// of the run's CPU time (task_clock_s), instructions per cycle, cache and
// branch misses per instruction, the effective clock and the foreign load.
inline const std::vector<std::string> measure_figures = {
    "ctx_switches_voluntary_per_worker", "ctx_switches_involuntary_per_worker",
    "page_faults_minor_per_worker",      "cpu_migrations_per_s",
    "ipc",                               "cache_misses_per_instruction",
    "branch_misses_per_instruction",     "effective_ghz",
    "foreign_load"};

// Header of summary.csv for a program.
[[nodiscard]] csv_record summary_header(program_kind program);

// One row per point of `points`, in their order, from the rows of `runs`
// (a runs.csv table) that belong to it; only rows whose status is "ok" enter
// the statistics. Efficiency (chunkrace) is the median work rate over the
// one-worker point's median work rate of the same mode times
// min(workers, usable_cpus), empty without a good one-worker point;
// efficiency_bound is the best efficiency the point's chunk plan allows
// (plan_efficiency_bound). After failure_reasons the row of a workload with
// scaling figures (workload::scaling_plans: chunkrace, command) has the
// point's scaling figures (scaling_points): speedup, effective_cpus,
// effective_cpus_low, effective_cpus_high, machine_efficiency and
// ideal_wall_s, blank where there are none. Then come the medians of
// measure_figures (blank where no good run has the figure) and
// disturbed_runs, the point's runs whose disturbed column is 1; a treefan
// row ends with created_peak, the most threads any run of the point
// created, runs stopped at a limit included.
[[nodiscard]] csv_table summarize(program_kind program, const csv_table& runs,
                                  const std::vector<grid_point>& points, double usable_cpus);

// The same from a table kept compactly (a large runs.csv read back), without
// a copy of its rows.
[[nodiscard]] csv_table summarize(program_kind program, const compact_table& runs,
                                  const std::vector<grid_point>& points, double usable_cpus);

