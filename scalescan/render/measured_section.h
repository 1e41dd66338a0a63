#pragma once

// The section of the report page that says how far the figures can be
// trusted and how to get them again: the runs that lie far out, a machine
// that was busy, the seed, the versions and the command.

#include <optional>
#include <string>
#include <vector>

#include "analyze/analysed_scan.h"
#include "render/html.h"

// One good run whose wall time lies outside the 1.5 IQR fences of the good
// runs of its grid point (as the summary counts them).
struct outlying_run {
  std::size_t scan = 0;  // index into the scans
  std::string point;     // point_label of its grid point
  std::string repeat;
  double wall_s = 0;
  double median_s = 0;                 // of the point's good runs
  double beyond_iqr = 0;               // how far past the fence, in IQRs of the point (positive)
  bool above = true;                   // beyond the upper fence, else the lower
  std::optional<double> foreign_load;  // its foreign_load, when recorded
};

// The outlying runs of the scans, scan by scan, grid point by grid point in
// the order of its summary, each point's in the order of its runs.csv.
[[nodiscard]] std::vector<outlying_run> outlying_runs(const std::vector<scan_files>& scans);

// Why a scan's machine was busy when it started or was resumed, as the scan
// warned: other processes kept more than a quarter of the scan's CPUs busy
// as measured before the first run (a session's busy_before_runs: "the
// machine was busy when the scan started: other processes kept 15.0 of 15
// CPUs busy over 0.5 s before the runs, more than a quarter of them"), or,
// for a session without that measure, a 1-minute load average above a
// quarter of the usable CPUs ("... load average 17.1 over one minute with 15
// usable CPUs, above a quarter of them"). "" when it was not, or its record
// does not say.
[[nodiscard]] std::string busy_machine_text(const nlohmann::json& machine);

// The good runs of the scans by what runs.csv says of others' load on
// them: judged (its disturbed column set), of those disturbed (1), and too
// short to judge (a foreign_load recorded, disturbed empty: the load's
// precision did not allow the judgement).
struct disturbance {
  std::size_t judged = 0;
  std::size_t disturbed = 0;
  std::size_t too_short = 0;
};
[[nodiscard]] disturbance disturbed_runs(const std::vector<scan_files>& scans);

// Whether the figures of the scans were measured while others kept the
// machine busy: a busy_machine_text for one of them, or more than half of
// the judged good runs disturbed. The one rule of every output: the page's
// banner, summary.md and the terminal's warning (busy_warning_line).
[[nodiscard]] bool measured_busy(const std::vector<scan_files>& scans);

// The warning of a busy machine in one line, for the terminal and
// summary.md; "" when measured_busy is false. It says why: the first busy
// scan's busy_machine_text (labelled when there are several), else the
// disturbed runs' count, as "measured while other processes kept the
// machine busy (46 of the 46 good runs long enough to judge were
// disturbed; 94 were too short): the figures may fall short of what it
// gives alone".
[[nodiscard]] std::string busy_warning_line(const std::vector<scan_files>& scans,
                                            const std::vector<std::string>& labels);

// The command lines machine.json records, each session's once, in order.
[[nodiscard]] std::vector<std::string> recorded_commands(const nlohmann::json& machine);

// The section "measured", headed "How it was measured": the busy-machine
// warnings; how many good runs lie outside their point's fences, and a
// table of them (scan, grid point, repeat, wall time, the point's median,
// how far out, its foreign load when recorded); how many good runs others
// disturbed (runs.csv's disturbed); each scan's command lines as recorded,
// or for a record without them the command that repeats its grid
// (repeat_command), said to be made; and a table of each scan's seed, the
// versions of scalescan and of the program measured (with the start of its
// SHA-256), and its sessions.
[[nodiscard]] page_section measured_section(const analysed_scan& scan);
