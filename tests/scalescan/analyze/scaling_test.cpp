// How a scan scales, read from small run tables made by hand: walls of the
// ideal machine on a known number of CPUs, a grid without a one-worker
// point, weak scaling, one mode or both, walls a share above the ideal,
// confinement, noise, too few runs, CPU time and the CPUs the program could
// use.

#include "analyze/scaling.h"

#include <cmath>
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
  csv_table table{{"mode", "workers", "status", "wall_s", "work_rate", "agg_pss_kb", "work_cells",
                    "task_clock_s", "cpus"},
                   {}};

  // One run of plan at the given wall; its work rate is the plan's work
  // over the wall, as runs.csv has it. cpu_s: its CPU time (task_clock_s),
  // not measured when negative; program_cpus: how many CPUs its program was
  // allowed (the cpus column, 0-N), not recorded when 0.
  void add(const scaling_point_plan& plan, double wall, const char* status = "ok",
           double pss_kb = 1000, double cpu_s = -1, double program_cpus = 0) {
    const double work = plan_work(chunk_plan(plan.workers, plan.chunk_size, plan.digits));
    table.rows.push_back({plan.mode, std::to_string(plan.workers), status,
                          format_general(wall, 17), format_general(work / wall, 17),
                          format_general(pss_kb, 17), format_general(work, 17),
                          cpu_s >= 0 ? format_general(cpu_s, 17) : std::string(),
                          program_cpus > 0 ? "0-" + std::to_string(static_cast<int>(program_cpus) - 1)
                                           : std::string()});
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

// Six runs of every plan, spread by the given shares about the ideal wall
// of min(W, cpus) CPUs (median exactly there), memory growing by
// kb_per_worker.
run_table ideal_runs(const std::vector<scaling_point_plan>& plans, double cpus,
                     double kb_per_worker = 100,
                     const std::vector<double>& spread = {0.998, 0.999, 0.9995, 1.0005, 1.001,
                                                          1.002}) {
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
                     false, {}, {"threads: scaling holds to all 4 workers tried (4 CPUs' worth at 4)"}});
  }
  {
    const std::vector<scaling_point_plan> plans = {strong("thread", 1), strong("thread", 2),
                                                   strong("thread", 4)};
    cases.push_back({"OneModeOnly", plans, ideal_runs(plans, 8), {"thread"}, {""}, true, {},
                     {"threads: scaling holds to all 4 workers tried (4 CPUs' worth at 4)"}});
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
                     {"processes: scaling holds to 2 workers (2 CPUs' worth at 2); no scaling law",
                      "threads: scaling holds to all 4 workers tried"}});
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
      // Three worker counts: too few for the law.
      EXPECT_FALSE(m.law.has_value());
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
        // The base is 1 by definition and has no interval.
        EXPECT_EQ(p.effective_cpus_ci.has_value(), figures && p.workers > 1) << p.workers;
        EXPECT_EQ(p.machine_efficiency.has_value(), figures) << p.workers;
        EXPECT_EQ(p.ideal_wall_s.has_value(), figures) << p.workers;
        EXPECT_EQ(p.speedup.has_value(), figures && c.speedups) << p.workers;
        if (!figures) continue;
        // Walls of the ideal machine on min(W, 8) CPUs read as that many.
        EXPECT_NEAR(*p.effective_cpus, static_cast<double>(p.workers), 1e-9) << p.workers;
        EXPECT_LE(*p.effective_cpus_low, *p.effective_cpus);
        EXPECT_GE(*p.effective_cpus_high, *p.effective_cpus);
        if (p.effective_cpus_ci) {
          EXPECT_LE(p.effective_cpus_ci->low, *p.effective_cpus + 1e-9);
          EXPECT_GE(p.effective_cpus_ci->high, *p.effective_cpus - 1e-9);
        }
        EXPECT_NEAR(*p.machine_efficiency, 1, 1e-9);
        EXPECT_EQ(p.cpu_missing_reason, "task_clock_s not measured");
      }
    }
    std::vector<std::int64_t> compared;
    for (const auto& w : s.threads_vs_processes) compared.push_back(w.workers);
    EXPECT_EQ(compared, c.contrasts);
  }
}

// Synthetic grids, each point's six runs about the ideal wall of its plan on
// min(W, confined) CPUs times a share: the figures by the definitions.
TEST(AnalyseScaling, FiguresOfSyntheticGrids) {
  struct grid_case {
    std::string name;
    std::vector<std::int64_t> workers;
    double usable;        // the scan's usable CPUs
    double program_cpus;  // recorded per run (0: not recorded)
    double confined;      // the CPUs the walls were made on
    double over;          // every point past one worker this share above
    double efficiency;    // expected at the largest count
    double cpus;          // effective CPUs expected there
    std::optional<std::int64_t> scales_to;
    std::string verdict;  // a part of the verdict
  };
  const grid_case cases[] = {
      {"ExactlyIdeal", {1, 2, 4, 8}, 8, 0, 8, 1, 1, 8, 8,
       "threads: scaling holds to all 8 workers tried (8 CPUs' worth at 8)"},
      {"OnePercentOver", {1, 2, 4, 8}, 8, 0, 8, 1.01, 1 / 1.01, 8 / 1.01, 8,
       "(7.92 CPUs' worth at 8)"},
      {"ConfinedToTwoCpus", {1, 2, 4, 8}, 2, 0, 2, 1, 1, 2, 2,
       "threads: scaling holds to 2 workers (2 CPUs' worth at 2) and stops at 4 workers (2 CPUs' "
       "worth, less than 0.8 per worker); at 8 workers on 2 CPUs the CPUs are full: 2 CPUs' worth, "
       "100% of the 2"},
      // A wrapper confined the program: scalescan could use 8, the runs say 2.
      {"ConfinedProgramSaysTwo", {1, 2, 4, 8}, 8, 2, 2, 1, 1, 2, 2,
       "at 8 workers on 2 CPUs the CPUs are full"},
      // Twice the workers of the CPUs: full, but each worker has half a CPU.
      {"PastTheCpus", {1, 2, 4, 8, 16}, 8, 0, 8, 1.004, 1 / 1.004, 8 / 1.004, 8,
       "scaling holds to 8 workers (7.97 CPUs' worth at 8) and stops at 16 workers; at 16 workers "
       "on 8 CPUs the CPUs are full: 7.97 CPUs' worth, 99.6% of the 8"},
      // One worker past 15 CPUs: still 80% of a CPU each.
      {"OnePastTheCpus", {1, 2, 4, 8, 16}, 15, 0, 15, 1.004, 1 / 1.004, 15 / 1.004, 16,
       "scaling holds to all 16 workers tried (14.9 CPUs' worth at 16)"},
  };
  for (const grid_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<scaling_point_plan> plans;
    for (std::int64_t w : c.workers) plans.push_back(strong("thread", w));
    run_table runs;
    for (const auto& p : plans) {
      const double wall = ideal(p, std::min(static_cast<double>(p.workers), c.confined)) *
                          (p.workers > 1 ? c.over : 1);
      for (double s : {0.999, 0.9995, 1.0, 1.0, 1.0005, 1.001})
        runs.add(p, wall * s, "ok", 1000, -1, c.program_cpus);
    }
    const scan_scaling s = analyse_scaling(runs.table, plans, c.usable, 5, 300);
    const mode_scaling& m = mode_of(s, "thread");
    const point_scaling& last = m.points.back();
    ASSERT_TRUE(last.machine_efficiency && last.effective_cpus);
    EXPECT_NEAR(*last.machine_efficiency, c.efficiency, 1e-9);
    EXPECT_NEAR(*last.effective_cpus, c.cpus, 1e-9);
    EXPECT_EQ(m.scales_to, c.scales_to);
    EXPECT_EQ(m.points.front().effective_cpus, 1.0) << "the base is 1 by definition";
    EXPECT_FALSE(m.points.front().effective_cpus_ci);
    EXPECT_NE(m.verdict.find(c.verdict), std::string::npos) << m.verdict;
    EXPECT_TRUE(m.provisional.empty()) << m.provisional;
  }
}

// A wall 1% longer moves machine efficiency by 1%: the figure is
// well-conditioned wherever the point lies.
TEST(AnalyseScaling, OnePercentOnTheWallIsOnePercentOnTheFigure) {
  for (std::int64_t w : {2, 4, 8, 15, 16, 30}) {
    SCOPED_TRACE(w);
    const std::vector<scaling_point_plan> plans = {strong("thread", 1), strong("thread", w)};
    auto efficiency = [&](double share) {
      run_table runs;
      for (const auto& p : plans)
        for (int i = 0; i < 6; ++i)
          runs.add(p, ideal(p, std::min<double>(15, static_cast<double>(p.workers))) *
                          (p.workers > 1 ? share : 1));
      return *analyse_scaling(runs.table, plans, 15, 1, 50).modes.front().points.back()
                  .machine_efficiency;
    };
    EXPECT_NEAR(efficiency(1.0) / efficiency(1.01), 1.01, 1e-9);
  }
}

// Ideal walls with 3% noise on a grid to the usable CPUs: the law is fitted
// (W <= P, four counts or more) and states no peak the data cannot carry.
TEST(AnalyseScaling, NoisyGridWithoutContentionStatesNoPeak) {
  std::vector<scaling_point_plan> plans;
  for (std::int64_t w : {1, 2, 3, 4, 6, 8}) plans.push_back(strong("thread", w));
  run_table runs;
  const double noise[] = {0.97, 1.03, 0.99, 1.02, 1.0, 0.98, 1.01, 1.03};
  std::size_t k = 0;
  for (const auto& p : plans)
    for (int i = 0; i < 6; ++i)
      runs.add(p, ideal(p, static_cast<double>(p.workers)) * noise[k++ % 8]);
  const scan_scaling s = analyse_scaling(runs.table, plans, 8, 3, 400);
  const mode_scaling& m = s.modes.front();
  ASSERT_TRUE(m.law);
  EXPECT_EQ(m.law_read.counts, 6u);
  EXPECT_FALSE(m.law_read.peak);
  EXPECT_NE(m.verdict.find("the fitted law finds no peak within the workers tried"),
            std::string::npos)
      << m.verdict;
}

// Real contention the law can see: a peak within the grid is stated; the
// law leaves out points past the usable CPUs.
TEST(AnalyseScaling, APeakWithinTheGridIsStated) {
  std::vector<scaling_point_plan> plans;
  const std::vector<std::int64_t> counts = {1, 2, 4, 6, 8, 10, 12, 16, 24};
  for (std::int64_t w : counts) plans.push_back(strong("thread", w, 12000));
  run_table runs;
  const double sigma = 0.02, kappa = 0.01;  // peak at sqrt(0.98 / 0.01) = 9.9
  for (const auto& p : plans) {
    const double w = static_cast<double>(p.workers);
    const double x = std::min(w / (1 + sigma * (w - 1) + kappa * w * (w - 1)), 16.0);
    const double wall = ideal(p, std::min(w, 16.0)) * std::min(w, 16.0) / x;
    for (double sh : {0.998, 0.999, 1.0, 1.0, 1.001, 1.002}) runs.add(p, wall * sh);
  }
  const scan_scaling s = analyse_scaling(runs.table, plans, 16, 3, 300);
  const mode_scaling& m = s.modes.front();
  ASSERT_TRUE(m.law);
  EXPECT_EQ(m.law_read.counts, 8u) << "24 workers on 16 CPUs are left out";
  ASSERT_TRUE(m.law_read.peak);
  EXPECT_NEAR(*m.law_read.peak, 9.9, 0.5);
}

// Fewer than six runs at a point: no interval, a provisional verdict.
TEST(AnalyseScaling, TooFewRunsAreProvisional) {
  const std::vector<scaling_point_plan> plans = {strong("thread", 1), strong("thread", 2),
                                                 strong("thread", 4)};
  const run_table runs = ideal_runs(plans, 4, 100, {0.999, 1.001});
  const mode_scaling m = analyse_scaling(runs.table, plans, 4, 1, 100).modes.front();
  for (const point_scaling& p : m.points) EXPECT_FALSE(p.effective_cpus_ci) << p.workers;
  EXPECT_EQ(m.provisional, "2 runs per point: too few to judge");
  EXPECT_NE(m.verdict.find("; provisional: 2 runs per point: too few to judge."), std::string::npos)
      << m.verdict;
  EXPECT_EQ(m.verdict.find("interval"), std::string::npos) << m.verdict;
}

// The interval carries the noise of the point's runs and of the base's.
TEST(AnalyseScaling, TheIntervalCarriesBothNoises) {
  const std::vector<scaling_point_plan> plans = {strong("thread", 1), strong("thread", 4)};
  const std::vector<double> quiet = {1, 1, 1, 1, 1, 1, 1};
  const std::vector<double> noisy = {0.96, 0.98, 0.99, 1, 1.01, 1.02, 1.04};
  auto width = [&](const std::vector<double>& base, const std::vector<double>& point) {
    run_table runs;
    for (double sh : base) runs.add(plans[0], ideal(plans[0], 1) * sh);
    for (double sh : point) runs.add(plans[1], ideal(plans[1], 4) * sh);
    const mode_scaling m = analyse_scaling(runs.table, plans, 4, 2, 500).modes.front();
    const auto& ci = m.points.back().effective_cpus_ci;
    EXPECT_TRUE(ci);
    EXPECT_EQ(m.noisy_base, &base == &noisy);
    return ci ? ci->high - ci->low : 0;
  };
  EXPECT_EQ(width(quiet, quiet), 0);
  EXPECT_GT(width(noisy, quiet), 0.05);
  EXPECT_GT(width(quiet, noisy), 0.05);
  // The base's noise is named in the verdict.
  run_table runs;
  for (double sh : noisy) runs.add(plans[0], ideal(plans[0], 1) * sh);
  for (double sh : quiet) runs.add(plans[1], ideal(plans[1], 4) * sh);
  const mode_scaling m = analyse_scaling(runs.table, plans, 4, 2, 500).modes.front();
  EXPECT_NE(m.verdict.find("the one-worker base is noisy"), std::string::npos) << m.verdict;
}

// Points of many runs (merged fleet scans) draw their medians from the
// order statistics instead of run by run: the interval is the same one, in
// constant time a round. 500 runs are resampled run by run, 501 not; the
// two intervals agree to a fifth of their width.
TEST(AnalyseScaling, ManyRunsGiveTheSameIntervalInConstantTime) {
  const std::vector<scaling_point_plan> plans = {strong("thread", 1), strong("thread", 4)};
  // Walls spread evenly over +-3%, each run's its own (a low-discrepancy
  // sequence, so that no two are equal).
  const auto spread = [](std::size_t i) {
    const double u = std::fmod(static_cast<double>(i) * 0.6180339887498949, 1.0);
    return 0.97 + 0.06 * u;
  };
  auto interval = [&](std::size_t runs_a_point) {
    run_table runs;
    for (std::size_t i = 0; i < runs_a_point; ++i) {
      runs.add(plans[0], ideal(plans[0], 1) * spread(2 * i));
      runs.add(plans[1], ideal(plans[1], 4) * spread(2 * i + 1));
    }
    const mode_scaling m = analyse_scaling(runs.table, plans, 4, 2, 2000).modes.front();
    EXPECT_TRUE(m.points.back().effective_cpus_ci);
    return m.points.back().effective_cpus_ci.value_or(law_interval{});
  };
  const law_interval paired = interval(500), drawn = interval(501);
  const double width = paired.high - paired.low;
  EXPECT_GT(width, 0.01);
  EXPECT_LT(width, 0.2);
  EXPECT_NEAR(drawn.low, paired.low, width / 5);
  EXPECT_NEAR(drawn.high, paired.high, width / 5);
}

// A point whose interval straddles 0.8 x W: the judgement there is
// uncertain, and the verdict says so.
TEST(AnalyseScaling, AStraddlingIntervalIsUncertain) {
  const std::vector<scaling_point_plan> plans = {strong("thread", 1), strong("thread", 4)};
  run_table runs;
  for (int i = 0; i < 8; ++i) runs.add(plans[0], ideal(plans[0], 1));
  // Effective CPUs about 3.2 at 4 workers, runs 10% apart.
  for (double sh : {0.95, 0.97, 0.99, 1.0, 1.01, 1.03, 1.05})
    runs.add(plans[1], ideal(plans[1], 4) / 0.8 * sh);
  const mode_scaling m = analyse_scaling(runs.table, plans, 4, 2, 500).modes.front();
  EXPECT_EQ(m.uncertain_at, std::vector<std::int64_t>{4});
  EXPECT_NE(m.verdict.find("the judgement at 4 workers is uncertain (95% within-scan interval "),
            std::string::npos)
      << m.verdict;
}

// CPU speed and share from the runs' CPU time: each busy CPU slower, or
// the CPUs given less of the plan's time, each named as a cause where the
// point stopped.
TEST(AnalyseScaling, CpuSpeedAndCpuShare) {
  struct cpu_case {
    std::string name;
    double speed;  // cell updates per CPU second at 4 workers over one worker's
    double wall_share;  // the wall over the ideal
    double cpu_speed, cpu_share;
    std::string cause;
  };
  const cpu_case cases[] = {
      {"SlowerCpus", 0.7, 1 / 0.7, 0.7, 1, "each busy CPU ran 30% slower (cpu speed 0.7 at 4 workers)"},
      {"LessTimeGiven", 1, 1 / 0.7, 1, 0.7,
       "the CPUs were given 70% of the plan's time (cpu share 0.7 at 4 workers)"},
  };
  const std::vector<scaling_point_plan> plans = {strong("thread", 1), strong("thread", 4)};
  for (const cpu_case& c : cases) {
    SCOPED_TRACE(c.name);
    run_table runs;
    const double work1 = plan_work(chunk_plan(1, plans[0].chunk_size, plans[0].digits));
    const double work4 = plan_work(chunk_plan(4, plans[1].chunk_size, plans[1].digits));
    for (int i = 0; i < 6; ++i) runs.add(plans[0], ideal(plans[0], 1), "ok", 1000, work1 / rate);
    for (int i = 0; i < 6; ++i)
      runs.add(plans[1], ideal(plans[1], 4) * c.wall_share, "ok", 1000, work4 / (rate * c.speed));
    const mode_scaling m = analyse_scaling(runs.table, plans, 4, 2, 200).modes.front();
    const point_scaling& p = m.points.back();
    ASSERT_TRUE(p.cpu_speed && p.cpu_share) << p.cpu_missing_reason;
    EXPECT_NEAR(*p.cpu_speed, c.cpu_speed, 1e-9);
    EXPECT_NEAR(*p.cpu_share, c.cpu_share, 1e-9);
    ASSERT_TRUE(p.cpu_speed_ci && p.cpu_share_ci);
    EXPECT_EQ(m.scales_to, 1);
    EXPECT_NE(m.why.find(c.cause), std::string::npos) << m.why;
    // 4 workers on 4 CPUs given 70% of the plan's time: the verdict says how
    // many CPUs were busy against what the plan keeps busy.
    EXPECT_EQ(m.verdict.find("at 4 workers the runs kept ") != std::string::npos,
              c.cpu_share <= cpu_share_cause)
        << m.verdict;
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
      ASSERT_EQ(pa.effective_cpus_ci.has_value(), pa.workers > 1);
      if (pa.effective_cpus_ci) {
        EXPECT_EQ(pa.effective_cpus_ci->low, pb.effective_cpus_ci->low);
        EXPECT_EQ(pa.effective_cpus_ci->high, pb.effective_cpus_ci->high);
      }
      EXPECT_EQ(*pa.effective_cpus, *pc.effective_cpus);
      EXPECT_EQ(*pa.effective_cpus_low, *pc.effective_cpus_low);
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
    EXPECT_EQ(*points[i].effective_cpus, *same->effective_cpus);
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
