#pragma once

// The two ways into a scan directory: a new scan (the directory made ready,
// a seed and an id chosen, a fresh record) or a resumed one (the record and
// runs.csv of the interrupted scan read back).

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "plan/identity.h"
#include "record/machine.h"
#include "record/resume.h"
#include "record/scan_dir.h"
#include "record/slurm.h"
#include "plan/scan_setup.h"

// A scan directory opened for a scan, locked; what the scan starts from.
struct opened_scan {
  nlohmann::json doc;       // machine.json as it will be written
  std::uint64_t seed = 0;   // of the run order
  std::string scan_id;
  recorded_runs recorded;   // empty for a new scan
  // The rows a resumed scan took out of runs.csv to make their runs again
  // (drop_rows_to_redo), for the session's record.
  nlohmann::json redone = nlohmann::json::array();
};

// Opens d for a new scan of setup s on machine m, its runs on `place`,
// with the id scan_id (make_scan_id); nothing after a refusal on err (see
// prepare_new_scan_dir).
[[nodiscard]] std::optional<opened_scan> open_new_scan(const scan_setup& s,
                                                       const machine_record& m,
                                                       const scan_place& place,
                                                       const std::string& scan_id, scan_dir& d,
                                                       std::ostream& err);

// Opens d to resume its scan with setup s on `place`: the record must
// be a scan's of the same host and CPU set ("scalescan: DIR cannot be
// resumed here: it ran on CPUs 0-14, this resume would run on CPUs 0-1;
// ...", place_difference) and of the same grid (the stored seed unless
// --seed is given), the lock is taken, runs.csv is read back and repaired,
// the rows that failed for a reason of scalescan's own are taken out to be
// made again (drop_rows_to_redo), and a measured program that changed since
// is warned of. Nothing after a
// refusal on err.
[[nodiscard]] std::optional<opened_scan> open_resumed_scan(const scan_setup& s,
                                                           const scan_place& place, scan_dir& d,
                                                           std::ostream& err);
