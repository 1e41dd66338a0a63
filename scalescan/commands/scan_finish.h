#pragma once

// The end of a scan, once its last run is recorded: the digit vote, the
// summary, and every output of the scan directory.

#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "plan/grid.h"
#include "settings/cli.h"

// What the end of a scan works from, all known when its last run is in.
struct finished_scan {
  std::string dir;       // the scan directory, absolute
  std::string dir_text;  // the same as the user named it (--out)
  program_kind program{};  // the first kind, chunkrace, unless set
  std::string scan_id;
  std::vector<grid_point> points;  // in the order summary.csv lists them
  double usable_cpus = 0;
  nlohmann::json machine;  // machine.json as the scan last wrote it
  bool quiet = false;       // --quiet: no closing table
  bool colour_out = false;  // the closing table in colour (out is a terminal)
};

// Reads DIR/runs.csv back once; for chunkrace settles the digit votes of
// the scan's rows (runs.csv rewritten when a row changed); summarises the
// scan's own rows over its points; then writes the scan's outputs
// (scan_outputs: summary.csv, the closing table on out unless quiet, the
// charts, report.html) and ends with one line on err: how many runs there
// were, how many failed and, when any, how many stopped at a limit or were
// skipped after one, and the report page, as in "scalescan: 50 runs, 0
// failed; report: DIR/report.html". Returns the exit status: 0 when no run
// failed (every run good, or the others stopped at a named limit or
// skipped: finding the limit is a result), 1 some failed, 3 a file could not
// be read back or written (one line on err naming it), 128 + the signal when
// a stop signal ended the drawing of the charts (then no report.html is
// left, and one line on err says that runs.csv and summary.csv are complete
// and how to make the page).
[[nodiscard]] int finish_scan_outputs(const finished_scan& scan, std::ostream& out,
                                      std::ostream& err);
