// How a command scan scales, read from small runs.csv tables made by hand:
// its points as plans of W equal chunks (strong and weak ideals), the
// program's own rate, CPU time from the counters or the rusage, the
// one-worker base every series shares, the best split of a total worker
// count, the program's own limit told from the machine's, and fair sharing
// beaten only where the interval says so.

#include "analyze/command_scaling.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "analyze/scaling.h"
#include "analyze/scaling_model.h"
#include "analyze/point_stops.h"
#include "analyze/scaling_verdict.h"
#include "analyze/summary.h"
#include "plan/grid.h"
#include "base/number_text.h"

namespace {

constexpr double t1 = 10;  // the one-worker wall, seconds

// Six factors about 1 whose median is 1: the runs of one point.
const std::vector<double> tight = {0.998, 0.999, 0.9995, 1.0005, 1.001, 1.002};

// One point's runs as a test gives them.
struct point_runs {
  std::string mode = "app";
  std::int64_t worker_arg = 1;
  std::int64_t thread_arg = 0;  // 0: no --threads axis
  std::string scaling = "strong";
  std::string metric = "wall";
  double wall = t1;    // the median wall (metric wall) or the fixed wall (rate)
  double rate = 0;     // the median rate (metric rate)
  double busy = -1;    // CPUs busy: CPU time = busy x wall; not measured when negative
  bool rusage = false; // the CPU time in cpu_user_s/cpu_sys_s, not task_clock_s
  double foreign = -1; // foreign load, not measured when negative
  std::vector<double> spread = tight;
};

// A command scan's runs.csv, with the columns its analysis reads.
struct command_table {
  csv_table table{{"program", "mode", "workers", "worker_arg", "thread_arg", "scaling", "metric",
                   "status", "wall_s", "rate", "work_units", "task_clock_s", "cpu_user_s",
                   "cpu_sys_s", "foreign_load", "disturbed"},
                  {}};

  void add(const point_runs& p) {
    const std::int64_t w = p.worker_arg * std::max<std::int64_t>(p.thread_arg, 1);
    const bool rate = p.metric == "rate";
    for (double s : p.spread) {
      // A slower run: its wall longer, its rate lower.
      const double wall = rate ? p.wall : p.wall * s;
      const double cpu = p.busy * wall;
      const std::string units = rate ? "" : p.scaling == "weak" ? std::to_string(w) : "1";
      table.rows.push_back(
          {"command", p.mode, std::to_string(w), std::to_string(p.worker_arg),
           p.thread_arg > 0 ? std::to_string(p.thread_arg) : "", p.scaling, p.metric, "ok",
           format_general(wall, 17), rate ? format_general(p.rate / s, 17) : "", units,
           p.busy >= 0 && !p.rusage ? format_general(cpu, 17) : "",
           p.busy >= 0 && p.rusage ? format_general(cpu * 0.75, 17) : "",
           p.busy >= 0 && p.rusage ? format_general(cpu * 0.25, 17) : "",
           p.foreign >= 0 ? format_general(p.foreign, 17) : "",
           p.foreign >= 0 ? (p.foreign > 0.1 ? "1" : "0") : ""});
    }
  }
};

scan_scaling analysed(const command_table& t, double cpus, int resamples = 300) {
  const scaling_reading r = command_scaling_reading(t.table);
  return analyse_scaling(t.table, r.plans, r.columns, cpus, 7, resamples);
}

const point_scaling* point_at(const mode_scaling& m, std::int64_t workers) {
  for (const point_scaling& p : m.points)
    if (p.workers == workers) return &p;
  return nullptr;
}

const scaling_cause* cause_named(const mode_scaling& m, const std::string& name) {
  for (const scaling_cause& c : m.causes)
    if (c.name == name) return &c;
  return nullptr;
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The ideal wall of W equal chunks on P CPUs, worked by hand: strong
// T1 / min(W, P), weak T1 x max(1, W / P).
TEST(CommandScaling, EqualChunksGiveTheIdealsWorkedByHand) {
  struct row {
    std::int64_t workers;
    double cpus;
    bool weak;
    double expected;
  };
  const row rows[] = {
      {1, 4, false, 10},  {2, 4, false, 5},   {3, 2, false, 5},  {4, 4, false, 2.5},
      {8, 4, false, 2.5}, {5, 2.5, false, 4}, {1, 4, true, 10},  {4, 4, true, 10},
      {6, 4, true, 15},   {8, 4, true, 20},   {3, 2, true, 15},  {5, 2.5, true, 20},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::to_string(r.workers) + (r.weak ? " weak" : " strong") + " on " +
                 std::to_string(r.cpus));
    const std::vector<double> works = equal_chunk_works(r.workers, r.weak);
    ASSERT_EQ(works.size(), static_cast<std::size_t>(r.workers));
    // r1: the one-worker plan's work (1 either way) over T1.
    const auto wall = ideal_wall(works, 1 / t1, r.cpus);
    ASSERT_TRUE(wall.has_value());
    EXPECT_NEAR(*wall, r.expected, 1e-9 * r.expected);
  }
  EXPECT_TRUE(equal_chunk_works(0, false).empty());
}

// Runs at the ideal walls read as min(W, P) CPUs at every W; weak scaling
// gives no speedup; the rate metric compares rates.
TEST(CommandScaling, IdealRunsReadAsTheCpusTheyCouldUse) {
  struct row {
    std::string name;
    std::string scaling, metric;
    std::vector<std::pair<std::int64_t, double>> points;  // W and its wall (or rate)
    std::vector<double> efficiency;                       // expected, in order
    bool speedup, ideal_wall;
  };
  const std::vector<row> rows = {
      {"Strong", "strong", "wall", {{1, 10}, {2, 5}, {4, 2.5}, {8, 2.5}}, {1, 1, 1, 1}, true, true},
      {"Weak", "weak", "wall", {{1, 10}, {2, 10}, {4, 10}, {8, 20}}, {1, 1, 1, 1}, false, true},
      {"WeakSlower", "weak", "wall", {{1, 10}, {2, 12.5}, {4, 20}}, {1, 0.8, 0.5}, false, true},
      // efficiency = R / (R1 x min(W, P)).
      {"Rate", "strong", "rate", {{1, 100}, {2, 190}, {4, 300}, {8, 320}}, {1, 0.95, 0.75, 0.8},
       false, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    command_table t;
    for (const auto& [w, figure] : r.points) {
      point_runs p;
      p.worker_arg = w;
      p.scaling = r.scaling;
      p.metric = r.metric;
      if (r.metric == "rate") {
        p.rate = figure;
      } else {
        p.wall = figure;
      }
      t.add(p);
    }
    const scan_scaling s = analysed(t, 4);
    ASSERT_EQ(s.modes.size(), 1u);
    const mode_scaling& m = s.modes.front();
    EXPECT_EQ(m.missing_reason, "");
    ASSERT_EQ(m.points.size(), r.points.size());
    for (std::size_t i = 0; i < r.points.size(); ++i) {
      const point_scaling& p = m.points[i];
      SCOPED_TRACE(p.workers);
      const double could_use = std::min(static_cast<double>(p.workers), 4.0);
      EXPECT_EQ(p.could_use, could_use);
      ASSERT_TRUE(p.machine_efficiency.has_value());
      EXPECT_NEAR(*p.machine_efficiency, r.efficiency[i], 1e-5);
      EXPECT_NEAR(*p.effective_cpus, r.efficiency[i] * could_use, 1e-5 * could_use);
      EXPECT_EQ(p.speedup.has_value(), r.speedup);
      if (r.speedup) {
        EXPECT_NEAR(*p.speedup, t1 / r.points[i].second, 1e-9);
      }
      EXPECT_EQ(p.ideal_wall_s.has_value(), r.ideal_wall);
    }
  }
}

// cpu_speed is work per CPU second against the base's: strong 1 /
// task_clock, weak W / task_clock, rate rate x wall / task_clock; and the
// rusage stands in for task_clock_s where the counters are missing.
TEST(CommandScaling, CpuSpeedAndShareOfCommandRuns) {
  struct row {
    std::string name;
    std::string scaling, metric;
    double wall_at_4, rate_at_4, busy_at_4;
    bool rusage;
    double speed, share;
  };
  const std::vector<row> rows = {
      // 4 CPUs busy, each 10% slower: the wall 1/0.9 of the ideal.
      {"StrongSlowerCpus", "strong", "wall", 2.5 / 0.9, 0, 4, false, 0.9, 1},
      {"WeakSlowerCpus", "weak", "wall", 10 / 0.9, 0, 4, false, 0.9, 1},
      {"StrongSlowerRusage", "strong", "wall", 2.5 / 0.9, 0, 4, true, 0.9, 1},
      // As fast per CPU, but only 3 CPUs given: the share falls.
      {"StrongFewerCpus", "strong", "wall", 2.5 / 0.75, 0, 3, false, 1, 0.75},
      {"WeakFewerCpus", "weak", "wall", 10 / 0.75, 0, 3, false, 1, 0.75},
      // A fixed-time run of 10 s: 300 units/s on 4 busy CPUs where one
      // gave 100 is each CPU at 0.75 of its speed alone.
      {"RateSlowerCpus", "strong", "rate", 10, 300, 4, false, 0.75, 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    command_table t;
    point_runs one;
    one.scaling = r.scaling;
    one.metric = r.metric;
    one.rate = 100;
    one.busy = 1;
    one.rusage = r.rusage;
    t.add(one);
    point_runs four = one;
    four.worker_arg = 4;
    four.wall = r.wall_at_4;
    four.rate = r.rate_at_4;
    four.busy = r.busy_at_4;
    t.add(four);
    const mode_scaling m = analysed(t, 4).modes.front();
    const point_scaling* p = point_at(m, 4);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->cpu_speed.has_value()) << p->cpu_missing_reason;
    EXPECT_NEAR(*p->cpu_speed, r.speed, 1e-5);
    EXPECT_NEAR(*p->cpu_share, r.share, 1e-5);
    ASSERT_TRUE(p->busy_cpus.has_value());
    EXPECT_NEAR(*p->busy_cpus, r.busy_at_4, 1e-9);
  }
}

// Without any CPU time the figures that need it are missing, and said.
TEST(CommandScaling, NoCpuTimeNoCpuSpeed) {
  command_table t;
  point_runs one;
  t.add(one);
  point_runs two = one;
  two.worker_arg = 2;
  two.wall = 5;
  t.add(two);
  const scan_scaling s = analysed(t, 4);
  const point_scaling* p = point_at(s.modes.front(), 2);
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(p->cpu_speed.has_value());
  EXPECT_FALSE(p->busy_cpus.has_value());
  EXPECT_EQ(p->cpu_missing_reason, "CPU time not measured (neither task_clock_s nor the rusage)");
}

// With --threads every series reads its figures against the grid's
// one-worker point; without a shared base a series of 2 threads each would
// have none.
TEST(CommandScaling, EverySeriesSharesTheOneWorkerBase) {
  command_table t;
  for (std::int64_t wa : {1, 2, 4}) {
    point_runs p;
    p.mode = "app, 1 thread each";
    p.worker_arg = wa;
    p.thread_arg = 1;
    p.wall = t1 / static_cast<double>(wa);
    t.add(p);
  }
  for (std::int64_t wa : {1, 2}) {
    point_runs p;
    p.mode = "app, 2 threads each";
    p.worker_arg = wa;
    p.thread_arg = 2;
    p.wall = wa == 1 ? 6.25 : 3.125;  // 1.6 and 3.2 CPUs' worth
    t.add(p);
  }
  const scaling_reading r = command_scaling_reading(t.table);
  const scan_scaling s = analyse_scaling(t.table, r.plans, r.columns, 4, 7, 300);
  ASSERT_EQ(s.modes.size(), 2u);
  EXPECT_EQ(s.modes[0].mode, "app, 1 thread each");
  const mode_scaling& two = s.modes[1];
  EXPECT_EQ(two.mode, "app, 2 threads each");
  EXPECT_EQ(two.missing_reason, "");
  ASSERT_EQ(two.points.size(), 2u);
  EXPECT_EQ(two.points[0].workers, 2);
  EXPECT_NEAR(*two.points[0].effective_cpus, 1.6, 1e-6);
  EXPECT_NEAR(*two.points[0].speedup, 1.6, 1e-6);
  EXPECT_NEAR(*two.points[1].effective_cpus, 3.2, 1e-6);
  ASSERT_TRUE(two.base_wall_s.has_value());
  EXPECT_NEAR(*two.base_wall_s, t1, 1e-9);
  // The base's noise is in the series' intervals too.
  EXPECT_TRUE(two.points[0].effective_cpus_ci.has_value());

  scaling_columns own = r.columns;
  own.shared_base = false;
  const scan_scaling alone = analyse_scaling(t.table, r.plans, own, 4, 7, 300);
  EXPECT_EQ(alone.modes[1].missing_reason, "no one-worker baseline");
  EXPECT_EQ(alone.modes[0].missing_reason, "");
}

// The best split at each total W: named only where its interval against
// every other split lies beyond the threshold.
TEST(CommandScaling, BestSplitNamedOnlyBeyondTheInterval) {
  struct row {
    std::string name;
    double wall_4_by_1, wall_2_by_2;  // the two splits of 4 workers
    std::vector<double> spread;
    std::string fastest;
    std::string text_start;
  };
  const std::vector<row> rows = {
      {"TwoByTwoFaster", 3, 2.5, tight, "app, 2 threads each",
       "at 4 workers the fastest split is 2 x 2 threads (16.7% less time than 4 x 1 thread; 95% "
       "within-scan interval "},
      {"FourByOneFaster", 2.5, 3, tight, "app, 1 thread each",
       "at 4 workers the fastest split is 4 x 1 thread (16.7% less time than 2 x 2 threads; 95% "
       "within-scan interval "},
      // 3% apart: within the 5% threshold however narrow the interval.
      {"WithinThreshold", 2.575, 2.5, tight, "",
       "at 4 workers no split is faster within the interval (2 x 2 threads against 4 x 1 thread: "
       "95% within-scan interval of the time ratio "},
      // 16.7% apart, but runs spread by 30%: the interval reaches past it.
      {"TooNoisy", 3, 2.5, {0.7, 0.8, 0.95, 1.05, 1.2, 1.3}, "",
       "at 4 workers no split is faster within the interval (2 x 2 threads against 4 x 1 thread"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    command_table t;
    for (std::int64_t wa : {1, 2, 4}) {
      point_runs p;
      p.mode = "app, 1 thread each";
      p.worker_arg = wa;
      p.thread_arg = 1;
      p.wall = wa == 4 ? r.wall_4_by_1 : t1 / static_cast<double>(wa);
      p.spread = r.spread;
      t.add(p);
    }
    for (std::int64_t wa : {1, 2}) {
      point_runs p;
      p.mode = "app, 2 threads each";
      p.worker_arg = wa;
      p.thread_arg = 2;
      p.wall = wa == 1 ? 5 : r.wall_2_by_2;
      p.spread = r.spread;
      t.add(p);
    }
    const scan_scaling s = analysed(t, 4);
    ASSERT_EQ(s.best_splits.size(), 2u);  // at 2 and 4 workers
    EXPECT_EQ(s.best_splits[0].workers, 2);
    EXPECT_EQ(s.best_splits[0].fastest, "") << s.best_splits[0].text;
    const best_split& b = s.best_splits[1];
    EXPECT_EQ(b.workers, 4);
    EXPECT_EQ(b.modes.size(), 2u);
    EXPECT_EQ(b.fastest, r.fastest) << b.text;
    EXPECT_EQ(b.text.substr(0, r.text_start.size()), r.text_start) << b.text;
    ASSERT_EQ(b.against.size(), 1u);
    ASSERT_TRUE(b.against.front().contrast.interval.has_value());
  }
}

// A scan without --threads has one series, no splits and no second axis.
TEST(CommandScaling, NoSplitsWithoutTheThreadsAxis) {
  command_table t;
  for (std::int64_t wa : {1, 2, 4}) {
    point_runs p;
    p.worker_arg = wa;
    p.wall = t1 / static_cast<double>(wa);
    t.add(p);
  }
  const scan_scaling s = analysed(t, 4);
  EXPECT_TRUE(s.best_splits.empty());
  EXPECT_TRUE(s.thread_axes.empty());
}

// The scaling along {threads}: at each {workers} value the thread counts as
// one series, against the grid's one-worker base.
TEST(CommandScaling, ScalingAlongTheThreadsAxis) {
  struct cell {
    std::int64_t worker_arg, thread_arg;
    double wall;
  };
  const cell grid[] = {{1, 1, 10}, {2, 1, 5}, {1, 2, 5.5}, {2, 2, 3}, {4, 1, 2.5}};
  command_table t;
  for (const cell& c : grid) {
    point_runs p;
    p.mode = c.thread_arg == 1 ? "app, 1 thread each" : "app, 2 threads each";
    p.worker_arg = c.worker_arg;
    p.thread_arg = c.thread_arg;
    p.wall = c.wall;
    t.add(p);
  }
  const scan_scaling s = analysed(t, 4);
  ASSERT_EQ(s.modes.size(), 2u);  // the series along {workers}
  // {workers} 4 has one thread count only: no series of its own.
  ASSERT_EQ(s.thread_axes.size(), 2u);
  const mode_scaling& one = s.thread_axes[0];
  const mode_scaling& two = s.thread_axes[1];
  EXPECT_EQ(one.mode, "1 x T threads");
  EXPECT_EQ(two.mode, "2 x T threads");
  EXPECT_EQ(two.missing_reason, "");
  ASSERT_EQ(one.points.size(), 2u);
  EXPECT_EQ(one.points[1].workers, 2);
  EXPECT_NEAR(*one.points[1].effective_cpus, 2 * (5 / 5.5), 1e-6);
  ASSERT_EQ(two.points.size(), 2u);
  EXPECT_NEAR(*two.points[0].effective_cpus, 2, 1e-6);
  EXPECT_NEAR(*two.points[1].effective_cpus, 4 * (2.5 / 3), 1e-6);
  EXPECT_EQ(two.verdict.substr(0, two.mode.size() + 2), two.mode + ": ") << two.verdict;
}

// The program's own limit: named first where the CPUs it kept busy stay
// below 0.8 of those it could have had, and never where the machine took
// them (other load) or the CPUs were busy but slower.
TEST(CommandScaling, TheProgramsOwnLimitToldFromTheMachines) {
  struct row {
    std::string name;
    double cpus;
    std::int64_t workers;  // the point past scales_to
    double wall, busy, foreign;
    std::string first_cause;  // "" for none named first
    bool program;
    std::string verdict_part;
  };
  const std::vector<row> rows = {
      // As the xz of a one-block file: every W as slow as one, one CPU busy.
      {"OneCpuBusyAtFour", 8, 4, t1, 1.0, -1, "program", true,
       "the program's own limit: 4 workers kept 1.0 CPUs busy: the program gave work to only "
       "about 1; "},
      {"FivePartsAtSeven", 8, 7, t1 / 4.6, 4.6, -1, "program", true,
       "the program's own limit: 7 workers kept 4.6 CPUs busy: the program gave work to only "
       "about 5; "},
      // Other load kept half of the 4 CPUs: the program's 2 busy are all it
      // could have had.
      {"OtherLoadTookTheCpus", 4, 4, t1 / 2, 2.0, 0.5, "foreign_load", false,
       "the machine's limit: at 4 workers the runs were given 2 of the 4 CPUs (cpu share 0.5); "},
      // The same runs without a measure of other load: the program's.
      {"OtherLoadNotMeasured", 4, 4, t1 / 2, 2.0, -1, "program", true,
       "the program's own limit: 4 workers kept 2.0 CPUs busy"},
      // All 4 CPUs busy, each slower: the machine's.
      {"BusyButSlower", 4, 4, t1 / 4 / 0.7, 4.0, 0, "cpu_speed", false,
       "the machine's limit: each busy CPU ran 30% slower (cpu speed 0.7 at 4 workers); "},
      // All 4 CPUs busy where one worker kept 1.25 busy: the share of the
      // CPU time the runs needed is low, and still not the program's.
      {"AllBusyShareLow", 4, 4, t1 / 4 / 0.7, 4.0, 0, "cpu_speed", false,
       "the machine's limit: each busy CPU ran 12.5% slower (cpu speed 0.875 at 4 workers); at "
       "4 workers the runs were given 3.2 of the 4 CPUs (cpu share 0.8); "},
      // More workers than CPUs, all of them busy.
      {"FewerCpusThanWorkers", 2, 8, t1 / 2, 2.0, 0, "oversubscribed", false,
       "the machine's limit: fewer CPUs than workers (8 workers on 2 CPUs); "},
      // More workers than CPUs, but the program kept only 2 of the 4 busy:
      // the CPUs were not what it lacked.
      {"ProgramLimitedPastTheCpus", 4, 8, t1 / 2, 2.0, 0, "program", true,
       "the program's own limit: 8 workers kept 2.0 CPUs busy: the program gave work to only "
       "about 2"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    command_table t;
    point_runs one;
    one.busy = r.name == "AllBusyShareLow" ? 1.25 : 1;
    one.foreign = r.foreign >= 0 ? 0 : -1;
    t.add(one);
    point_runs stop = one;
    stop.worker_arg = r.workers;
    stop.wall = r.wall;
    stop.busy = r.busy;
    stop.foreign = r.foreign;
    t.add(stop);
    const mode_scaling m = analysed(t, r.cpus).modes.front();
    ASSERT_EQ(m.scales_to, 1) << m.verdict;
    ASSERT_FALSE(m.causes.empty()) << m.why;
    EXPECT_EQ(m.causes.front().name, r.first_cause) << m.why;
    EXPECT_EQ(cause_named(m, "program") != nullptr, r.program) << m.why;
    // The program's idle time is not the CPUs' share of the plan.
    // Nor are the CPUs too few for it, nor their share of the plan.
    if (r.program) {
      EXPECT_EQ(cause_named(m, "cpu_share"), nullptr) << m.why;
      EXPECT_EQ(cause_named(m, "oversubscribed"), nullptr) << m.why;
    }
    EXPECT_TRUE(has(m.verdict, r.verdict_part)) << m.verdict;
    EXPECT_EQ(has(m.verdict, "the program's own limit"), r.program) << m.verdict;
  }
}

// The figures of the program's sentence move as their inputs do: CPU time
// 1% higher reads as 1% more CPUs busy, the text within its one decimal.
TEST(CommandScaling, ProgramLimitFiguresAreWellConditioned) {
  for (const double busy : {1.0, 2.43, 4.6, 5.4}) {
    SCOPED_TRACE(busy);
    std::optional<double> base_figure;
    for (const double change : {1.0, 1.01}) {
      command_table t;
      point_runs one;
      one.busy = 1;
      t.add(one);
      point_runs seven = one;
      seven.worker_arg = 7;
      seven.wall = t1 / busy;
      seven.busy = busy * change;
      t.add(seven);
      const mode_scaling m = analysed(t, 8, 50).modes.front();
      const point_scaling* p = point_at(m, 7);
      ASSERT_NE(p, nullptr);
      ASSERT_TRUE(p->busy_cpus.has_value());
      if (!base_figure) {
        base_figure = p->busy_cpus;
      } else {
        EXPECT_NEAR(*p->busy_cpus / *base_figure, 1.01, 1e-9);
      }
      const scaling_cause* c = cause_named(m, "program");
      ASSERT_NE(c, nullptr) << m.why;
      // "7 workers kept B CPUs busy: ...": B within its rounding of the figure.
      const std::string prefix = "7 workers kept ";
      ASSERT_EQ(c->text.substr(0, prefix.size()), prefix) << c->text;
      const auto shown = parse_number(c->text.substr(prefix.size(), c->text.find(' ', prefix.size()) - prefix.size()));
      ASSERT_TRUE(shown.has_value()) << c->text;
      EXPECT_LE(std::fabs(*shown - *p->busy_cpus), 0.05 + 1e-9) << c->text;
    }
  }
  // The count agrees with the figure shown.
  EXPECT_EQ(program_limit_text(7, 3.47), "7 workers kept 3.5 CPUs busy: the program gave work to "
                                         "only about 4");
  EXPECT_EQ(program_limit_text(7, 3.44), "7 workers kept 3.4 CPUs busy: the program gave work to "
                                         "only about 3");
  EXPECT_EQ(program_limit_text(3, 0.3), "3 workers kept 0.3 CPUs busy: the program gave work to "
                                        "less than one");
}

// Fair sharing is beaten only where the effective CPUs' interval lies wholly
// above 1.02 x min(W, P): a point figure above it with a noisy one-worker
// base is not.
TEST(CommandScaling, BeatsFairSharingOnlyWithItsInterval) {
  struct row {
    std::string name;
    std::vector<double> base_spread;
    double share_at_two;  // the point figure: effective CPUs over 2
    bool beats;
  };
  const std::vector<row> rows = {
      {"TightAbove", tight, 1.04, true},
      {"NoisyBaseAbove", {0.9, 0.95, 0.98, 1.02, 1.05, 1.1}, 1.04, false},
      {"TightFair", tight, 1.0, false},
      {"TightJustBelow", tight, 1.015, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    command_table t;
    point_runs one;
    one.spread = r.base_spread;
    t.add(one);
    point_runs two;
    two.worker_arg = 2;
    two.wall = t1 / 2 / r.share_at_two;
    t.add(two);
    point_runs four;
    four.worker_arg = 4;
    four.wall = t1 / 4;
    t.add(four);
    const mode_scaling m = analysed(t, 4, 400).modes.front();
    const point_scaling* p = point_at(m, 2);
    ASSERT_NE(p, nullptr);
    EXPECT_NEAR(*p->machine_efficiency, r.share_at_two, 1e-6);
    ASSERT_TRUE(p->effective_cpus_ci.has_value());
    EXPECT_EQ(beats_fair_sharing(*p), r.beats)
        << p->effective_cpus_ci->low << " to " << p->effective_cpus_ci->high;
    EXPECT_EQ(has(m.verdict, "fair sharing"), r.beats) << m.verdict;
  }
}

// The most workers' clause says "more than fair sharing gives" only where
// their interval lies wholly above 1.02 x could_use, and the limit clauses
// take the place of the plan's busy CPUs.
TEST(CommandScaling, VerdictClausesOfFairSharingAndLimits) {
  struct row {
    std::string name;
    std::optional<law_interval> interval;  // of the 8 workers' 2.1 CPUs on 2
    std::string program, machine;
    std::vector<std::string> parts, absent;
  };
  const std::vector<row> rows = {
      {"IntervalAbove", law_interval{2.06, 2.14}, "", "", {", more than fair sharing gives"}, {}},
      {"IntervalReachesBelow", law_interval{1.9, 2.3}, "", "", {}, {"fair sharing"}},
      {"NoInterval", std::nullopt, "", "", {}, {"fair sharing"}},
      {"ProgramsLimit", std::nullopt, "8 workers kept 1.0 CPUs busy: the program gave work to "
       "only about 1", "", {"; the program's own limit: 8 workers kept 1.0 CPUs busy"},
       {"the machine's limit", "where the plan keeps"}},
      {"MachinesLimit", std::nullopt, "", "fewer CPUs than workers (8 workers on 2 CPUs)",
       {"; the machine's limit: fewer CPUs than workers (8 workers on 2 CPUs)."},
       {"the program's own limit", "where the plan keeps"}},
      {"NeitherTold", std::nullopt, "", "", {"where the plan keeps 2 busy on 2 CPUs"},
       {"limit"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    scaling_facts f;
    f.mode = "app";
    f.smallest_workers = 1;
    f.largest_workers = 8;
    f.scales_to = 2;
    verdict_point two;
    two.workers = 2;
    two.cpus = 1.9;
    two.could_use = 2;
    two.usable_cpus = 2;
    two.efficiency = 0.95;
    f.held = two;
    verdict_point eight = two;
    eight.workers = 8;
    eight.cpus = 2.1;
    eight.efficiency = 1.05;
    eight.interval = r.interval;
    f.stopped = eight;
    f.most = eight;
    f.busy = busy_facts{8, 1.6, 2, 2};
    f.program_limit = r.program;
    f.machine_limit = r.machine;
    const std::string v = scaling_verdict(f);
    for (const std::string& part : r.parts) EXPECT_TRUE(has(v, part)) << part << "\n" << v;
    for (const std::string& part : r.absent) EXPECT_FALSE(has(v, part)) << part << "\n" << v;
  }
}

// summary.csv of a command scan carries the scaling columns, its speedup
// only for strong scaling of the wall time, its ideal wall only for walls.
TEST(CommandScaling, SummaryCarriesTheScalingColumns) {
  struct row {
    std::string scaling, metric;
    double figure_at_2;  // the wall, or the rate
    bool speedup, ideal_wall;
    double effective_cpus;
  };
  const row rows[] = {{"strong", "wall", 5.5, true, true, 2 * 5 / 5.5},
                      {"weak", "wall", 12.5, false, true, 1.6},
                      {"strong", "rate", 150, false, false, 1.5}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.scaling + " " + r.metric);
    command_table t;
    std::vector<grid_point> points;
    for (std::int64_t w : {1, 2}) {
      point_runs p;
      p.worker_arg = w;
      p.scaling = r.scaling;
      p.metric = r.metric;
      p.rate = w == 1 ? 100 : r.figure_at_2;
      if (r.metric == "wall" && w == 2) p.wall = r.figure_at_2;
      t.add(p);
      grid_point g;
      g.mode = "app";
      g.workers = w;
      points.push_back(g);
    }
    const csv_table summary = summarize(program_kind::command, t.table, points, 4);
    ASSERT_EQ(summary.rows.size(), 2u);
    for (const char* column : {"speedup", "effective_cpus", "effective_cpus_low",
                               "effective_cpus_high", "machine_efficiency", "ideal_wall_s"})
      EXPECT_TRUE(csv_column(summary.header, column).has_value()) << column;
    const csv_record& two = summary.rows[1];
    EXPECT_EQ(csv_value(summary, two, "speedup").empty(), !r.speedup);
    EXPECT_EQ(csv_value(summary, two, "ideal_wall_s").empty(), !r.ideal_wall);
    const auto cpus = csv_number(summary, two, "effective_cpus");
    ASSERT_TRUE(cpus.has_value());
    EXPECT_NEAR(*cpus, r.effective_cpus, 1e-4);
    EXPECT_EQ(csv_value(summary, summary.rows[0], "effective_cpus"), "1");
  }
}

// The points machine.json's rounds record by {workers} and {threads} are
// the summary's rows of those values and the analysis's points of their
// product.
TEST(CommandScaling, RecordedStopsOfTheThreadsAxis) {
  const nlohmann::json machine = {
      {"rounds",
       {{"points",
         {{{"mode", "app, 2 threads each"}, {"workers", 2}, {"threads", 2}, {"runs", 30},
           {"stopped", "max-repeat"}, {"half_width_pct", 3.0}},
          {{"mode", "app, 2 threads each"}, {"workers", 4}, {"threads", 2}, {"runs", 30},
           {"stopped", "max-time"}, {"half_width_pct", 4.0}}}}}}};
  const std::vector<recorded_stop> stops = recorded_stops(machine);
  ASSERT_EQ(stops.size(), 2u);
  EXPECT_EQ(analysed_workers(stops[0]), 4);
  csv_table summary;
  summary.header = {"mode", "workers", "worker_arg", "thread_arg", "stopped"};
  summary.rows = {{"app, 2 threads each", "2", "1", "2", ""},
                  {"app, 2 threads each", "4", "2", "2", ""},
                  {"app, 1 thread each", "2", "2", "", ""}};
  fill_stopped(summary, stops);
  EXPECT_EQ(summary.rows[0][4], "");
  EXPECT_EQ(summary.rows[1][4], "max-repeat");
  EXPECT_EQ(summary.rows[2][4], "");
  EXPECT_EQ(imprecise_list(stops).front(),
            "app, 2 threads each workers=2 threads=2 (±3.0% after 30 runs, at --max-repeat)");
  // Scaling holds to 2 and stops at 4: the verdict rests on W 4 (2 x 2),
  // not on W 8 (4 x 2).
  scan_scaling scaling;
  mode_scaling m;
  m.mode = "app, 2 threads each";
  for (std::int64_t w : {2, 4, 8}) {
    point_scaling p;
    p.workers = w;
    m.points.push_back(p);
  }
  m.scales_to = 2;
  m.verdict = "app, 2 threads each: scaling holds to 2 workers.";
  scaling.modes = {m};
  mark_provisional(scaling, stops);
  EXPECT_EQ(scaling.modes[0].provisional,
            "rests on app, 2 threads each workers=2 threads=2, which stayed imprecise");
}

// The plans of a runs.csv: one per series and W, series by threads each,
// points by W; weak works only without the rate metric; rows whose workers
// are no count left out.
TEST(CommandScaling, ReadingOfRunsAndOfSummaryRows) {
  command_table t;
  point_runs a;
  a.mode = "app, 2 threads each";
  a.worker_arg = 2;
  a.thread_arg = 2;
  a.scaling = "weak";
  t.add(a);
  point_runs b = a;
  b.mode = "app, 1 thread each";
  b.thread_arg = 1;
  b.worker_arg = 4;
  t.add(b);
  b.worker_arg = 1;
  t.add(b);
  t.table.rows.push_back(t.table.rows.front());
  t.table.rows.back()[2] = "two";
  const scaling_reading r = command_scaling_reading(t.table);
  ASSERT_EQ(r.plans.size(), 3u);
  EXPECT_EQ(r.plans[0].mode, "app, 1 thread each");
  EXPECT_EQ(r.plans[0].workers, 1);
  EXPECT_EQ(r.plans[1].workers, 4);
  EXPECT_EQ(r.plans[2].mode, "app, 2 threads each");
  EXPECT_EQ(r.plans[2].workers, 4);
  EXPECT_EQ(r.plans[2].worker_arg, 2);
  EXPECT_EQ(r.plans[2].thread_arg, 2);
  EXPECT_EQ(r.plans[2].works, std::vector<double>(4, 1.0));
  EXPECT_FALSE(r.columns.rate_metric);
  EXPECT_TRUE(r.columns.shared_base);
  EXPECT_TRUE(r.columns.program_limit);

  // The summary's rows: a point without runs gets a plan without figures.
  const std::vector<std::vector<std::pair<std::string, std::string>>> firsts = {
      {{"mode", "app"}, {"workers", "1"}, {"scaling", "weak"}, {"metric", "rate"}},
      {},
      {{"mode", "app"}, {"workers", "4"}, {"scaling", "weak"}, {"metric", "rate"}}};
  const scaling_reading s = command_summary_reading(
      firsts.size(), [&](std::size_t i, const char* column) -> std::string {
        for (const auto& [c, v] : firsts[i])
          if (c == column) return v;
        return "";
      });
  ASSERT_EQ(s.plans.size(), 3u);
  EXPECT_TRUE(s.columns.rate_metric);
  EXPECT_EQ(s.plans[1].workers, 0);
  // A rate is compared on the strong plan.
  EXPECT_EQ(s.plans[2].works, std::vector<double>(4, 0.25));
}

}  // namespace
