// How a scan scales, read from small run tables made by hand: walls of the
// ideal machine on a known number of CPUs, a grid without a one-worker
// point, weak scaling, one mode or both, and the judgement of a point on
// the interval of its effective CPUs.

#include "analyze/scaling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/number_text.h"
#include "plan/grid.h"
#include "plan/workmodel.h"

namespace {

constexpr double rate = 2e8;  // one worker's cell updates per second

// A runs.csv table of the columns the analysis reads.
struct run_table {
  csv_table table{{"mode", "workers", "status", "wall_s", "work_rate", "agg_pss_kb"}, {}};

  // One run of plan at the given wall; its work rate is the plan's work
  // over the wall, as runs.csv has it.
  void add(const scaling_point_plan& plan, double wall, const char* status = "ok",
           double pss_kb = 1000) {
    const double work = plan_work(chunk_plan(plan.workers, plan.chunk_size, plan.digits));
    table.rows.push_back({plan.mode, std::to_string(plan.workers), status,
                          format_general(wall, 17), format_general(work / wall, 17),
                          format_general(pss_kb, 17)});
  }
};

scaling_point_plan strong(const std::string& mode, std::int64_t workers, std::int64_t digits = 2000) {
  return {mode, workers, digits, strong_chunk(digits, workers)};
}

scaling_point_plan weak(const std::string& mode, std::int64_t workers, std::int64_t chunk = 100) {
  return {mode, workers, workers * chunk, chunk};
}

// The plan's ideal wall on `cpus` CPUs at the one-worker rate.
double ideal(const scaling_point_plan& p, double cpus) {
  return *ideal_wall(chunk_works(chunk_plan(p.workers, p.chunk_size, p.digits)), rate, cpus);
}

// Five runs of every plan, spread by the given shares about the ideal wall
// of min(W, cpus) CPUs, memory growing by kb_per_worker.
run_table ideal_runs(const std::vector<scaling_point_plan>& plans, double cpus,
                     double kb_per_worker = 100,
                     const std::vector<double>& spread = {0.998, 0.999, 1, 1.001, 1.002}) {
  run_table t;
  for (const auto& p : plans) {
    const double wall = ideal(p, std::min(static_cast<double>(p.workers), cpus));
    for (double s : spread)
      t.add(p, wall * s, "ok", 3000 + kb_per_worker * static_cast<double>(p.workers));
  }
  return t;
}

// The mode of the scan; an empty one (mode "") when it has none.
const mode_scaling& mode_of(const scan_scaling& s, const std::string& mode) {
  static const mode_scaling none;
  for (const auto& m : s.modes)
    if (m.mode == mode) return m;
  return none;
}

// What is there and what is missing, case by case.
struct shape_case {
  std::string name;
  std::vector<scaling_point_plan> plans;
  run_table runs;
  std::vector<std::string> modes;          // in the order expected
  std::vector<std::string> missing;        // missing_reason of each mode
  bool speedups = false;                   // every point has a speedup
  std::vector<std::int64_t> contrasts;     // worker counts of threads vs processes
  std::vector<std::string> verdict_starts; // of each mode's verdict
  bool memory = true;  // good runs at two worker counts or more: a memory line
};

std::vector<shape_case> shape_cases() {
  std::vector<shape_case> cases;
  {
    const std::vector<scaling_point_plan> plans = {strong("thread", 2), strong("thread", 4)};
    cases.push_back({"NoOneWorkerPoint", plans, ideal_runs(plans, 8), {"thread"},
                     {"no one-worker baseline"}, false, {},
                     {"threads: no scaling figures (no one-worker baseline)."}});
  }
  {
    const std::vector<scaling_point_plan> plans = {strong("process", 1), strong("process", 2)};
    run_table runs;
    for (int i = 0; i < 3; ++i) runs.add(plans[0], 0.1, "failed");
    for (int i = 0; i < 3; ++i) runs.add(plans[1], 0.1);
    cases.push_back({"OneWorkerRunsAllFailed", plans, runs, {"process"}, {"no good one-worker run"},
                     false, {}, {"processes: no scaling figures (no good one-worker run)."},
                     false});
  }
  {
    const std::vector<scaling_point_plan> plans = {weak("thread", 1), weak("thread", 2),
                                                   weak("thread", 4)};
    cases.push_back({"WeakScalingHasNoSpeedup", plans, ideal_runs(plans, 8), {"thread"}, {""},
                     false, {}, {"threads: 4 workers did the work of 4 CPUs"}});
  }
  {
    const std::vector<scaling_point_plan> plans = {strong("thread", 1), strong("thread", 2),
                                                   strong("thread", 4)};
    cases.push_back({"OneModeOnly", plans, ideal_runs(plans, 8), {"thread"}, {""}, true, {},
                     {"threads: 4 workers did the work of 4 CPUs"}});
  }
  {
    // Processes first, as a grid of --modes process,thread gives them; the
    // 4-worker point of processes has no good run, so it is not compared.
    const std::vector<scaling_point_plan> plans = {strong("process", 1), strong("process", 2),
                                                   strong("process", 4), strong("thread", 1),
                                                   strong("thread", 2),  strong("thread", 4)};
    run_table runs = ideal_runs({plans[0], plans[1], plans[3], plans[4], plans[5]}, 8);
    runs.add(plans[2], 0.1, "failed");
    cases.push_back({"BothModes", plans, runs, {"process", "thread"}, {"", ""}, true, {1, 2},
                     {"processes: 2 workers did the work of 2 CPUs", "threads: 4 workers"}});
  }
  return cases;
}

TEST(AnalyseScaling, WhatIsThereAndWhatIsMissing) {
  for (shape_case& c : shape_cases()) {
    SCOPED_TRACE(c.name);
    const scan_scaling s = analyse_scaling(c.runs.table, c.plans, 8, 42, 200);
    EXPECT_EQ(s.usable_cpus, 8);
    EXPECT_EQ(s.seed, 42u);
    EXPECT_EQ(s.resamples, 200);
    ASSERT_EQ(s.modes.size(), c.modes.size());
    for (std::size_t i = 0; i < c.modes.size(); ++i) {
      const mode_scaling& m = s.modes[i];
      EXPECT_EQ(m.mode, c.modes[i]);
      EXPECT_EQ(m.missing_reason, c.missing[i]);
      EXPECT_EQ(m.verdict.rfind(c.verdict_starts[i], 0), 0u) << m.verdict;
      const bool missing = !c.missing[i].empty();
      EXPECT_EQ(m.scales_to.has_value(), !missing);
      EXPECT_EQ(m.best.has_value(), !missing);
      EXPECT_EQ(m.law.has_value(), !missing);
      // The memory line needs no baseline: 100 kB more per worker.
      ASSERT_EQ(m.memory.has_value(), c.memory) << m.mode;
      if (m.memory) {
        EXPECT_NEAR(m.memory->kb_per_worker, 100, 1e-6);
      }
      std::int64_t last = 0;
      for (const point_scaling& p : m.points) {
        EXPECT_EQ(p.mode, m.mode);
        EXPECT_GT(p.workers, last) << "points ascend";
        last = p.workers;
        const bool figures = !missing && p.good_runs > 0;
        EXPECT_EQ(p.effective_cpus.has_value(), figures) << p.workers;
        EXPECT_EQ(p.effective_cpus_ci.has_value(), figures) << p.workers;
        EXPECT_EQ(p.machine_efficiency.has_value(), figures) << p.workers;
        EXPECT_EQ(p.ideal_wall_s.has_value(), figures) << p.workers;
        EXPECT_EQ(p.speedup.has_value(), figures && c.speedups) << p.workers;
        if (!figures) continue;
        // Walls of the ideal machine on min(W, 8) CPUs read as that many.
        EXPECT_NEAR(p.effective_cpus->cpus, static_cast<double>(p.workers), 0.05) << p.workers;
        EXPECT_LE(p.effective_cpus_low->cpus, p.effective_cpus->cpus);
        EXPECT_GE(p.effective_cpus_high->cpus, p.effective_cpus->cpus);
        EXPECT_LE(p.effective_cpus_ci->low, p.effective_cpus->cpus + 1e-9);
        EXPECT_GE(p.effective_cpus_ci->high, p.effective_cpus->cpus - 1e-9);
        EXPECT_NEAR(*p.machine_efficiency, 1, 0.02);
      }
    }
    std::vector<std::int64_t> compared;
    for (const auto& w : s.threads_vs_processes) compared.push_back(w.workers);
    EXPECT_EQ(compared, c.contrasts);
  }
}

// A scan whose chunkrace could use 2 CPUs of 8: effective CPUs of about 2
// from 4 workers on, scaling that holds to 2 workers, a verdict that says
// so; the speedup and the ideal wall as the plan has them.
TEST(AnalyseScaling, TwoCpusOfEight) {
  std::vector<scaling_point_plan> plans;
  for (std::int64_t w : {1, 2, 4, 8, 16}) plans.push_back(strong("thread", w));
  const run_table runs = ideal_runs(plans, 2);
  const scan_scaling s = analyse_scaling(runs.table, plans, 8, 7, 500);
  const mode_scaling& m = mode_of(s, "thread");
  ASSERT_EQ(m.points.size(), 5u);
  for (const point_scaling& p : m.points) {
    ASSERT_TRUE(p.effective_cpus) << p.workers;
    EXPECT_NEAR(p.effective_cpus->cpus, std::min<double>(2, static_cast<double>(p.workers)), 0.02)
        << p.workers;
    // The interval within the noise of one-worker runs within 0.2% of each
    // other is narrow.
    EXPECT_LT(p.effective_cpus_ci->high - p.effective_cpus_ci->low, 0.2) << p.workers;
    // 4 workers on 2 CPUs take 18.5 / 16 of the one-worker wall.
    const double one_wall = ideal(plans[0], 1);
    if (p.workers == 4) {
      EXPECT_NEAR(*p.speedup, 16.0 / 18.5, 1e-3);
    }
    EXPECT_NEAR(*p.ideal_wall_s,
                ideal(strong("thread", p.workers), std::min<double>(8, static_cast<double>(p.workers))),
                1e-12);
    EXPECT_NEAR(*p.speedup, one_wall / ideal(strong("thread", p.workers),
                                             std::min<double>(2, static_cast<double>(p.workers))),
                3e-3);
  }
  EXPECT_EQ(m.scales_to, 2);
  ASSERT_TRUE(m.best);
  EXPECT_NEAR(m.best->effective_cpus->cpus, 2, 0.02);
  EXPECT_EQ(m.verdict.rfind("threads: 16 workers did the work of 2 CPUs (95% interval ", 0), 0u)
      << m.verdict;
  EXPECT_NE(m.verdict.find("25% of what 8 CPUs could give); scaling holds to 2 workers "
                            "(efficiency 80% or more within the 95% interval)"),
            std::string::npos)
      << m.verdict;
  // The law of X = min(W, 2) levels off at 2 CPUs or peaks near there.
  ASSERT_TRUE(m.law);
  EXPECT_GT(m.law->sigma + m.law->kappa, 0.1);
}

// The judgement reads the interval, not the one figure of the median wall:
// a point fails only where its median wall is longer than the ideal by more
// than the noise of the one-worker runs, and its own spread is not noise.
TEST(AnalyseScaling, ScalingFailsOnlyWhereTheWallShowsIt) {
  struct judgement_case {
    std::string name;
    std::int64_t workers;        // of the point judged; the grid is 1, 2 and it
    double cpus;                 // its runs' walls are the ideal on this many CPUs
    std::vector<double> spread;  // of its runs about that wall
    std::vector<double> one_spread;  // of the one-worker runs about theirs
    bool figure_fails;           // the median's figure alone is below 80%
    bool holds;
    std::int64_t scales_to;
  };
  const judgement_case cases[] = {
      // The median wall is 1% above the ideal on 15 CPUs (about 11 of 15,
      // under 80%), but one-worker walls stray by 3%: as like 15 as 11.
      {"WithinTheNoise", 15, 15, {0.99, 1.0, 1.01, 1.02, 1.03}, {0.97, 0.985, 1, 1.015, 1.03},
       true, true, 15},
      // Every run 2% above the ideal, one-worker walls within 0.1%: about
      // 10.5 CPUs, beyond the noise.
      {"BeyondTheNoise", 15, 15, {1.019, 1.0195, 1.02, 1.0205, 1.021},
       {0.999, 0.9995, 1, 1.0005, 1.001}, true, false, 2},
      // 4 workers on 2 CPUs, of which 2 runs of 6 were as fast as on 4 (the
      // scheduler gave the last chunk a CPU of its own): their median shows
      // the 2 CPUs.
      {"FastRunsOfTheScheduler", 4, 2, {0.865, 0.866, 1, 1.001, 1.002, 1.003},
       {0.995, 0.9975, 1, 1.0025, 1.005}, true, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<scaling_point_plan> plans = {strong("thread", 1), strong("thread", 2),
                                                   strong("thread", c.workers)};
    run_table runs;
    for (double s : c.one_spread) runs.add(plans[0], ideal(plans[0], 1) * s);
    for (double s : c.one_spread) runs.add(plans[1], ideal(plans[1], 2) * s);
    for (double s : c.spread) runs.add(plans[2], ideal(plans[2], c.cpus) * s);
    const scan_scaling s = analyse_scaling(runs.table, plans, 16, 3, 1000);
    const mode_scaling& m = s.modes.front();
    const point_scaling& p = m.points.back();
    ASSERT_EQ(p.workers, c.workers);
    ASSERT_TRUE(p.machine_efficiency && p.efficiency_high && p.effective_cpus_ci);
    EXPECT_EQ(*p.machine_efficiency < scaling_threshold, c.figure_fails) << *p.machine_efficiency;
    EXPECT_EQ(*p.efficiency_high >= scaling_threshold, c.holds) << *p.efficiency_high;
    EXPECT_LE(p.effective_cpus_ci->low, p.effective_cpus->cpus);
    EXPECT_GE(p.effective_cpus_ci->high, p.effective_cpus->cpus);
    EXPECT_EQ(m.scales_to, c.scales_to);
    const std::string clause =
        c.holds ? "scaling holds to all " + std::to_string(c.workers) +
                      " workers tried (efficiency 80% or more within the 95% interval)"
                : "scaling holds to 2 workers (efficiency 80% or more within the 95% interval)";
    EXPECT_NE(m.verdict.find(clause), std::string::npos) << m.verdict;
  }
}

// The same runs and seed give the same analysis; the rows' order does not
// matter to the figures.
TEST(AnalyseScaling, ReproducibleFromTheSeed) {
  std::vector<scaling_point_plan> plans;
  for (const char* mode : {"thread", "process"})
    for (std::int64_t w : {1, 2, 4, 8}) plans.push_back(strong(mode, w));
  run_table runs = ideal_runs(plans, 3, 50, {0.97, 0.99, 1, 1.02, 1.05, 1.08});
  const scan_scaling a = analyse_scaling(runs.table, plans, 8, 11, 300);
  const scan_scaling b = analyse_scaling(runs.table, plans, 8, 11, 300);
  std::reverse(runs.table.rows.begin(), runs.table.rows.end());
  const scan_scaling c = analyse_scaling(runs.table, plans, 8, 11, 300);
  ASSERT_EQ(a.modes.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(a.modes[i].verdict, b.modes[i].verdict);
    for (std::size_t j = 0; j < a.modes[i].points.size(); ++j) {
      const auto& pa = a.modes[i].points[j];
      const auto& pb = b.modes[i].points[j];
      const auto& pc = c.modes[i].points[j];
      EXPECT_EQ(pa.effective_cpus_ci->low, pb.effective_cpus_ci->low);
      EXPECT_EQ(pa.effective_cpus_ci->high, pb.effective_cpus_ci->high);
      EXPECT_EQ(pa.effective_cpus->cpus, pc.effective_cpus->cpus);
      EXPECT_EQ(pa.effective_cpus_low->cpus, pc.effective_cpus_low->cpus);
    }
    EXPECT_EQ(a.modes[i].law->sigma, b.modes[i].law->sigma);
    EXPECT_EQ(a.modes[i].law->sigma_interval.low, b.modes[i].law->sigma_interval.low);
  }
  ASSERT_EQ(a.threads_vs_processes.size(), 4u);
  for (std::size_t k = 0; k < 4; ++k)
    EXPECT_EQ(a.threads_vs_processes[k].contrast.text, b.threads_vs_processes[k].contrast.text);
}

// The point figures of the summary are those of the analysis, in the
// order of the plans given.
TEST(ScalingPoints, OnePerPlanInTheirOrder) {
  const std::vector<scaling_point_plan> plans = {strong("thread", 4), strong("thread", 1),
                                                 strong("thread", 2), strong("process", 2)};
  const run_table runs = ideal_runs({plans[0], plans[1], plans[2]}, 8);
  const std::vector<point_scaling> points = scaling_points(runs.table, plans, 8);
  ASSERT_EQ(points.size(), 4u);
  const scan_scaling s = analyse_scaling(runs.table, plans, 8, 1, 100);
  const mode_scaling& threads = mode_of(s, "thread");
  ASSERT_EQ(threads.mode, "thread");
  const std::int64_t order[] = {4, 1, 2};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(points[i].workers, order[i]);
    const point_scaling* same = nullptr;
    for (const auto& p : threads.points)
      if (p.workers == order[i]) same = &p;
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(points[i].effective_cpus->cpus, same->effective_cpus->cpus);
    EXPECT_EQ(*points[i].speedup, *same->speedup);
    EXPECT_FALSE(points[i].effective_cpus_ci) << "the summary's figures carry no interval";
  }
  // No process run at all: the mode has no baseline, the point no figures.
  EXPECT_EQ(points[3].mode, "process");
  EXPECT_EQ(points[3].good_runs, 0u);
  EXPECT_FALSE(points[3].effective_cpus);
  EXPECT_EQ(mode_of(s, "process").missing_reason, "no one-worker baseline");
}

TEST(PlansOfSummary, ReadsTheGridPointsAndSkipsRowsThatAreNot) {
  csv_table summary{{"mode", "workers", "plan_digits", "plan_chunk_size"},
                    {{"thread", "1", "2000", "2000"},
                     {"thread", "x", "2000", "1000"},
                     {"process", "4", "2000", "500"},
                     {"process", "2.5", "2000", "800"}}};
  const std::vector<scaling_point_plan> plans = plans_of_summary(summary);
  ASSERT_EQ(plans.size(), 2u);
  EXPECT_EQ(plans[0].mode, "thread");
  EXPECT_EQ(plans[0].workers, 1);
  EXPECT_EQ(plans[1].mode, "process");
  EXPECT_EQ(plans[1].workers, 4);
  EXPECT_EQ(plans[1].digits, 2000);
  EXPECT_EQ(plans[1].chunk_size, 500);
}

}  // namespace
