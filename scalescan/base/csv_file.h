#pragma once

// CSV files read from disk: whole into a table, or record by record into a
// compact table that keeps only the rows asked for (a large runs.csv).

#include <functional>
#include <optional>
#include <string>

#include "base/compact_csv.h"
#include "base/csv.h"

// The CSV file at path as a table, every field valid UTF-8 (parse_csv).
// Nothing, with *error "PATH: why" (the file cannot be read, is larger
// than csv_max_file_bytes or beyond another limit of parse_csv: "PATH: line
// 2: more than 4096 fields, the most scalescan reads", or "not a CSV file
// (what is wrong)"), otherwise.
[[nodiscard]] std::optional<csv_table> read_csv_file(const std::string& path, std::string* error);

// Which rows a compact read keeps: called with the header and each row
// that has the header's count of fields.
using csv_row_filter = std::function<bool(const csv_record& header, const compact_record& row)>;

// The CSV file at path as read_csv_file reads it (the same rules, the same
// messages), but read in pieces and kept as a compact table of the rows
// that `keep` accepts (every row when keep is empty): a file never needs
// more memory than its kept rows.
[[nodiscard]] std::optional<compact_table> read_compact_csv_file(const std::string& path,
                                                                 const csv_row_filter& keep,
                                                                 std::string* error);
