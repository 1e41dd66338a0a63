#pragma once

// One scan as `scalescan compare` reads it: the rows of its runs.csv, found
// through its directory or given as the file itself.

#include <optional>
#include <string>
#include <vector>

#include "base/compact_csv.h"

// The good runs of one scan as compare reads them.
struct compare_scan {
  std::string path;     // the runs.csv read
  std::string program;  // "chunkrace" or "treefan"
  std::string scan_id;
  std::string tag, host;
  std::optional<int> schema_version;  // from machine.json beside runs.csv
  compact_table runs;                 // rows of scan_id only
  std::vector<std::string> point_order;  // point keys in summary.csv's order, when it is there
};

// Reads a scan: `where` is a scan directory (its runs.csv and, when there,
// machine.json) or a runs.csv file, read row by row, keeping the scan's own
// rows compactly. Nothing, with *error a one-line message
// naming the file and the problem, when it is missing (or `where` is), unreadable, not a
// runs file of a scan, or holds several scans with no machine.json to tell
// which one is meant.
[[nodiscard]] std::optional<compare_scan> load_compare_scan(const std::string& where,
                                                            std::string* error);
