/*
 * Prices runs in work rather than seconds, so that a machine's speed can be applied later. Each
 * grid point is priced once, and the plan's entries then look their price up by point index.
 */
#include "plan/run_cost.h"

#include "plan/point.h"
#include "plan/workmodel.h"

run_cost point_run_cost(program_kind program, const grid_point& p, double usable_cpus) {
  run_cost c;
  if (program == program_kind::chunkrace) {
    // With values that are not positive the work stays 0, meaning unknown; a negative worker count
    // would reach reserve in chunk_plan as a huge size.
    if (p.workers > 0 && p.chunk_size > 0 && p.digits > 0)
      c.work = plan_shortest_work(chunk_plan(p.workers, p.chunk_size, p.digits), usable_cpus);
    return c;
  }
  c.fixed_s = static_cast<double>(p.hold_s);
  if (p.branch > 0 && p.depth >= 0) c.work = static_cast<double>(tree_estimate(p.branch, p.depth));
  return c;
}

std::vector<run_cost> plan_run_costs(program_kind program, const std::vector<grid_point>& points,
                                     const std::vector<plan_entry>& todo, double usable_cpus) {
  std::vector<run_cost> per_point;
  per_point.reserve(points.size());
  for (const grid_point& p : points) per_point.push_back(point_run_cost(program, p, usable_cpus));
  std::vector<run_cost> costs;
  costs.reserve(todo.size());
  for (const plan_entry& e : todo)
    costs.push_back(e.point < per_point.size() ? per_point[e.point] : run_cost{});
  return costs;
}
