#pragma once

// The comparison of two scans as people read it: an aligned table with the
// lines that say how it was made.

#include <string>

#include "analyze/compare.h"

// The aligned table of a comparison, with the lines that say how it was
// made: the scans, the metric, one line per shared point, the points not
// compared, the method, and the counts of each verdict (its last line,
// comparison_counts). With colour, for a terminal, a worse verdict is red
// and a better one green (render/colour.h).
[[nodiscard]] std::string comparison_table(const comparison& c, const compare_settings& s,
                                           const compare_scan& base, const compare_scan& fresh,
                                           bool colour = false);

// The line that counts each verdict: "6 points: 2 slower, 0 faster, 4 no
// change, 0 too few runs", with ", N no ratio" when a point has none, ended
// by LF.
[[nodiscard]] std::string comparison_counts(const comparison& c, const compare_settings& s);
