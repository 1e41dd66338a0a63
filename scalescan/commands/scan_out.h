#pragma once

// Where a scan writes, decided before it starts: --out as given; without
// it a new directory under scalescan_out (record/default_out.h), or with
// --resume the one scalescan_out/latest names; inside a job step the task's
// own directory below either (task_out_dir).

#include <string>

#include "record/slurm.h"
#include "settings/cli.h"

struct scan_out {
  std::string dir;      // the scan directory, as messages name it
  std::string scan_id;  // the id a new scan gets
  // Non-empty: once the scan directory is made, scalescan_out/latest is
  // pointed at this name (a new scan without --out).
  std::string latest;
  bool from_latest = false;  // a resumed scan found through scalescan_out/latest
  std::string error;         // non-empty: the one-line reason there is no directory
};

// The directory of a scan with settings s in job step `job` (if any); a new
// scan gets `new_scan_id` (make_scan_id). Fails, with `error`, for --force
// without --out (a new directory has nothing to replace), for --resume
// without --out when scalescan_out/latest is not a link, and for a node name
// that cannot name a directory.
[[nodiscard]] scan_out choose_scan_out(const scan_settings& s, const slurm_context& job,
                                       const std::string& new_scan_id);
