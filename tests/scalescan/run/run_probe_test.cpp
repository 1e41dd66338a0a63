// What a scan measures around a run, apart from the kernel (the counters
// are tested on real runs in run_counters_test.cpp): the foreign load of a
// run from two /proc/stat samples, by either source of its own CPU time;
// when it counts as disturbed; the note on missing counters; and the CPU
// list a run reports in its /proc/PID/status.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "run/run_probe.h"
#include "run/spawn_run.h"

namespace {

// /proc/stat text of CPUs 0 to 2 with the given user ticks (the rest idle).
std::string stat_text(long cpu0, long cpu1, long cpu2, long idle) {
  auto line = [&](int n, long user) {
    return "cpu" + std::to_string(n) + " " + std::to_string(user) + " 0 0 " +
           std::to_string(idle) + " 0 0 0 0 0 0\n";
  };
  return "cpu  1 2 3 4 5 6 7 8 9 10\n" + line(0, cpu0) + line(1, cpu1) + line(2, cpu2) +
         "intr 1\n";
}

struct probe_fixture {
  run_probe_setup setup;
  run_probe probe;
  spawn_outcome outcome;
  // A run of 1 s on CPUs 0-1 that used `own_s` of CPU by its rusage, while
  // CPU 0 counted 150 busy ticks, CPU 1 50 and CPU 2 (not the run's) 100.
  explicit probe_fixture(double own_s) {
    setup.ticks_per_s = 100;
    setup.max_foreign_load = 0.1;
    probe.setup = &setup;
    probe.before = parse_proc_stat(stat_text(1000, 2000, 3000, 500));
    probe.after = parse_proc_stat(stat_text(1150, 2050, 3100, 600));
    probe.before_s = 10;
    probe.after_s = 11;
    outcome.started = true;
    outcome.cpus_allowed = "0-1";
    rusage_counts u;
    u.user_s = own_s * 0.75;
    u.system_s = own_s * 0.25;
    outcome.usage = u;
  }
};

TEST(RunMeasures, ForeignTimeIsTheRunsCpusBusyTimeLessItsOwn) {
  probe_fixture f(1.2);
  const run_measures m = measures_of(f.probe, f.outcome);
  ASSERT_TRUE(m.foreign);
  EXPECT_NEAR(m.foreign->foreign_cpu_s, 0.8, 1e-9);   // 2.0 s busy on CPUs 0-1, 1.2 its own
  EXPECT_NEAR(m.foreign->foreign_load, 0.4, 1e-9);    // of 2 CPUs x 1 s
  EXPECT_EQ(m.cpus, "0-1");
  EXPECT_DOUBLE_EQ(m.interval_s, 1.0);
  EXPECT_EQ(m.disturbed, true);

  // The cgroup source takes the run's own time from the cgroup's usage.
  f.setup.source.cgroup = true;
  f.probe.usage_before_usec = 5'000'000;
  f.probe.usage_after_usec = 6'900'000;  // 1.9 s
  const run_measures c = measures_of(f.probe, f.outcome);
  ASSERT_TRUE(c.foreign);
  EXPECT_NEAR(c.foreign->foreign_cpu_s, 0.1, 1e-9);
  EXPECT_NEAR(c.foreign->foreign_load, 0.05, 1e-9);
  EXPECT_EQ(c.disturbed, false);  // 0.05 is below 0.1 by more than 0.02
  // ... and knows nothing without both usage readings.
  f.probe.usage_after_usec.reset();
  EXPECT_FALSE(measures_of(f.probe, f.outcome).foreign);
}

TEST(RunMeasures, NothingForeignWithoutTheRunsCpusOrASample) {
  struct unknown_case {
    const char* what;
    void (*spoil)(probe_fixture&);
  };
  const unknown_case cases[] = {
      {"CPUs not read back", [](probe_fixture& f) { f.outcome.cpus_allowed = ""; }},
      {"CPUs unreadable", [](probe_fixture& f) { f.outcome.cpus_allowed = "0-"; }},
      {"CPU without a line", [](probe_fixture& f) { f.outcome.cpus_allowed = "0-3"; }},
      {"no rusage", [](probe_fixture& f) { f.outcome.usage.reset(); }},
      {"failed sample", [](probe_fixture& f) { f.probe.after = parse_proc_stat("intr 1\n"); }},
  };
  for (const auto& c : cases) {
    probe_fixture f(1.0);
    c.spoil(f);
    const run_measures m = measures_of(f.probe, f.outcome);
    EXPECT_FALSE(m.foreign) << c.what;
    EXPECT_FALSE(m.disturbed) << c.what;
    run_fields row;
    add_measure_fields(row, m);
    EXPECT_EQ(row.count("foreign_load"), 0u) << c.what;
    EXPECT_EQ(row.count("disturbed"), 0u) << c.what;
  }
}

// Disturbed only when the load is beyond the threshold by more than two
// clock ticks per CPU over the interval; a short run cannot be told.
TEST(RunMeasures, DisturbedBeyondThePrecisionOfTheTicks) {
  struct disturbed_case {
    double load, interval_s, max;
    std::optional<bool> disturbed;
  };
  const disturbed_case cases[] = {
      {0.50, 1.0, 0.1, true},          {0.125, 1.0, 0.1, true},  // precision 0.02
      {0.115, 1.0, 0.1, std::nullopt}, {0.085, 1.0, 0.1, std::nullopt},
      {0.075, 1.0, 0.1, false},        {0.0, 1.0, 0.1, false},
      {0.0, 0.1, 0.1, std::nullopt},   // precision 0.2: too short to tell
      {0.9, 0.01, 0.1, std::nullopt},  {0.0, 0.25, 0.1, false},
      {0.5, 1.0, 0.5, std::nullopt},   {0.0, 0.0, 0.1, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(judge_disturbed(c.load, c.interval_s, c.max, 100), c.disturbed)
        << c.load << " over " << c.interval_s << " s, max " << c.max;
  EXPECT_EQ(judge_disturbed(std::nan(""), 1.0, 0.1, 100), std::nullopt);
}

TEST(RunMeasures, MeasuredFieldsAreBlankWhereUnknown) {
  run_measures m;
  m.cpus = "3";
  m.counters.task_clock_s = 0.25;
  m.counters.cpu_migrations = 0;  // a count of zero is a count
  run_fields row;
  add_measure_fields(row, m);
  EXPECT_EQ(row["task_clock_s"], "0.250000");
  EXPECT_EQ(row["cpu_migrations"], "0");
  EXPECT_EQ(row["cpus"], "3");
  for (const char* blank : {"ctx_switches_voluntary", "page_faults_minor", "cycles", "ipc",
                            "effective_ghz", "foreign_cpu_s", "disturbed"})
    EXPECT_EQ(row.count(blank), 0u) << blank;
}

TEST(CountersNote, NamesTheMissingSetsTheirReasonsAndColumns) {
  counter_availability both;
  both.software.available = both.hardware.available = true;
  EXPECT_EQ(counters_note(both), "");

  counter_availability no_pmu = both;
  no_pmu.hardware = {false, "perf_event_open: No such file or directory; perf_event_paranoid is 2"};
  EXPECT_EQ(counters_note(no_pmu),
            "hardware counters are not available here (perf_event_open: No such file or "
            "directory; perf_event_paranoid is 2): cycles, instructions, cache_references, "
            "cache_misses, branch_misses, ipc and effective_ghz stay empty");

  counter_availability none;
  none.software = {false, "perf_event_open: Permission denied; perf_event_paranoid is 4"};
  none.hardware = {false, "perf_event_open: Permission denied; perf_event_paranoid is 4"};
  EXPECT_EQ(counters_note(none),
            "software and hardware counters are not available here (perf_event_open: "
            "Permission denied; perf_event_paranoid is 4; perf_event_open: Permission denied; "
            "perf_event_paranoid is 4): cpu_migrations, task_clock_s, cycles, instructions, "
            "cache_references, cache_misses, branch_misses, ipc and effective_ghz stay empty");
}

TEST(CpusAllowed, TheListOfAStatusText) {
  EXPECT_EQ(cpus_allowed_of_status("Name:\tx\nCpus_allowed:\t3\nCpus_allowed_list:\t0-1\n"
                                   "Mems_allowed_list:\t0\n"),
            "0-1");
  EXPECT_EQ(cpus_allowed_of_status("Cpus_allowed_list:  0-3,8  \r"), "0-3,8");
  EXPECT_EQ(cpus_allowed_of_status("Cpus_allowed:\t3\n"), "");
  EXPECT_EQ(cpus_allowed_of_status(""), "");
}

}  // namespace
