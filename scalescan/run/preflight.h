#pragma once

// What a scan says before its first run: too few repeats for a confidence
// interval, a busy machine, the limits points are expected to meet, the
// points expected to run past the timeout, and the time the scan should
// take; counters the runs cannot have and points the placement cannot
// place.

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "plan/grid.h"
#include "record/machine.h"
#include "record/proc_stat.h"
#include "plan/scan_setup.h"

// The limit each point is expected to meet, named as limit_text names it
// before any run ("" for none): a chunkrace run needs its workers and
// itself (one process of them in thread mode), a treefan run its tree and
// its main thread, in one process.
[[nodiscard]] std::vector<std::string> expected_limits(program_kind program,
                                                       const machine_record& m,
                                                       const std::vector<grid_point>& points);

// What was found out just before the runs.
struct preflight_facts {
  busy_cpus_result busy;       // sample_busy_cpus over the scan's CPUs
  std::size_t cpus = 0;        // how many CPUs that sampled
  std::string counters_note;   // counters_note(): "" when every counter is there
  std::string placement_note;  // placement_note(): "" when every point is placed
};

// Writes the warnings that apply to setup s on machine m with these grid
// points to err, one line each: the note on fewer than 6 repeats, a busy
// machine, and the widest point expected to meet a limit (`limits`, as
// expected_limits gives them), with the other points that are expected to;
// then the notes of `facts`. The machine is busy when other processes kept
// more than a quarter of the sampled CPUs busy (cpus_busy), as measured;
// only when the sample failed does the load average of m judge it
// (machine_busy). With --quiet the notes are left out.
void warn_before_runs(const scan_setup& s, const machine_record& m,
                      const std::vector<grid_point>& points,
                      const std::vector<std::string>& limits, const preflight_facts& facts,
                      std::ostream& err);

// The one line on err that refuses a scan whose every point is expected to
// run past the timeout (`run_s`, expected_run_s of each point), naming the
// shortest, and true; false, writing nothing, when one point is not or a
// time is unknown.
[[nodiscard]] bool refuse_past_timeout(const scan_setup& s,
                                       const std::vector<grid_point>& points,
                                       const std::vector<std::optional<double>>& run_s,
                                       std::ostream& err);

// The one-line warning on err naming the points expected to run past the
// timeout, when some are; nothing otherwise.
void warn_past_timeout(const scan_setup& s, const std::vector<grid_point>& points,
                       const std::vector<std::optional<double>>& run_s, std::ostream& err);
