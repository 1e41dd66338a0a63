// The judgement of limits: the limit a failing run met, named as a user
// reads it, and whether the machine is too busy for steady figures.

#include <gtest/gtest.h>

#include "record/machine.h"
#include "settings/cli.h"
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

// The counts of a tree too deep to count saturate; a limit is still met,
// not passed by a sum that wraps around.
TEST(ReachedLimit, HugeCountsDoNotWrapAround) {
  machine_record m;
  m.uid = 1000;
  m.pid_max = 32768;
  m.load = load_average{0, 0, 0, 300};
  limit_check c;
  c.tasks_needed = INT64_MAX;
  EXPECT_EQ(name_reached_limit(m, c).rfind("pid_max is 32768, 300 in use before the run", 0), 0u)
      << name_reached_limit(m, c);
  machine_record a;
  a.as.soft = 64u << 20;
  c.threads_in_one_process = INT64_MAX;
  EXPECT_EQ(name_reached_limit(a, c).rfind("RLIMIT_AS is 67108864 bytes", 0), 0u);
  machine_record n;
  n.uid = 1000;
  n.nproc.soft = 100;
  c.user_tasks_before = 5;
  EXPECT_EQ(name_reached_limit(n, c).rfind("RLIMIT_NPROC is 100, 5 in use", 0), 0u);
}

// The deepest complete tree, with the program's main thread, that the
// recorded limits leave room for.
TEST(DeepestTree, TheLimitsInForceDecide) {
  struct tree_case {
    const char* name;
    machine_record m;
    std::int64_t branch;
    std::int64_t user_tasks;
    std::int64_t max_depth;
    std::optional<std::int64_t> deepest;
  };
  machine_record pids;  // 2^14 threads and 259 in use reach pid_max
  pids.pid_max = 32768;
  pids.load = load_average{0, 0, 0, 259};
  machine_record threads = pids;  // threads-max binds before pid_max
  threads.pid_max = 4194304;
  threads.threads_max = 192666;
  threads.load->tasks = 300;
  machine_record nproc;
  nproc.uid = 1000;
  nproc.nproc.soft = 40;
  machine_record root = nproc;
  root.uid = 0;  // RLIMIT_NPROC does not bind root
  machine_record cgroup;
  cgroup.pids = cgroup_limit{"v2", "/sys/fs/cgroup/x/pids.max", 10, 9};
  machine_record as;  // 8 thread stacks of 8 MiB fill 64 MiB
  as.as.soft = 64u << 20;
  as.stack.soft = 8u << 20;
  machine_record chain;
  chain.pid_max = 100;
  chain.load = load_average{0, 0, 0, 10};
  const tree_case cases[] = {
      {"pid_max", pids, 2, 0, max_tree_depth, 13},
      {"branch 3 under pid_max", pids, 3, 0, max_tree_depth, 9},
      {"threads-max", threads, 2, 0, max_tree_depth, 16},
      {"RLIMIT_NPROC with one task in use", nproc, 2, 1, max_tree_depth, 4},
      {"RLIMIT_NPROC as root", root, 2, 1, max_tree_depth, std::nullopt},
      {"pids.max leaves no room for the root", cgroup, 2, 0, max_tree_depth, -1},
      {"RLIMIT_AS against the stacks", as, 2, 0, max_tree_depth, 1},
      {"a chain of one child each", chain, 1, 0, max_tree_depth, 87},
      {"no limit", machine_record{}, 2, 0, max_tree_depth, std::nullopt},
      {"none within the depths searched", pids, 2, 0, 5, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(deepest_tree_within(c.m, c.branch, c.user_tasks, c.max_depth), c.deepest) << c.name;
}

// The default trees take at most half the free room of every limit on
// threads, and the one with the least room is named with its figures.
TEST(DeepestTree, WithinHalfTheFreeRoomOfTheTightestLimit) {
  machine_record pids;  // pid_max 32768, 259 in use: half the free is 16254 threads
  pids.pid_max = 32768;
  pids.load = load_average{0, 0, 0, 259};
  machine_record nproc;  // RLIMIT_NPROC 40, 2 in use: half the free is 19
  nproc.uid = 1000;
  nproc.nproc.soft = 40;
  machine_record root = nproc;
  root.uid = 0;
  machine_record both = pids;  // the cgroup's 1000 leave less room than pid_max
  both.pids = cgroup_limit{"v2", "/sys/fs/cgroup/x/pids.max", 1000, 100};
  machine_record as;  // 8 stacks of 8 MiB in 64 MiB: half is 4
  as.as.soft = 64u << 20;
  as.stack.soft = 8u << 20;
  machine_record full = nproc;  // no free room at all
  full.nproc.soft = 2;
  struct room_case {
    const char* name;
    machine_record m;
    std::int64_t branch, user_tasks, max_depth;
    std::optional<std::int64_t> depth;  // nothing: no limit bounds the trees
    std::string limit;
  };
  const room_case cases[] = {
      // 2^13 - 1 threads and the main one fit in 16254; 2^14 do not.
      {"pid_max", pids, 2, 0, max_tree_depth, 12,
       "pid_max (32768, 259 in use; half the 32509 free is 16254 threads)"},
      {"RLIMIT_NPROC", nproc, 2, 2, max_tree_depth, 3,
       "RLIMIT_NPROC (40, 2 in use; half the 38 free is 19 threads)"},
      {"the cgroup before pid_max", both, 2, 0, max_tree_depth, 7,
       "pids.max of this cgroup (1000, 100 in use; half the 900 free is 450 threads)"},
      // 3 threads and the main one are half the 8 stacks.
      {"RLIMIT_AS", as, 2, 0, max_tree_depth, 1,
       "RLIMIT_AS (67108864 bytes: room for 8 thread stacks of 8388608 bytes, 0 in use; half "
       "the 8 free is 4 threads)"},
      {"no room for the root", full, 2, 2, max_tree_depth, -1,
       "RLIMIT_NPROC (2, 2 in use; half the 0 free is 0 threads)"},
      {"root is not bound by RLIMIT_NPROC", root, 2, 2, max_tree_depth, std::nullopt, ""},
      {"no limit", machine_record{}, 2, 0, max_tree_depth, std::nullopt, ""},
      {"none within the depths searched", pids, 2, 0, 5, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const auto within =
        deepest_tree_within_room(c.m, c.branch, c.user_tasks, c.max_depth, default_tree_room_share);
    ASSERT_EQ(within.has_value(), c.depth.has_value()) << c.name;
    if (!within) continue;
    EXPECT_EQ(within->depth, *c.depth) << c.name;
    EXPECT_EQ(within->limit, c.limit) << c.name;
    // Never past the deepest tree the limits themselves allow.
    const auto at_limit = deepest_tree_within(c.m, c.branch, c.user_tasks, c.max_depth);
    EXPECT_TRUE(!at_limit || *at_limit >= within->depth) << c.name;
  }
}

// A failed run at a named limit is recorded as "limit", not "failed".
TEST(RunStatus, OkLimitOrFailed) {
  EXPECT_EQ(run_status(true, ""), "ok");
  EXPECT_EQ(run_status(true, "pid_max is 32768"), "ok");
  EXPECT_EQ(run_status(false, "pid_max is 32768, 259 in use before the run, which needs 32768"),
            "limit");
  EXPECT_EQ(run_status(false, ""), "failed");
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
