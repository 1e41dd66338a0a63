#pragma once

// The dry run of a scan (--dry-run): its grid, its runs and the time it
// should take, written without running anything or creating its directory.

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "plan/scan_plan.h"
#include "plan/scan_setup.h"
#include "run/calibration.h"
#include "settings/cli.h"

// What the dry run shows of a scan, all known before its first run.
struct dry_run_view {
  const scan_settings* s = nullptr;
  const scan_setup* setup = nullptr;             // read from *s, its out_dir the scan's
  const scan_plan* plan = nullptr;               // a new scan's plan
  const std::vector<std::string>* limits = nullptr;  // expected_limits of each point
  const std::vector<std::optional<double>>* run_s = nullptr;  // expected_run_s of each point
  const calibration_outcome* calibration = nullptr;
};

// Writes to out: a line saying nothing is run, the grid, for default
// treefan depths that a limit bounds the limit that ended each branch
// ("depths: branch 2 to depth 12, the deepest tree within half the free
// room of RLIMIT_NPROC (...)") and, without --to-limit, that --to-limit goes
// to the limit; the number of points, of recorded runs and of warm-up runs, a table of the points (the
// work of a chunkrace run in cell updates or the threads of a tree, the time
// a run should take, and whether it is expected to meet a limit or run past
// the timeout), the scan's expected time (expected_time_text) and the
// calibration it comes from. A scan until precise gives the least and the
// most of its runs and of its time: every point precise after its first
// runs, and every point to --max-repeat (or --max-time, if sooner).
void write_dry_run(const dry_run_view& v, std::ostream& out);

// "about 48 s for 140 runs and 14 warm-up runs" for the plan entries left,
// or nothing when a point's time is unknown.
[[nodiscard]] std::optional<std::string> expected_time_text(
    const std::vector<plan_entry>& todo, const std::vector<std::optional<double>>& run_s);
