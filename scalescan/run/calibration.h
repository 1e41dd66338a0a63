#pragma once

// The calibration run before a scan: one short run of the measured program
// that gives the scan's expected time its rates on this machine. It runs in
// a directory of its own under TMPDIR (/tmp when unset), removed after it,
// so that a dry run or a refused scan leaves nothing behind.

#include <cstdint>
#include <optional>
#include <string>

#include "plan/time_estimate.h"
#include "record/machine.h"
#include "plan/scan_setup.h"

// Digits of the chunkrace calibration run: one thread, one chunk, about a
// twentieth of a second on a core of today.
inline constexpr std::int64_t calibration_digits = 2000;
// Depth of the treefan calibration tree of branch 2 (511 threads), or the
// deepest the limits allow when that is less; its leaves do not hold.
inline constexpr std::int64_t calibration_depth = 8;
// The longest a calibration run may take (or --timeout, when shorter).
inline constexpr double calibration_timeout_s = 20;

// What the calibration run gave.
struct calibration_outcome {
  std::optional<run_calibration> calibration;  // nothing: no rate could be had
  std::string problem;       // why not, as in "exit status 1" or "timeout"
  std::string what;          // the run: "one thread, 2000 digits" or "a tree of 511 threads"
  bool interrupted = false;  // a stop signal came during it
  bool none = false;         // the program has no calibration run (problem says why)
};

// Runs the program of s once: chunkrace in thread mode with one worker of
// calibration_digits digits, whose results.csv gives the cell rate (the
// chunk's work over its wall_s); or treefan -b 2 with the calibration tree,
// whose report gives the creation rate (threads over wall_time). The time
// the run took beyond its own wall time is the overhead of a run. A stop
// signal to the scan stops it (interrupted). A workload whose request has
// no argv has no calibration run: nothing is run (none).
[[nodiscard]] calibration_outcome calibrate(const scan_setup& s, const machine_record& m);
