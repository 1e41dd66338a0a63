#pragma once

// The charts of a command scan (a user's own program): effective CPUs, the
// program's wall time or its own rate, and the CPUs it kept busy, against
// the workers it was given, each named by the scan's label and metric.

#include <string>
#include <vector>

#include "analyze/scaling.h"
#include "base/csv.h"
#include "record/scan_files.h"
#include "render/plot.h"

// How a command scan names what it measured, from its machine.json grid
// (falling back to its runs.csv): the label of its series (the program's
// base name by default), its metric ("wall" or "rate"), its scaling
// ("strong" or "weak") and whether it has a --threads axis.
struct command_words {
  std::string label;
  std::string metric = "wall";
  std::string scaling = "strong";
  bool threads = false;
};
[[nodiscard]] command_words command_words_of(const scan_files& scan);

// The workers axis as a command's charts and tables name it: "workers
// given to LABEL ({workers})", "workers of LABEL ({workers} × {threads})".
[[nodiscard]] std::string command_workers_axis(const command_words& w);

// The charts of command scans, sized for the page, one line per scan and
// series (the series told apart by their order), from the summary's rows
// (median and min to max) and each scan's scaling:
// - "effective_cpus" (effective_cpus_chart, when a scan has them);
// - "wall_time": the median wall time in s, bars min to max, with the ideal
//   wall time of each series (dashed) where the scaling has it (metric
//   wall), or "rate": the program's own rate in its units per second, bars
//   min to max, with the ideal one-worker rate x min(W, P) (metric rate);
// - "busy_cpus": the CPUs the program's runs kept busy (CPU time over wall
//   time, medians) against the CPUs they were given, min(W, P), where the
//   scaling measured them.
// Legends name the series by their labels ("LABEL", "LABEL: ideal"), the
// axes the label and the metric. Nothing for no scan.
[[nodiscard]] std::vector<chart> command_report_charts(const std::vector<scan_files>& scans,
                                                       const std::vector<std::string>& labels,
                                                       const csv_table& summary,
                                                       const std::vector<scan_scaling>& scaling);
