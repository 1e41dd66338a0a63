/*
 * Keeps a record's fields back to back in one string with the end offset of each in a vector, and
 * looks up columns by name in such rows. The constructors append through push_back, which keeps
 * text and offsets in step. Reading slices the text between neighbouring offsets.
 */
#include "base/compact_csv.h"

#include <limits>

#include "base/number_text.h"

compact_record::compact_record(const csv_record& fields) {
  std::size_t total = 0;
  for (const auto& f : fields) total += f.size();
  text.reserve(total);
  ends.reserve(fields.size());
  for (const auto& f : fields) (void)push_back(f);
}

compact_record::compact_record(std::initializer_list<std::string_view> fields) {
  for (const auto f : fields) (void)push_back(f);
}

std::string_view compact_record::operator[](std::size_t i) const {
  // Fields "ab", "" and "c" give text "abc" and ends 2, 2, 3: field 1 spans 2 to 2 and is empty,
  // field 2 spans 2 to 3.
  const std::size_t begin = i == 0 ? 0 : ends[i - 1];
  return std::string_view(text).substr(begin, ends[i] - begin);
}

csv_record compact_record::fields() const {
  csv_record out;
  out.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) out.emplace_back((*this)[i]);
  return out;
}

bool compact_record::push_back(std::string_view field) {
  // Tested before either member changes, so a refused field leaves the record intact, and by
  // subtraction, so the sum cannot overflow.
  if (field.size() > std::numeric_limits<std::uint32_t>::max() - text.size()) return false;
  text += field;
  ends.push_back(static_cast<std::uint32_t>(text.size()));
  return true;
}

void compact_record::clear() {
  text.clear();
  ends.clear();
}

compact_table compact_of(const csv_table& table) {
  compact_table out;
  out.header = table.header;
  out.rows.reserve(table.rows.size());
  for (const auto& row : table.rows) out.rows.emplace_back(row);
  return out;
}

std::string csv_value(const compact_table& table, const compact_record& row,
                      std::string_view name) {
  const auto c = csv_column(table.header, name);
  return c && *c < row.size() ? std::string(row[*c]) : std::string();
}

std::optional<double> csv_number(const compact_table& table, const compact_record& row,
                                 std::string_view name) {
  const auto c = csv_column(table.header, name);
  if (!c || *c >= row.size()) return std::nullopt;
  return parse_number(row[*c]);
}
