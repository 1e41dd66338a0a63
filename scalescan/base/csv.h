#pragma once

// CSV as RFC 4180 describes it: fields separated by commas, records ended by
// CRLF or LF, a field that holds a comma, a quote, CR or LF enclosed in double
// quotes with its quotes doubled.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/input_limits.h"

using csv_record = std::vector<std::string>;

struct csv_table {
  csv_record header;
  std::vector<csv_record> rows;
};

struct csv_parse_result {
  std::optional<csv_table> table;  // empty when the text is not valid CSV
  std::string error;               // what was wrong, with its line number
  bool over_limit = false;         // the error is a limit of input_limits.h, not bad CSV
  std::size_t complete_bytes = 0;  // bytes up to the end of the last complete record
};

// Parses text whose first record is the header. Every row must have as many
// fields as the header. A last record without its line end is incomplete:
// it is left out of rows and complete_bytes stops before it (a writer that
// was stopped mid-row leaves such a tail). An empty text is an error, and
// so is text beyond `limits` (lines, fields in a line, bytes in a field,
// fields in all; over_limit set, and the error names the limit). A field
// that is not valid UTF-8 is taken in its escaped form
// (escape_invalid_utf8), so every field read is valid UTF-8.
[[nodiscard]] csv_parse_result parse_csv(std::string_view text,
                                         const csv_limits& limits = csv_read_limits);

struct compact_record;

// The check parse_csv makes of every record after the header: as many
// fields as the header. A reader of records one by one keeps one and hands
// it every record; the first that falls short or runs over is the problem.
struct csv_field_count_check {
  std::string mismatch;  // the first record with another count, as "line N: ..."

  // Whether record number `number` (1 the first after the header) has the
  // header's count and no record before it had another.
  [[nodiscard]] bool accept(const csv_record& header, const compact_record& record,
                            std::size_t number);
  // What is wrong with a text of `records` complete records, the header
  // among them, once its last record is read: no record ("empty file" for
  // an empty text, else "no complete line"), or the first mismatch; "" when
  // nothing is.
  [[nodiscard]] std::string problem(std::size_t records, bool empty_text) const;
};

// One field as written: quoted only when it must be.
[[nodiscard]] std::string csv_field(std::string_view value);

// One record with its LF line end.
[[nodiscard]] std::string csv_line(const csv_record& fields);

// Index of a header column, or nullopt.
[[nodiscard]] std::optional<std::size_t> csv_column(const csv_record& header,
                                                    std::string_view name);

// The value of the named column in row; an empty text when the table has no
// such column or the row is shorter than the header.
[[nodiscard]] std::string csv_value(const csv_table& table, const csv_record& row,
                                    std::string_view name);

// The named column of row read as a finite number (see parse_number); nothing
// when the column is missing or blank or holds anything else.
[[nodiscard]] std::optional<double> csv_number(const csv_table& table, const csv_record& row,
                                               std::string_view name);
