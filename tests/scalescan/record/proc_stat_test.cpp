// /proc/stat samples, the foreign CPU time of a run, the before-the-scan
// busy figure, and cgroup v2 cpu.stat; on fixture files and on this
// machine's own /proc/stat.

#include <gtest/gtest.h>

#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "record/machine.h"
#include "record/proc_stat.h"
#include "run_program.h"

namespace {

// user nice system idle iowait irq softirq steal guest guest_nice
const char* const stat_before =
    "cpu  1000 100 300 5000 50 10 20 5 400 40\n"
    "cpu0 100 10 30 500 5 1 2 3 40 4\n"
    "cpu1 200 20 60 1000 10 2 4 0 0 0\n"
    "cpu2 300 0 0 0 0 0 0 0\n"  // an older kernel: no guest columns
    "intr 123456 1 2 3\n"
    "ctxt 987654\n"
    "btime 1700000000\n"
    "processes 4242\n";

// Four lines start with "cpu" but three samples come out, since the total line is not a CPU. The
// kernel already counts guest time in user and guest_nice in nice, so adding those columns would
// count it twice: cpu0 is busy for 146 ticks, not 190. Its idle is 500 plus 5 of iowait.
TEST(ProcStat, BusyLeavesGuestOutAndIdleHoldsIowait) {
  proc_stat_sample s = parse_proc_stat(stat_before);
  ASSERT_EQ(s.error, "");
  ASSERT_EQ(s.cpus.size(), 3u);
  EXPECT_EQ(s.cpus[0].cpu, 0);
  EXPECT_EQ(s.cpus[0].busy, 100u + 10 + 30 + 1 + 2 + 3);  // guest 40, guest_nice 4 left out
  EXPECT_EQ(s.cpus[0].idle, 505u);
  EXPECT_EQ(s.cpus[1].busy, 286u);
  EXPECT_EQ(s.cpus[1].idle, 1010u);
  EXPECT_EQ(s.cpus[2].busy, 300u);
  EXPECT_EQ(s.cpus[2].idle, 0u);
}

// The samples come out sorted by CPU number, and a gap in the numbers leaves no placeholder: index
// 1 holds cpu3. Code that wants a given CPU must look at the cpu field, not the index.
TEST(ProcStat, FourColumnLinesAndAnyOrderAreRead) {
  proc_stat_sample s = parse_proc_stat("cpu 1 2 3 4\ncpu3 5 6 7 8\ncpu1 1 1 1 1\n");
  ASSERT_EQ(s.error, "");
  ASSERT_EQ(s.cpus.size(), 2u);
  EXPECT_EQ(s.cpus[0].cpu, 1);
  EXPECT_EQ(s.cpus[1].cpu, 3);
  EXPECT_EQ(s.cpus[1].busy, 18u);
  EXPECT_EQ(s.cpus[1].idle, 8u);
}

// One bad line refuses the whole text and leaves no CPUs behind, so a caller never gets a partial
// sample. The total line alone is not enough either.
TEST(ProcStat, RefusesMalformedText) {
  const std::pair<const char*, const char*> cases[] = {
      {"cpu0 1 2 3\n", "malformed line \"cpu0 1 2 3\""},
      {"cpu0 1 2 x 4\n", "malformed line \"cpu0 1 2 x 4\""},
      {"cpu0 1 2 -3 4\n", "malformed line \"cpu0 1 2 -3 4\""},
      {"cpu0x 1 2 3 4\n", "malformed line \"cpu0x 1 2 3 4\""},
      {"cpu 1 2 3 4\nintr 5\n", "no cpuN lines"},
      {"", "no cpuN lines"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    proc_stat_sample s = parse_proc_stat(text);
    EXPECT_EQ(s.error, error);
    EXPECT_TRUE(s.cpus.empty());
  }
}

// Failures to open and failures to parse both carry the path in front.
TEST(ProcStat, ReadErrorsNameTheFile) {
  temp_dir dir;
  EXPECT_EQ(read_proc_stat(dir.path + "/none").error,
            dir.path + "/none: No such file or directory");
  write_file(dir.path + "/stat", "cpu 1 2 3 4\n");
  EXPECT_EQ(read_proc_stat(dir.path + "/stat").error, dir.path + "/stat: no cpuN lines");
  write_file(dir.path + "/stat", stat_before);
  EXPECT_EQ(read_proc_stat(dir.path + "/stat").cpus.size(), 3u);
}

// Each entry is the CPU number, its busy ticks and its idle ticks; the empty error marks a good
// sample.
proc_stat_sample sample_of(std::vector<cpu_ticks> cpus) { return {std::move(cpus), ""}; }

// Busy ticks are summed over the chosen CPUs and divided by the tick rate: cpu0 gains 250 and cpu1
// gains 100, so 350 ticks at 100 per second make 3.5 s. An empty set is a valid 0, while an
// unknown CPU or a zero rate gives no value.
TEST(ProcStat, BusySecondsOfTheChosenCpus) {
  proc_stat_sample a = sample_of({{0, 100, 900}, {1, 500, 500}, {2, 0, 1000}});
  proc_stat_sample b = sample_of({{0, 350, 1050}, {1, 600, 900}, {2, 1000, 1000}});
  EXPECT_DOUBLE_EQ(*busy_seconds_between(a, b, {0, 1}, 100), 3.5);
  EXPECT_DOUBLE_EQ(*busy_seconds_between(a, b, {2}, 250), 4.0);
  EXPECT_DOUBLE_EQ(*busy_seconds_between(a, b, {}, 100), 0.0);
  EXPECT_FALSE(busy_seconds_between(a, b, {0, 5}, 100));  // cpu5 in neither sample
  EXPECT_FALSE(busy_seconds_between(a, b, {0}, 0));
  // A CPU that went offline and back started its counters again: it adds 0.
  proc_stat_sample reset = sample_of({{0, 10, 10}, {1, 600, 900}, {2, 1000, 1000}});
  // cpu0 fell from 100 to 10 and adds nothing, which leaves the 100 ticks of cpu1.
  EXPECT_DOUBLE_EQ(*busy_seconds_between(a, reset, {0, 1}, 100), 1.0);
}

// The load is the foreign time as a share of what the CPUs had, their count times wall_s.
struct foreign_case {
  const char* what;
  double run_cpu_s, wall_s;
  double foreign_cpu_s, foreign_load;
};

// The busy time is first capped at CPUs times wall time, then the run's own time is taken off, and
// the result stops at 0. For the short run of 0.2 s, the 8 busy seconds are capped at 4 * 0.1 =
// 0.4, which leaves 0.2 s foreign and a load of 0.5. cpu4 gains 900 ticks but is outside the set,
// so it must not show in any result.
TEST(ProcStat, ForeignTimeIsBusyLessTheRunsOwnWithinZeroAndTheCpusTime) {
  // 4 CPUs, 8 busy seconds over the run.
  proc_stat_sample a = sample_of({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}});
  proc_stat_sample b = sample_of({{0, 200, 0}, {1, 200, 0}, {2, 200, 0}, {3, 200, 0}, {4, 900, 0}});
  const foreign_case cases[] = {
      {"others took 2 of 8 busy seconds", 6.0, 2.0, 2.0, 2.0 / (4 * 2.0)},
      {"the run alone", 8.0, 2.0, 0.0, 0.0},
      {"tick rounding above the busy time", 8.3, 2.0, 0.0, 0.0},
      {"an idle run", 0.0, 4.0, 8.0, 0.5},
      // Ticks read more busy time than the CPUs had: others took at most
      // what the run left of it.
      {"a short run: 8 busy seconds over 4 CPUs' 0.4 s", 0.0, 0.1, 0.4, 1.0},
      {"a short run of its own 0.2 s over 4 CPUs' 0.4 s", 0.2, 0.1, 0.2, 0.5},
      {"a run that kept the CPUs busy itself", 0.4, 0.1, 0.0, 0.0},
      {"own time above the CPUs' time", 0.5, 0.1, 0.0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto f = foreign_cpu_time(a, b, {0, 1, 2, 3}, c.run_cpu_s, c.wall_s, 100);
    ASSERT_TRUE(f);
    EXPECT_DOUBLE_EQ(f->foreign_cpu_s, c.foreign_cpu_s);
    EXPECT_DOUBLE_EQ(f->foreign_load, c.foreign_load);
  }
  // An empty set or a zero wall time would leave nothing to divide by, and cpu9 is in neither
  // sample; all three give no value.
  EXPECT_FALSE(foreign_cpu_time(a, b, {}, 1.0, 2.0, 100));
  EXPECT_FALSE(foreign_cpu_time(a, b, {0}, 1.0, 0.0, 100));
  EXPECT_FALSE(foreign_cpu_time(a, b, {9}, 1.0, 2.0, 100));
}

// Each share is busy over busy plus idle ticks gained, so no tick rate is needed: 0.5 + 1 + 0 =
// 1.5. A CPU whose counters stood still would divide 0 by 0 and counts as 0 instead.
TEST(ProcStat, BusyCpusIsTheSumOfEachCpusBusyShare) {
  proc_stat_sample a = sample_of({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 7, 7}});
  proc_stat_sample b = sample_of({{0, 50, 50}, {1, 100, 0}, {2, 0, 100}, {3, 7, 7}});
  EXPECT_DOUBLE_EQ(*busy_cpus_between(a, b, {0, 1, 2}), 1.5);
  EXPECT_DOUBLE_EQ(*busy_cpus_between(a, b, {3}), 0.0);  // no ticks counted
  EXPECT_FALSE(busy_cpus_between(a, b, {0, 4}));
}

// One decimal is kept, and the singular follows the total, not the busy figure. A slightly
// negative figure must not print as "-0.0".
TEST(ProcStat, BusyCpusMessage) {
  EXPECT_EQ(busy_cpus_message(6.2, 15), "other processes kept 6.2 of 15 CPUs busy");
  EXPECT_EQ(busy_cpus_message(0.04, 1), "other processes kept 0.0 of 1 CPU busy");
  EXPECT_EQ(busy_cpus_message(1.96, 2), "other processes kept 2.0 of 2 CPUs busy");
  EXPECT_EQ(busy_cpus_message(-0.01, 4), "other processes kept 0.0 of 4 CPUs busy");
}

// This machine's /proc/stat: one line per online CPU, ticks at the rate
// sysconf says, and a sample over a short interval within [0, CPUs].
TEST(ProcStat, ThisMachinesSamples) {
  proc_stat_sample s = read_proc_stat();
  ASSERT_EQ(s.error, "");
  EXPECT_EQ(static_cast<long>(s.cpus.size()), sysconf(_SC_NPROCESSORS_ONLN));
  EXPECT_EQ(clock_ticks_per_second(), sysconf(_SC_CLK_TCK));
  std::vector<int> cpus;
  for (const auto& c : s.cpus) cpus.push_back(c.cpu);
  busy_cpus_result r = sample_busy_cpus(cpus, 0.05);
  ASSERT_EQ(r.error, "");
  ASSERT_TRUE(r.busy_cpus);
  EXPECT_GE(*r.busy_cpus, 0.0);
  EXPECT_LE(*r.busy_cpus, static_cast<double>(cpus.size()));

  // No sample can be expected to hold this CPU number, so the error path is reached even with an
  // interval of 0.
  busy_cpus_result missing = sample_busy_cpus({100000}, 0.0);
  EXPECT_FALSE(missing.busy_cpus);
  EXPECT_EQ(missing.error, "/proc/stat: a CPU of the set has no cpuN line");
  temp_dir dir;
  EXPECT_EQ(sample_busy_cpus(cpus, 0.0, dir.path + "/stat").error,
            dir.path + "/stat: No such file or directory");
}

// The usage value is above the signed 32-bit maximum of 2147483647, so a narrower counter would
// fail here. When the line is absent, or the file is, the usage stays unset and the error names
// cpu.stat.
TEST(CgroupUsage, ReadsUsageUsec) {
  temp_dir dir;
  write_file(dir.path + "/cpu.stat",
             "usage_usec 3189776726\nuser_usec 2703680636\nsystem_usec 486096090\n");
  cgroup_usage u = read_cgroup_usage_usec(dir.path);
  EXPECT_EQ(u.error, "");
  EXPECT_EQ(u.usage_usec, 3189776726u);

  write_file(dir.path + "/cpu.stat", "user_usec 1\nsystem_usec 2\n");
  u = read_cgroup_usage_usec(dir.path);
  EXPECT_FALSE(u.usage_usec);
  EXPECT_EQ(u.error, dir.path + "/cpu.stat: no usage_usec line");

  // A number with trailing characters is refused, not read as 12.
  write_file(dir.path + "/cpu.stat", "usage_usec 12x\n");
  EXPECT_EQ(read_cgroup_usage_usec(dir.path).error,
            dir.path + "/cpu.stat: malformed usage_usec line");

  u = read_cgroup_usage_usec(dir.path + "/gone");
  EXPECT_FALSE(u.usage_usec);
  EXPECT_EQ(u.error, dir.path + "/gone/cpu.stat: No such file or directory");
}

// The real cgroup of this process: its usage grows by at least the CPU
// time this thread burns in between (others in the cgroup only add to it).
TEST(CgroupUsage, ThisProcessesCgroupCountsItsCpuTime) {
  auto place = find_cgroup("", "");
  if (!place || !file_exists(place->dir + "/cpu.stat"))
    GTEST_SKIP() << "no cgroup v2 cpu.stat for this process";
  cgroup_usage before = read_cgroup_usage_usec(place->dir);
  ASSERT_EQ(before.error, "");
  timespec start{}, now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
  double burnt = 0;
  // volatile keeps the compiler from dropping the additions, which have no other effect.
  volatile unsigned sink = 0;
  // The loop ends on this thread's CPU time, not on elapsed time, so being descheduled does not
  // shorten the work. The clock is read once per 100000 additions.
  while (burnt < 0.2) {
    for (int i = 0; i < 100000; ++i) sink = sink + static_cast<unsigned>(i);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    burnt = static_cast<double>(now.tv_sec - start.tv_sec) +
            static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
  }
  cgroup_usage after = read_cgroup_usage_usec(place->dir);
  ASSERT_EQ(after.error, "");
  // Checked before the subtraction below, which has a meaning only if the counter did not go back.
  ASSERT_GE(*after.usage_usec, *before.usage_usec);
  // Microseconds become seconds, and a tenth of slack is left between the two ways of accounting:
  // 0.2 s burnt needs at least 0.18 s of growth. There is no upper bound, as other processes may
  // add to the usage.
  EXPECT_GE(static_cast<double>(*after.usage_usec - *before.usage_usec) / 1e6, 0.9 * burnt);
}

}  // namespace
