/*
 * Names grid points through the workload of their program, and sizes them to find the one needing
 * the most tasks.
 */
#include "plan/point.h"

#include <algorithm>

#include "workload/workload.h"

std::string point_label(program_kind program, const grid_point& p) {
  return workload_of(program).point_label(p);
}

std::string run_name(program_kind program, const grid_point& p, int repeat) {
  return workload_of(program).run_name(p, repeat);
}

std::int64_t tree_estimate(std::int64_t branch, std::int64_t depth) {
  std::int64_t total = 0, level = 1;
  for (std::int64_t d = 0; d <= depth; ++d) {
    if (total > INT64_MAX - level) return INT64_MAX;
    total += level;
    // The last level needs no successor, so a product that is never added cannot saturate the
    // result. Branch 2 and depth 3 give 1 + 2 + 4 + 8 = 15. branch is a divisor here and must not
    // be zero.
    if (d < depth) {
      if (level > INT64_MAX / branch) return INT64_MAX;
      level *= branch;
    }
  }
  return total;
}

widest_point find_widest_point(program_kind program, const std::vector<grid_point>& points) {
  const workload& w = workload_of(program);
  widest_point widest;
  for (const auto& p : points) {
    const std::int64_t tasks = w.point_tasks(p);
    if (tasks > widest.tasks) {
      widest.tasks = tasks;
      widest.label = w.point_label(p);
    }
  }
  return widest;
}
