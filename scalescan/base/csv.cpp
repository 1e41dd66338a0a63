#include "base/csv.h"

#include "base/number_text.h"

csv_parse_result parse_csv(std::string_view text) {
  csv_parse_result result;
  std::vector<csv_record> records;
  csv_record record;
  std::string field;
  bool in_quotes = false;
  bool field_was_quoted = false;
  bool record_open = false;  // something of the current record has been read
  std::size_t line = 1;
  std::size_t complete = 0;

  auto fail = [&](const std::string& what) {
    result.table.reset();
    result.error = "line " + std::to_string(line) + ": " + what;
    return result;
  };

  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_quotes) {
      if (c == '"') {
        if (i + 1 < text.size() && text[i + 1] == '"') {
          field += '"';
          ++i;
        } else {
          in_quotes = false;
        }
      } else {
        if (c == '\n') ++line;
        field += c;
      }
      continue;
    }
    switch (c) {
      case '"':
        if (!field.empty() || field_was_quoted) return fail("quote inside an unquoted field");
        in_quotes = true;
        field_was_quoted = true;
        record_open = true;
        break;
      case ',':
        record.push_back(std::move(field));
        field.clear();
        field_was_quoted = false;
        record_open = true;
        break;
      case '\r':
        if (i + 1 >= text.size() || text[i + 1] != '\n') return fail("CR without LF");
        break;
      case '\n':
        record.push_back(std::move(field));
        field.clear();
        field_was_quoted = false;
        records.push_back(std::move(record));
        record.clear();
        record_open = false;
        complete = i + 1;
        ++line;
        break;
      default:
        if (field_was_quoted) return fail("text after a closing quote");
        field += c;
        record_open = true;
        break;
    }
  }
  (void)record_open;  // an unterminated last record is dropped either way
  if (records.empty()) {
    result.error = text.empty() ? "empty file" : "no complete line";
    return result;
  }
  csv_table table;
  table.header = std::move(records.front());
  for (std::size_t r = 1; r < records.size(); ++r) {
    if (records[r].size() != table.header.size()) {
      line = r + 1;
      return fail(std::to_string(records[r].size()) + " fields, the header has " +
                  std::to_string(table.header.size()));
    }
    table.rows.push_back(std::move(records[r]));
  }
  result.table = std::move(table);
  result.complete_bytes = complete;
  return result;
}

std::string csv_field(std::string_view value) {
  if (value.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(value);
  std::string out = "\"";
  for (char c : value) {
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
  return c && *c < row.size() ? row[*c] : std::string();
}

std::optional<double> csv_number(const csv_table& table, const csv_record& row,
                                 std::string_view name) {
  return parse_number(csv_value(table, row, name));
}
