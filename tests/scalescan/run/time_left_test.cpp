// The time a scan has left, estimated before every run: sequences of runs
// over grids whose points differ up to 100 times in work. The estimate
// weighted by the work model moves, from one run to the next, by the time
// that run took and at most the spread of the work-normalised run times seen
// so far times the work left; an estimate by the count of runs left jumps by
// more than the whole time left on the same sequences.

#include "run/time_left.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "plan/grid.h"
#include "plan/run_cost.h"
#include "plan/scan_plan.h"
#include "settings/setup.h"

namespace {

// A run sequence: the plan's entries, each with its cost and the seconds
// it took.
struct sequence {
  std::vector<run_cost> costs;
  std::vector<double> seconds;
};

// The runs of a weak-scaling chunkrace grid (chunk `chunk`, these worker
// counts, on 16 CPUs) in the order of a real plan, each taking `rate`
// seconds per unit of work times noise[i % noise.size()].
sequence chunkrace_sequence(const std::vector<std::int64_t>& workers, std::int64_t chunk,
                            int repeats, int warmup, std::uint64_t seed,
                            const std::vector<double>& noise, double rate) {
  scan_settings s;
  s.modes = {"thread"};
  s.workers = workers;
  s.chunk_size = chunk;
  const std::vector<grid_point> points = read_setup(s).points;
  const std::vector<plan_entry> todo = interleaved_plan(points.size(), repeats, warmup, seed);
  sequence q;
  q.costs = plan_run_costs(program_kind::chunkrace, points, todo, 16);
  for (std::size_t i = 0; i < q.costs.size(); ++i)
    q.seconds.push_back(rate * q.costs[i].work * noise[i % noise.size()]);
  return q;
}

// The same for a hand-made order of costs: all small runs first, say.
sequence ordered_sequence(const std::vector<run_cost>& costs, const std::vector<double>& noise,
                          double rate) {
  sequence q;
  q.costs = costs;
  for (std::size_t i = 0; i < costs.size(); ++i)
    q.seconds.push_back(costs[i].fixed_s + rate * costs[i].work * noise[i % noise.size()]);
  return q;
}

// What the estimates did along a sequence.
struct estimates_seen {
  double worst_excess = 0;      // largest |jump| minus its bound (<= 0: within the bound)
  double worst_jump = 0;        // largest |jump| over the true time left before the run
  double worst_error = 0;       // largest |estimate - true time left| over the true time left
  double worst_count_jump = 0;  // the same jump measure for the count-based estimate
  double worst_count_error = 0;  // and the same error measure
};

// The seconds of runs from..to-1.
double seconds_of(const sequence& q, std::size_t from, std::size_t to) {
  double s = 0;
  for (std::size_t i = from; i < to; ++i) s += q.seconds[i];
  return s;
}

// Walks the sequence: before run j the work-weighted estimate E_j and the
// count-based C_j (the mean of the runs so far times the runs left), from
// the first run on. A jump is how far the estimate after run j moved beyond
// the time run j took: E_{j+1} - (E_j - t_j); its bound is the spread of the
// per-unit times (t - fixed) / work of runs 0..j times the work of runs
// j..n-1.
estimates_seen walk(const sequence& q) {
  const std::size_t n = q.costs.size();
  time_left estimate(q.costs);
  estimates_seen seen;
  std::vector<double> work_left(n + 1, 0);
  for (std::size_t i = n; i-- > 0;) work_left[i] = work_left[i + 1] + q.costs[i].work;
  double lowest = INFINITY, highest = -INFINITY;
  for (std::size_t j = 0; j + 1 < n; ++j) {
    const double per_unit = (q.seconds[j] - q.costs[j].fixed_s) / q.costs[j].work;
    lowest = std::min(lowest, per_unit);
    highest = std::max(highest, per_unit);
    const auto before = estimate.seconds_left(j);
    estimate.record(j, q.seconds[j]);
    const auto after = estimate.seconds_left(j + 1);
    EXPECT_TRUE(after.has_value()) << "run " << j;
    if (!after) continue;
    const double true_left = seconds_of(q, j + 1, n);
    const double true_before = seconds_of(q, j, n);
    seen.worst_error = std::max(seen.worst_error, std::abs(*after - true_left) / true_left);
    const double count_before = j == 0 ? 0 : seconds_of(q, 0, j) / static_cast<double>(j) *
                                                 static_cast<double>(n - j);
    const double count_after =
        seconds_of(q, 0, j + 1) / static_cast<double>(j + 1) * static_cast<double>(n - j - 1);
    seen.worst_count_error =
        std::max(seen.worst_count_error, std::abs(count_after - true_left) / true_left);
    if (!before) continue;  // no estimate before the first run: no jump to measure
    const double jump = *after - (*before - q.seconds[j]);
    const double bound = (highest - lowest) * work_left[j];
    seen.worst_excess = std::max(seen.worst_excess, std::abs(jump) - bound);
    seen.worst_jump = std::max(seen.worst_jump, std::abs(jump) / true_before);
    const double count_jump = count_after - (count_before - q.seconds[j]);
    seen.worst_count_jump = std::max(seen.worst_count_jump, std::abs(count_jump) / true_before);
  }
  return seen;
}

TEST(TimeLeft, MovesByTheRunTimeAndTheSpreadNotByTheWorkOfThePoints) {
  const std::vector<double> steady = {1.0};
  const std::vector<double> noisy = {1.0, 1.04, 0.97, 1.05, 0.95, 1.02};  // within 5%
  const run_cost small{0, 1e6}, large{0, 1e8};  // 100 times the work
  std::vector<run_cost> small_first(20, small);
  small_first.insert(small_first.end(), 20, large);
  const struct {
    const char* name;
    sequence q;
    double max_jump;         // of the time left, at most
    double max_error;        // of the time left, at most
    double min_count_jump;   // the count-based estimate jumps at least this much somewhere
  } cases[] = {
      // Weak scaling, 1 and 10 workers: the 10-worker runs' last chunk ends
      // at 10 times the digit, 100 times the work.
      {"1 and 10 workers, shuffled, steady", chunkrace_sequence({1, 10}, 300, 5, 1, 7, steady, 1e-8),
       1e-9, 1e-9, 0.5},
      {"1 and 10 workers, shuffled, 5% noise",
       chunkrace_sequence({1, 10}, 300, 5, 1, 7, noisy, 1e-8), 0.11, 0.11, 0.5},
      {"1, 4 and 10 workers, another seed, 5% noise",
       chunkrace_sequence({1, 4, 10}, 300, 6, 2, 12345, noisy, 1e-8), 0.11, 0.11, 0.5},
      // Here the count-based estimate jumps a little at every large run,
      // having been far too low all along.
      {"small runs first, steady", ordered_sequence(small_first, steady, 1e-8), 1e-9, 1e-9, 0.2},
      {"small runs first, 5% noise", ordered_sequence(small_first, noisy, 1e-8), 0.11, 0.11, 0.2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const estimates_seen seen = walk(c.q);
    const double scale = seconds_of(c.q, 0, c.q.costs.size());
    EXPECT_LE(seen.worst_excess, 1e-9 * scale) << "a jump beyond the spread of the run times";
    EXPECT_LE(seen.worst_jump, c.max_jump);
    EXPECT_LE(seen.worst_error, c.max_error);
    // The sequence is one that catches the estimate by the count of runs.
    EXPECT_GE(seen.worst_count_jump, c.min_count_jump);
    EXPECT_GE(seen.worst_count_error, 0.5);
  }
}

// Treefan: the leaves' hold is a fixed part of every run, the threads the
// work; the rate comes from what the runs took beyond the hold.
TEST(TimeLeft, FixedSecondsAreAddedNotScaled) {
  const run_cost seven{2, 7}, big{2, 511};
  const sequence q = ordered_sequence({seven, seven, big, seven, big, big}, {1.0}, 0.001);
  const estimates_seen seen = walk(q);
  EXPECT_LE(seen.worst_error, 1e-9);
  EXPECT_LE(seen.worst_excess, 1e-9);
  time_left estimate(q.costs);
  estimate.record(0, q.seconds[0]);
  // 5 runs left: 10 s of hold and 7 x 2 + 511 x 3 threads at 1 ms.
  EXPECT_NEAR(*estimate.seconds_left(1), 10 + 0.001 * (2 * 7 + 3 * 511), 1e-9);
}

// No model (a run without work): every run weighs the same, which is the
// estimate by the count of runs.
TEST(TimeLeft, WithoutAModelEveryRunWeighsTheSame) {
  const std::vector<run_cost> costs = {{0, 5}, {0, 0}, {0, 50}, {0, 5}};
  const std::vector<double> seconds = {1, 3, 8, 2};
  time_left estimate(costs);
  for (std::size_t j = 0; j + 1 < costs.size(); ++j) {
    estimate.record(j, seconds[j]);
    double sum = 0;
    for (std::size_t i = 0; i <= j; ++i) sum += seconds[i];
    EXPECT_DOUBLE_EQ(*estimate.seconds_left(j + 1),
                     sum / static_cast<double>(j + 1) * static_cast<double>(costs.size() - j - 1))
        << j;
  }
}

// Runs the scan skips (later repeats of a point that met its limit) leave
// the time left, once.
TEST(TimeLeft, ADroppedRunLeavesTheTimeLeft) {
  time_left estimate({{0, 1}, {1, 10}, {0, 100}, {2, 1000}});
  estimate.record(0, 0.5);  // 0.5 s per unit
  EXPECT_DOUBLE_EQ(*estimate.seconds_left(1), 3 + 0.5 * 1110);
  estimate.drop(2);
  EXPECT_DOUBLE_EQ(*estimate.seconds_left(1), 3 + 0.5 * 1010);
  estimate.drop(2);
  EXPECT_DOUBLE_EQ(*estimate.seconds_left(1), 3 + 0.5 * 1010);
  EXPECT_DOUBLE_EQ(*estimate.seconds_left(3), 2 + 0.5 * 1000);
  estimate.drop(3);
  EXPECT_DOUBLE_EQ(*estimate.seconds_left(1), 1 + 0.5 * 10);
  EXPECT_DOUBLE_EQ(*estimate.seconds_left(3), 0);
  estimate.drop(9);  // past the end: nothing
  EXPECT_DOUBLE_EQ(*estimate.seconds_left(1), 1 + 0.5 * 10);
}

TEST(TimeLeft, NothingBeforeTheFirstRunAndNothingLeftAtTheEnd) {
  time_left estimate({{0, 10}, {0, 20}});
  EXPECT_FALSE(estimate.seconds_left(0).has_value());
  EXPECT_FALSE(estimate.seconds_left(1).has_value());
  EXPECT_EQ(estimate.seconds_left(2), 0.0);
  // A run's time that is not a number, or an index past the end, changes nothing.
  estimate.record(0, NAN);
  estimate.record(5, 3.0);
  EXPECT_FALSE(estimate.seconds_left(1).has_value());
  estimate.record(0, 1.0);
  EXPECT_DOUBLE_EQ(*estimate.seconds_left(1), 2.0);
  // A run quicker than its fixed part adds no negative time.
  time_left held({{5, 1}, {5, 1}});
  held.record(0, 4.0);
  EXPECT_DOUBLE_EQ(*held.seconds_left(1), 5.0);
  EXPECT_EQ(time_left({}).seconds_left(0), 0.0);
}

}  // namespace
