#pragma once

// The comparison of two scans as people read it: an aligned table with the
// lines that say how it was made.

#include <string>

#include "analyze/compare.h"

// The aligned table of a comparison, with the lines that say how it was
// made: the scans, the metric, one line per shared point, the points not
// compared, the method, and the counts of each verdict.
[[nodiscard]] std::string comparison_table(const comparison& c, const compare_settings& s,
                                           const compare_scan& base, const compare_scan& fresh);
