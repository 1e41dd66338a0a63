#pragma once

// The comparison of exactly two scans on the report page: what `scalescan
// compare` says of the second against the first.

#include <optional>

#include "analyze/analysed_scan.h"
#include "record/compare_scan.h"
#include "render/html.h"

// A scan as compare reads it, from the scan as the report read it: its
// runs, with DIR/runs.csv as its path, its machine record's schema version
// and its summary's point order.
[[nodiscard]] compare_scan as_compare_scan(const scan_files& scan);

// The section "compare" for exactly two scans (nothing otherwise), headed
// "SECOND against FIRST": compare_scans on wall_s with the default settings
// (the first scan as the base), its method and its counts in paragraphs,
// and a table of each shared grid point's medians, ratio, interval, p-value
// and verdict (worse verdicts highlighted); or why they cannot be compared.
[[nodiscard]] std::optional<page_section> compare_section(const analysed_scan& scan);
