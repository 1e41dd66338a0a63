#include "analyze/scaling_model.h"

#include "analyze/stats.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>

namespace {

bool positive_finite(double v) { return std::isfinite(v) && v > 0; }

bool valid_works(const std::vector<double>& works) {
  return std::all_of(works.begin(), works.end(),
                     [](double w) { return std::isfinite(w) && w >= 0; });
}

// A plan's works prepared so that its ideal wall on any number of CPUs is a
// constant-time sum. With the m busy chunks' works sorted ascending,
// w(1) <= ... <= w(m), the stretch from the end of chunk k-1 to the end of
// chunk k has n(k) = m - k + 1 unfinished chunks and lasts
// (w(k) - w(k-1)) x max(1, n(k) / P) / r1. The stretches with n(k) > P are
// the first j = m - floor(P) of them, so
//   wall x r1 = (sum over k <= j of (w(k) - w(k-1)) n(k)) / P + w(m) - w(j).
struct plan_profile {
  std::vector<double> sorted;     // busy chunks' works, ascending
  std::vector<double> weighted;   // weighted[j]: sum over k <= j of (w(k) - w(k-1)) n(k)
};

plan_profile profile_of(const std::vector<double>& works) {
  plan_profile p;
  for (double w : works)
    if (w > 0) p.sorted.push_back(w);
  std::sort(p.sorted.begin(), p.sorted.end());
  const std::size_t m = p.sorted.size();
  p.weighted.assign(m + 1, 0.0);
  double previous = 0;
  for (std::size_t k = 1; k <= m; ++k) {
    const double unfinished = static_cast<double>(m - k + 1);
    p.weighted[k] = p.weighted[k - 1] + (p.sorted[k - 1] - previous) * unfinished;
    previous = p.sorted[k - 1];
  }
  return p;
}

// Ideal wall x r1 on `cpus` CPUs (cpus > 0), for a profile with work.
double profile_cell_time(const plan_profile& p, double cpus) {
  const std::size_t m = p.sorted.size();
  const double whole = std::floor(cpus);
  const std::size_t j = whole >= static_cast<double>(m) ? 0 : m - static_cast<std::size_t>(whole);
  const double rest = j == 0 ? p.sorted.back() : p.sorted.back() - p.sorted[j - 1];
  return p.weighted[j] / cpus + rest;
}

effective_cpus_figure solve_cpus(const plan_profile& p, double r1, double wall_s) {
  constexpr double tolerance = 1e-9;
  const double target = wall_s * r1;  // the wall in cell updates of one worker
  const double most = static_cast<double>(p.sorted.size());
  const double fastest = profile_cell_time(p, most);
  const double slowest = profile_cell_time(p, min_effective_cpus);
  effective_cpus_figure out;
  if (target <= fastest) {
    out.cpus = most;
    out.capped = target < fastest * (1 - tolerance);
    return out;
  }
  if (target >= slowest) {
    out.cpus = min_effective_cpus;
    out.clamped = target > slowest * (1 + tolerance);
    return out;
  }
  // profile_cell_time(lo) > target >= profile_cell_time(hi) throughout.
  double lo = min_effective_cpus;
  double hi = most;
  for (int i = 0; i < 200 && hi - lo > 1e-12 * hi; ++i) {
    const double mid = lo + (hi - lo) / 2;
    if (mid <= lo || mid >= hi) break;
    if (profile_cell_time(p, mid) <= target) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  out.cpus = hi;
  return out;
}

}  // namespace

std::vector<double> chunk_works(const std::vector<chunk>& plan) {
  std::vector<double> works;
  works.reserve(plan.size());
  for (const chunk& c : plan) works.push_back(chunk_work(c));
  return works;
}

std::int64_t busy_chunks(const std::vector<double>& works) {
  return static_cast<std::int64_t>(
      std::count_if(works.begin(), works.end(), [](double w) { return w > 0; }));
}

std::optional<std::vector<double>> ideal_finish_times(const std::vector<double>& works,
                                                      double r1, double cpus) {
  if (!positive_finite(r1) || !positive_finite(cpus) || !valid_works(works)) return std::nullopt;
  std::vector<std::size_t> order(works.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return works[a] < works[b]; });
  std::vector<double> finish(works.size(), 0.0);
  double now = 0;
  double done = 0;  // work every unfinished chunk has received so far
  for (std::size_t k = 0; k < order.size(); ++k) {
    const double w = works[order[k]];
    if (w <= 0) continue;  // an empty chunk ends at 0
    const double unfinished = static_cast<double>(order.size() - k);
    const double rate = r1 * std::min(1.0, cpus / unfinished);
    now += (w - done) / rate;
    done = w;
    finish[order[k]] = now;
  }
  return finish;
}

std::optional<double> ideal_wall(const std::vector<double>& works, double r1, double cpus) {
  auto finish = ideal_finish_times(works, r1, cpus);
  if (!finish) return std::nullopt;
  double last = 0;
  for (double t : *finish) last = std::max(last, t);
  return last;
}

std::optional<effective_cpus_figure> effective_cpus(const std::vector<double>& works,
                                                    double r1, double wall_s) {
  auto point = effective_cpus_of_point(works, r1, {wall_s});
  if (!point) return std::nullopt;
  return point->effective_cpus;
}

std::optional<point_effective_cpus> effective_cpus_of_point(const std::vector<double>& works,
                                                            double r1,
                                                            const std::vector<double>& walls) {
  if (walls.empty() || !positive_finite(r1) || !valid_works(works)) return std::nullopt;
  if (!std::all_of(walls.begin(), walls.end(), positive_finite)) return std::nullopt;
  const plan_profile profile = profile_of(works);
  if (profile.sorted.empty()) return std::nullopt;
  point_effective_cpus out;
  out.plan_cpus = static_cast<double>(profile.sorted.size());
  out.runs.reserve(walls.size());
  for (double w : walls) out.runs.push_back(solve_cpus(profile, r1, w));
  const auto [fastest, slowest] = std::minmax_element(walls.begin(), walls.end());
  out.effective_cpus = solve_cpus(profile, r1, median_of(walls));
  out.effective_cpus_low = solve_cpus(profile, r1, *slowest);
  out.effective_cpus_high = solve_cpus(profile, r1, *fastest);
  return out;
}

std::optional<double> machine_efficiency(double effective_cpus, double plan_cpus,
                                         double usable_cpus) {
  if (!positive_finite(effective_cpus) || !positive_finite(plan_cpus) ||
      !positive_finite(usable_cpus)) {
    return std::nullopt;
  }
  return effective_cpus / std::min(plan_cpus, usable_cpus);
}

std::optional<double> speedup(double one_worker_median_wall_s, double median_wall_s) {
  if (!positive_finite(one_worker_median_wall_s) || !positive_finite(median_wall_s)) {
    return std::nullopt;
  }
  return one_worker_median_wall_s / median_wall_s;
}

std::optional<std::int64_t> scales_to(std::vector<workers_efficiency> points, double threshold) {
  std::stable_sort(points.begin(), points.end(),
                   [](const workers_efficiency& a, const workers_efficiency& b) {
                     return a.workers < b.workers;
                   });
  std::optional<std::int64_t> reached;
  // Worker count by worker count: a count holds when every point of it does.
  for (std::size_t i = 0; i < points.size();) {
    std::size_t j = i;
    bool holds = true;
    for (; j < points.size() && points[j].workers == points[i].workers; ++j) {
      const auto& e = points[j].efficiency;
      if (!e || !(*e >= threshold)) holds = false;
    }
    if (!holds) break;
    reached = points[i].workers;
    i = j;
  }
  return reached;
}
