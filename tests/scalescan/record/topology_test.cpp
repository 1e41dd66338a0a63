// The topology reader against sysfs fixture trees of real shapes, against
// trees with files missing, and against this machine's own /sys.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "plan/cpu_list.h"
#include "record/topology.h"
#include "sysfs_fixture.h"

namespace {

// What one CPU must read as. The siblings are ascending and include the CPU itself.
struct expected_cpu {
  int cpu, core_id, package_id, node;
  std::vector<int> siblings;
};

// Compares position by position, so the reader must give its CPUs in ascending order, not just the
// right set.
void expect_cpus(const cpu_topology& t, const std::vector<expected_cpu>& want) {
  // Stops before a shorter list is indexed past its end. It leaves this helper alone: the calling
  // test goes on.
  ASSERT_EQ(t.cpus.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("cpu" + std::to_string(want[i].cpu));
    EXPECT_EQ(t.cpus[i].cpu, want[i].cpu);
    EXPECT_EQ(t.cpus[i].core_id, want[i].core_id);
    EXPECT_EQ(t.cpus[i].package_id, want[i].package_id);
    EXPECT_EQ(t.cpus[i].node, want[i].node);
    EXPECT_EQ(t.cpus[i].siblings, want[i].siblings);
  }
}

// CPU n and CPU n + 4 share a core, and CPUs 2, 3, 6 and 7 form the second package. Core ids start
// again in each package: CPUs 0 and 2 both have core 0 but are not siblings.
const std::vector<expected_cpu> smt_machine = {
    {0, 0, 0, 0, {0, 4}}, {1, 1, 0, 0, {1, 5}}, {2, 0, 1, 1, {2, 6}}, {3, 1, 1, 1, {3, 7}},
    {4, 0, 0, 0, {0, 4}}, {5, 1, 0, 0, {1, 5}}, {6, 0, 1, 1, {2, 6}}, {7, 1, 1, 1, {3, 7}},
};

TEST(Topology, ReadsInterleavedSiblingsPackagesAndNodes) {
  for (bool newer : {true, false}) {
    SCOPED_TRACE(newer ? "core_cpus_list" : "thread_siblings_list only");
    sysfs_fixture f;
    smt_two_packages(f, newer);
    cpu_topology t = read_topology(f.root());
    expect_cpus(t, smt_machine);
    // front() is evaluated when the check fails, and then the list has an entry.
    EXPECT_TRUE(t.assumed.empty()) << t.assumed.front();
  }
}

TEST(Topology, ReadsSmtOffAndSplitNodes) {
  // Two packages but one node here, and two nodes in one package below, so a reader that took the
  // node from the package, or the reverse, would fail one of them.
  sysfs_fixture off;
  smt_off_two_packages(off);
  expect_cpus(read_topology(off.root()),
              {{0, 0, 0, 0, {0}}, {1, 1, 0, 0, {1}}, {2, 0, 1, 0, {2}}, {3, 1, 1, 0, {3}}});

  sysfs_fixture split;
  two_nodes_one_package(split);
  cpu_topology t = read_topology(split.root());
  expect_cpus(t, {{0, 0, 0, 0, {0}}, {1, 1, 0, 0, {1}}, {2, 2, 0, 1, {2}}, {3, 3, 0, 1, {3}}});
  EXPECT_TRUE(t.assumed.empty());
}

// An offline CPU is left out, and out of its sibling's list.
TEST(Topology, LeavesOfflineCpusOut) {
  sysfs_fixture f;
  smt_two_packages(f);
  // Must follow the fixture call, whose own online file this replaces. CPU 5 is now offline,
  // though CPU 1's files still list it.
  f.put("cpu/online", "0-4,6-7\n");
  cpu_topology t = read_topology(f.root());
  ASSERT_EQ(t.cpus.size(), 7u);
  EXPECT_EQ(find_cpu(t, 5), nullptr);
  // The pointer is dereferenced next, so a null must end the test here.
  ASSERT_NE(find_cpu(t, 1), nullptr);
  EXPECT_EQ(find_cpu(t, 1)->siblings, std::vector<int>{1});
  EXPECT_EQ(find_cpu(t, 0)->siblings, (std::vector<int>{0, 4}));
}

TEST(Topology, MissingFilesTakeTheFallbacks) {
  sysfs_fixture f;
  f.put("cpu/online", "0-3\n");
  cpu_topology t = read_topology(f.root());
  expect_cpus(t, {{0, 0, 0, 0, {0}}, {1, 1, 0, 0, {1}}, {2, 2, 0, 0, {2}}, {3, 3, 0, 0, {3}}});
  // Each fallback is reported once for the whole range of CPUs it applied to, not once per CPU.
  EXPECT_EQ(t.assumed, (std::vector<std::string>{
                           "CPUs 0-3: no topology/core_id, each CPU a core of its own",
                           "CPUs 0-3: no topology/physical_package_id, package 0 assumed",
                           "CPUs 0-3: in no node/nodeN/cpulist, node 0 assumed"}));
}

// Without the sibling lists, CPUs of one package with one core id share a
// core; garbage in a file counts as missing.
TEST(Topology, SiblingsFromCoreIdsWhenTheListsAreMissing) {
  sysfs_fixture f;
  f.put("cpu/online", "0-3\n");
  for (int c = 0; c < 4; ++c) {
    // CPUs 0 and 2 get core 0, CPUs 1 and 3 get core 1, which gives the pairs expected below.
    f.topology(c, "core_id", std::to_string(c % 2));
    f.topology(c, "physical_package_id", "0");
  }
  // The one sibling list in the tree is unreadable because of its last character, so CPU 3 falls
  // back to core ids like the others, and the message covers all four.
  f.topology(3, "thread_siblings_list", "1,3x");
  // Leaves CPU 3 out of every node, which gives the second message for a single CPU.
  f.put("node/node0/cpulist", "0-2\n");
  cpu_topology t = read_topology(f.root());
  expect_cpus(
      t, {{0, 0, 0, 0, {0, 2}}, {1, 1, 0, 0, {1, 3}}, {2, 0, 0, 0, {0, 2}}, {3, 1, 0, 0, {1, 3}}});
  EXPECT_EQ(t.assumed,
            (std::vector<std::string>{"CPUs 0-3: no topology/core_cpus_list or "
                                      "thread_siblings_list, siblings taken from core_id",
                                      "CPU 3: in no node/nodeN/cpulist, node 0 assumed"}));
}

TEST(Topology, WithoutAnOnlineFileTheCpuDirectoriesCount) {
  sysfs_fixture f;
  smt_two_packages(f);
  // The rest of the tree stays complete, so the result must equal the normal one, in the same
  // ascending order, with this one assumption noted.
  std::filesystem::remove(f.root() + "/cpu/online");
  f.put("cpu/cpufreq/policy0", "");  // not a cpuN directory
  cpu_topology t = read_topology(f.root());
  expect_cpus(t, smt_machine);
  ASSERT_EQ(t.assumed.size(), 1u);
  EXPECT_EQ(t.assumed[0],
            "no readable " + f.root() + "/cpu/online: the cpuN directories taken as online");
}

TEST(Topology, AnEmptyTreeGivesNoCpusAndSaysSo) {
  sysfs_fixture f;
  // The directory does not exist at all; that gives an empty topology with a note, not a failure.
  cpu_topology t = read_topology(f.root() + "/absent");
  EXPECT_TRUE(t.cpus.empty());
  ASSERT_EQ(t.assumed.size(), 1u);
  EXPECT_NE(t.assumed[0].find("no CPUs known"), std::string::npos);
  EXPECT_EQ(find_cpu(t, 0), nullptr);
}

// This machine: every online CPU once, each in its own sibling list, and
// the sibling relation the same seen from either side.
TEST(Topology, ThisMachinesSysfsIsConsistent) {
  // Without an argument the reader takes the real /sys, so the checks below are relations that
  // hold on any machine, not fixed values.
  cpu_topology t = read_topology();
  ASSERT_FALSE(t.cpus.empty());
  std::set<int> seen;
  for (const cpu_place& p : t.cpus) {
    EXPECT_TRUE(seen.insert(p.cpu).second) << "cpu" << p.cpu << " twice";
    // A binary search needs sorted input, so this also relies on the sibling lists being
    // ascending.
    EXPECT_TRUE(std::binary_search(p.siblings.begin(), p.siblings.end(), p.cpu)) << p.cpu;
    for (int s : p.siblings) {
      const cpu_place* other = find_cpu(t, s);
      ASSERT_NE(other, nullptr) << s;
      // Comparing the whole lists from both ends catches a CPU that names a sibling which does not
      // name it back.
      EXPECT_EQ(other->siblings, p.siblings) << p.cpu << " and " << s;
      EXPECT_EQ(other->package_id, p.package_id);
    }
  }
  auto online = parse_cpu_list_text(read_file("/sys/devices/system/cpu/online"));
  ASSERT_EQ(online.error, "");
  // The set iterates in ascending order, the order in which the parsed list must come too.
  EXPECT_EQ(std::vector<int>(seen.begin(), seen.end()), online.cpus);
}

}  // namespace
