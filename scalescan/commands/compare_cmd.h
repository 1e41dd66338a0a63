#pragma once

// `scalescan compare BASE NEW [--threshold PCT] [--metric M] [--json]
// [--seed N] [--resamples N]`: the comparison of two scans as an aligned
// table or JSON, with an exit status a script can gate on.

#include <ostream>
#include <string>

#include "analyze/compare.h"

// The aligned table of a comparison, with the lines that say how it was made.
[[nodiscard]] std::string comparison_table(const comparison& c, const compare_settings& s,
                                           const compare_scan& base, const compare_scan& fresh);

// The comparison as one JSON document (with a final newline).
[[nodiscard]] std::string comparison_json(const comparison& c, const compare_settings& s,
                                          const compare_scan& base, const compare_scan& fresh);

// Runs the subcommand; argv[0] is "compare". Returns the exit status: 0 no
// point worse beyond the threshold, 1 some point is, 2 usage errors and
// unreadable or incompatible scans (one line on err naming the file).
[[nodiscard]] int compare_command(int argc, const char* const* argv, std::ostream& out,
                                  std::ostream& err);
