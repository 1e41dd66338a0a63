#pragma once

// How long the runs of a scan are expected to take: every point's work from
// the work model at the rates one calibration run measured on this machine,
// and the time a run takes besides its work.

#include <cstddef>
#include <optional>
#include <vector>

#include "plan/grid.h"
#include "settings/cli.h"

// What one short run of the measured program measured of this machine.
struct run_calibration {
  double cell_rate = 0;    // chunkrace: cell updates per second of one worker
  double thread_rate = 0;  // treefan: threads created per second
  double overhead_s = 0;   // seconds of a run besides its work: start, files, exit
};

// Seconds one run of point p should take at least: the overhead, plus for
// chunkrace the work of its chunk plan spread as evenly as it can be over
// min(workers, usable_cpus) CPUs, never less than its largest chunk, at
// the calibrated cell rate; for treefan the threads of its complete tree at
// the calibrated creation rate, plus the hold. A lower bound, since larger
// runs run slower than a small calibration run (caches, contention). Without
// a calibration: the hold alone for treefan, nothing for chunkrace.
[[nodiscard]] std::optional<double> expected_run_s(program_kind program, const grid_point& p,
                                                   const std::optional<run_calibration>& c,
                                                   double usable_cpus);

// The seconds of the plan entries `todo`, each taking the expected time of
// its point (`run_s`, indexed by point); nothing when one of them is unknown.
[[nodiscard]] std::optional<double> expected_plan_s(
    const std::vector<std::optional<double>>& run_s, const std::vector<plan_entry>& todo);

// The indexes of the points whose expected run time passes timeout_s.
[[nodiscard]] std::vector<std::size_t> points_over_timeout(
    const std::vector<std::optional<double>>& run_s, double timeout_s);
