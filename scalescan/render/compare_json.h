#pragma once

// The comparison of two scans for programs: one JSON document.

#include <string>

#include "analyze/compare.h"

// The comparison as one JSON document (with a final newline): the program,
// the scans, the metric, the method, one object per shared point (its
// point, runs, medians, ratio and interval, test and verdict), the points
// not compared, the counts, and whether any point is worse.
[[nodiscard]] std::string comparison_json(const comparison& c, const compare_settings& s,
                                          const compare_scan& base, const compare_scan& fresh);
