#pragma once

// Several scans of one program taken together: whether they can be, the
// short name each goes by, and their summaries over the grid points they
// share.

#include <string>
#include <vector>

#include "base/csv.h"
#include "record/scan_files.h"

// A short name of each scan for legends and tables: its tag, else the
// Slurm node it ran on, else its host with its start (scan_start_text, as
// "vm 2026-01-01 00:00Z", where machine.json has it), made unique
// (unique_labels) where two would read the same.
[[nodiscard]] std::vector<std::string> scan_labels(const std::vector<scan_files>& scans);

// When the scan started, as "2026-01-01 00:00Z", from the first session
// of machine.json ("started": "2026-01-01T00:00:00Z"); "" where it has none.
[[nodiscard]] std::string scan_start_text(const nlohmann::json& machine);

// The labels made unique: one that no other label equals keeps its text;
// equal ones get " #n", n counting from 1 among them and skipping every n
// whose label another one already is ("new", "new", "new #2": "new #1",
// "new #3", "new #2").
[[nodiscard]] std::vector<std::string> unique_labels(std::vector<std::string> labels);

struct merged_summary {
  csv_table summary;                  // rows of the shared points: point by point, scan by scan
  std::vector<std::string> left_out;  // "point: only in A, B" for each point not in every scan
};

// The summary rows of the points every scan has. Requires scans that pass
// check_mergeable.
[[nodiscard]] merged_summary merge_summaries(const std::vector<scan_files>& scans);

// Why the scans cannot be merged into one report (different programs or
// summary layouts, one scan given twice, or no grid point that every scan
// has: then with the settings in which the first scan that leaves none
// differs from the points of those before it, as grid_difference says
// them), naming the scan's file; "" when they can.
[[nodiscard]] std::string check_mergeable(const std::vector<scan_files>& scans);
