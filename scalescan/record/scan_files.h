#pragma once

// One scan directory as the report reads it: its summary.csv, the rows of
// its runs.csv that belong to the scan, and its machine.json.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "base/compact_csv.h"
#include "base/csv.h"
#include "base/csv_file.h"

// One scan as the report reads it.
struct scan_files {
  std::string dir;
  std::string program;  // "chunkrace" or "treefan"
  std::string scan_id;
  std::string tag;
  std::string host;
  csv_table summary;       // DIR/summary.csv
  compact_table runs;      // the rows of DIR/runs.csv that belong to scan_id
  nlohmann::json machine;  // DIR/machine.json, null when absent or unreadable
};

// Whether a summary column holds text (scan_id, tag, host, program, mode,
// outlier_repeats, limit, failure_reasons) rather than a figure.
[[nodiscard]] bool summary_text_column(std::string_view name);

// Why a summary table (dir's summary.csv, at path) holds something other
// than a number where a figure belongs: "PATH: line N: COLUMN is \"TEXT\",
// not a number" for the first such field, "" when every figure is empty or a
// number parse_number reads. The figures are the point's counts and sizes
// and every statistic, coverage, usable CPUs and efficiency column; the
// names, the repeats of the outliers and the notes are text.
[[nodiscard]] std::string summary_figure_problem(const std::string& path,
                                                 const csv_table& summary);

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
// DIR/machine.json (optional); runs.csv is read row by row and only the
// scan's own rows are kept, compactly. Nothing, with *error a one-line
// message that names the file and the problem, when a required file is
// missing or not the kind of file a scan writes: a summary without the
// scan_id, tag, host, program or grid point columns, without rows, of an
// unknown program or of several, or with a figure that is not a number
// (see summary_figure_problem); runs without the scan_id, status or program
// columns.
[[nodiscard]] std::optional<scan_files> load_scan(const std::string& dir, std::string* error);
