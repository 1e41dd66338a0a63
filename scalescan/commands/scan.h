#pragma once

// A whole scan: the scan directory, the interleaved run loop, the judgement
// of every run, runs.csv (one row appended and flushed per run), resume, and
// the closing summary.

#include <csignal>
#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "settings/cli.h"
#include "base/csv.h"
#include "plan/grid.h"

// Version of the layout of machine.json and the CSV files.
inline constexpr int scan_schema_version = 1;

// Columns of runs.csv for a program.
[[nodiscard]] const csv_record& run_columns(program_kind program);

// The grid points of the settings, in the order summary.csv lists them.
[[nodiscard]] std::vector<grid_point> grid_points(const scan_settings& s);

// The settings that make a scan's identity (program, points, workload,
// repeats, seed, tag), as recorded in machine.json; a resumed scan must match.
[[nodiscard]] nlohmann::json grid_identity(const scan_settings& s, std::uint64_t seed);

// The first difference between two identities, "" when equal.
[[nodiscard]] std::string grid_difference(const nlohmann::json& stored,
                                          const nlohmann::json& wanted);

// The plan entries still to run: recorded ones whose seq is not in `done`,
// and the warm-up entries of points that still have recorded runs to do.
[[nodiscard]] std::vector<plan_entry> remaining_plan(const std::vector<plan_entry>& plan,
                                                     const std::set<std::size_t>& done);

// The lock file that keeps a second scan out of a directory in use.
inline constexpr const char* scan_lock_name = "scan.lock";

// Entries the scan directory holds that a new scan writes (replaced by
// --force); the lock file stays.
[[nodiscard]] const std::vector<std::string>& scan_owned_entries();

// Set by the SIGINT/SIGTERM handler: the signal that asked the scan to stop.
extern volatile std::sig_atomic_t scan_stop_signal;

// Runs the scan. Returns the exit status: 0 every run succeeded, 1 some
// failed, 2 the scan directory cannot be used (before anything ran), 3 a
// scan file could not be written, 128 + signal when interrupted.
[[nodiscard]] int run_scan(const scan_settings& settings, std::ostream& out, std::ostream& err);
