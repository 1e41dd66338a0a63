/*
 * Loads CSV files in two ways. read_csv_file takes the whole text and parses it at once, while
 * read_compact_csv_file feeds pieces to a csv_reader and stores only rows that pass the count
 * check and the filter. Both put the path before the error and call the file bad CSV only when no
 * limit was passed.
 */
#include "base/csv_file.h"

#include "base/csv_reader.h"
#include "base/textfile.h"

std::optional<csv_table> read_csv_file(const std::string& path, std::string* error) {
  std::string ignored;
  std::string& why = error != nullptr ? *error : ignored;
  const auto text = read_text_file(path, &why, csv_max_file_bytes);
  if (!text) {
    why = path + ": " + why;
    return std::nullopt;
  }
  csv_parse_result parsed = parse_csv(*text);
  if (!parsed.table) {
    why = parsed.over_limit ? path + ": " + parsed.error
                            : path + ": not a CSV file (" + parsed.error + ")";
    return std::nullopt;
  }
  return std::move(parsed.table);
}

std::optional<compact_table> read_compact_csv_file(const std::string& path,
                                                   const csv_row_filter& keep,
                                                   std::string* error) {
  std::string ignored;
  std::string& why = error != nullptr ? *error : ignored;
  compact_table table;
  csv_field_count_check check;
  csv_reader reader;
  reader.on_record = [&](const compact_record& record, std::size_t number) {
    if (number == 0) {
      table.header = record.fields();
      return;
    }
    // The count check runs first, so keep sees only rows that match the header, and rows that keep
    // would drop are checked as well.
    if (check.accept(table.header, record, number) && (!keep || keep(table.header, record)))
      table.rows.push_back(record);  // a copy of the exact size
  };
  bool empty = true;
  const bool read = read_file_pieces(
      path,
      [&](std::string_view piece) {
        // Stays true until a piece holds a byte, which lets problem tell an empty file from one
        // without a complete line.
        empty = empty && piece.empty();
        return reader.feed(piece);
      },
      &why, csv_max_file_bytes);
  if (!read) {
    why = path + ": " + why;
    return std::nullopt;
  }
  // Both branches overwrite why, so text the caller left in *error is not mistaken for a failure
  // below.
  if (reader.finish()) why = check.problem(reader.records, empty);
  else why = reader.error;
  if (!why.empty()) {
    why = reader.over_limit ? path + ": " + why : path + ": not a CSV file (" + why + ")";
    return std::nullopt;
  }
  table.rows.shrink_to_fit();
  return table;
}
