#pragma once

// The run loop of a scan: every run left in the plan, in order, each
// recorded in runs.csv as soon as it is judged, with progress on standard
// error, until the plan is done or a stop signal comes.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "plan/scan_plan.h"
#include "record/scan_dir.h"
#include "run/run_context.h"

// How the loop ended.
enum class loop_end {
  finished,              // every run of the plan was made
  stopped_during_run,    // a stop signal cut a run short; it is not recorded
  stopped_between_runs,  // a stop signal came between two runs
  row_not_written,       // a row could not be appended to runs.csv
};

struct loop_outcome {
  loop_end end = loop_end::finished;
  std::size_t recorded = 0;  // rows of this scan in runs.csv: the earlier ones and the loop's
  bool any_failed = false;   // a run the loop recorded failed
  int signal = 0;            // the stop signal, for the stopped ends
  std::string stopped_run;   // the run cut short: "thread workers=2 repeat 3", "... warm-up"
  int write_error = 0;       // errno of the failed append, for row_not_written
  // The loop ended at the deadline (end finished, runs of the plan left).
  bool out_of_time = false;
  // Per point of the plan, the seconds of its last run in this loop (as the
  // scan measured them), where it had one.
  std::vector<std::optional<double>> last_run_s;
};

// When the loop must end by: no run is started that is expected to end
// past the deadline, its expected seconds those of the point's last run in
// this loop, else expected_s of the point (indexed by point), else none.
struct loop_deadline {
  std::optional<std::chrono::steady_clock::time_point> at;  // unset: no deadline
  std::vector<std::optional<double>> expected_s;
};

// Makes the runs of plan.todo in d/runs/<run_name> (d/runs/warmup for
// warm-ups), appending each recorded run's row to d's runs.csv (which must
// be open). `recorded_before` rows of this scan are in it already. When
// repeat 1 of a point marked in `limit_expected` (indexed by point) is
// recorded with status "limit", its later repeats in the plan are not made:
// their skipped_row rows are appended at once, right after it, so that a
// resumed scan finds them done. A stop signal ends the loop before the next
// run, or interrupts the run it comes during. The progress line, when shown,
// is cleared before it returns. With a deadline the loop ends, out_of_time,
// before the first run that would end past it.
[[nodiscard]] loop_outcome run_loop(const scan_plan& plan, run_context& ctx, const scan_dir& d,
                                    std::size_t recorded_before,
                                    const std::vector<bool>& limit_expected,
                                    const loop_deadline& deadline = {});
