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
// (the first scan as the base); its verdicts counted in one highlight
// ("B against A, wall time: 8 shared grid points, 0 slower, ..."), which the
// page also puts in the answer, its method in a paragraph, and a table of
// each shared grid point's medians, ratio, interval, p-value and verdict
// (worse verdicts highlighted); or, as its highlight, why they cannot be
// compared.
[[nodiscard]] std::optional<page_section> compare_section(const analysed_scan& scan);
