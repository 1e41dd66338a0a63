#pragma once

// One grid point as a scan names it and sizes it: its label in messages,
// the directory of one of its runs, and the threads or processes it needs.

#include <cstdint>
#include <string>
#include <vector>

#include "plan/grid.h"
#include "settings/cli.h"

// The point as messages and progress name it: "thread workers=4" or
// "branch=2 depth=8".
[[nodiscard]] std::string point_label(program_kind program, const grid_point& p);

// The name of the directory of one recorded run of the point under runs/:
// "chunkrace-thread-w4-r2" or "treefan-b2-d8-r2".
[[nodiscard]] std::string run_name(program_kind program, const grid_point& p, int repeat);

// Threads of a complete treefan tree, root included, saturating at INT64_MAX.
[[nodiscard]] std::int64_t tree_estimate(std::int64_t branch, std::int64_t depth);

// The point of a grid that needs the most threads or processes at once (a
// chunkrace run's workers and itself, a treefan tree and the program), the
// first of equals; tasks 0 and an empty label for an empty grid.
struct widest_point {
  std::int64_t tasks = 0;
  std::string label;
};
[[nodiscard]] widest_point find_widest_point(program_kind program,
                                             const std::vector<grid_point>& points);
