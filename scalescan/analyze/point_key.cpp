/*
 * Builds a row's key and its label from the columns its program's workload names. The key keeps
 * raw values, so an empty field stays empty there, while the label shows it as "?". Templates hold
 * the logic once for both table types, and the public overloads only pass their arguments on.
 */
#include "analyze/point_key.h"

#include "workload/workload.h"

namespace {

// A field of the row, "?" when it is empty.
template <typename Table, typename Row>
std::string field_or_unknown(const Table& table, const Row& row, const char* name) {
  std::string v = csv_value(table, row, name);
  return v.empty() ? std::string("?") : v;
}

template <typename Table, typename Row>
std::string key_of(const std::string& program, const Table& t, const Row& row) {
  std::string key;
  for (const auto& c : point_columns(program)) {
    key += csv_value(t, row, c);
    // Ending each value, even an empty one, keeps neighbours apart: "1", "23" and "12", "3" would
    // otherwise both give "123".
    key += '\x1f';
  }
  return key;
}

template <typename Table, typename Row>
std::string label_of(const std::string& program, const Table& table, const Row& row) {
  // The workload chooses the wording and asks for fields by column name through the callback.
  return workload_named(program).point_text(
      [&](const char* name) { return field_or_unknown(table, row, name); });
}

}  // namespace

const std::vector<std::string>& point_columns(const std::string& program) {
  return workload_named(program).identity_columns();
}

std::string point_key(const std::string& program, const csv_table& t, const csv_record& row) {
  return key_of(program, t, row);
}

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
