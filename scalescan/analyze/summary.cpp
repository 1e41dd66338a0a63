#include "analyze/summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>

#include "base/number_text.h"
#include "analyze/stats.h"
#include "render/text_table.h"
#include "plan/workmodel.h"

namespace {

bool row_matches(program_kind program, const csv_table& t, const csv_record& row,
                 const grid_point& p) {
  if (program == program_kind::chunkrace)
    return csv_value(t, row, "mode") == p.mode && csv_value(t, row, "workers") == std::to_string(p.workers);
  return csv_value(t, row, "branch") == std::to_string(p.branch) &&
         csv_value(t, row, "depth") == std::to_string(p.depth);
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

}  // namespace

csv_record summary_header(program_kind program) {
  csv_record h = {"scan_id", "tag", "host", "program"};
  const auto& metrics = program == program_kind::chunkrace ? chunkrace_metrics : treefan_metrics;
  if (program == program_kind::chunkrace) {
    for (const char* c : {"mode", "workers", "plan_digits", "plan_chunk_size"}) h.emplace_back(c);
  } else {
    for (const char* c : {"branch", "depth", "hold_s", "estimated"}) h.emplace_back(c);
  }
  for (const char* c : {"runs", "good_runs", "failed_runs"}) h.emplace_back(c);
  for (const auto& m : metrics)
    for (const char* s : {"_median", "_min", "_max", "_iqr", "_mad", "_ci_low", "_ci_high",
                          "_outliers"})
      h.push_back(m + s);
  h.emplace_back("ci_coverage_pct");
  h.emplace_back("outlier_repeats");
  if (program == program_kind::chunkrace) {
    h.emplace_back("usable_cpus");
    h.emplace_back("efficiency");
    h.emplace_back("efficiency_bound");
  }
  h.emplace_back("limit");
  h.emplace_back("failure_reasons");
  return h;
}

csv_table summarize(program_kind program, const csv_table& runs,
                    const std::vector<grid_point>& points, double usable_cpus) {
  csv_table out;
  out.header = summary_header(program);
  const auto& metrics = program == program_kind::chunkrace ? chunkrace_metrics : treefan_metrics;
  // Median work rate of the good one-worker runs, per mode.
  std::map<std::string, double> base_rate;
  if (program == program_kind::chunkrace) {
    for (const auto& p : points) {
      if (p.workers != 1) continue;
      std::vector<double> rates;
      for (const auto& row : runs.rows)
        if (row_matches(program, runs, row, p) && csv_value(runs, row, "status") == "ok")
          if (auto v = csv_number(runs, row, "work_rate")) rates.push_back(*v);
      if (!rates.empty()) base_rate[p.mode] = median_of(rates);
    }
  }
  for (const auto& p : points) {
    std::vector<const csv_record*> mine, good;
    for (const auto& row : runs.rows) {
      if (!row_matches(program, runs, row, p)) continue;
      mine.push_back(&row);
      if (csv_value(runs, row, "status") == "ok") good.push_back(&row);
    }
    csv_record r;
    const csv_record* first = mine.empty() ? nullptr : mine.front();
    r.push_back(first ? csv_value(runs, *first, "scan_id") : "");
    r.push_back(first ? csv_value(runs, *first, "tag") : "");
    r.push_back(first ? csv_value(runs, *first, "host") : "");
    r.push_back(program == program_kind::chunkrace ? "chunkrace" : "treefan");
    if (program == program_kind::chunkrace) {
      r.push_back(p.mode);
      r.push_back(std::to_string(p.workers));
      r.push_back(std::to_string(p.digits));
      r.push_back(std::to_string(p.chunk_size));
    } else {
      r.push_back(std::to_string(p.branch));
      r.push_back(std::to_string(p.depth));
      r.push_back(std::to_string(p.hold_s));
      r.push_back(first ? csv_value(runs, *first, "estimated") : "");
    }
    r.push_back(std::to_string(mine.size()));
    r.push_back(std::to_string(good.size()));
    r.push_back(std::to_string(mine.size() - good.size()));
    double coverage = 0;
    std::string outlier_repeats;
    std::optional<double> median_rate;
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
      if (s.ci_low) coverage = s.ci_coverage;
      if (m == "work_rate" && s.n) median_rate = s.median;
      if (m == "wall_s") {
        for (std::size_t i = 0; i < values.size(); ++i) {
          if (!is_outlier(s, values[i])) continue;
          if (!outlier_repeats.empty()) outlier_repeats += " ";
          outlier_repeats += repeats[i];
        }
      }
    }
    r.push_back(coverage > 0 ? finite_fixed(coverage * 100, 2) : "");
    r.push_back(outlier_repeats);
    if (program == program_kind::chunkrace) {
      r.push_back(finite_fixed(usable_cpus, 2));
      auto base = base_rate.find(p.mode);
      if (median_rate && base != base_rate.end() && base->second > 0) {
        double ideal = base->second * std::min(static_cast<double>(p.workers), usable_cpus);
        r.push_back(finite_fixed(*median_rate / ideal, 3));
      } else {
        r.emplace_back();
      }
      r.push_back(
          finite_fixed(plan_efficiency_bound(chunk_plan(p.workers, p.chunk_size, p.digits), usable_cpus),
              3));
    }
    std::vector<std::string> limits, reasons;
    for (const auto* row : mine) {
      limits.push_back(csv_value(runs, *row, "limit"));
      reasons.push_back(csv_value(runs, *row, "reason"));
    }
    r.push_back(distinct(limits));
    r.push_back(distinct(reasons));
    out.rows.push_back(std::move(r));
  }
  return out;
}

std::string closing_table(program_kind program, const csv_table& summary) {
  std::vector<std::vector<std::string>> cells;
  auto get = [&](const csv_record& row, const std::string& name) {
    auto c = csv_column(summary.header, name);
    return c ? row[*c] : std::string();
  };
  auto ci = [&](const csv_record& row, const std::string& metric) {
    std::string lo = get(row, metric + "_ci_low"), hi = get(row, metric + "_ci_high");
    return lo.empty() ? std::string("-") : lo + ".." + hi;
  };
  auto rate_m = [&](const csv_record& row, const std::string& name) {
    std::string v = get(row, name);
    if (v.empty()) return std::string("-");
    return finite_fixed(std::strtod(v.c_str(), nullptr) / 1e6, 1);
  };
  if (program == program_kind::chunkrace) {
    cells.push_back({"mode", "workers", "good", "wall_s", "wall_s 95% CI", "Mcells/s", "efficiency",
                     "bound", "cpu_pct", "PSS/worker kB", "note"});
    for (const auto& row : summary.rows) {
      std::string note = get(row, "limit");
      if (note.empty()) note = get(row, "failure_reasons");
      cells.push_back({get(row, "mode"), get(row, "workers"),
                       get(row, "good_runs") + "/" + get(row, "runs"),
                       or_dash(get(row, "wall_s_median")), ci(row, "wall_s"),
                       rate_m(row, "work_rate_median"), or_dash(get(row, "efficiency")),
                       or_dash(get(row, "efficiency_bound")), or_dash(get(row, "cpu_pct_median")), or_dash(get(row, "pss_per_worker_kb_median")),
                       note});
    }
  } else {
    cells.push_back({"branch", "depth", "good", "estimated", "created", "wall_s", "wall_s 95% CI",
                     "threads/s", "note"});
    for (const auto& row : summary.rows) {
      std::string note = get(row, "limit");
      if (note.empty()) note = get(row, "failure_reasons");
      cells.push_back({get(row, "branch"), get(row, "depth"),
                       get(row, "good_runs") + "/" + get(row, "runs"), or_dash(get(row, "estimated")),
                       or_dash(get(row, "created_median")), or_dash(get(row, "wall_s_median")),
                       ci(row, "wall_s"), or_dash(get(row, "creation_rate_median")), note});
    }
  }
  return aligned_columns(cells);
}
