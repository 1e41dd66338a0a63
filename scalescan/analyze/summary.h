#pragma once

// The summary of a scan: one row per grid point, made from the rows of
// runs.csv (written as summary.csv and shown by the closing table).

#include <string>
#include <vector>

#include "settings/cli.h"
#include "base/csv.h"
#include "plan/grid.h"

// The figures summarised for every chunkrace point, as runs.csv names them.
inline const std::vector<std::string> chunkrace_metrics = {"wall_s", "cpu_pct", "work_rate",
                                                           "pss_per_worker_kb"};
inline const std::vector<std::string> treefan_metrics = {"created", "wall_s", "creation_rate"};

// Header of summary.csv for a program.
[[nodiscard]] csv_record summary_header(program_kind program);

// One row per point of `points`, in their order, from the rows of `runs`
// (a runs.csv table) that belong to it; only rows whose status is "ok" enter
// the statistics. Efficiency (chunkrace) is the median work rate over the
// one-worker point's median work rate of the same mode times
// min(workers, usable_cpus), empty without a good one-worker point;
// efficiency_bound is the best efficiency the point's chunk plan allows
// (plan_efficiency_bound). A treefan row ends with created_peak, the most
// threads any run of the point created, runs stopped at a limit included.
[[nodiscard]] csv_table summarize(program_kind program, const csv_table& runs,
                                  const std::vector<grid_point>& points, double usable_cpus);

