/*
 * Turns the merged summary table into JSON with typed values and writes it as summary.json.
 * summary_json walks the rows by the header's columns and passes each field to typed, which tries
 * null, text, integer and floating point in that order.
 */
#include "render/summary_json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "base/json_text.h"
#include "base/number_text.h"
#include "base/textfile.h"
#include "record/scan_files.h"

namespace {

using ordered = nlohmann::ordered_json;

// The field as an integer when it is written as one (digits, an optional
// sign) and fits; nothing otherwise.
std::optional<long long> integer_of(const std::string& text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
  // strtoll alone would accept leading spaces and stop quietly at the first other character, so
  // "1.5" would read as 1. Checking the digits first sends such a field on to parse_number.
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // strtoll sets errno on overflow but does not clear it on success, so an old value would look
  // like a failure. A number of 20 digits fails here and is then tried as a floating-point one.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return std::nullopt;
  return v;
}

ordered typed(const std::string& column, const std::string& text) {
  if (text.empty()) return nullptr;
  // Must come before the number tests, or a text column holding "007" would turn into the number
  // 7.
  if (summary_text_column(column)) return text;
  if (auto i = integer_of(text)) return *i;
  if (auto v = parse_number(text)) return *v;
  return text;
}

}  // namespace

std::string summary_json(const csv_table& summary) {
  ordered doc;
  doc["schema_version"] = 1;
  // Set to null now to hold its place ahead of "rows"; the later assignment changes the value but
  // not the key's position.
  doc["program"] = nullptr;
  ordered rows = ordered::array();
  for (const csv_record& row : summary.rows) {
    ordered r = ordered::object();
    // The header sets the keys, so a row that is too short still gets all of them, with null for
    // the missing fields, and fields beyond the header are left out.
    for (std::size_t c = 0; c < summary.header.size(); ++c)
      r[summary.header[c]] = typed(summary.header[c], c < row.size() ? row[c] : std::string());
    rows.push_back(std::move(r));
  }
  if (!summary.rows.empty()) doc["program"] = csv_value(summary, summary.rows.front(), "program");
  doc["rows"] = std::move(rows);
  return json_dump(doc, 2) + "\n";
}

bool write_summary_json(const analysed_scan& scan, output_place& place) {
  std::string why;
  if (!replace_text_file(place.dir + "/summary.json", summary_json(scan.merged.summary), &why)) {
    place.err << "scalescan: cannot write " << place.named << "/summary.json: " << why << "\n";
    return false;
  }
  return true;
}
