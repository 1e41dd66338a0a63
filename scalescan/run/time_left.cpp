/*
 * Estimates the remaining seconds from suffix sums that the constructor builds, so a query needs
 * no loop. record() feeds only the rate and drop() changes only the sums; the caller's index says
 * which runs are already behind it.
 */
#include "run/time_left.h"

#include <algorithm>
#include <cmath>

time_left::time_left(const std::vector<run_cost>& costs) {
  const bool modelled = std::all_of(costs.begin(), costs.end(), [](const run_cost& c) {
    return std::isfinite(c.work) && c.work > 0;
  });
  work_.reserve(costs.size());
  fixed_.reserve(costs.size());
  for (const run_cost& c : costs) {
    work_.push_back(modelled ? c.work : 1.0);
    fixed_.push_back(std::isfinite(c.fixed_s) && c.fixed_s > 0 ? c.fixed_s : 0.0);
  }
  dropped_.assign(costs.size(), false);
  work_after_.assign(costs.size() + 1, 0.0);
  fixed_after_.assign(costs.size() + 1, 0.0);
  for (std::size_t i = costs.size(); i-- > 0;) {
    work_after_[i] = work_after_[i + 1] + work_[i];
    fixed_after_[i] = fixed_after_[i + 1] + fixed_[i];
  }
}

void time_left::drop(std::size_t run) {
  if (run >= work_.size() || dropped_[run]) return;
  dropped_[run] = true;
  // Run k is part of the sums 0 to k, so only those shrink: works 1, 2, 4 give 7, 6, 4, 0, and
  // dropping run 1 leaves 5, 4, 4, 0.
  for (std::size_t i = 0; i <= run; ++i) {
    work_after_[i] -= work_[run];
    fixed_after_[i] -= fixed_[run];
  }
}

void time_left::record(std::size_t run, double seconds) {
  if (run >= work_.size() || !std::isfinite(seconds)) return;
  seen_seconds_ += std::max(0.0, seconds - fixed_[run]);
  seen_work_ += work_[run];
}

std::optional<double> time_left::seconds_left(std::size_t next) const {
  if (next >= work_.size()) return 0.0;
  if (!(seen_work_ > 0)) return std::nullopt;
  return fixed_after_[next] + seen_seconds_ / seen_work_ * work_after_[next];
}
