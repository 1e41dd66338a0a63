/*
 * Counts each grid point's runs and works out how wide the interval of its figure is relative to
 * that figure. tally_points first gives every point the width from its median wall time, then, for
 * programs with a work model, replaces it with one from the scaling analysis where that has a
 * figure. The order matters, because the first width is the fallback for the second.
 */
#include "analyze/precision.h"

#include <algorithm>
#include <cmath>

#include "analyze/scaling.h"
#include "analyze/stats.h"
#include "workload/workload.h"

std::optional<double> median_half_width(const std::vector<double>& walls) {
  if (walls.size() < min_runs_for_interval) return std::nullopt;
  const auto ranks = median_interval(walls.size(), scaling_level);
  if (!ranks) return std::nullopt;
  std::vector<double> sorted = walls;
  std::sort(sorted.begin(), sorted.end());
  const double median = quantile_sorted(sorted, 0.5);
  // Written as a negation so that NaN is turned away along with zero and negative medians.
  if (!(median > 0) || !std::isfinite(median)) return std::nullopt;
  // Ranks count from 1, indices from 0. A median of 10 in [9.8, 10.5] gives max(0.2, 0.5) / 10 =
  // 0.05.
  const double low = sorted[ranks->lower_rank - 1], high = sorted[ranks->upper_rank - 1];
  return std::max(median - low, high - median) / median;
}

namespace {

// Whether a row of runs belongs to the point.
bool row_of(const std::vector<point_key_cell>& keys, const csv_table& runs,
            const csv_record& row) {
  for (const point_key_cell& key : keys) {
    // Numbers are compared by value rather than by their text; a cell that does not parse matches
    // no number.
    const bool same = key.number ? csv_number(runs, row, key.column) == *key.number
                                 : csv_value(runs, row, key.column) == key.text;
    if (!same) return false;
  }
  return true;
}

// The half width of an interval about a figure, as a share of it.
std::optional<double> share_of(double figure, double low, double high) {
  if (!(figure > 0) || !std::isfinite(figure)) return std::nullopt;
  return std::max(figure - low, high - figure) / figure;
}

}  // namespace

std::vector<point_tally> tally_points(program_kind program, const csv_table& runs,
                                      const std::vector<grid_point>& points,
                                      double usable_cpus, std::uint64_t seed) {
  // out, walls and keys all share the index of points.
  std::vector<point_tally> out(points.size());
  std::vector<std::vector<double>> walls(points.size());
  std::vector<std::vector<point_key_cell>> keys;
  for (const grid_point& p : points) keys.push_back(workload_of(program).point_keys(p));
  for (const csv_record& row : runs.rows) {
    for (std::size_t i = 0; i < points.size(); ++i) {
      if (!row_of(keys[i], runs, row)) continue;
      point_tally& t = out[i];
      // Failed runs count here and towards last_repeat, but only good ones add a wall time.
      ++t.runs;
      if (const auto r = csv_number(runs, row, "repeat"))
        t.last_repeat = std::max(t.last_repeat, static_cast<int>(*r));
      const auto wall = csv_number(runs, row, "wall_s");
      if (csv_value(runs, row, "status") == "ok" && wall && *wall > 0 && std::isfinite(*wall)) {
        ++t.good_runs;
        walls[i].push_back(*wall);
      }
      // A row goes to the first point it matches, so a point listed twice gets all its rows in the
      // first tally.
      break;
    }
  }
  for (std::size_t i = 0; i < points.size(); ++i) out[i].half_width = median_half_width(walls[i]);
  if (!workload_of(program).has_work_model()) return out;
  std::vector<scaling_point_plan> plans;
  for (const grid_point& p : points) plans.push_back({p.mode, p.workers, p.digits, p.chunk_size});
  const scan_scaling scaling = analyse_scaling(runs, plans, usable_cpus, seed);
  for (const mode_scaling& m : scaling.modes) {
    if (!m.missing_reason.empty()) continue;  // the median wall's interval stays
    for (std::size_t i = 0; i < points.size(); ++i) {
      if (points[i].mode != m.mode) continue;
      // The base's efficiency is 1 by definition and the analysis gives it no interval, so its
      // wall time is judged instead.
      if (points[i].workers == 1) {
        out[i].half_width = m.base_wall_ci && m.base_wall_s
                                ? share_of(*m.base_wall_s, m.base_wall_ci->low,
                                           m.base_wall_ci->high)
                                : std::nullopt;
        continue;
      }
      const auto at = std::find_if(m.points.begin(), m.points.end(), [&](const point_scaling& f) {
        return f.workers == points[i].workers;
      });
      // Without an efficiency the median wall's width stays. An efficiency without an interval
      // clears it, even where the point's own walls had one, as when the one-worker base has too
      // few runs.
      if (at == m.points.end() || !at->machine_efficiency) continue;
      out[i].half_width = at->machine_efficiency_ci
                              ? share_of(*at->machine_efficiency, at->machine_efficiency_ci->low,
                                         at->machine_efficiency_ci->high)
                              : std::nullopt;
    }
  }
  return out;
}
