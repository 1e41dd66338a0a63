// The judgement of limits: the limit a failing run met, named as a user
// reads it, and whether the machine is too busy for steady figures.

#include <gtest/gtest.h>

#include "record/machine.h"
#include "run/limits.h"

namespace {

// The limit a failing run met, named as a user reads it.
TEST(ReachedLimit, NamesTheOneInForce) {
  machine_record m;
  m.uid = 1000;
  m.pids = cgroup_limit{"v2", "/sys/fs/cgroup/x/pids.max", 512, 500};
  limit_check c;
  c.tasks_needed = 5;
  EXPECT_EQ(name_reached_limit(m, c), "");
  c.tasks_needed = 12;
  EXPECT_EQ(name_reached_limit(m, c),
            "pids.max of this cgroup is 512, 500 in use before the run, which needs 12");
  c.tasks_needed = 5;
  c.observed_pids_peak = 512;
  EXPECT_EQ(name_reached_limit(m, c), "pids.max of this cgroup is 512, 512 in use");
  c.observed_pids_peak.reset();
  c.pids_refused = true;
  EXPECT_EQ(name_reached_limit(m, c), "pids.max of this cgroup is 512, 512 in use");

  machine_record o;
  o.memory = cgroup_limit{"v1", "/sys/fs/cgroup/memory/job/memory.limit_in_bytes", 1048576, 0};
  limit_check k1;
  EXPECT_EQ(name_reached_limit(o, k1), "");
  k1.oom_kills = 1;
  EXPECT_EQ(name_reached_limit(o, k1),
            "memory.limit_in_bytes of this cgroup is 1048576 bytes; its OOM killer ended 1 "
            "process during the run");
  o.memory->file = "/sys/fs/cgroup/job/memory.max";
  k1.oom_kills = 3;
  EXPECT_EQ(name_reached_limit(o, k1),
            "memory.max of this cgroup is 1048576 bytes; its OOM killer ended 3 processes "
            "during the run");

  machine_record n;
  n.uid = 1000;
  n.nproc.soft = 100;
  limit_check d;
  d.tasks_needed = 60;
  d.user_tasks_before = 50;
  EXPECT_EQ(name_reached_limit(n, d),
            "RLIMIT_NPROC is 100, 50 in use before the run, which needs 60");
  n.uid = 0;  // not enforced for root
  EXPECT_EQ(name_reached_limit(n, d), "");

  machine_record a;
  a.as.soft = 64u << 20;
  limit_check e;
  e.tasks_needed = 9;
  e.threads_in_one_process = 9;
  e.thread_stack_bytes = 8u << 20;
  EXPECT_EQ(name_reached_limit(a, e), "RLIMIT_AS is 67108864 bytes, 9 thread stacks reserve 75497472");
  e.threads_in_one_process = 0;  // processes each have their own space
  EXPECT_EQ(name_reached_limit(a, e), "");

  machine_record k;
  k.threads_max = 1000;
  k.load = load_average{0, 0, 0, 900};
  limit_check g;
  g.tasks_needed = 100;
  EXPECT_EQ(name_reached_limit(k, g),
            "threads-max is 1000, 900 in use before the run, which needs 100");
  g.tasks_needed = 99;
  EXPECT_EQ(name_reached_limit(k, g), "");
}

// Busy means a 1-minute load above a quarter of the usable CPUs; without a
// load average the machine is not called busy.
TEST(MachineBusy, AQuarterOfTheUsableCpus) {
  struct busy_case {
    std::optional<double> load_one;
    double usable_cpus;
    bool busy;
  };
  const busy_case cases[] = {
      {std::nullopt, 4, false}, {0.0, 4, false}, {1.0, 4, false},
      {1.01, 4, true},          {0.5, 1, true},  {0.25, 1, false},
  };
  for (const auto& c : cases) {
    machine_record m;
    m.usable_cpus = c.usable_cpus;
    if (c.load_one) m.load = load_average{*c.load_one, 0, 0, 0};
    EXPECT_EQ(machine_busy(m), c.busy)
        << "load " << c.load_one.value_or(-1) << " on " << c.usable_cpus << " CPUs";
  }
}

}  // namespace
