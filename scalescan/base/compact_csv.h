#pragma once

// Tables read from large CSV files (a runs.csv of many thousand rows),
// kept in little memory: each row's fields back to back in one text, with
// where each field ends, instead of one string per field.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/csv.h"

// One record kept compactly. Its fields are read as views into it, valid
// while the record lives unchanged.
struct compact_record {
  std::string text;                 // the fields back to back, unquoted
  std::vector<std::uint32_t> ends;  // where each field ends in text

  compact_record() = default;
  // The record of these fields (as a csv_record holds them); implicit, so
  // that a csv_record is taken where a compact one is wanted.
  compact_record(const csv_record& fields);
  compact_record(std::initializer_list<std::string_view> fields);

  [[nodiscard]] std::size_t size() const { return ends.size(); }
  [[nodiscard]] bool empty() const { return ends.empty(); }
  // Field i; requires i < size().
  [[nodiscard]] std::string_view operator[](std::size_t i) const;
  // The fields as a csv_record.
  [[nodiscard]] csv_record fields() const;
  // Appends one field. false, and nothing appended, when the record would
  // grow beyond 4 GiB of text.
  [[nodiscard]] bool push_back(std::string_view field);
  // No field, the memory kept for the next record.
  void clear();

  friend bool operator==(const compact_record&, const compact_record&) = default;
};

// A table of compact records under a header, as csv_table holds one.
struct compact_table {
  csv_record header;
  std::vector<compact_record> rows;
};

// The same table kept compactly.
[[nodiscard]] compact_table compact_of(const csv_table& table);

// The value of the named column in row; an empty text when the table has no
// such column or the row is shorter than the header (as csv_value).
[[nodiscard]] std::string csv_value(const compact_table& table, const compact_record& row,
                                    std::string_view name);

// The named column of row read as a number by parse_number (as csv_number).
[[nodiscard]] std::optional<double> csv_number(const compact_table& table,
                                               const compact_record& row, std::string_view name);
