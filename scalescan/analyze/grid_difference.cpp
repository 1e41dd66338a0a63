/*
 * Puts into words how two sets of grid points differ. Each set is reduced to a list of named
 * settings by the program's workload, which asks back for the distinct values of the columns it
 * needs. The two lists are then walked side by side, and the pairs that differ become the text.
 */
#include "analyze/grid_difference.h"

#include <algorithm>
#include <set>

#include "base/number_text.h"
#include "base/text_join.h"
#include "workload/workload.h"

namespace {

// The distinct values of column c, numbers ascending and before other texts
// (in alphabetical order), comma-joined.
std::string values_of(const std::vector<point_values>& points, std::size_t c) {
  std::vector<std::string> values;
  for (const auto& p : points)
    if (c < p.size() && std::find(values.begin(), values.end(), p[c]) == values.end())
      values.push_back(p[c]);
  // "16", "x" and "8" come out as "8,16,x"; texts equal as numbers, such as "1" and "1.0", both
  // stay, in order of appearance.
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

std::vector<setting> settings_of(const std::string& program,
                                 const std::vector<point_values>& points) {
  std::vector<setting> out;
  for (auto& [name, values] : workload_named(program).grid_settings(
           [&](std::size_t c) { return values_of(points, c); }))
    out.push_back({std::move(name), std::move(values)});
  return out;
}

}  // namespace

std::string grid_difference(const std::string& program, const std::vector<point_values>& one,
                            const std::vector<point_values>& other) {
  const std::vector<setting> a = settings_of(program, one);
  const std::vector<setting> b = settings_of(program, other);
  std::vector<std::string> parts;
  // Settings are paired by position, not looked up by name.
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i].name == b[i].name && a[i].values == b[i].values) continue;
    if (a[i].name == b[i].name) {
      parts.push_back(a[i].name + " " + a[i].values + " against " + b[i].values);
    } else {
      // The workload may pick different settings for the two sets, as digits for one and chunk
      // size for the other, so both names are written.
      parts.push_back(a[i].name + " " + a[i].values + " against " + b[i].name + " " + b[i].values);
    }
  }
  if (parts.empty()) return "the same settings in other combinations";
  return join_texts(parts, "; ");
}
