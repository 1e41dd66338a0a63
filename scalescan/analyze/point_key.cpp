/*
 * Turns a table row into a key for matching and a label for reading, through templates shared by
 * both table kinds. Keys follow the list from point_columns, while label_of names its columns
 * itself, so a change to a program's columns touches both.
 */
#include "analyze/point_key.h"

namespace {

// A field of the row, "?" when it is empty.
template <typename Table, typename Row>
std::string field_or_unknown(const Table& table, const Row& row, const char* name) {
  std::string v = csv_value(table, row, name);
  return v.empty() ? std::string("?") : v;
}

// The separator after each value keeps neighbours apart: "1", "23" and "12", "3" give different
// keys. Empty values stay empty here, unlike in labels.
template <typename Table, typename Row>
std::string key_of(const std::string& program, const Table& t, const Row& row) {
  std::string key;
  for (const auto& c : point_columns(program)) {
    key += csv_value(t, row, c);
    key += '\x1f';
  }
  return key;
}

template <typename Table, typename Row>
std::string label_of(const std::string& program, const Table& table, const Row& row) {
  auto get = [&](const char* name) { return field_or_unknown(table, row, name); };
  if (program == "treefan")
    return "branch " + get("branch") + ", depth " + get("depth") + ", hold " + get("hold_s") + " s";
  // The singular depends on the exact text "1".
  const std::string w = get("workers");
  return get("mode") + ", " + w + (w == "1" ? " worker, " : " workers, ") + get("plan_digits") +
         " digits, chunk " + get("plan_chunk_size");
}

}  // namespace

// The lists are built on first use and live until the program ends, so the returned reference
// stays valid. Any program other than "treefan" gets the chunkrace columns.
const std::vector<std::string>& point_columns(const std::string& program) {
  static const std::vector<std::string> chunkrace = {"mode", "workers", "plan_digits",
                                                     "plan_chunk_size"};
  static const std::vector<std::string> treefan = {"branch", "depth", "hold_s"};
  return program == "treefan" ? treefan : chunkrace;
}

std::string point_key(const std::string& program, const csv_table& t, const csv_record& row) {
  return key_of(program, t, row);
}

// Shares key_of with the csv_table overload, so equal field texts give equal keys from either kind
// of table.
std::string point_key(const std::string& program, const compact_table& t,
                      const compact_record& row) {
  return key_of(program, t, row);
}

std::string point_label(const std::string& program, const csv_table& table,
                        const csv_record& row) {
  return label_of(program, table, row);
}

std::string point_label(const std::string& program, const compact_table& table,
                        const compact_record& row) {
  return label_of(program, table, row);
}
