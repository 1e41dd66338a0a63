#pragma once

// Reading back what an interrupted scan left in its directory: machine.json
// checked, runs.csv repaired (a cut row or a bare header dropped), and the
// runs it already holds.

#include <cstddef>
#include <optional>
#include <ostream>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "base/csv.h"
#include "record/scan_dir.h"
#include "run/digits_check.h"
#include "plan/scan_setup.h"

// The rows of one scan in runs.csv, as a resumed scan carries them on.
struct recorded_runs {
  std::set<std::size_t> done;  // their seq numbers
  bool any_failed = false;     // one of them is not "ok"
  plan_digests digests;        // the digest of the first good row of each chunkrace plan
};

// The rows of runs (a runs.csv of this version) whose scan_id is scan_id.
[[nodiscard]] recorded_runs recorded_runs_of(const csv_table& runs, const std::string& scan_id);

// Why a row of runs.csv failed for a reason of scalescan's own or of the
// machine rather than of the measured program, so that a resumed scan
// makes its run again: "the run could not be started" (reason "could not
// start: ..."), "the run directory was locked by another run" (the
// program's message says the directory "is in use by another run", as
// when a run an earlier scan left held it), "the disk was full" (its
// reason or message says "No space left on device" or "Disk quota
// exceeded"). "" for a row that is not "failed" or that the program failed
// by itself: that failure is a result and stays.
[[nodiscard]] std::string redo_reason(const csv_table& runs, const csv_record& row);

// Takes the rows of scan_id that redo_reason names out of runs (their runs
// are made again) and rewrites DIR/runs.csv without them (replaced whole;
// the other rows as they were). Returns them, one JSON object each (seq,
// why, status, reason, message), for the session's record; nothing after
// a message on err when runs.csv cannot be rewritten.
[[nodiscard]] std::optional<nlohmann::json> drop_rows_to_redo(const scan_dir& d, csv_table& runs,
                                                              const std::string& scan_id,
                                                              std::ostream& err);

// DIR/machine.json parsed, when it is a scan record of this version (an
// object with a grid object, a scan_id text, this schema version, and
// sessions and programs, when there, an array and an object); nothing after
// a message on err when it is missing, not a regular file or unreadable,
// beyond a limit of what scalescan reads (base/input_limits.h), not JSON,
// or of another kind.
[[nodiscard]] std::optional<nlohmann::json> read_scan_record(const scan_dir& d,
                                                             std::ostream& err);

// runs.csv as read back for a resumed scan.
struct runs_read_back {
  bool ok = false;                 // false: refused or not repairable, message on err
  std::optional<csv_table> table;  // nothing: no file, or nothing but (part of) the header
};

// Reads DIR/runs.csv back. A file that holds nothing but (part of) the
// header is emptied, so that the header is written again; a last row cut
// short by a crash is cut off, so that its run is made again. Refused when
// it is there but not a regular file or cannot be read, when it is beyond
// a limit of what scalescan reads, and when its header is not the
// program's, with a message of its own when it is the program's columns as
// an earlier scalescan wrote them (without measure_columns()).
[[nodiscard]] runs_read_back read_back_runs(const scan_dir& d, program_kind program,
                                            std::ostream& err);

// Warns on err when the measured program's digest differs from the one the
// record stored when the scan started (none stored, or not a text: no
// warning).
void warn_if_program_changed(const nlohmann::json& doc, const scan_setup& s,
                             std::ostream& err);
