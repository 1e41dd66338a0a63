// The readers of the machine's limits, run against fixture trees shaped like
// /proc and /sys/fs/cgroup under a temporary root.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "record/machine.h"
#include "run/limits.h"
#include "run_program.h"

namespace {

namespace fs = std::filesystem;

// A fixture root: files written under it by their absolute path.
struct fixture {
  temp_dir dir;
  void put(const std::string& path, const std::string& text) {
    // Paths must start with "/": the slash is cut so that the rest joins under the root,
    // "/proc/loadavg" becoming <root>/proc/loadavg. Joining an absolute path with operator/ would
    // drop the root and name the real /proc.
    fs::path p = fs::path(dir.path) / path.substr(1);
    // Parents are made on demand, so files can be put in any order. Tests also put the same path
    // twice and count on the second text replacing the first.
    fs::create_directories(p.parent_path());
    write_file(p.string(), text);
  }
  // A cgroup directory (it has cgroup.procs, as the kernel's do).
  void cgroup(const std::string& path) { put(path + "/cgroup.procs", "1\n"); }
  // This is a reference into the fixture, good only while the fixture lives.
  const std::string& root() const { return dir.path; }
};

// A pure v2 machine: this process in /user.slice/job, pids.max set one level
// up, memory.max and cpu.max on the job itself.
void unified_tree(fixture& f) {
  // A v2 entry has hierarchy id 0 and an empty controller field, which is why the v2 lookups below
  // pass "" as the controller.
  f.put("/proc/self/cgroup", "0::/user.slice/job\n");
  // The mount point is written as the kernel would show it, without the fixture root; the readers
  // have to put the root in front of it themselves.
  f.put("/proc/self/mounts",
        "proc /proc proc rw 0 0\ncgroup2 /sys/fs/cgroup cgroup2 rw,nosuid 0 0\n");
  f.cgroup("/sys/fs/cgroup/user.slice");
  f.cgroup("/sys/fs/cgroup/user.slice/job");
  f.put("/sys/fs/cgroup/user.slice/pids.max", "512\n");
  f.put("/sys/fs/cgroup/user.slice/pids.current", "500\n");
  f.put("/sys/fs/cgroup/user.slice/pids.events", "max 7\n");
  // The word "max" means no limit at this level, so a reader that stopped at the process's own
  // cgroup would miss the 512 above it.
  f.put("/sys/fs/cgroup/user.slice/job/pids.max", "max\n");
  f.put("/sys/fs/cgroup/user.slice/job/pids.current", "12\n");
  f.put("/sys/fs/cgroup/user.slice/job/memory.max", "1073741824\n");
  f.put("/sys/fs/cgroup/user.slice/job/memory.current", "4096\n");
  // Quota and period, both in microseconds: 150000 / 100000 gives 1.5 CPUs.
  f.put("/sys/fs/cgroup/user.slice/job/cpu.max", "150000 100000\n");
  f.put("/sys/fs/cgroup/user.slice/cpu.max", "max 100000\n");
  f.put("/sys/fs/cgroup/user.slice/job/cpuset.cpus.effective", "0-3,8\n");
}

TEST(CgroupV2, LimitsInForceAreFoundUpTheTree) {
  fixture f;
  unified_tree(f);
  auto place = find_cgroup(f.root(), "");
  ASSERT_TRUE(place);
  EXPECT_EQ(place->version, "v2");
  EXPECT_EQ(place->cgroup_path, "/user.slice/job");
  // The directory is root, mount point and cgroup path joined in that order.
  EXPECT_EQ(place->dir, f.root() + "/sys/fs/cgroup/user.slice/job");

  auto pids = read_pids_limit(f.root());
  ASSERT_TRUE(pids);
  ASSERT_TRUE(pids->max);
  EXPECT_EQ(*pids->max, 512);  // the parent's, since the job says "max"
  // The count is taken from the cgroup whose limit binds. 500 of 512 tells how near the limit is;
  // the job's own 12 would hide that.
  EXPECT_EQ(pids->current, 500);
  EXPECT_EQ(pids->file, f.root() + "/sys/fs/cgroup/user.slice/pids.max");
  // Refusals are likewise read beside the binding limit: only user.slice has a pids.events here,
  // and its "max 7" line gives the 7.
  EXPECT_EQ(read_pids_refusals(f.root()), 7);

  auto mem = read_memory_limit(f.root());
  ASSERT_TRUE(mem);
  EXPECT_EQ(mem->max, 1073741824);
  EXPECT_EQ(mem->current, 4096);

  auto quota = read_cpu_quota(f.root());
  ASSERT_TRUE(quota);
  EXPECT_EQ(quota->version, "v2");
  ASSERT_TRUE(quota->cpus);
  // The parent's cpu.max starts with "max" and sets no quota, so the job's 1.5 stands.
  EXPECT_DOUBLE_EQ(*quota->cpus, 1.5);
  // The cpuset stays as text, without its newline; turning such text into CPU numbers is the job
  // of parse_cpu_list.
  EXPECT_EQ(read_cpuset(f.root()), "0-3,8");
}

TEST(CgroupV2, TheSmallestLimitOnTheWayBinds) {
  fixture f;
  unified_tree(f);
  // Now both levels have a number, 64 on the job and 512 on the parent. The smaller binds, and the
  // current count moves with it to the job's 12.
  f.put("/sys/fs/cgroup/user.slice/job/pids.max", "64\n");
  auto pids = read_pids_limit(f.root());
  ASSERT_TRUE(pids && pids->max);
  EXPECT_EQ(*pids->max, 64);
  EXPECT_EQ(pids->current, 12);
  // A larger value lower down does not lift the parent's.
  f.put("/sys/fs/cgroup/user.slice/job/pids.max", "4096\n");
  pids = read_pids_limit(f.root());
  ASSERT_TRUE(pids && pids->max);
  EXPECT_EQ(*pids->max, 512);
}

TEST(CgroupV2, NoLimitAnywhere) {
  fixture f;
  // The process sits in the root cgroup, so the path "/" has to resolve to the mount point itself.
  f.put("/proc/self/cgroup", "0::/\n");
  f.put("/proc/self/mounts", "cgroup2 /sys/fs/cgroup cgroup2 rw 0 0\n");
  f.cgroup("/sys/fs/cgroup");
  f.put("/sys/fs/cgroup/cpu.max", "max 100000\n");
  auto pids = read_pids_limit(f.root());
  // Either answer passes, no result at all or a result without a max; callers must test both
  // before using the number.
  EXPECT_FALSE(pids && pids->max);
  // No count is available here, which is told apart from a count of zero refusals.
  EXPECT_FALSE(read_pids_refusals(f.root()));
  auto quota = read_cpu_quota(f.root());
  // A cpu.max that says "max" still yields a result: the raw text is kept for the record while
  // cpus stays empty. Memory, with no file at all, yields nothing.
  ASSERT_TRUE(quota);
  EXPECT_EQ(quota->raw, "max 100000");
  EXPECT_FALSE(quota->cpus);
  EXPECT_FALSE(read_memory_limit(f.root()));
}

// A cgroup namespace can name a path the mount does not show: the mount's
// own directory is used.
TEST(CgroupV2, PathHiddenByANamespaceFallsBackToTheMount) {
  fixture f;
  // Inside a cgroup namespace, a cgroup outside the namespace's root is shown with "..". Followed
  // literally, this path would leave the mount.
  f.put("/proc/self/cgroup", "0::/../outside\n");
  f.put("/proc/self/mounts", "cgroup2 /sys/fs/cgroup cgroup2 rw 0 0\n");
  f.cgroup("/sys/fs/cgroup");
  f.put("/sys/fs/cgroup/pids.max", "300\n");
  auto pids = read_pids_limit(f.root());
  ASSERT_TRUE(pids && pids->max);
  EXPECT_EQ(*pids->max, 300);
}

// A v1 machine with the controllers mounted one per hierarchy.
TEST(CgroupV1, ControllersOfTheirOwn) {
  fixture f;
  // Each v1 line is id:controllers:path. The controller field can be a comma list, as for
  // cpu,cpuacct, or a named hierarchy without a controller, as on the last line.
  f.put("/proc/self/cgroup",
        "5:pids:/job\n4:memory:/job\n3:cpu,cpuacct:/job\n2:cpuset:/job\n1:name=systemd:/\n");
  // For v1 the file system type is "cgroup" and the controllers stand among the mount options,
  // next to unrelated ones such as rw and nosuid.
  f.put("/proc/self/mounts",
        "cgroup /sys/fs/cgroup/pids cgroup rw,nosuid,pids 0 0\n"
        "cgroup /sys/fs/cgroup/memory cgroup rw,memory 0 0\n"
        "cgroup /sys/fs/cgroup/cpu,cpuacct cgroup rw,cpu,cpuacct 0 0\n"
        "cgroup /sys/fs/cgroup/cpuset cgroup rw,cpuset 0 0\n");
  for (const char* c : {"pids", "memory", "cpu,cpuacct", "cpuset"})
    f.cgroup(std::string("/sys/fs/cgroup/") + c + "/job");
  f.put("/sys/fs/cgroup/pids/job/pids.max", "100\n");
  f.put("/sys/fs/cgroup/pids/job/pids.current", "3\n");
  // This is 2^63 - 4096, the largest signed 64-bit value rounded down to a 4096-byte page. It is a
  // plain number, so a reader looking only for the word "max" would report it as a limit.
  f.put("/sys/fs/cgroup/memory/job/memory.limit_in_bytes", "9223372036854771712\n");
  f.put("/sys/fs/cgroup/memory/job/memory.usage_in_bytes", "123\n");
  // In v1 the quota and its period are in two files: 200000 / 100000 gives 2 CPUs.
  f.put("/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "200000\n");
  f.put("/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n");
  f.put("/sys/fs/cgroup/cpuset/job/cpuset.cpus", "2-5\n");

  // "cpu" has to match one item of the list "cpu,cpuacct", not the whole field.
  auto place = find_cgroup(f.root(), "cpu");
  ASSERT_TRUE(place);
  EXPECT_EQ(place->version, "v1");
  EXPECT_EQ(place->dir, f.root() + "/sys/fs/cgroup/cpu,cpuacct/job");
  EXPECT_FALSE(find_cgroup(f.root(), ""));  // no unified hierarchy
  EXPECT_FALSE(find_cgroup(f.root(), "freezer"));

  auto pids = read_pids_limit(f.root());
  ASSERT_TRUE(pids && pids->max);
  EXPECT_EQ(pids->version, "v1");
  EXPECT_EQ(*pids->max, 100);
  EXPECT_EQ(pids->current, 3);
  // The page-rounded "no limit" of v1 memory counts as none.
  auto mem = read_memory_limit(f.root());
  ASSERT_TRUE(mem);
  EXPECT_FALSE(mem->max);
  // Usage is still reported when there is no limit.
  EXPECT_EQ(mem->current, 123);
  auto quota = read_cpu_quota(f.root());
  ASSERT_TRUE(quota && quota->cpus);
  EXPECT_EQ(quota->version, "v1");
  EXPECT_DOUBLE_EQ(*quota->cpus, 2.0);
  EXPECT_EQ(read_cpuset(f.root()), "2-5");

  // -1 is v1's "no quota".
  f.put("/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "-1\n");
  quota = read_cpu_quota(f.root());
  // The quota record is there but its cpus is empty; dividing -1 by the period would have given a
  // tiny negative CPU count.
  ASSERT_TRUE(quota);
  EXPECT_FALSE(quota->cpus);
}

// A hybrid machine: an empty unified hierarchy beside v1 controllers. Each
// is recorded apart; the binding values come from v1.
TEST(Cgroup, HybridHierarchiesAreRecordedApart) {
  fixture f;
  f.put("/proc/self/cgroup", "4:pids:/job\n3:memory:/job\n0::/\n");
  f.put("/proc/self/mounts",
        "cgroup /sys/fs/cgroup/pids cgroup rw,pids 0 0\n"
        "cgroup /sys/fs/cgroup/memory cgroup rw,memory 0 0\n"
        "cgroup2 /sys/fs/cgroup/unified cgroup2 rw 0 0\n");
  f.cgroup("/sys/fs/cgroup/unified");
  f.cgroup("/sys/fs/cgroup/pids/job");
  f.cgroup("/sys/fs/cgroup/memory/job");
  f.put("/sys/fs/cgroup/pids/job/pids.max", "200\n");
  f.put("/sys/fs/cgroup/memory/job/memory.limit_in_bytes", "1048576\n");
  auto all = read_cgroup_hierarchies(f.root());
  // The v2 hierarchy comes first in the result although both fixture files list it last.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].version, "v2");
  ASSERT_EQ(all[0].places.size(), 1u);
  // The v2 hierarchy has one place for all its controllers, recorded under the name "unified".
  EXPECT_EQ(all[0].places[0].controller, "unified");
  // The mount is recorded as the mounts file has it, without the fixture root, unlike the dir that
  // find_cgroup returns.
  EXPECT_EQ(all[0].places[0].mount, "/sys/fs/cgroup/unified");
  EXPECT_FALSE(all[0].pids && all[0].pids->max);
  EXPECT_EQ(all[1].version, "v1");
  ASSERT_EQ(all[1].places.size(), 2u);  // pids and memory; no cpu or cpuset mounted
  EXPECT_EQ(all[1].places[0].controller, "pids");
  EXPECT_EQ(all[1].places[0].path, "/job");
  ASSERT_TRUE(all[1].pids && all[1].pids->max);
  EXPECT_EQ(*all[1].pids->max, 200);
  ASSERT_TRUE(all[1].memory && all[1].memory->max);
  EXPECT_EQ(*all[1].memory->max, 1048576);
  auto pids = read_pids_limit(f.root());
  ASSERT_TRUE(pids && pids->max);
  // The unified hierarchy has no pids.max, so finding it must not end the search: the limit of 200
  // is in v1.
  EXPECT_EQ(pids->version, "v1");
  // Nothing mounted at all: no hierarchy.
  fixture empty;
  EXPECT_TRUE(read_cgroup_hierarchies(empty.root()).empty());
}

// Malformed files are no limit rather than a wrong one.
TEST(Cgroup, MalformedFilesAreIgnored) {
  fixture f;
  unified_tree(f);
  // With the parent's 512 replaced by a word that is no number, the job's "max" is the only valid
  // value left, and that is no limit.
  f.put("/sys/fs/cgroup/user.slice/pids.max", "lots\n");
  auto pids = read_pids_limit(f.root());
  EXPECT_FALSE(pids && pids->max);
  f.put("/proc/self/cgroup", "garbage without colons\n");
  EXPECT_FALSE(find_cgroup(f.root(), ""));
  fixture empty;
  EXPECT_FALSE(find_cgroup(empty.root(), ""));
  // A root without /proc or /sys files gives an empty result, not a failure.
  EXPECT_FALSE(read_pids_limit(empty.root()));
}

// An empty optional means the text is refused; an empty vector means a valid list with no CPUs.
struct cpu_list_case {
  const char* text;
  std::optional<std::vector<int>> cpus;
};

class CpuList : public ::testing::TestWithParam<cpu_list_case> {};

TEST_P(CpuList, Parses) { EXPECT_EQ(parse_cpu_list(GetParam().text), GetParam().cpus); }

// Ranges include both ends, so "0-3" gives four CPUs. One bad item refuses the whole list: a
// reversed range, an empty item between commas, or a range missing either end. Empty text is
// valid.
INSTANTIATE_TEST_SUITE_P(
    Lists, CpuList,
    ::testing::Values(cpu_list_case{"0", std::vector<int>{0}},
                      cpu_list_case{"0-3\n", std::vector<int>{0, 1, 2, 3}},
                      cpu_list_case{"0-1,4,6-7", std::vector<int>{0, 1, 4, 6, 7}},
                      cpu_list_case{"", std::vector<int>{}},
                      cpu_list_case{"3-1", std::nullopt}, cpu_list_case{"a", std::nullopt},
                      cpu_list_case{"1,,2", std::nullopt}, cpu_list_case{"-1", std::nullopt},
                      cpu_list_case{"0-", std::nullopt}));

TEST(Proc, LoadAverageAndTaskCount) {
  fixture f;
  f.put("/proc/loadavg", "0.50 0.40 0.30 2/345 6789\n");
  auto l = read_load_average(f.root());
  ASSERT_TRUE(l);
  EXPECT_DOUBLE_EQ(l->one, 0.5);
  EXPECT_DOUBLE_EQ(l->five, 0.4);
  EXPECT_DOUBLE_EQ(l->fifteen, 0.3);
  // In "2/345" the first number counts runnable tasks and the second all that exist; the second is
  // the one kept.
  EXPECT_EQ(l->tasks, 345);
  f.put("/proc/loadavg", "nonsense\n");
  EXPECT_FALSE(read_load_average(f.root()));
}

TEST(Proc, TasksOfAUserCountThreads) {
  fixture f;
  // The Uid line holds the real, effective, saved and file system ids; Threads is what each
  // process adds to its user's total.
  f.put("/proc/1/status", "Name:\tinit\nUid:\t0\t0\t0\t0\nThreads:\t1\n");
  f.put("/proc/200/status", "Name:\tapp\nUid:\t1000\t1000\t1000\t1000\nThreads:\t12\n");
  f.put("/proc/201/status", "Name:\tsh\nUid:\t1000\t1000\t1000\t1000\nThreads:\t1\n");
  f.put("/proc/self/status", "Uid:\t1000\t1000\t1000\t1000\nThreads:\t99\n");  // not a pid
  f.put("/proc/sys/kernel/threads-max", "63000\n");
  // The threads of pids 200 and 201 make 12 + 1 = 13. Counting /proc/self as well would add its 99
  // and give 112.
  EXPECT_EQ(count_user_tasks(f.root(), 1000), 13);
  EXPECT_EQ(count_user_tasks(f.root(), 0), 1);
  // A user with no processes gets 0, while a missing number file below gives an empty result.
  EXPECT_EQ(count_user_tasks(f.root(), 4242), 0);
  EXPECT_EQ(read_number_file(f.root() + "/proc/sys/kernel/threads-max"), 63000);
  EXPECT_FALSE(read_number_file(f.root() + "/proc/sys/kernel/nothing"));
}

TEST(Machine, CapturedFromAFixtureRoot) {
  fixture f;
  unified_tree(f);
  f.put("/proc/cpuinfo", "processor\t: 0\nmodel name\t: Example CPU 3000\n\nprocessor\t: 1\n"
                         "model name\t: Example CPU 3000\n");
  f.put("/sys/devices/system/cpu/online", "0-1\n");
  f.put("/sys/devices/system/cpu/smt/control", "on\n");
  f.put("/sys/devices/system/cpu/smt/active", "1\n");
  f.put("/sys/devices/system/node/online", "0-1\n");
  f.put("/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor", "performance\n");
  f.put("/sys/devices/system/cpu/cpu1/cpufreq/scaling_governor", "powersave\n");
  f.put("/proc/sys/kernel/threads-max", "63000\n");
  f.put("/proc/sys/kernel/pid_max", "4194304\n");
  f.put("/proc/loadavg", "3.00 2.00 1.00 1/200 9\n");
  // Only files are read from the root. CPU affinity and rlimits belong to the process running the
  // test, so the checks below bound usable_cpus and look for the rlimit names without fixing their
  // values.
  machine_record m = capture_machine(f.root());
  EXPECT_EQ(m.cpu_model, "Example CPU 3000");
  EXPECT_EQ(m.cpus_online, (std::vector<int>{0, 1}));
  EXPECT_EQ(m.smt_control, "on");
  EXPECT_EQ(m.smt_active, true);
  ASSERT_TRUE(m.numa_nodes);
  // The node list has the same syntax as a CPU list: "0-1" is two nodes.
  EXPECT_EQ(m.numa_nodes->size(), 2u);
  EXPECT_EQ(m.governors, (std::vector<std::string>{"performance", "powersave"}));
  EXPECT_EQ(m.threads_max, 63000);
  EXPECT_EQ(m.pid_max, 4194304);
  ASSERT_TRUE(m.quota_cpus);
  EXPECT_DOUBLE_EQ(*m.quota_cpus, 1.5);
  // Usable CPUs: the affinity count, capped by the 1.5-CPU quota.
  EXPECT_LE(m.usable_cpus, 1.5);
  ASSERT_TRUE(m.pids && m.pids->max);
  EXPECT_EQ(*m.pids->max, 512);
  // 3.0 load on at most 1.5 usable CPUs is busy.
  EXPECT_TRUE(machine_busy(m));

  nlohmann::json j = machine_to_json(m);
  EXPECT_EQ(j["cpu_model"], "Example CPU 3000");
  // The JSON carries the binding limit together with the count of the same cgroup, 512 with 500,
  // as read_pids_limit pairs them.
  EXPECT_EQ(j["limits"]["cgroup"]["pids"]["max"], 512);
  EXPECT_EQ(j["limits"]["cgroup"]["pids"]["current"], 500);
  EXPECT_EQ(j["limits"]["cgroup"]["memory"]["max"], 1073741824);
  EXPECT_EQ(j["limits"]["cgroup"]["cpuset"], "0-3,8");
  EXPECT_EQ(j["limits"]["kernel"]["threads_max"], 63000);
  EXPECT_TRUE(j["limits"]["rlimit"].contains("RLIMIT_NPROC"));
  EXPECT_TRUE(j["limits"]["rlimit"].contains("RLIMIT_AS"));
  EXPECT_TRUE(j["limits"]["rlimit"].contains("RLIMIT_STACK"));
  EXPECT_TRUE(j["limits"]["rlimit"].contains("RLIMIT_NOFILE"));
}

TEST(Cgroup, OomKillsOfTheBindingMemoryLimit) {
  fixture f;
  unified_tree(f);
  EXPECT_FALSE(read_oom_kills(f.root()));  // no memory.events
  // Several keys resemble each other: oom 3 counts times the limit led to an out-of-memory state,
  // oom_kill 2 the processes killed. The key has to match whole for the answer to be 2.
  f.put("/sys/fs/cgroup/user.slice/job/memory.events",
        "low 0\nhigh 0\nmax 12\noom 3\noom_kill 2\noom_group_kill 0\n");
  EXPECT_EQ(read_oom_kills(f.root()), 2);
  // Without a memory limit there is nothing to count against.
  f.put("/sys/fs/cgroup/user.slice/job/memory.max", "max\n");
  // The memory.events file still says oom_kill 2, yet the result is empty because no limit binds.
  EXPECT_FALSE(read_oom_kills(f.root()));

  fixture v1;
  v1.put("/proc/self/cgroup", "3:memory:/job\n");
  v1.put("/proc/self/mounts", "cgroup /sys/fs/cgroup/memory cgroup rw,memory 0 0\n");
  v1.cgroup("/sys/fs/cgroup/memory/job");
  v1.put("/sys/fs/cgroup/memory/job/memory.limit_in_bytes", "1048576\n");
  // In v1 the kill count is in memory.oom_control, where oom_kill_disable begins with the same
  // letters; a prefix match would return its 0 in place of 5.
  v1.put("/sys/fs/cgroup/memory/job/memory.oom_control",
         "oom_kill_disable 0\nunder_oom 0\noom_kill 5\n");
  EXPECT_EQ(read_oom_kills(v1.root()), 5);
}

}  // namespace
