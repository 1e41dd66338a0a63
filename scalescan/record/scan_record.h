#pragma once

// machine.json, the scan's record: its id and identity, the machine before
// and after, the programs measured, and one session per start or resume.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "plan/identity.h"
#include "plan/scan_plan.h"
#include "record/machine.h"
#include "record/scan_dir.h"
#include "record/slurm.h"
#include "plan/scan_setup.h"

// A new scan's id: the UTC time and this process's id
// ("20240501T120000Z-4242"), and inside a job the node's name after them,
// since the nodes of a job start their scans in the same second and process
// ids repeat between machines.
[[nodiscard]] std::string make_scan_id(const slurm_context& job);

// The record of a new scan: schema version, id, identity (grid_identity,
// with its runs on `place`), the machine before its first run, no "after"
// and no session yet.
[[nodiscard]] nlohmann::json new_scan_record(const scan_setup& s, std::uint64_t seed,
                                             const std::string& scan_id,
                                             const machine_record& before,
                                             const scan_place& place);

// What a session of the scan records as it starts.
struct session_start {
  const scan_plan* plan = nullptr;
  const machine_record* machine = nullptr;  // the machine now
  const slurm_context* job = nullptr;       // the job step, if any
  std::size_t runs_recorded_before = 0;     // rows an earlier session left
  double usable_cpus = 1;                   // the CPUs the scan may use
  // What the session measures and where: its keys ("cpus", "cpus_option",
  // "placement", "busy_before_runs", "counters", "foreign_load") are copied
  // into the session as they are.
  nlohmann::json measures = nlohmann::json::object();
  std::optional<std::string> gnuplot;  // the gnuplot that will draw the charts, if any
};

// Adds a session to the record: the grid's details (points, runs, warm-up,
// timeout, usable CPUs, the foreign load threshold), the programs
// (scalescan with its version, build type and digest, the measured one,
// the other one as a scan would find it, and gnuplot), and a session with
// its start time, the command line as typed (s.command_line), the machine,
// the measures and the job step. The session's "slurm", "counters" and
// "foreign_load" also become the record's own.
void open_session(nlohmann::json& doc, const scan_setup& s, const session_start& start);

// Ends the last session: "after" is the machine now and the session gets
// its finish time.
void close_session(nlohmann::json& doc, const machine_record& after);

// Writes the record whole as DIR/machine.json (replace_file); false after
// "scalescan: cannot write DIR/machine.json: ..." on err.
[[nodiscard]] bool write_scan_record(const scan_dir& d, const nlohmann::json& doc,
                                     std::ostream& err);

// Says on err ("scalescan: warning: ...") which texts of the scan are
// recorded in their escaped form because they are not UTF-8: the host name
// (every row and machine.json) and the measured program's path
// (machine.json). Nothing when both are UTF-8.
void warn_escaped_texts(const scan_setup& s, const machine_record& m, std::ostream& err);

// The program's name in the record: "chunkrace" or "treefan".
[[nodiscard]] std::string program_name(program_kind program);
