// The sentence that sums a mode's scaling up, and the figures in it.

#include "analyze/scaling_verdict.h"

#include "analyze/figure_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

// Rounding can carry into a new digit, so 9.996 reads "10" and 999.6 reads "1000". Trailing zeros
// go (94.04 is "94"), whole digits past the third stay (1234.4 is "1234"), and minus zero loses
// its sign.
TEST(FigureText, ThreeSignificantDigitsWithoutExponent) {
  struct row {
    double v;
    const char* expected;
  };
  const row rows[] = {{14.123, "14.1"}, {94.04, "94"},     {0.05123, "0.0512"}, {9.996, "10"},
                      {999.6, "1000"},  {1234.4, "1234"},  {0, "0"},            {-0.0, "0"},
                      {1, "1"},         {-3.14159, "-3.14"}, {19.999999999999996, "20"},
                      {1e-5, "0.00001"}, {1.5e7, "15000000"}};
  for (const row& r : rows) EXPECT_EQ(three_significant(r.v), r.expected) << r.v;
  EXPECT_EQ(counted(1, "worker", "workers"), "1 worker");
  // The singular follows the rounded text, not the exact value: 1.0004 prints as 1 and so takes
  // "CPU", while 0.05 takes the plural.
  EXPECT_EQ(counted(1.0004, "CPU", "CPUs"), "1 CPU");
  EXPECT_EQ(counted(16, "worker", "workers"), "16 workers");
  EXPECT_EQ(counted(0.05, "CPU", "CPUs"), "0.05 CPUs");
}

// Derives the efficiency as the verdict expects it, over the smaller of workers and usable CPUs:
// at(30, 14.7, 15) gives 14.7 / 15 = 0.98, at(8, 4.1, 15) gives 4.1 / 8. Both counts must be above
// zero. No interval is set here.
verdict_point at(std::int64_t workers, double cpus, double usable) {
  verdict_point p;
  p.workers = workers;
  p.cpus = cpus;
  p.usable_cpus = usable;
  p.could_use = std::min(static_cast<double>(workers), usable);
  p.efficiency = cpus / p.could_use;
  return p;
}

// A grid 1..30 on 15 CPUs that holds to 16 and fills the CPUs at 30.
scaling_facts threads_30() {
  scaling_facts f;
  f.mode = "threads";
  f.smallest_workers = 1;
  f.largest_workers = 30;
  f.scales_to = 16;
  // 14.3 / 16 is 0.89 CPUs per worker, above the 0.8 threshold. At 30 workers 14.7 / 30 is 0.49,
  // so scaling stops there although 98% of the 15 CPUs are in use.
  f.held = at(16, 14.3, 15);
  f.stopped = at(30, 14.7, 15);
  f.most = at(30, 14.7, 15);
  f.law = law_facts{true, 4, 15, std::nullopt};
  return f;
}

TEST(ScalingVerdict, Sentences) {
  struct row {
    std::string name;
    scaling_facts facts;
    std::string expected;
  };
  // Each push_back copies the facts, so a block can go on changing f for its next row without
  // touching the rows already stored.
  std::vector<row> rows;
  rows.push_back({"HoldsThenFull", threads_30(),
                  "threads: scaling holds to 16 workers (14.3 CPUs' worth at 16) and stops at 30 "
                  "workers; at 30 workers on 15 CPUs the CPUs are full: 14.7 CPUs' worth, 98% of "
                  "the 15; the fitted law finds no peak within the workers tried."});
  {
    // Confined to 2 CPUs: holds to 2, stops at 4, full at 8; too few counts
    // up to the CPUs for a law.
    scaling_facts f;
    f.mode = "processes";
    f.smallest_workers = 1;
    f.largest_workers = 8;
    f.scales_to = 2;
    f.held = at(2, 1.98, 2);
    f.stopped = at(4, 1.85, 2);
    f.most = at(8, 1.97, 2);
    // A law that is present but not fitted yields the clause with the count of 2 and the 4 needed;
    // an empty law, as in the next row, yields no clause at all.
    f.law = law_facts{false, 2, 2, std::nullopt};
    rows.push_back({"ConfinedToTwo", f,
                    "processes: scaling holds to 2 workers (1.98 CPUs' worth at 2) and stops at 4 "
                    "workers (1.85 CPUs' worth, less than 0.8 per worker); at 8 workers on 2 CPUs "
                    "the CPUs are full: 1.97 CPUs' worth, 98.5% of the 2; no scaling law fitted (2 "
                    "worker counts up to 2 CPUs; 4 needed)."});
    // The 4-worker runs beat fair sharing, and it is said.
    f.stopped = at(4, 2.08, 2);
    // f.most is carried over from the row above, so the sentence still ends with 8 workers on 2
    // CPUs.
    f.scales_to = 4;
    f.held = at(4, 3.3, 8);
    f.stopped = std::nullopt;
    f.beats = at(4, 2.08, 2);
    f.law = std::nullopt;
    rows.push_back({"BeatsFairSharing", f,
                    "processes: scaling holds to 4 workers (3.3 CPUs' worth at 4); at 8 workers on "
                    "2 CPUs the CPUs are full: 1.97 CPUs' worth, 98.5% of the 2; the runs at 4 "
                    "workers beat fair sharing of 2 CPUs (2.08 CPUs' worth)."});
  }
  {
    scaling_facts f = threads_30();
    // With nothing stopped and the largest count held, the wording turns to "all 16 workers
    // tried", and the point of most workers gets no clause of its own.
    f.largest_workers = 16;
    f.stopped = std::nullopt;
    f.most = at(16, 14.3, 15);
    f.law = law_facts{true, 5, 15, 12.3};
    rows.push_back({"AllTriedAndAPeak", f,
                    "threads: scaling holds to all 16 workers tried (14.3 CPUs' worth at 16); the "
                    "fitted law peaks at 12.3 workers."});
    f.most->cpus = 16.6;
    // Changing cpus does not update the efficiency that at() worked out, so it is set again by
    // hand: 16.6 / 15 is about 1.11, above a full share.
    f.most->efficiency = 16.6 / 15;
    f.held = f.most;
    f.law = std::nullopt;
    f.provisional = "2 runs per point: too few to judge";
    rows.push_back({"ProvisionalAndBeyondFair", f,
                    "threads: scaling holds to all 16 workers tried (16.6 CPUs' worth at 16); "
                    "provisional: 2 runs per point: too few to judge."});
  }
  {
    // Stops short of the CPUs: the most workers read as a share of their own.
    scaling_facts f;
    f.mode = "threads";
    f.smallest_workers = 1;
    f.largest_workers = 8;
    f.scales_to = 2;
    f.held = at(2, 1.9, 15);
    f.stopped = at(4, 2.9, 15);
    f.most = at(8, 4.1, 15);
    // The threshold at 4 workers is 0.8 x 4 = 3.2, which lies between 2.71 and 3.34. A single
    // uncertain point has its interval quoted, so it must be filled in.
    f.uncertain = {at(4, 2.9, 15)};
    f.uncertain.front().interval = law_interval{2.71, 3.34};
    rows.push_back({"StopsShortAndUncertain", f,
                    "threads: scaling holds to 2 workers (1.9 CPUs' worth at 2) and stops at 4 "
                    "workers (2.9 CPUs' worth, less than 0.8 per worker); at 8 workers: 4.1 CPUs' "
                    "worth, 51.2% of the 8; the judgement at 4 workers is uncertain (95% "
                    "within-scan interval 2.71 to 3.34, which holds the threshold 3.2)."});
    // With two uncertain points the sentence names only their worker counts, so this one needs no
    // interval.
    f.uncertain.push_back(at(8, 4.1, 15));
    f.busy = busy_facts{16, 4.2, 5.5, 15};
    f.noisy_base_share = 0.015;
    rows.push_back({"SeveralUncertainBusyNoisyBase", f,
                    "threads: scaling holds to 2 workers (1.9 CPUs' worth at 2) and stops at 4 "
                    "workers (2.9 CPUs' worth, less than 0.8 per worker); at 8 workers: 4.1 CPUs' "
                    "worth, 51.2% of the 8; the judgement at 4 and 8 workers is uncertain (their "
                    "95% within-scan intervals straddle 0.8 CPUs per worker); at 16 workers the "
                    "runs kept 4.2 CPUs busy, where the plan keeps 5.5 busy on 15 CPUs; the "
                    "one-worker base is noisy "
                    "(the 95% within-scan interval of its median wall is 1.5% of it wide), which "
                    "moves every figure together."});
  }
  {
    // Fails at the smallest count, which is the most too.
    scaling_facts f;
    f.mode = "threads";
    f.smallest_workers = 2;
    f.largest_workers = 2;
    // scales_to and held stay empty, which gives "fails already": 1.2 CPUs for 2 workers is 0.6
    // each.
    f.stopped = at(2, 1.2, 15);
    f.most = at(2, 1.2, 15);
    rows.push_back({"FailsAlready", f,
                    "threads: scaling fails already at 2 workers; at 2 workers: 1.2 CPUs' worth, "
                    "60% of the 2."});
  }
  {
    // A grid of one worker: its one CPU in the singular.
    scaling_facts f;
    f.mode = "threads";
    f.smallest_workers = 1;
    f.largest_workers = 1;
    f.scales_to = 1;
    f.held = at(1, 1, 15);
    f.most = at(1, 1, 15);
    rows.push_back({"OneWorkerOnly", f, "threads: scaling holds to 1 worker (1 CPU's worth at 1)."});
  }
  // The whole sentence is compared, so any change to wording, punctuation or clause order in the
  // verdict must be made in these rows too.
  for (const row& r : rows) EXPECT_EQ(scaling_verdict(r.facts), r.expected) << r.name;
}

}  // namespace
