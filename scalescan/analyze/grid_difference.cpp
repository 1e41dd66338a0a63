/*
 * Describes in words how two sets of grid points differ. Each set is reduced to a short list of
 * named settings, with the distinct values of each joined into one text; the two lists are then
 * compared place by place and only unequal entries are written out. Values are compared as text,
 * so the sorting in values_of is what makes the same numbers met in another order come out equal.
 */
#include "analyze/grid_difference.h"

#include <algorithm>
#include <set>

#include "base/number_text.h"
#include "base/text_join.h"

namespace {

// The distinct values of column c, numbers ascending and before other texts
// (in alphabetical order), comma-joined.
std::string values_of(const std::vector<point_values>& points, std::size_t c) {
  std::vector<std::string> values;
  for (const auto& p : points)
    if (c < p.size() && std::find(values.begin(), values.end(), p[c]) == values.end())
      values.push_back(p[c]);
  // Numbers sort by value, so "8" comes before "16", which a plain text sort would reverse.
  std::stable_sort(values.begin(), values.end(), [](const std::string& a, const std::string& b) {
    const auto x = parse_number(a), y = parse_number(b);
    if (x && y) return *x < *y;
    if (x || y) return x.has_value();
    return a < b;
  });
  return join_texts(values, ",");
}

// One setting of a grid: its name and its values.
struct setting {
  std::string name;
  std::string values;
};

// The workload of chunkrace points: digits when they share one, else chunk
// size when they share one, else both.
setting workload_of(const std::vector<point_values>& points) {
  const std::string digits = values_of(points, 2);
  const std::string chunks = values_of(points, 3);
  // A comma in the joined text means more than one value, so this test relies on values that hold
  // no comma themselves.
  if (digits.find(',') == std::string::npos) return {"digits", digits};
  if (chunks.find(',') == std::string::npos) return {"chunk size", chunks};
  return {"digits", digits + " with chunk size " + chunks};
}

std::vector<setting> settings_of(const std::string& program,
                                 const std::vector<point_values>& points) {
  if (program == "treefan")
    return {{"branch", values_of(points, 0)},
            {"depth", values_of(points, 1)},
            {"hold", values_of(points, 2)}};
  return {{"mode", values_of(points, 0)}, {"workers", values_of(points, 1)}, workload_of(points)};
}

}  // namespace

std::string grid_difference(const std::string& program, const std::vector<point_values>& one,
                            const std::vector<point_values>& other) {
  const std::vector<setting> a = settings_of(program, one);
  const std::vector<setting> b = settings_of(program, other);
  std::vector<std::string> parts;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i].name == b[i].name && a[i].values == b[i].values) continue;
    if (a[i].name == b[i].name) {
      parts.push_back(a[i].name + " " + a[i].values + " against " + b[i].values);
    } else {
      // The names differ when the two workloads are told by different columns, as in "digits 4000
      // against chunk size 50".
      parts.push_back(a[i].name + " " + a[i].values + " against " + b[i].name + " " + b[i].values);
    }
  }
  if (parts.empty()) return "the same settings in other combinations";
  return join_texts(parts, "; ");
}
