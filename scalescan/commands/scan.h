#pragma once

// The scan command: the settings of a scan, its directory opened (new or
// resumed), its plan, its runs each recorded in runs.csv as it ends, and the
// closing summary.

#include <ostream>

#include "commands/scan_out.h"
#include "settings/cli.h"
// The stop flag that the signal handler of a scan sets, and the layout of
// the files a scan writes, for the callers of run_scan.
#include "record/run_row.h"
#include "run/stop_signal.h"

// Runs the scan in where.dir (choose_scan_out), a new scan getting the id
// where.scan_id: one calibration run first (in a directory of its own), the
// expected time of every point from it, then, unless every point is expected
// to run past the timeout (refused) or it is a dry run (described on out,
// nothing run or created), the scan's directory, its warnings and expected
// time on err, its runs and its outputs. Once a new directory is made,
// scalescan_out/latest is pointed at where.latest when that is set (a link
// that cannot be made is said on err; the scan goes on). Returns the exit
// status: 0 no run failed (those at a limit and the skipped ones aside), 1
// some failed, 2 the scan is refused or its directory cannot be used
// (before anything ran), 3 a scan file could not be written, 128 + signal
// when interrupted.
[[nodiscard]] int run_scan(const scan_settings& settings, const scan_out& where,
                           std::ostream& out, std::ostream& err);
