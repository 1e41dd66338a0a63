/*
 * Names grid points and runs, and finds the point that needs the most tasks. find_widest_point
 * sizes a treefan point with tree_estimate and labels the winner with point_label. Sizes stop at
 * the 64-bit maximum instead of overflowing.
 */
#include "plan/point.h"

#include <algorithm>

std::string point_label(program_kind program, const grid_point& p) {
  if (program == program_kind::chunkrace)
    return p.mode + " workers=" + std::to_string(p.workers);
  return "branch=" + std::to_string(p.branch) + " depth=" + std::to_string(p.depth);
}

std::string run_name(program_kind program, const grid_point& p, int repeat) {
  if (program == program_kind::chunkrace)
    return "chunkrace-" + p.mode + "-w" + std::to_string(p.workers) + "-r" + std::to_string(repeat);
  return "treefan-b" + std::to_string(p.branch) + "-d" + std::to_string(p.depth) + "-r" +
         std::to_string(repeat);
}

std::int64_t tree_estimate(std::int64_t branch, std::int64_t depth) {
  std::int64_t total = 0, level = 1;
  for (std::int64_t d = 0; d <= depth; ++d) {
    // Tested before the addition. For branch 2 and depth 3 the total grows 1, 3, 7, 15.
    if (total > INT64_MAX - level) return INT64_MAX;
    total += level;
    // The level below the last is not computed, as it could overflow though the total fits. branch
    // must be at least 1 when depth is above 0.
    if (d < depth) {
      if (level > INT64_MAX / branch) return INT64_MAX;
      level *= branch;
    }
  }
  return total;
}

widest_point find_widest_point(program_kind program, const std::vector<grid_point>& points) {
  widest_point widest;
  for (const auto& p : points) {
    std::int64_t tasks = program == program_kind::chunkrace
                             ? p.workers + 1
                             : std::min(tree_estimate(p.branch, p.depth), INT64_MAX - 1) + 1;
    // On a tie the earlier point stays.
    if (tasks > widest.tasks) {
      widest.tasks = tasks;
      widest.label = point_label(program, p);
    }
  }
  return widest;
}
