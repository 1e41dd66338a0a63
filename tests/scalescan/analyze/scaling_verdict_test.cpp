// The sentence that sums a mode's scaling up, and the figures in it.

#include "analyze/scaling_verdict.h"

#include "analyze/figure_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// The figures are rounded first and then stripped: 9.996 becomes 10, 94.04 loses its zero and
// point, and -0.0 loses its sign. Above three digits the whole part is kept, so 1234.4 reads 1234
// and not 1230.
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
  // The noun follows the figure as printed, not the raw value: 1.0004 prints as 1 and so takes the
  // singular, while 0.05 takes the plural.
  EXPECT_EQ(counted(1, "worker", "workers"), "1 worker");
  EXPECT_EQ(counted(1.0004, "CPU", "CPUs"), "1 CPU");
  EXPECT_EQ(counted(16, "worker", "workers"), "16 workers");
  EXPECT_EQ(counted(0.05, "CPU", "CPUs"), "0.05 CPUs");
}

// The base the rows below copy and then change, so a new value here alters many expected sentences
// at once. Interval, level and threshold stay at their defaults, which read as no interval, 95%
// and 80%.
scaling_facts threads_16() {
  scaling_facts f;
  f.mode = "threads";
  f.workers = 16;
  f.cpus = effective_cpus_figure{14.1, false, false};
  f.efficiency = 14.1 / 15;
  f.could_use = 15;
  f.smallest_workers = 1;
  f.largest_workers = 16;
  f.scales_to = 15;
  // Sigma, then kappa. With both above 0 the law peaks at sqrt((1 - sigma) / kappa) = sqrt(0.95 /
  // 0.001) = 30.8 workers.
  f.law = law_coefficients{0.05, 0.001};
  return f;
}

// Each row compares the whole sentence, so any change of wording or punctuation in the verdict
// shows up here.
TEST(ScalingVerdict, Sentences) {
  struct row {
    std::string name;
    scaling_facts facts;
    std::string expected;
  };
  std::vector<row> rows;
  rows.push_back({"Typical", threads_16(),
                  "threads: 16 workers did the work of 14.1 CPUs (94% of what 15 CPUs could "
                  "give); scaling holds to 15 workers (efficiency 80% or more); the fitted law "
                  "peaks at 30.8 workers."});
  {
    scaling_facts f = threads_16();
    f.mode = "processes";
    // The first flag is capped, the second clamped. Capped replaces "did the work of" and moves
    // the CPU figure into the parenthesis.
    f.cpus = effective_cpus_figure{16, true, false};
    f.efficiency = 16.0 / 15;
    // Equal to largest_workers, which turns "holds to 16 workers" into "holds to all 16 workers
    // tried".
    f.scales_to = 16;
    f.law = law_coefficients{0, 0};
    rows.push_back({"CappedAllHoldNoContention", f,
                    "processes: 16 workers ran faster than the chunk plan allows at the "
                    "one-worker rate (16 CPUs, 107% of what 15 CPUs could give); scaling holds "
                    "to all 16 workers tried (efficiency 80% or more); the fitted law shows no "
                    "contention."});
  }
  {
    // Above all that the CPUs could give at the one-worker rate, not capped.
    scaling_facts f = threads_16();
    f.workers = 30;
    f.cpus = effective_cpus_figure{16.4, false, false};
    // 16.4 / 15 = 1.093, printed as 109%. Above 100% without the cap, the clause adds that the
    // runs beat the one-worker rate.
    f.efficiency = 16.4 / 15;
    f.largest_workers = 30;
    f.scales_to = 30;
    rows.push_back({"AboveAllTheCpus", f,
                    "threads: 30 workers did the work of 16.4 CPUs (109% of what 15 CPUs could "
                    "give at the one-worker rate, which these runs beat); scaling holds to all 30 "
                    "workers tried (efficiency 80% or more); the fitted law peaks at 30.8 "
                    "workers."});
    f.efficiency = 15.07 / 15;  // reads as 100%
    // The other facts carry over from the row above. 15.07 / 15 = 1.0047 prints as 100%, so the
    // remark about beating the rate must go, even though the CPUs print as 15.1.
    f.cpus = effective_cpus_figure{15.07, false, false};
    rows.push_back({"AllTheCpusWithinRounding", f,
                    "threads: 30 workers did the work of 15.1 CPUs (100% of what 15 CPUs could "
                    "give); scaling holds to all 30 workers tried (efficiency 80% or more); the "
                    "fitted law peaks at 30.8 workers."});
  }
  {
    scaling_facts f = threads_16();
    f.workers = 4;
    // A clamped figure is only a bound, hence "less than 0.05 CPUs".
    f.cpus = effective_cpus_figure{0.05, false, true};
    f.efficiency = 0.05 / 4;
    f.could_use = 4;
    f.smallest_workers = 2;
    f.largest_workers = 4;
    // No count holds, so the sentence names the smallest count tried, here 2.
    f.scales_to = std::nullopt;
    // With kappa 0 the law levels off at 1 / sigma = 0.83, below the 1 that one worker gives.
    f.law = law_coefficients{1.2, 0};
    rows.push_back({"ClampedAndFailing", f,
                    "threads: 4 workers did the work of less than 0.05 CPUs (1.25% of what 4 CPUs "
                    "could give); scaling fails already at 2 workers (efficiency below 80%); the "
                    "fitted law gains nothing past 1 worker."});
  }
  {
    scaling_facts f = threads_16();
    // Without kappa there is no peak, only a limit of 1 / 0.2 = 5 CPUs.
    f.law = law_coefficients{0.2, 0};
    // Changes only the percentage quoted; scales_to is taken as given and stays 15.
    f.threshold = 0.9;
    rows.push_back({"LevelsOffAndAnotherThreshold", f,
                    "threads: 16 workers did the work of 14.1 CPUs (94% of what 15 CPUs could "
                    "give); scaling holds to 15 workers (efficiency 90% or more); the fitted law "
                    "levels off at 5 CPUs."});
  }
  {
    scaling_facts f = threads_16();
    f.law = law_coefficients{0.5, 1};  // peak sqrt(0.5) < 1
    f.efficiency = std::nullopt;
    // A smallest count of 0 drops the whole scaling clause, although scales_to is still set.
    f.smallest_workers = 0;
    rows.push_back({"FallsAtOnceNoEfficiencyNoGrid", f,
                    "threads: 16 workers did the work of 14.1 CPUs; the fitted law falls from 1 "
                    "worker on."});
  }
  {
    scaling_facts f = threads_16();
    f.workers = 1;
    // The efficiency left over from the base is not printed when there are no CPUs to go with it.
    f.cpus = std::nullopt;
    f.law = std::nullopt;
    f.smallest_workers = 1;
    f.largest_workers = 1;
    // All counts tried hold here too, but a single worker reads "to 1 worker", without "all" and
    // "tried".
    f.scales_to = 1;
    rows.push_back({"NoFiguresOneWorker", f,
                    "threads: no effective CPUs at 1 worker; scaling holds to 1 worker (efficiency "
                    "80% or more)."});
  }
  {
    // Judged on the interval of the effective CPUs, which the work clause
    // gives.
    scaling_facts f = threads_16();
    f.cpus_interval = law_interval{12.94, 15};
    f.judged_on_interval = true;
    rows.push_back({"IntervalAndJudgedOnIt", f,
                    "threads: 16 workers did the work of 14.1 CPUs (95% interval 12.9 to 15; 94% "
                    "of what 15 CPUs could give); scaling holds to 15 workers (efficiency 80% or "
                    "more within the 95% interval); the fitted law peaks at 30.8 workers."});
    // The interval and the judging on it carry over from the row above, so failure reads "across"
    // the interval where holding reads "within" it.
    f.scales_to = std::nullopt;
    f.efficiency = std::nullopt;
    // Relabels the interval in both clauses; its ends stay as given.
    f.level = 0.9;
    rows.push_back({"FailsAcrossTheIntervalAnotherLevel", f,
                    "threads: 16 workers did the work of 14.1 CPUs (90% interval 12.9 to 15); "
                    "scaling fails already at 1 worker (efficiency below 80% across the 90% "
                    "interval); the fitted law peaks at 30.8 workers."});
  }
  for (const row& r : rows) EXPECT_EQ(scaling_verdict(r.facts), r.expected) << r.name;
}

}  // namespace
