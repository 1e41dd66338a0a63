/*
 * Gives the expected cost of a run of a point, and of each entry of a plan, from the workload of
 * the program.
 */
#include "plan/run_cost.h"

#include "plan/point.h"
#include "plan/workmodel.h"
#include "workload/workload.h"

run_cost point_run_cost(program_kind program, const grid_point& p, double usable_cpus) {
  return workload_of(program).point_run_cost(p, usable_cpus);
}

std::vector<run_cost> plan_run_costs(program_kind program, const std::vector<grid_point>& points,
                                     const std::vector<plan_entry>& todo, double usable_cpus) {
  std::vector<run_cost> per_point;
  per_point.reserve(points.size());
  // Worked out once per point, however many entries repeat it.
  for (const grid_point& p : points) per_point.push_back(point_run_cost(program, p, usable_cpus));
  std::vector<run_cost> costs;
  costs.reserve(todo.size());
  for (const plan_entry& e : todo)
    costs.push_back(e.point < per_point.size() ? per_point[e.point] : run_cost{});
  return costs;
}
