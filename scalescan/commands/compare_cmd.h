#pragma once

// `scalescan compare BASE NEW [--threshold PCT] [--metric M] [--json]
// [--seed N] [--resamples N]`: the comparison of two scans as an aligned
// table or JSON, with an exit status a script can gate on.

#include <ostream>

// Runs the subcommand; argv[0] is "compare". Returns the exit status: 0 no
// point worse beyond the threshold, 1 some point is, 2 usage errors and
// unreadable or incompatible scans (one line on err naming the file).
[[nodiscard]] int compare_command(int argc, const char* const* argv, std::ostream& out,
                                  std::ostream& err);
