#include "analyze/compare.h"

#include "record/run_row.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>

#include "base/number_text.h"
#include "analyze/grid_difference.h"
#include "analyze/point_key.h"
#include "analyze/stats.h"
#include "workload/workload.h"

std::string metric_column(const metric_info& metric, const std::string& program) {
  return workload_named(program).metric_column(metric.name, metric.column);
}

std::string metric_unit(const metric_info& metric, const std::string& program) {
  return workload_named(program).metric_unit(metric.name, metric.unit);
}

namespace {

// The distinct grid points of a scan's runs, as their point columns' values.
std::vector<point_values> grid_points_of(const compare_scan& s) {
  std::vector<point_values> out;
  std::set<std::string> seen;
  for (const auto& row : s.runs.rows) {
    // Repeated runs of a point share a key, so only the first row of each is kept and
    // grid_difference gets no duplicates.
    if (!seen.insert(point_key(s.program, s.runs, row)).second) continue;
    point_values p;
    for (const auto& c : point_columns(s.program)) p.push_back(csv_value(s.runs, row, c));
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace

std::string_view metric_note(const metric_info& metric) {
  if (metric.name != "pss") return "";
  return "note: PSS divides every shared page among the processes that map it, so a run's PSS "
         "moves with what other processes on the machine share at the time; between scans taken "
         "apart, a pss change may come from them, not from the runs";
}

std::string check_comparable(const compare_scan& base, const compare_scan& fresh,
                             const metric_info& metric) {
  if (base.program != fresh.program)
    return fresh.path + ": a " + fresh.program + " scan, but " + base.path + " is a " +
           base.program + " scan";
  // Every earlier layout reads (a column it lacks is empty); a later one
  // may mean what this scalescan does not know.
  for (const compare_scan* s : {&fresh, &base})
    if (s->schema_version && *s->schema_version > scan_schema_version)
      return s->path + ": recorded in file layout " + std::to_string(*s->schema_version) +
             ", newer than this scalescan reads (" + std::to_string(scan_schema_version) + ")";
  const std::string column = metric_column(metric, base.program);
  if (column.empty())
    return base.path + ": " + base.program + " scans do not record " + std::string(metric.name);
  for (const compare_scan* s : {&base, &fresh}) {
    if (!csv_column(s->runs.header, column))
      return s->path + ": no " + column + " column for --metric " + std::string(metric.name);
  }
  std::set<std::string> keys;
  for (const auto& row : base.runs.rows) keys.insert(point_key(base.program, base.runs, row));
  for (const auto& row : fresh.runs.rows)
    if (keys.count(point_key(fresh.program, fresh.runs, row))) return "";
  return fresh.path + ": no grid point in common with " + base.path + " (" +
         grid_difference(base.program, grid_points_of(fresh), grid_points_of(base)) + ")";
}

std::string unusable_runs_line(const std::vector<run_name>& runs, std::string_view side,
                               std::string_view metric) {
  if (runs.empty()) return "";
  constexpr std::size_t named = 10;
  std::string list;
  std::string last_word;
  for (std::size_t i = 0; i < runs.size() && i < named; ++i) {
    const auto space = runs[i].find(' ');
    const std::string word = runs[i].substr(0, space);
    if (i) list += ", ";
    list += word == last_word ? runs[i].substr(space + 1) : runs[i];
    last_word = word;
  }
  // With 12 runs, ten are named and " and 2 more" follows; the count in front still says 12.
  if (runs.size() > named) list += " and " + std::to_string(runs.size() - named) + " more";
  return std::to_string(runs.size()) + (runs.size() == 1 ? " run of " : " runs of ") +
         std::string(side) + (runs.size() == 1 ? " has" : " have") + " no usable " +
         std::string(metric) + ": " + list;
}

namespace {

// The runs of one side at one grid point. Each run lands in exactly one place: values, failed or
// unusable, so their sizes add up to the rows of the point.
struct point_runs {
  std::string label;
  std::vector<std::string> point;
  std::vector<double> values;
  int failed = 0;
  int unusable = 0;
};

// A run of s by its seq, else by its line in the file (line 1 the header):
// row is the index among the kept rows, which are all the file's rows when
// the seq column is missing or blank only in a hand-made file.
run_name name_of_run(const compare_scan& s, const compact_record& row, std::size_t index) {
  const std::string seq = csv_value(s.runs, row, "seq");
  return seq.empty() ? "line " + std::to_string(index + 2) : "seq " + seq;
}

// Points of a scan in the order first met, with their usable values; the
// good runs without a usable value of column go to unusable.
std::vector<std::pair<std::string, point_runs>> points_of(const compare_scan& s,
                                                          const std::string& column,
                                                          std::vector<run_name>& unusable) {
  std::vector<std::pair<std::string, point_runs>> out;
  std::map<std::string, std::size_t> index;
  for (std::size_t r = 0; r < s.runs.rows.size(); ++r) {
    const compact_record& row = s.runs.rows[r];
    const std::string key = point_key(s.program, s.runs, row);
    // The map holds positions in out, not pointers, because out may reallocate as it grows. A new
    // key is given the current size, which is the slot the emplace_back below fills.
    auto [it, fresh] = index.try_emplace(key, out.size());
    if (fresh) {
      point_runs p;
      p.label = point_label(s.program, s.runs, row);
      for (const auto& c : point_columns(s.program)) p.point.push_back(csv_value(s.runs, row, c));
      out.emplace_back(key, std::move(p));
    }
    point_runs& p = out[it->second].second;
    // Status is tested before the value, so a failed run that did record the metric adds nothing
    // to the medians and is not named as unusable.
    if (csv_value(s.runs, row, "status") != "ok") {
      ++p.failed;
      continue;
    }
    if (auto v = parse_positive_number(csv_value(s.runs, row, column))) {
      p.values.push_back(*v);
    } else {
      ++p.unusable;
      unusable.push_back(name_of_run(s, row, r));
    }
  }
  return out;
}

// The order of grid points: summary.csv's order where known (BASE's, then
// NEW's), else by the points' values, numbers as numbers.
struct grid_order {
  std::map<std::string, std::size_t> rank;

  bool operator()(const std::pair<std::string, point_runs>& a,
                  const std::pair<std::string, point_runs>& b) const {
    const auto ra = rank.find(a.first), rb = rank.find(b.first);
    if (ra != rank.end() && rb != rank.end()) return ra->second < rb->second;
    // A point with a known rank sorts before one without.
    if ((ra != rank.end()) != (rb != rank.end())) return ra != rank.end();
    // The first column whose text differs decides. Numbers compare by value, so "8" comes before
    // "16", which plain text order would reverse.
    for (std::size_t i = 0; i < a.second.point.size() && i < b.second.point.size(); ++i) {
      const std::string& x = a.second.point[i];
      const std::string& y = b.second.point[i];
      if (x == y) continue;
      const auto nx = parse_number(x), ny = parse_number(y);
      if (nx && ny) return *nx < *ny;
      return x < y;
    }
    return false;
  }
};

grid_order order_of(const compare_scan& base, const compare_scan& fresh) {
  grid_order order;
  // Ranks are handed out in order of insertion, and a key already present keeps its rank. Base
  // order A, B and fresh order B, C give A 0, B 1, C 2.
  for (const auto& key : base.point_order) order.rank.try_emplace(key, order.rank.size());
  for (const auto& key : fresh.point_order) order.rank.try_emplace(key, order.rank.size());
  return order;
}

// The comparison at a point both scans hold.
point_comparison compare_point(const point_runs& b, const point_runs& n,
                               const compare_settings& settings) {
  point_comparison c;
  // Two scans whose series are named differently (command scans of two
  // builds, each with its --label): the verdict is NEW's, so the point names
  // NEW first, against BASE, rather than BASE's name alone beside it.
  c.label = b.label == n.label ? b.label : n.label + " against " + b.label;
  c.point = b.point;
  c.base_runs = static_cast<int>(b.values.size());
  c.new_runs = static_cast<int>(n.values.size());
  c.base_failed = b.failed;
  c.new_failed = n.failed;
  c.base_unusable = b.unusable;
  c.new_unusable = n.unusable;
  if (!b.values.empty()) c.base_median = median_of(b.values);
  if (!n.values.empty()) c.new_median = median_of(n.values);
  if (!b.values.empty() && !n.values.empty()) {
    c.interval = bootstrap_ratio_of_medians(b.values, n.values, settings.resamples, settings.seed,
                                            settings.level);
    c.test = mann_whitney(b.values, n.values);
  }
  c.outcome =
      judge(c.interval, c.base_runs, c.new_runs, settings.threshold, settings.metric.direction);
  c.word = std::string(verdict_word(c.outcome, settings.metric));
  // The usable values are above zero, so a missing interval with enough
  // runs is a ratio beyond the range of a double: no verdict, and never
  // "no change".
  if (c.outcome == verdict::too_few_runs && c.base_runs >= min_runs_for_verdict &&
      c.new_runs >= min_runs_for_verdict) {
    c.no_ratio = true;
    c.word = "no ratio (out of range)";
  }
  return c;
}

void count_verdict(comparison& out, const point_comparison& p) {
  // This has to come before the switch: such a point still has the outcome too_few_runs and would
  // be counted there. Each point raises one counter only.
  if (p.no_ratio) {
    ++out.no_ratio;
    return;
  }
  switch (p.outcome) {
    case verdict::worse: ++out.worse; break;
    case verdict::better: ++out.better; break;
    case verdict::no_change: ++out.unchanged; break;
    case verdict::too_few_runs: ++out.too_few; break;
  }
}

}  // namespace

comparison compare_scans(const compare_scan& base, const compare_scan& fresh,
                         const compare_settings& settings) {
  comparison out;
  out.program = base.program;
  out.point_columns = point_columns(base.program);
  const std::string column = metric_column(settings.metric, base.program);
  auto base_points = points_of(base, column, out.base_unusable);
  auto new_points = points_of(fresh, column, out.new_unusable);
  // Both sides are sorted by the same ranks, so the shared points and the two one-sided lists
  // follow one grid order. std::cref keeps the sort from copying the rank map along with the
  // comparator.
  const grid_order order = order_of(base, fresh);
  std::stable_sort(base_points.begin(), base_points.end(), std::cref(order));
  std::stable_sort(new_points.begin(), new_points.end(), std::cref(order));
  std::map<std::string, const point_runs*> new_index;
  // These pointers refer to elements of new_points, so they are taken after the sort, and the
  // vector must not be changed while they are in use.
  for (const auto& [key, p] : new_points) new_index[key] = &p;
  std::set<std::string> base_keys;
  for (const auto& [key, b] : base_points) {
    base_keys.insert(key);
    auto it = new_index.find(key);
    if (it == new_index.end()) {
      out.only_base.push_back(b.label);
      continue;
    }
    out.points.push_back(compare_point(b, *it->second, settings));
    count_verdict(out, out.points.back());
  }
  // Walks the sorted vector rather than new_index, whose order is that of the key text, so
  // only_new comes out in grid order.
  for (const auto& [key, n] : new_points)
    if (!base_keys.count(key)) out.only_new.push_back(n.label);
  return out;
}
