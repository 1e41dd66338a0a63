#pragma once

// One scan directory as the report reads it: the rows of its runs.csv that
// belong to the scan (the one source of its figures: its summary is made
// again from them) and its machine.json.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/compact_csv.h"
#include "base/csv.h"
#include "base/csv_file.h"
#include "plan/grid.h"

// One scan as the report reads it.
struct scan_files {
  std::string dir;
  std::string program;  // "chunkrace" or "treefan"
  std::string scan_id;
  std::string tag;
  std::string host;
  csv_table summary;       // summarize() of runs: one row per grid point they hold
  compact_table runs;      // the rows of DIR/runs.csv that belong to scan_id
  nlohmann::json machine;  // DIR/machine.json, null when absent or unreadable
  // The columns of this scalescan's runs.csv that the scan's runs.csv does
  // not have (a scan of an earlier release): their cells read as empty.
  std::vector<std::string> missing_columns;
};

// Whether a summary column holds text (scan_id, tag, host, program, mode,
// outlier_repeats, limit, failure_reasons, stopped) rather than a figure.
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

// The columns every release of scalescan wrote in runs.csv for a program
// ("chunkrace" or "treefan"): a runs.csv without one of them is no runs
// file of a scan.
[[nodiscard]] const std::vector<std::string>& lasting_run_columns(const std::string& program);

// The grid points the rows of runs hold, in the order a scan lists them:
// chunkrace by mode (in the order of `modes` where it names them, else as
// first met) then workers ascending; treefan by branch, then depth.
[[nodiscard]] std::vector<grid_point> points_of_runs(const std::string& program,
                                                     const compact_table& runs,
                                                     const std::vector<std::string>& modes);

// Reads DIR/runs.csv (required) and DIR/machine.json (optional) and makes
// the scan's summary from its runs (summarize over points_of_runs, with the
// usable CPUs of machine.json: grid_detail.usable_cpus, else
// before.usable_cpus; without machine.json those DIR/summary.csv recorded,
// which is otherwise not read). The scan is machine.json's scan_id, else
// that of the first row; runs.csv is read row by row and only the scan's
// rows are kept, compactly. Nothing, with *error a one-line message that
// names the file and the problem, when runs.csv is missing or not the kind
// of file a scan writes: without the scan_id, status or program columns or
// another column every release wrote (lasting_run_columns), without a row
// of the scan, of an unknown program or of several, or with a good row
// (status ok) whose wall_s is not a number.
[[nodiscard]] std::optional<scan_files> load_scan(const std::string& dir, std::string* error);
