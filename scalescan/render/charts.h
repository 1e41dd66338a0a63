#pragma once

// The charts of a report as data: their series of points, axes, marks and
// captions, from a summary table and the scans' scaling (drawn by
// render/plot.h).

#include <vector>

#include "analyze/scaling.h"
#include "base/csv.h"
#include "record/scan_files.h"
#include "render/plot.h"

// The charts of the scans from a summary table holding their rows (each
// row's scan_id says which scan it belongs to) and the scaling of each scan
// (in the order of scans; missing or empty ones add nothing), all sized for
// the page (use_page_size). One line per scan and mode, or per scan and
// branch, each scan its own colour when there are several, each mode its own
// dash and marker.
// chunkrace: the effective CPUs (effective_cpus_chart, when a scan has
// them), the wall time and the work rate, each with the chunk plan's ideal
// (the wall time and rate its chunks allow at the one-worker rate on
// min(workers, usable CPUs) CPUs, where the mode has a one-worker rate),
// the machine efficiency (when a scan has one), and the memory per worker
// in kB.
// treefan: threads created against the estimate (with the trees that were
// cut short, from the failed runs), and the creation rate.
// The workers (or tree size) axis is logarithmic when log_axis says so, its
// ticks whole numbers (count_tics). Nothing for no scan.
[[nodiscard]] std::vector<chart> report_charts(const std::vector<scan_files>& scans,
                                               const csv_table& summary,
                                               const std::vector<scan_scaling>& scaling = {});

// The charts of each program, which its workload gives as report_charts;
// `labels` are the scans' labels (scan_labels).
[[nodiscard]] std::vector<chart> chunkrace_report_charts(const std::vector<scan_files>& scans,
                                                         const std::vector<std::string>& labels,
                                                         const csv_table& summary,
                                                         const std::vector<scan_scaling>& scaling);
[[nodiscard]] std::vector<chart> treefan_report_charts(const std::vector<scan_files>& scans,
                                                       const std::vector<std::string>& labels,
                                                       const csv_table& summary);
