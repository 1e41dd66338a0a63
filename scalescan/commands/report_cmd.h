#pragma once

// `scalescan report DIR... [--out DIR] [--force] [--missing NODE=REASON]...
// [-q]`:
// one page, one set of charts and one merged summary.csv from several scans
// (the nodes of a fleet among them).

#include <ostream>
#include <string>
#include <vector>

#include "analyze/fleet.h"

// Runs the subcommand; argv[0] is "report". Returns the exit status of
// run_report, or 2 for a usage error (one line on err) and 0 for --help.
[[nodiscard]] int report_command(int argc, const char* const* argv, std::ostream& out,
                                 std::ostream& err);

// The report of the scans in dirs: one merged summary.csv, one set of
// charts and one report.html in out_dir, headed by the fleet part when
// there are several nodes or `missing` names some; then one line per scan,
// per point left out and per missing node on out (not when quiet), and the
// last, where the page is: "report: OUT/report.html, N shared points".
// Returns the exit status: 0 written, 2 for an unreadable or unmergeable
// scan or an unusable out_dir (one line on err naming the file), 3 when an
// output file could not be written, 128 + the signal when a stop signal
// came before the outputs or while the charts were drawn (gnuplot is then
// killed at once, no report.html is left in out_dir, one line on err says
// so). out_dir must not be one of the scan directories nor hold a scan;
// when it is not empty (but for its lock) its report is replaced only with
// force, which first removes what an earlier report wrote
// (remove_report_files). The report holds out_dir's lock (the scan
// directory lock, scan.lock) while it writes; a directory whose lock
// another scalescan holds is refused with 2, untouched.
[[nodiscard]] int run_report(const std::vector<std::string>& dirs, const std::string& out_dir,
                             bool force, bool quiet, const std::vector<missing_node>& missing,
                             std::ostream& out, std::ostream& err);
