/*
 * Estimates how long runs take: the workload gives the seconds of one run, and the other two
 * functions work on a list of such times indexed by point.
 */
#include "plan/time_estimate.h"

#include <algorithm>

#include "plan/point.h"
#include "plan/workmodel.h"
#include "workload/workload.h"

std::optional<double> expected_run_s(program_kind program, const grid_point& p,
                                     const std::optional<run_calibration>& c,
                                     double usable_cpus) {
  return workload_of(program).expected_run_s(p, c, usable_cpus);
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
  // Points without an estimate are left out, as are those exactly at the timeout.
  for (std::size_t i = 0; i < run_s.size(); ++i)
    if (run_s[i] && *run_s[i] > timeout_s) over.push_back(i);
  return over;
}
