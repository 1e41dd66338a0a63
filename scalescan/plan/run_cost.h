#pragma once

// What one run of a grid point is expected to cost in time, as far as the
// work model knows it: seconds that do not depend on the machine's speed,
// and work whose seconds the runs seen so far tell.

#include <vector>

#include "plan/grid.h"
#include "settings/cli.h"

struct run_cost {
  double fixed_s = 0;  // seconds the run takes whatever the machine (treefan's hold)
  double work = 0;     // work in units that cost the same time each; 0: not known
};

// The cost of a run of point p on `usable_cpus` CPUs. chunkrace: the work of
// the longest path through the point's chunk plan (plan_shortest_work), in
// cell updates, nothing fixed. treefan: the threads of the complete tree
// (tree_estimate) as work, and the leaves' hold as fixed seconds.
[[nodiscard]] run_cost point_run_cost(program_kind program, const grid_point& p,
                                      double usable_cpus);

// The cost of every entry of a plan, in its order: the cost of its point
// (warm-ups included; they take time like any run).
[[nodiscard]] std::vector<run_cost> plan_run_costs(program_kind program,
                                                   const std::vector<grid_point>& points,
                                                   const std::vector<plan_entry>& todo,
                                                   double usable_cpus);
