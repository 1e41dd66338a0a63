/*
 * Parses CSV text held in memory into a table, writes fields and records, and finds values by
 * column name. parse_csv drives a csv_reader whose callback takes record 0 as the header and
 * passes later records through the field count check. The table is moved into the result only
 * after both the reader and the check have found nothing wrong.
 */
#include "base/csv.h"

#include "base/csv_reader.h"
#include "base/number_text.h"

csv_parse_result parse_csv(std::string_view text, const csv_limits& limits) {
  csv_parse_result result;
  csv_table table;
  csv_field_count_check check;
  csv_reader reader;
  reader.limits = limits;
  reader.on_record = [&](const compact_record& record, std::size_t number) {
    if (number == 0) {
      table.header = record.fields();
      return;
    }
    if (check.accept(table.header, record, number)) table.rows.push_back(record.fields());
  };
  if (!reader.feed(text) || !reader.finish()) {
    result.error = reader.error;
    result.over_limit = reader.over_limit;
    return result;
  }
  // A count mismatch does not stop the reader, so a syntax error or limit met further down is
  // reported in its place.
  result.error = check.problem(reader.records, text.empty());
  if (!result.error.empty()) return result;
  result.table = std::move(table);
  result.complete_bytes = reader.complete_bytes;
  return result;
}

bool csv_field_count_check::accept(const csv_record& header, const compact_record& record,
                                   std::size_t number) {
  // Once one record has mismatched, even a record of the right count is refused, so no further
  // rows pile up for a table that will be dropped.
  if (record.size() == header.size()) return mismatch.empty();
  if (mismatch.empty())
    mismatch = "line " + std::to_string(number + 1) + ": " + std::to_string(record.size()) +
               " fields, the header has " + std::to_string(header.size());
  return false;
}

std::string csv_field_count_check::problem(std::size_t records, bool empty_text) const {
  if (records == 0) return empty_text ? "empty file" : "no complete line";
  return mismatch;
}

std::string csv_field(std::string_view value) {
  if (value.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(value);
  std::string out = "\"";
  for (char c : value) {
    // Each quote is written twice: a"b comes out as "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string csv_line(const csv_record& fields) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ',';
    out += csv_field(fields[i]);
  }
  out += '\n';
  return out;
}

std::optional<std::size_t> csv_column(const csv_record& header, std::string_view name) {
  for (std::size_t i = 0; i < header.size(); ++i)
    if (header[i] == name) return i;
  return std::nullopt;
}

std::string csv_value(const csv_table& table, const csv_record& row, std::string_view name) {
  const auto c = csv_column(table.header, name);
  // The index comes from the header, so it is checked against the row too, which may be shorter.
  return c && *c < row.size() ? row[*c] : std::string();
}

std::optional<double> csv_number(const csv_table& table, const csv_record& row,
                                 std::string_view name) {
  return parse_number(csv_value(table, row, name));
}
