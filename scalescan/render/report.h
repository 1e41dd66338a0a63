#pragma once

// Charts and the report page of scans: at the end of every scan for its own
// directory, and for `scalescan report DIR...`, which merges several scans
// (other hosts, kernels, tags) over the grid points they share.

#include <nlohmann/json.hpp>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/csv.h"
#include "analyze/fleet.h"
#include "render/html.h"
#include "render/plot.h"

// One scan directory as the report reads it.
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

// Reads DIR/summary.csv and DIR/runs.csv (both required) and
// DIR/machine.json (optional). Nothing, with *error a one-line message that
// names the file and the problem, when a required file is missing or not
// the kind of file a scan writes.
[[nodiscard]] std::optional<scan_files> load_scan(const std::string& dir, std::string* error);

// Columns that identify a grid point of a program's tables.
[[nodiscard]] const std::vector<std::string>& point_columns(const std::string& program);

// The grid point of a row as one key that compares equal across scans of the
// same program: the point columns' values, each ended by a unit separator.
[[nodiscard]] std::string point_key(const std::string& program, const csv_table& table,
                                    const csv_record& row);

// The grid point of a row as one text, e.g. "thread, 4 workers, 4000 digits,
// chunk 1000" or "branch 2, depth 8, hold 0 s". Empty fields give "?".
[[nodiscard]] std::string point_label(const std::string& program, const csv_table& table,
                                      const csv_record& row);

// A short name of each scan for legends and tables: its tag, else the
// Slurm node it ran on, else its host, made unique by " #n" (n counting from 1 among the equal ones) where two
// would read the same.
[[nodiscard]] std::vector<std::string> scan_labels(const std::vector<scan_files>& scans);

struct merged_summary {
  csv_table summary;                  // rows of the shared points: point by point, scan by scan
  std::vector<std::string> left_out;  // "point: only in A, B" for each point not in every scan
};

// The summary rows of the points every scan has. Requires scans that pass
// check_mergeable.
[[nodiscard]] merged_summary merge_summaries(const std::vector<scan_files>& scans);

// Why the scans cannot be merged into one report (different programs or
// summary layouts, or one scan given twice), naming the scan's file; "" when
// they can.
[[nodiscard]] std::string check_mergeable(const std::vector<scan_files>& scans);

// The charts of the scans from a summary table holding their rows (each
// row's scan_id says which scan it belongs to): one line per scan and mode
// (chunkrace) or per scan and branch (treefan).
[[nodiscard]] std::vector<chart> report_charts(const std::vector<scan_files>& scans,
                                               const csv_table& summary);

// The page: the sections of `top` first (the fleet part), then the scans
// one line each, their machine records (limits that runs reached
// highlighted), the summary table, the charts whose SVG is in out_dir
// (those named in drawn; chart_note says why others are missing), the
// failed runs with their reasons, and the points left out.
[[nodiscard]] report_page build_page(const std::vector<scan_files>& scans,
                                     const merged_summary& merged, const std::vector<chart>& charts,
                                     const std::vector<std::string>& drawn,
                                     const std::string& out_dir, const std::string& chart_note,
                                     const std::vector<page_section>& top = {});

// The scans as the fleet part of a report reads them: each named by its
// Slurm node or host (else its directory's name).
[[nodiscard]] std::vector<fleet_scan> as_fleet(const std::vector<scan_files>& scans);

// What the report writes into a scan directory: report.html, plots/ and
// the SVG of every chart either program's scans draw.
[[nodiscard]] const std::vector<std::string>& report_entries();

// The end of a scan: charts and report.html in the scan directory. Problems
// go to err (gnuplot missing: one line saying how to get the charts);
// returns false when report.html could not be written.
[[nodiscard]] bool write_scan_report(const std::string& dir, std::ostream& err);

// `scalescan report DIR... --out OUT`: one merged summary.csv, one set of
// charts and one report.html in OUT, headed by the fleet part when there
// are several nodes or `missing` names some. Returns the exit status: 0 written, 2
// for an unreadable or unmergeable scan or an unusable OUT (one line on err
// naming the file), 3 when an output file could not be written. OUT must
// not be one of the scan directories nor hold a scan; when it is not empty
// its files are replaced only with force.
[[nodiscard]] int run_report(const std::vector<std::string>& dirs, const std::string& out_dir,
                             bool force, const std::vector<missing_node>& missing,
                             std::ostream& out, std::ostream& err);
