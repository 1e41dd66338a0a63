// Placement of a run's workers on fixture machines (SMT on with interleaved
// sibling numbers, SMT off, two NUMA nodes in one package) and on this
// machine's own topology.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "plan/cpu_list.h"
#include "plan/placement.h"
#include "record/topology.h"
#include "sysfs_fixture.h"

namespace {

// Pins down which CPUs place_workers picks and in what order. Most tests fill a sysfs fixture with
// a machine, read it through read_topology and hand the topology with a table to check_cases,
// which compares the CPUs in order and the unrestricted flag. The tables contrast the two
// policies: compact uses up a core and then a node before moving on, spread alternates between
// nodes and returns to a core's second thread only when each core has one worker. The last test
// has no fixed answers for the machine it runs on and checks properties of the choice instead.
TEST(Placement, PolicyNamesReadBack) {
  for (auto p : {placement_policy::none, placement_policy::compact, placement_policy::spread})
    EXPECT_EQ(parse_placement_policy(placement_policy_name(p)), p);
  // Names are matched exactly: a capital letter or a trailing blank is enough for a refusal.
  for (const char* bad : {"", "Compact", "spread ", "scatter"})
    EXPECT_FALSE(parse_placement_policy(bad)) << bad;
}

// cpus is the expected choice in the order it is made, so the same CPUs in another order fail.
// unrestricted is expected when the workers get the whole allowed set instead of a choice from it.
struct placement_case {
  placement_policy policy;
  std::int64_t workers;
  std::vector<int> allowed;
  std::vector<int> cpus;
  bool unrestricted;
};

void check_cases(const cpu_topology& t, const std::vector<placement_case>& cases) {
  for (const auto& c : cases) {
    // The checks sit in a shared helper, so the trace is what tells a failing case by its policy,
    // worker count and allowed set.
    SCOPED_TRACE(std::string(placement_policy_name(c.policy)) + " W=" + std::to_string(c.workers) +
                 " of " + format_cpu_list(c.allowed));
    worker_placement p = place_workers(c.policy, c.workers, c.allowed, t);
    EXPECT_EQ(p.cpus, c.cpus);
    EXPECT_EQ(p.unrestricted, c.unrestricted);
  }
}

// Serves both as the allowed set and as the expected result where the placement falls back to the
// whole set.
const std::vector<int> all8 = {0, 1, 2, 3, 4, 5, 6, 7};

// cpu0/4, 1/5 are the cores of package 0 (node 0), cpu2/6, 3/7 those of
// package 1 (node 1).
TEST(Placement, SmtMachineCompactFillsSiblingsThenCoresThenPackages) {
  sysfs_fixture f;
  smt_two_packages(f);
  check_cases(read_topology(f.root()),
              {
                  {placement_policy::compact, 1, all8, {0}, false},
                  {placement_policy::compact, 2, all8, {0, 4}, false},
                  {placement_policy::compact, 3, all8, {0, 4, 1}, false},
                  {placement_policy::compact, 5, all8, {0, 4, 1, 5, 2}, false},
                  {placement_policy::compact, 8, all8, {0, 4, 1, 5, 2, 6, 3, 7}, false},
                  {placement_policy::compact, 9, all8, all8, true},
                  // Allowed CPUs in any order, with a repeat; cpu3's sibling not
                  // allowed: package 1 holds 3 workers on 2 cores by itself.
                  {placement_policy::compact, 3, {6, 5, 3, 2, 1, 2}, {2, 6, 3}, false},
                  {placement_policy::compact, 5, {6, 5, 3, 2, 1}, {1, 5, 2, 6, 3}, false},
              });
}

// The first round takes one CPU per core, changing node each time: 0, 2, 1, 3. The second takes
// the siblings in the same order: 4, 6, 5, 7. With 1, 2, 3, 5 and 6 allowed, node 0 has one core
// left and node 1 two, so the first round gives 1, 2, 3 and the fourth worker gets 5, the sibling
// of 1.
TEST(Placement, SmtMachineSpreadTakesOneCpuPerCoreAcrossNodesFirst) {
  sysfs_fixture f;
  smt_two_packages(f);
  check_cases(read_topology(f.root()),
              {
                  {placement_policy::spread, 1, all8, {0}, false},
                  {placement_policy::spread, 2, all8, {0, 2}, false},
                  {placement_policy::spread, 4, all8, {0, 2, 1, 3}, false},
                  {placement_policy::spread, 5, all8, {0, 2, 1, 3, 4}, false},
                  {placement_policy::spread, 8, all8, {0, 2, 1, 3, 4, 6, 5, 7}, false},
                  {placement_policy::spread, 9, all8, all8, true},
                  {placement_policy::spread, 4, {6, 5, 3, 2, 1}, {1, 2, 3, 5}, false},
                  // Only second threads allowed: each is its core's lowest allowed CPU.
                  {placement_policy::spread, 2, {4, 5, 6, 7}, {4, 6}, false},
              });
}

// A core whose SMT sibling is not allowed holds one worker where a whole
// core holds two: compact fills the whole cores (and the package with the
// most allowed CPUs) first, spread still takes one CPU of every core first.
TEST(Placement, CoresWithExcludedSiblingsOrderedByTheirAllowedCpus) {
  sysfs_fixture f;
  smt_two_packages(f);
  check_cases(read_topology(f.root()),
              {
                  // cpu4, the sibling of cpu0, not allowed: core 1 holds both.
                  {placement_policy::compact, 2, {0, 1, 5}, {1, 5}, false},
                  {placement_policy::compact, 3, {0, 1, 5}, {1, 5, 0}, false},
                  // Package 1 has a whole core, package 0 a lone CPU.
                  {placement_policy::compact, 2, {0, 2, 6}, {2, 6}, false},
                  {placement_policy::compact, 3, {0, 2, 6}, {2, 6, 0}, false},
                  // Package 1 whole, package 0 without its siblings.
                  {placement_policy::compact, 4, {0, 1, 2, 3, 6, 7}, {2, 6, 3, 7}, false},
                  {placement_policy::compact, 5, {0, 1, 2, 3, 6, 7}, {2, 6, 3, 7, 0}, false},
                  // Whole cores everywhere: the ids' order, as before.
                  {placement_policy::compact, 3, {0, 4, 2, 6}, {0, 4, 2}, false},
                  {placement_policy::spread, 2, {0, 1, 5}, {0, 1}, false},
                  {placement_policy::spread, 3, {0, 1, 5}, {0, 1, 5}, false},
                  {placement_policy::spread, 2, {0, 2, 6}, {0, 2}, false},
                  {placement_policy::spread, 4, {0, 1, 2, 3, 6, 7}, {0, 2, 1, 3}, false},
              });
}

// Every set of allowed CPUs of the fixture machine and every worker count:
// compact uses the fewest cores that can hold the workers (the cores with
// the most allowed CPUs taken first, counted here from the core sizes
// alone), spread as many as there are workers, up to the cores allowed.
TEST(Placement, CompactUsesFewestCoresSpreadTheMost) {
  sysfs_fixture f;
  smt_two_packages(f);
  const cpu_topology t = read_topology(f.root());
  const auto core_of = [](int cpu) { return cpu % 4; };  // cpuN and cpuN+4 are siblings
  for (unsigned mask = 1; mask < 256; ++mask) {
    std::vector<int> allowed;
    for (int c = 0; c < 8; ++c)
      if (mask & (1U << c)) allowed.push_back(c);
    std::vector<std::size_t> sizes(4, 0);
    for (int c : allowed) ++sizes[static_cast<std::size_t>(core_of(c))];
    std::sort(sizes.rbegin(), sizes.rend());
    const auto cores = static_cast<std::size_t>(
        std::count_if(sizes.begin(), sizes.end(), [](std::size_t n) { return n > 0; }));
    for (std::size_t w = 1; w <= allowed.size(); ++w) {
      SCOPED_TRACE(format_cpu_list(allowed) + " W=" + std::to_string(w));
      std::size_t fewest = 0;
      for (std::size_t held = 0; held < w; ++fewest) held += sizes[fewest];
      const auto used = [&](placement_policy p) {
        const worker_placement wp = place_workers(p, static_cast<std::int64_t>(w), allowed, t);
        std::set<int> distinct;
        for (int c : wp.cpus) distinct.insert(core_of(c));
        return distinct.size();
      };
      EXPECT_EQ(used(placement_policy::compact), fewest);
      EXPECT_EQ(used(placement_policy::spread), std::min(w, cores));
    }
  }
}

// Policy none returns the allowed set sorted and without repeats, whatever the worker count: 5, 1,
// 5 becomes 1, 5. Zero or negative workers and an empty allowed set give no CPUs, and unrestricted
// is then false even for none.
TEST(Placement, NoneAndDegenerateRequests) {
  sysfs_fixture f;
  smt_two_packages(f);
  cpu_topology t = read_topology(f.root());
  check_cases(t, {
                     {placement_policy::none, 2, all8, all8, true},
                     {placement_policy::none, 2, {5, 1, 5}, {1, 5}, true},
                     {placement_policy::compact, 0, all8, {}, false},
                     {placement_policy::spread, -1, all8, {}, false},
                     {placement_policy::spread, 2, {}, {}, false},
                     {placement_policy::none, 2, {}, {}, false},
                 });
}

// Without siblings each CPU is a core, so compact simply counts up through package 0 (CPUs 0 and
// 1) into package 1, while spread goes back and forth between the two.
TEST(Placement, SmtOffSpreadAlternatesPackages) {
  sysfs_fixture f;
  smt_off_two_packages(f);
  const std::vector<int> all4 = {0, 1, 2, 3};
  check_cases(read_topology(f.root()), {
                                           {placement_policy::compact, 2, all4, {0, 1}, false},
                                           {placement_policy::compact, 3, all4, {0, 1, 2}, false},
                                           {placement_policy::spread, 2, all4, {0, 2}, false},
                                           {placement_policy::spread, 3, all4, {0, 2, 1}, false},
                                           {placement_policy::spread, 4, all4, {0, 2, 1, 3}, false},
                                       });
}

// Spread picks 0 and 2 although all four CPUs share a package, which shows that it alternates by
// node and not by package. With CPU 0 not allowed, node 0 is represented by CPU 1.
TEST(Placement, TwoNodesInOnePackageSpreadAlternatesNodes) {
  sysfs_fixture f;
  two_nodes_one_package(f);
  const std::vector<int> all4 = {0, 1, 2, 3};
  check_cases(read_topology(f.root()), {
                                           {placement_policy::compact, 2, all4, {0, 1}, false},
                                           {placement_policy::spread, 2, all4, {0, 2}, false},
                                           {placement_policy::spread, 3, all4, {0, 2, 1}, false},
                                           {placement_policy::spread, 2, {1, 2, 3}, {1, 2}, false},
                                       });
}

// CPUs the topology does not know are cores of their own in node 0.
TEST(Placement, UnknownCpusAreCoresOfTheirOwn) {
  // With an empty topology there is a single node, so spread has nothing to alternate between and
  // picks the same CPUs as compact, lowest first.
  check_cases(cpu_topology{}, {
                                  {placement_policy::compact, 2, {3, 1, 2}, {1, 2}, false},
                                  {placement_policy::spread, 2, {3, 1, 2}, {1, 2}, false},
                              });
  // In the filled tree CPU 9 joins node 0, so compact takes it before CPU 2 of node 1. Spread runs
  // out of node 1 after CPU 2 and finishes with 1 and 9.
  sysfs_fixture f;
  smt_off_two_packages(f);
  // cpu9 is not in the tree: node 0, package 0, after cores 0 and 1.
  check_cases(read_topology(f.root()),
              {{placement_policy::compact, 4, {0, 1, 2, 9}, {0, 1, 9, 2}, false},
               {placement_policy::spread, 4, {0, 1, 2, 9}, {0, 2, 1, 9}, false}});
}

// This machine: for every worker count, each CPU of the choice once, all of
// them allowed, as many as workers (or the whole set beyond it).
TEST(Placement, ThisMachineEveryCpuOnce) {
  cpu_topology t = read_topology();
  auto allowed = this_process_cpus();
  ASSERT_EQ(allowed.error, "");
  const auto n = static_cast<std::int64_t>(allowed.cpus.size());
  for (auto policy : {placement_policy::compact, placement_policy::spread}) {
    // The loop goes one past the number of allowed CPUs to cover both sides of the limit: n
    // workers still get a choice of all n CPUs, n + 1 get the same number with unrestricted set.
    for (std::int64_t w = 1; w <= n + 1; ++w) {
      SCOPED_TRACE(std::string(placement_policy_name(policy)) + " W=" + std::to_string(w));
      worker_placement p = place_workers(policy, w, allowed.cpus, t);
      // A set drops repeats, so equal sizes mean that no CPU was given out twice. The membership
      // check below is a binary search and relies on allowed.cpus being ascending.
      std::set<int> distinct(p.cpus.begin(), p.cpus.end());
      EXPECT_EQ(distinct.size(), p.cpus.size());
      for (int c : p.cpus)
        EXPECT_TRUE(std::binary_search(allowed.cpus.begin(), allowed.cpus.end(), c)) << c;
      EXPECT_EQ(static_cast<std::int64_t>(p.cpus.size()), std::min(w, n));
      EXPECT_EQ(p.unrestricted, w > n);
    }
  }
}

}  // namespace
