/*
 * Converts work into seconds at calibrated rates, then sums those seconds over a plan or compares
 * them with a timeout. An unknown time is carried as an empty optional and never counted as zero.
 */
#include "plan/time_estimate.h"

#include <algorithm>

#include "plan/point.h"
#include "plan/workmodel.h"

std::optional<double> expected_run_s(program_kind program, const grid_point& p,
                                     const std::optional<run_calibration>& c,
                                     double usable_cpus) {
  if (program == program_kind::treefan) {
    const auto hold = static_cast<double>(p.hold_s);
    // Written as a negated comparison so that a NaN rate is refused along with zero and negative
    // ones, before the division below.
    if (!c || !(c->thread_rate > 0)) return hold;
    const auto threads = static_cast<double>(tree_estimate(p.branch, p.depth));
    return c->overhead_s + hold + threads / c->thread_rate;
  }
  if (!c || !(c->cell_rate > 0)) return std::nullopt;
  const std::vector<chunk> plan = chunk_plan(p.workers, p.chunk_size, p.digits);
  double total = 0, largest = 0;
  for (const chunk& ch : plan) {
    const double w = chunk_work(ch);
    total += w;
    largest = std::max(largest, w);
  }
  const double lanes =
      std::min(static_cast<double>(plan.size()), std::max(usable_cpus, 1.0));
  // Chunk works of 1, 4 and 9 on 2 CPUs average 7 per CPU, but the chunk of 9 cannot be split, so
  // 9 decides.
  return c->overhead_s + std::max(largest, total / lanes) / c->cell_rate;
}

std::optional<double> expected_plan_s(const std::vector<std::optional<double>>& run_s,
                                      const std::vector<plan_entry>& todo) {
  double total = 0;
  for (const plan_entry& e : todo) {
    if (e.point >= run_s.size() || !run_s[e.point]) return std::nullopt;
    total += *run_s[e.point];
  }
  return total;
}

std::vector<std::size_t> points_over_timeout(const std::vector<std::optional<double>>& run_s,
                                             double timeout_s) {
  std::vector<std::size_t> over;
  // Unknown times are passed over, and a time equal to the timeout does not count as over.
  for (std::size_t i = 0; i < run_s.size(); ++i)
    if (run_s[i] && *run_s[i] > timeout_s) over.push_back(i);
  return over;
}
