/*
 * Turns the rows of a command scan into plans of equal chunks and passes them to analyse_scaling.
 * Both kinds of reading build their plans through command_point_plan: the one over a whole table
 * drops repeated points and sorts the rest, while the summary one keeps a plan for each point
 * index. In both, the first metric cell found with text decides between rate and time columns.
 */
#include "analyze/command_scaling.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "analyze/analysed_scan.h"
#include "base/number_text.h"

namespace {

// A whole number written as text; nothing otherwise.
std::optional<std::int64_t> whole_number(const std::string& text) {
  const auto v = parse_number(text);
  // NaN fails the floor test and infinity the bound, which also stays below 2^53, where doubles
  // stop holding every whole number. So "4" gives 4 and "3.5" nothing.
  if (!v || *v != std::floor(*v) || std::fabs(*v) > 9e15) return std::nullopt;
  return static_cast<std::int64_t>(*v);
}

// The reading of a table of either kind: the plans in order, modes by
// their thread_arg and then first appearance.
template <class Table>
scaling_reading reading_of(const Table& runs) {
  scaling_reading out;
  std::map<std::pair<std::string, std::int64_t>, std::size_t> seen;
  bool rate = false, metric_seen = false;
  for (const auto& row : runs.rows) {
    const auto cell = [&](const char* column) { return csv_value(runs, row, column); };
    auto plan = command_point_plan(cell);
    // A row without a valid worker count is left out before its metric is looked at.
    if (!plan) continue;
    if (!metric_seen && !cell("metric").empty()) {
      metric_seen = true;
      rate = cell("metric") == "rate";
    }
    // The first row of a mode and worker count supplies the plan; repeats are dropped even if
    // their other cells differ.
    if (!seen.emplace(std::make_pair(plan->mode, plan->workers), out.plans.size()).second)
      continue;
    out.plans.push_back(std::move(*plan));
  }
  // The modes in ascending threads each (0 without the axis), then in the
  // order they first appear; their points by workers.
  std::map<std::string, std::pair<std::int64_t, std::size_t>> mode_rank;
  // Ranks are taken before sorting because the index stands for first appearance, and emplace
  // keeps a mode's first entry. Mode A first with 4 threads and B next with 1 rank (4, 0) and (1,
  // 1), so B comes first.
  for (std::size_t i = 0; i < out.plans.size(); ++i)
    mode_rank.emplace(out.plans[i].mode, std::make_pair(out.plans[i].thread_arg, i));
  std::stable_sort(out.plans.begin(), out.plans.end(),
                   [&](const scaling_point_plan& a, const scaling_point_plan& b) {
                     const auto ra = mode_rank.at(a.mode), rb = mode_rank.at(b.mode);
                     if (ra != rb) return ra < rb;
                     return a.workers < b.workers;
                   });
  out.columns = command_scaling_columns(rate);
  return out;
}

}  // namespace

std::optional<scaling_point_plan> command_point_plan(
    const std::function<std::string(const char*)>& cell) {
  const auto workers = whole_number(cell("workers"));
  if (!workers || *workers < 1) return std::nullopt;
  scaling_point_plan plan;
  plan.mode = cell("mode");
  plan.workers = *workers;
  // A rate metric takes the strong plan even where the scaling cell says weak.
  const bool weak = cell("scaling") == "weak" && cell("metric") != "rate";
  plan.works = equal_chunk_works(*workers, weak);
  plan.worker_arg = whole_number(cell("worker_arg")).value_or(0);
  plan.thread_arg = whole_number(cell("thread_arg")).value_or(0);
  return plan;
}

scaling_reading command_scaling_reading(const csv_table& runs) { return reading_of(runs); }

scaling_reading command_scaling_reading(const compact_table& runs) { return reading_of(runs); }

scaling_reading command_summary_reading(
    std::size_t n, const std::function<std::string(std::size_t, const char*)>& first_row) {
  scaling_reading out;
  bool rate = false, metric_seen = false;
  for (std::size_t i = 0; i < n; ++i) {
    const auto cell = [&](const char* column) { return first_row(i, column); };
    // An unreadable point still gets an empty plan, so that plans[i] stays the plan of point i;
    // sorting or skipping here would break that match.
    out.plans.push_back(command_point_plan(cell).value_or(scaling_point_plan{}));
    if (!metric_seen && !cell("metric").empty()) {
      metric_seen = true;
      rate = cell("metric") == "rate";
    }
  }
  out.columns = command_scaling_columns(rate);
  return out;
}

scan_scaling command_scan_scaling(const scan_files& scan) {
  const recorded_scaling r = recorded_scaling_of(scan);
  const scaling_reading reading = command_scaling_reading(scan.runs);
  return analyse_scaling(scan.runs, reading.plans, reading.columns, r.usable_cpus, r.seed,
                         default_law_resamples, r.mode_threshold);
}
