#pragma once

// One scan directory as the report reads it: its summary.csv, the rows of
// its runs.csv that belong to the scan, and its machine.json.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "base/csv.h"

// One scan as the report reads it.
struct scan_files {
  std::string dir;
  std::string program;  // "chunkrace" or "treefan"
  std::string scan_id;
  std::string tag;
  std::string host;
  csv_table summary;       // DIR/summary.csv
  csv_table runs;          // the rows of DIR/runs.csv that belong to scan_id
  nlohmann::json machine;  // DIR/machine.json, null when absent or unreadable
};

// The CSV file at path as a table. Nothing, with *error "PATH: why" (the
// file cannot be read, or "not a CSV file (what is wrong)"), otherwise.
[[nodiscard]] std::optional<csv_table> read_csv_file(const std::string& path, std::string* error);

// A scan from the tables its directory dir holds: summary as summary.csv,
// runs as all the rows of runs.csv, machine as machine.json (anything but
// an object is taken as unknown). Program, scan id, tag and host come from
// summary's first row; runs keeps the rows of that scan id. Nothing, with
// *error a one-line message naming dir's summary.csv or runs.csv and the
// problem, when a table is not the kind a scan writes (see load_scan).
[[nodiscard]] std::optional<scan_files> scan_from_tables(const std::string& dir, csv_table summary,
                                                         csv_table runs, nlohmann::json machine,
                                                         std::string* error);

// Reads DIR/summary.csv and DIR/runs.csv (both required) and
// DIR/machine.json (optional). Nothing, with *error a one-line message that
// names the file and the problem, when a required file is missing or not
// the kind of file a scan writes: a summary without the scan_id, tag, host,
// program or grid point columns, without rows, of an unknown program or of
// several; runs without the scan_id, status or program columns.
[[nodiscard]] std::optional<scan_files> load_scan(const std::string& dir, std::string* error);
