/*
 * Tells whether a point of a scan needs more runs, and lays out the first rounds and each later
 * one. judge_point and both planners count runs in units of a point's weight, taking a weight
 * below 1 as 1. Both planners seed their generators from their arguments alone, so equal arguments
 * give the same plan.
 */
#include "plan/rounds.h"

#include <algorithm>
#include <random>

#include "workload/workload.h"

std::string_view point_stop_name(point_stop stop) {
  switch (stop) {
    case point_stop::running: return "running";
    case point_stop::precise: return "precise";
    case point_stop::max_repeat: return "max-repeat";
    case point_stop::max_time: return "max-time";
    case point_stop::no_good_runs: return "no good runs";
    case point_stop::fixed: return "fixed count";
  }
  return "running";
}

std::optional<point_stop> point_stop_of_name(std::string_view name) {
  // A stop added to the enum must be added to this list too, or its name would not be read back.
  for (point_stop s : {point_stop::running, point_stop::precise, point_stop::max_repeat,
                       point_stop::max_time, point_stop::no_good_runs, point_stop::fixed})
    if (point_stop_name(s) == name) return s;
  return std::nullopt;
}

int round_weight(program_kind program, const grid_point& p) {
  return workload_of(program).round_weight(p);
}

point_stop judge_point(const point_progress& p, const stop_rule& rule) {
  const int weight = std::max(p.weight, 1);
  // With min_runs 5 and weight 2, a point with 9 runs goes on even if its interval is already
  // narrow.
  if (p.runs < rule.min_runs * weight) return point_stop::running;
  // Tested before max_repeat, so a point that meets both with the same run counts as precise. A
  // base held back by others_running can still end at max_repeat.
  if (p.half_width && *p.half_width <= rule.precision && !p.others_running)
    return point_stop::precise;
  if (p.runs >= rule.max_repeat * weight) return point_stop::max_repeat;
  if (p.good_runs == 0) return point_stop::no_good_runs;
  return point_stop::running;
}

namespace {

// Fisher-Yates with the generator's own output, as interleaved_plan
// shuffles, so that the order does not depend on the standard library's
// distribution code.
void shuffle_with(std::vector<std::size_t>& order, std::mt19937_64& rng) {
  for (std::size_t i = order.size(); i > 1; --i) {
    // The remainder lies in 0 to i - 1, so an element may stay where it is.
    const auto j = static_cast<std::size_t>(rng() % i);
    std::swap(order[i - 1], order[j]);
  }
}

}  // namespace

std::vector<plan_entry> weighted_plan(const std::vector<int>& weights, int rounds, int warmup,
                                      std::uint64_t seed) {
  // One generator serves all rounds, so a round's order depends on the draws of the rounds before
  // it.
  std::mt19937_64 rng(seed);
  std::vector<plan_entry> plan;
  std::vector<int> repeat(weights.size(), 0);
  std::size_t seq = 0;
  for (int round = 0; round < warmup + rounds; ++round) {
    const bool recorded = round >= warmup;
    std::vector<std::size_t> order;
    for (std::size_t p = 0; p < weights.size(); ++p)
      for (int k = 0; k < (recorded ? std::max(weights[p], 1) : 1); ++k) order.push_back(p);
    shuffle_with(order, rng);
    for (std::size_t p : order) {
      plan_entry e;
      e.point = p;
      // Recorded runs count from 1, which leaves 0 to mark a warm-up. Weights {2, 1} with one
      // warm-up and two rounds give 2 + 3 + 3 entries: seq runs to 6, and point 0's repeats to 4.
      e.repeat = recorded ? ++repeat[p] : 0;
      e.seq = recorded ? ++seq : 0;
      plan.push_back(e);
    }
  }
  return plan;
}

std::vector<plan_entry> next_round(const std::vector<round_point>& running, std::uint64_t seed,
                                   std::size_t next_seq) {
  if (running.empty()) return {};
  // Whole rounds only: 5 runs at weight 2 are 2 rounds, so the loop below adds the one run missing
  // from 6.
  auto rounds_of = [](const round_point& p) { return p.runs / std::max(p.weight, 1); };
  int fewest = rounds_of(running.front());
  for (const round_point& p : running) fewest = std::min(fewest, rounds_of(p));
  const int round = fewest + 1;
  std::vector<std::size_t> order;  // places in `running`, once per run
  for (std::size_t i = 0; i < running.size(); ++i) {
    const round_point& p = running[i];
    // Points that are ahead sit this round out until the others have caught up.
    if (rounds_of(p) != fewest) continue;
    for (int k = p.runs; k < round * std::max(p.weight, 1); ++k) order.push_back(i);
  }
  // The round's own generator: the scan's seed mixed with the round number.
  std::seed_seq mixed{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32),
                      static_cast<std::uint32_t>(round)};
  std::mt19937_64 rng(mixed);
  shuffle_with(order, rng);
  std::vector<int> repeat;
  for (const round_point& p : running) repeat.push_back(p.next_repeat);
  std::vector<plan_entry> out;
  for (std::size_t i : order) {
    plan_entry e;
    e.point = running[i].point;
    e.repeat = repeat[i]++;
    e.seq = next_seq++;
    out.push_back(e);
  }
  return out;
}
