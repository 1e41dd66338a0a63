/*
 * Makes the list of runs a scan still has to do. make_scan_plan always builds the full plan from
 * the seed and then lets remaining_plan drop what is done, because the seq numbers in `done` refer
 * to places in that full plan.
 */
#include "plan/scan_plan.h"

#include "plan/rounds.h"
#include "workload/workload.h"

std::vector<plan_entry> remaining_plan(const std::vector<plan_entry>& plan,
                                       const std::set<std::size_t>& done) {
  // Gathered in a pass of its own, since a point's warm-ups stand in the plan before its recorded
  // runs.
  std::set<std::size_t> points_left;
  for (const auto& e : plan)
    if (e.repeat > 0 && !done.count(e.seq)) points_left.insert(e.point);
  std::vector<plan_entry> left;
  for (const auto& e : plan) {
    // Warm-ups all share seq 0, so `done` cannot speak for them; their point decides.
    if (e.repeat == 0 ? points_left.count(e.point) > 0 : done.count(e.seq) == 0) left.push_back(e);
  }
  return left;
}

std::vector<plan_entry> without_warmups_of(const std::vector<plan_entry>& todo,
                                           const std::vector<bool>& leave_out) {
  std::vector<plan_entry> kept;
  // A point past the end of leave_out keeps its warm-ups.
  for (const auto& e : todo)
    if (e.repeat != 0 || e.point >= leave_out.size() || !leave_out[e.point]) kept.push_back(e);
  return kept;
}

scan_plan make_scan_plan(const scan_setup& s, std::uint64_t seed,
                         const std::set<std::size_t>& done) {
  scan_plan plan;
  plan.points = s.points;
  if (s.run.repeat_fixed) {
    plan.todo =
        remaining_plan(interleaved_plan(plan.points.size(), s.run.repeat, s.run.warmup, seed), done);
    plan.recorded_total = plan.points.size() * static_cast<std::size_t>(s.run.repeat);
    return plan;
  }
  // Until precise: the first rounds, each point as often as its weight.
  std::vector<int> weights;
  for (const grid_point& p : plan.points) weights.push_back(round_weight(s.program, p));
  plan.todo = remaining_plan(weighted_plan(weights, s.run.repeat, s.run.warmup, seed), done);
  for (int w : weights) plan.recorded_total += static_cast<std::size_t>(w * s.run.repeat);
  plan.weights = weights;
  return plan;
}
