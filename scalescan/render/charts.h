#pragma once

// The charts of a report as data: their series of points, axes, marks and
// captions, from a summary table (drawn by render/plot.h).

#include <vector>

#include "base/csv.h"
#include "record/scan_files.h"
#include "render/plot.h"

// The charts of the scans from a summary table holding their rows (each
// row's scan_id says which scan it belongs to): one line per scan and mode
// (chunkrace: wall time, work rate with its ideal, efficiency, memory per
// worker) or per scan and branch (treefan: threads created against the
// estimate, creation rate). Nothing for no scan.
[[nodiscard]] std::vector<chart> report_charts(const std::vector<scan_files>& scans,
                                               const csv_table& summary);
