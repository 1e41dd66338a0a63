#pragma once

// `scalescan compare BASE NEW [--threshold PCT] [--metric M] [--json]
// [--seed N] [--resamples N] [-q]`: the comparison of two scans as an
// aligned table or JSON, with an exit status a script can gate on.

#include <ostream>

#include "render/colour.h"

// Runs the subcommand; argv[0] is "compare". Returns the exit status: 0 no
// point worse beyond the threshold, 1 some point is, 2 usage errors and
// unreadable or incompatible scans (one line on err naming the file). With
// -q only the table's last line, the counts of the verdicts, is printed
// (--json prints the whole document all the same); with colour.out the
// verdicts of the table are in colour.
[[nodiscard]] int compare_command(int argc, const char* const* argv, std::ostream& out,
                                  std::ostream& err, const output_colour& colour = {});
