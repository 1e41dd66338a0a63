#pragma once

// The grid point of a row of a scan's tables (runs.csv or summary.csv): the
// columns that name it, one key that compares equal across scans, and the
// text people read.

#include <string>
#include <vector>

#include "base/compact_csv.h"
#include "base/csv.h"

// Columns that identify a grid point of a program's tables.
[[nodiscard]] const std::vector<std::string>& point_columns(const std::string& program);

// The grid point of a row as one key that compares equal across scans of the
// same program: the point columns' values, each ended by a unit separator.
[[nodiscard]] std::string point_key(const std::string& program, const csv_table& table,
                                    const csv_record& row);
[[nodiscard]] std::string point_key(const std::string& program, const compact_table& table,
                                    const compact_record& row);

// The grid point of a row as one text, e.g. "thread, 4 workers, 4000 digits,
// chunk 1000" or "branch 2, depth 8, hold 0 s". Empty fields give "?".
[[nodiscard]] std::string point_label(const std::string& program, const csv_table& table,
                                      const csv_record& row);
[[nodiscard]] std::string point_label(const std::string& program, const compact_table& table,
                                      const compact_record& row);
