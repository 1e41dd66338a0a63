#include "analyze/summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>

#include "base/number_text.h"
#include "analyze/scaling.h"
#include "analyze/stats.h"
#include "plan/workmodel.h"
#include "workload/workload.h"

namespace {

// The row type of a table (csv_table or compact_table).
template <class Table>
using row_of = typename decltype(Table::rows)::value_type;

template <class Table, class Row>
bool row_matches(const std::vector<point_key_cell>& keys, const Table& t, const Row& row) {
  for (const point_key_cell& key : keys)
    if (csv_value(t, row, key.column) != key.text) return false;
  return true;
}

void add_stats(csv_record& out, const sample_stats& s, int decimals) {
  auto f = [&](double v) { return decimals < 0 ? finite_general(v, 6) : finite_fixed(v, decimals); };
  if (s.n == 0) {
    for (int i = 0; i < 8; ++i) out.emplace_back();
    return;
  }
  out.push_back(f(s.median));
  out.push_back(f(s.min));
  out.push_back(f(s.max));
  out.push_back(f(s.iqr));
  out.push_back(f(s.mad));
  out.push_back(s.ci_low ? f(*s.ci_low) : "");
  out.push_back(s.ci_high ? f(*s.ci_high) : "");
  out.push_back(std::to_string(s.outliers));
}

int decimals_of(const std::string& metric) {
  if (metric == "wall_s") return 6;
  if (metric == "cpu_pct") return 2;
  if (metric == "pss_per_worker_kb") return 1;
  if (metric == "created") return 1;
  return -1;
}

// Distinct values of a column among rows, most frequent first, "; " joined.
std::string distinct(const std::vector<std::string>& values) {
  std::map<std::string, int> count;
  std::vector<std::string> order;
  for (const auto& v : values) {
    if (v.empty()) continue;
    if (count[v]++ == 0) order.push_back(v);
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](const std::string& a, const std::string& b) { return count[a] > count[b]; });
  std::string out;
  for (const auto& v : order) {
    if (!out.empty()) out += "; ";
    out += v;
    if (count[v] > 1) out += " (x" + std::to_string(count[v]) + ")";
  }
  return out;
}

// The rows of runs.csv at one grid point: all of them, and the good ones.
template <class Row>
struct rows_at_point {
  std::vector<const Row*> all, good;
};

template <class Table>
rows_at_point<row_of<Table>> rows_at(program_kind program, const Table& runs, const grid_point& p) {
  rows_at_point<row_of<Table>> at;
  const std::vector<point_key_cell> keys = workload_of(program).point_keys(p);
  for (const auto& row : runs.rows) {
    if (!row_matches(keys, runs, row)) continue;
    at.all.push_back(&row);
    if (csv_value(runs, row, "status") == "ok") at.good.push_back(&row);
  }
  return at;
}

// Median work rate of the good one-worker runs, per mode (chunkrace).
template <class Table>
std::map<std::string, double> one_worker_rates(program_kind program, const Table& runs,
                                               const std::vector<grid_point>& points) {
  std::map<std::string, double> base_rate;
  if (!workload_of(program).has_work_model()) return base_rate;
  for (const auto& p : points) {
    if (p.workers != 1) continue;
    std::vector<double> rates;
    for (const auto* row : rows_at(program, runs, p).good)
      if (auto v = csv_number(runs, *row, "work_rate")) rates.push_back(*v);
    if (!rates.empty()) base_rate[p.mode] = median_of(rates);
  }
  return base_rate;
}

// The point's columns: the scan (from its first row), the program, the
// point itself, and its counts of runs.
template <class Table>
void add_point_fields(csv_record& r, program_kind program, const Table& runs,
                      const grid_point& p, const rows_at_point<row_of<Table>>& at) {
  const row_of<Table>* first = at.all.empty() ? nullptr : at.all.front();
  r.push_back(first ? csv_value(runs, *first, "scan_id") : "");
  r.push_back(first ? csv_value(runs, *first, "tag") : "");
  r.push_back(first ? csv_value(runs, *first, "host") : "");
  const workload& w = workload_of(program);
  r.emplace_back(w.name());
  const auto first_value = [&](const char* column) {
    return first ? csv_value(runs, *first, column) : std::string();
  };
  for (std::string& cell : w.point_cells(p, first_value)) r.push_back(std::move(cell));
  r.push_back(std::to_string(at.all.size()));
  r.push_back(std::to_string(at.good.size()));
  r.push_back(std::to_string(at.all.size() - at.good.size()));
}

// What the statistics of the metrics say beyond their own columns.
struct metric_findings {
  double coverage = 0;                // of the last metric with an interval
  std::string outlier_repeats;        // repeats whose wall time is an outlier
  std::optional<double> median_rate;  // median work rate, when there is one
};

// The statistics of every metric of the program over the good runs.
template <class Table>
metric_findings add_metric_stats(csv_record& r, program_kind program, const Table& runs,
                                 const std::vector<const row_of<Table>*>& good) {
  const auto& metrics = workload_of(program).metrics();
  metric_findings found;
  for (const auto& m : metrics) {
    std::vector<double> values;
    std::vector<std::string> repeats;
    for (const auto* row : good) {
      if (auto v = csv_number(runs, *row, m)) {
        values.push_back(*v);
        repeats.push_back(csv_value(runs, *row, "repeat"));
      }
    }
    sample_stats s = describe(values);
    add_stats(r, s, decimals_of(m));
    if (s.ci_low) found.coverage = s.ci_coverage;
    if (m == "work_rate" && s.n) found.median_rate = s.median;
    if (m != "wall_s") continue;
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (!is_outlier(s, values[i])) continue;
      if (!found.outlier_repeats.empty()) found.outlier_repeats += " ";
      found.outlier_repeats += repeats[i];
    }
  }
  return found;
}

// usable_cpus, efficiency (blank without a good one-worker rate of the
// mode) and the chunk plan's efficiency bound.
void add_efficiency(csv_record& r, const grid_point& p, const std::optional<double>& median_rate,
                    const std::map<std::string, double>& base_rate, double usable_cpus) {
  r.push_back(finite_fixed(usable_cpus, 2));
  auto base = base_rate.find(p.mode);
  if (median_rate && base != base_rate.end() && base->second > 0) {
    double ideal = base->second * std::min(static_cast<double>(p.workers), usable_cpus);
    r.push_back(finite_fixed(*median_rate / ideal, 3));
  } else {
    r.emplace_back();
  }
  r.push_back(finite_fixed(
      plan_efficiency_bound(chunk_plan(p.workers, p.chunk_size, p.digits), usable_cpus), 3));
}

// The limits the point's runs reached and why they failed.
template <class Table>
void add_notes(csv_record& r, const Table& runs, const std::vector<const row_of<Table>*>& all) {
  std::vector<std::string> limits, reasons;
  for (const auto* row : all) {
    limits.push_back(csv_value(runs, *row, "limit"));
    reasons.push_back(csv_value(runs, *row, "reason"));
  }
  r.push_back(distinct(limits));
  r.push_back(distinct(reasons));
}

// The most threads any run of the point created, those stopped at a limit
// included: how far the tree got where no run was good.
template <class Table>
std::string column_peak(const Table& runs, const std::vector<const row_of<Table>*>& all,
                        const std::string& column) {
  std::optional<double> peak;
  for (const auto* row : all)
    if (auto v = csv_number(runs, *row, column); v && (!peak || *v > *peak)) peak = v;
  return peak ? finite_fixed(*peak, 0) : "";
}

// The figure of measure_figures that a row gives: a measured column over
// the workers, the CPU time or the instructions of the run; nothing where a
// part is blank or the divisor is not above 0.
template <class Table>
std::optional<double> measure_figure(program_kind program, const Table& runs,
                                     const row_of<Table>& row, const std::string& figure) {
  auto ratio = [&](const char* top, const char* bottom) -> std::optional<double> {
    const auto a = csv_number(runs, row, top), b = csv_number(runs, row, bottom);
    if (!a || !b || !(*b > 0)) return std::nullopt;
    return *a / *b;
  };
  const char* workers = workload_of(program).worker_column();
  if (figure == "ctx_switches_voluntary_per_worker")
    return ratio("ctx_switches_voluntary", workers);
  if (figure == "ctx_switches_involuntary_per_worker")
    return ratio("ctx_switches_involuntary", workers);
  if (figure == "page_faults_minor_per_worker") return ratio("page_faults_minor", workers);
  if (figure == "cpu_migrations_per_s") return ratio("cpu_migrations", "task_clock_s");
  if (figure == "cache_misses_per_instruction") return ratio("cache_misses", "instructions");
  if (figure == "branch_misses_per_instruction") return ratio("branch_misses", "instructions");
  return csv_number(runs, row, figure);  // ipc, effective_ghz, foreign_load as recorded
}

std::string measure_text(const std::string& figure, double v) {
  if (figure.find("_per_instruction") != std::string::npos) return finite_general(v, 6);
  if (figure == "cpu_migrations_per_s") return finite_fixed(v, 1);
  return finite_fixed(v, 3);
}

// The medians of the measured figures over the good runs, then the count
// of the point's disturbed runs.
template <class Table>
void add_measure_summary(csv_record& r, program_kind program, const Table& runs,
                         const rows_at_point<row_of<Table>>& at) {
  for (const auto& figure : measure_figures) {
    std::vector<double> values;
    for (const auto* row : at.good)
      if (auto v = measure_figure(program, runs, *row, figure)) values.push_back(*v);
    r.push_back(values.empty() ? std::string() : measure_text(figure, median_of(values)));
  }
  std::size_t disturbed = 0;
  for (const auto* row : at.all)
    if (csv_value(runs, *row, "disturbed") == "1") ++disturbed;
  r.push_back(std::to_string(disturbed));
}

// The scaling figures of a point (scaling_points), blank where there are
// none: six significant digits, so that a table that rounds them to three
// shows what the sentences about them say; the ideal wall as wall_s is.
void add_scaling(csv_record& r, const point_scaling& p) {
  auto general = [&](const std::optional<double>& v) {
    r.push_back(v ? finite_general(*v, 6) : std::string());
  };
  general(p.speedup);
  general(p.effective_cpus);
  general(p.effective_cpus_low);
  general(p.effective_cpus_high);
  general(p.machine_efficiency);
  r.push_back(p.ideal_wall_s ? finite_fixed(*p.ideal_wall_s, 6) : std::string());
}

// Whether the workload's summary rows carry the scaling figures.
bool has_scaling_columns(const workload& w) {
  return w.scaling_plans({}, [](std::size_t, const char*) { return std::string(); }).has_value();
}

}  // namespace

csv_record summary_header(program_kind program) {
  const workload& w = workload_of(program);
  csv_record h = {"scan_id", "tag", "host", "program"};
  const auto& metrics = w.metrics();
  for (const std::string& c : w.point_columns()) h.push_back(c);
  for (const char* c : {"runs", "good_runs", "failed_runs"}) h.emplace_back(c);
  for (const auto& m : metrics)
    for (const char* s : {"_median", "_min", "_max", "_iqr", "_mad", "_ci_low", "_ci_high",
                          "_outliers"})
      h.push_back(m + s);
  h.emplace_back("ci_coverage_pct");
  h.emplace_back("outlier_repeats");
  if (w.has_work_model()) {
    h.emplace_back("usable_cpus");
    h.emplace_back("efficiency");
    h.emplace_back("efficiency_bound");
  }
  h.emplace_back("limit");
  h.emplace_back("failure_reasons");
  h.emplace_back("stopped");
  if (has_scaling_columns(w))
    for (const char* c : {"speedup", "effective_cpus", "effective_cpus_low", "effective_cpus_high",
                          "machine_efficiency", "ideal_wall_s"})
      h.emplace_back(c);
  for (const auto& figure : measure_figures) h.push_back(figure + "_median");
  h.emplace_back("disturbed_runs");
  for (const std::string& c : w.peak_columns()) h.push_back(c + "_peak");
  return h;
}

namespace {

// summarize over either kind of table.
template <class Table>
csv_table summarize_table(program_kind program, const Table& runs,
                          const std::vector<grid_point>& points, double usable_cpus) {
  csv_table out;
  out.header = summary_header(program);
  const std::map<std::string, double> base_rate = one_worker_rates(program, runs, points);
  const workload& w = workload_of(program);
  std::vector<rows_at_point<row_of<Table>>> rows;
  for (const grid_point& p : points) rows.push_back(rows_at(program, runs, p));
  // The plans of the points, their cells from each point's first row.
  const auto first_row = [&](std::size_t i, const char* column) {
    return i < rows.size() && !rows[i].all.empty() ? csv_value(runs, *rows[i].all.front(), column)
                                                   : std::string();
  };
  std::vector<point_scaling> scaling;
  const std::optional<scaling_reading> reading = w.scaling_plans(points, first_row);
  if (reading) scaling = scaling_points(runs, reading->plans, reading->columns, usable_cpus);
  for (std::size_t i = 0; i < points.size(); ++i) {
    const grid_point& p = points[i];
    const auto& at = rows[i];
    csv_record r;
    add_point_fields(r, program, runs, p, at);
    const metric_findings found = add_metric_stats(r, program, runs, at.good);
    r.push_back(found.coverage > 0 ? finite_fixed(found.coverage * 100, 2) : "");
    r.push_back(found.outlier_repeats);
    if (w.has_work_model())
      add_efficiency(r, p, found.median_rate, base_rate, usable_cpus);
    add_notes(r, runs, at.all);
    r.emplace_back();  // stopped: filled from machine.json's rounds (point_stops)
    if (reading) add_scaling(r, i < scaling.size() ? scaling[i] : point_scaling{});
    add_measure_summary(r, program, runs, at);
    for (const std::string& c : w.peak_columns()) r.push_back(column_peak(runs, at.all, c));
    out.rows.push_back(std::move(r));
  }
  return out;
}

}  // namespace

csv_table summarize(program_kind program, const csv_table& runs,
                    const std::vector<grid_point>& points, double usable_cpus) {
  return summarize_table(program, runs, points, usable_cpus);
}

csv_table summarize(program_kind program, const compact_table& runs,
                    const std::vector<grid_point>& points, double usable_cpus) {
  return summarize_table(program, runs, points, usable_cpus);
}
