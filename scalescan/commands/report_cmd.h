#pragma once

// `scalescan report DIR... [--out DIR] [--force] [--missing NODE=REASON]...`:
// one page, one set of charts and one merged summary.csv from several scans
// (the nodes of a fleet among them).

#include <ostream>

// Runs the subcommand; argv[0] is "report". Returns the exit status of
// run_report, or 2 for a usage error (one line on err) and 0 for --help.
[[nodiscard]] int report_command(int argc, const char* const* argv, std::ostream& out,
                                 std::ostream& err);
