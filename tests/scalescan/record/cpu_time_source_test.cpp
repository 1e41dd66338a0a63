// The choice of the CPU time source of a run, and the CPU clock and memory
// of the machine record, against fixture trees shaped like /proc and /sys.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "record/cpu_clock.h"
#include "record/cpu_time_source.h"
#include "record/machine.h"
#include "run_program.h"

namespace {

namespace fs = std::filesystem;

// A fixture root: files written under it by their absolute path.
struct fixture {
  temp_dir dir;
  void put(const std::string& path, const std::string& text) const {
    fs::path p = fs::path(dir.path) / path.substr(1);
    fs::create_directories(p.parent_path());
    write_file(p.string(), text);
  }
  const std::string& root() const { return dir.path; }
};

constexpr pid_t self_pid = 4242;

// This process in the v2 cgroup /job (or the root with job ""), with the
// given files in its directory.
void cgroup_tree(const fixture& f, const std::string& job,
                 const std::vector<std::pair<std::string, std::string>>& files) {
  f.put("/proc/self/cgroup", "0::/" + job + "\n");
  f.put("/proc/self/mounts", "cgroup2 /sys/fs/cgroup cgroup2 rw 0 0\n");
  const std::string dir = "/sys/fs/cgroup" + (job.empty() ? "" : "/" + job);
  for (const auto& [name, text] : files) f.put(dir + "/" + name, text);
}

TEST(CpuTimeSource, TheCgroupOnlyWhenScalescanIsAloneInANonRootOne) {
  const std::string usage = "usage_usec 123456\nuser_usec 100000\nsystem_usec 23456\n";
  const std::string alone = std::to_string(self_pid) + "\n";
  struct source_case {
    const char* what;
    std::string job;
    std::vector<std::pair<std::string, std::string>> files;
    bool cgroup;
    std::string why;  // after the root, for a path
  };
  const std::vector<source_case> cases = {
      {"alone in a container's cgroup", "job",
       {{"cgroup.type", "domain\n"}, {"cpu.stat", usage}, {"cgroup.procs", alone}},
       true, "scalescan is alone in ROOT/sys/fs/cgroup/job"},
      {"the root has no cgroup.type", "",
       {{"cpu.stat", usage}, {"cgroup.procs", alone}}, false, "the root cgroup"},
      {"others in the cgroup", "job",
       {{"cgroup.type", "domain\n"}, {"cpu.stat", usage}, {"cgroup.procs", alone + "17\n18\n"}},
       false, "2 other processes in ROOT/sys/fs/cgroup/job"},
      {"one other", "job",
       {{"cgroup.type", "domain\n"}, {"cpu.stat", usage}, {"cgroup.procs", "17\n" + alone}},
       false, "1 other process in ROOT/sys/fs/cgroup/job"},
      {"not listed", "job",
       {{"cgroup.type", "domain\n"}, {"cpu.stat", usage}, {"cgroup.procs", "17\n"}}, false,
       "this process is not listed in ROOT/sys/fs/cgroup/job/cgroup.procs"},
      {"cpu.stat without usage_usec", "job",
       {{"cgroup.type", "domain\n"}, {"cpu.stat", "user_usec 5\n"}, {"cgroup.procs", alone}},
       false, "ROOT/sys/fs/cgroup/job/cpu.stat: no usage_usec line"},
  };
  for (const auto& c : cases) {
    fixture f;
    cgroup_tree(f, c.job, c.files);
    const cpu_time_source s = choose_cpu_time_source(f.root(), self_pid);
    std::string why = c.why;
    if (auto at = why.find("ROOT"); at != std::string::npos) why.replace(at, 4, f.root());
    EXPECT_EQ(s.cgroup, c.cgroup) << c.what;
    EXPECT_EQ(s.why, why) << c.what;
    EXPECT_EQ(source_name(s), c.cgroup ? "cgroup" : "rusage") << c.what;
    if (c.cgroup) {
      EXPECT_EQ(s.cgroup_dir, f.root() + "/sys/fs/cgroup/job") << c.what;
    }
  }
}

TEST(CpuTimeSource, NoCgroupV2Mounted) {
  fixture f;
  f.put("/proc/self/cgroup", "4:memory:/x\n");
  f.put("/proc/self/mounts", "cgroup /sys/fs/cgroup/memory cgroup rw,memory 0 0\n");
  const cpu_time_source s = choose_cpu_time_source(f.root(), self_pid);
  EXPECT_FALSE(s.cgroup);
  EXPECT_EQ(s.why, "no cgroup v2 mounted");
}

// cpufreq as a machine with two CPUs of different ranges exposes it; the
// boost state from each of the places kernels keep it; and a machine that
// exposes nothing (a guest without cpufreq).
TEST(CpuClock, RangesOverTheCpusAndBoostWhereExposed) {
  fixture f;
  const std::string cpu = "/sys/devices/system/cpu/";
  f.put(cpu + "cpu0/cpufreq/cpuinfo_min_freq", "1500000\n");
  f.put(cpu + "cpu0/cpufreq/cpuinfo_max_freq", "3500000\n");
  f.put(cpu + "cpu0/cpufreq/scaling_cur_freq", "2200000\n");
  f.put(cpu + "cpu0/cpufreq/scaling_driver", "acpi-cpufreq\n");
  f.put(cpu + "cpu1/cpufreq/cpuinfo_min_freq", "1200000\n");
  f.put(cpu + "cpu1/cpufreq/cpuinfo_max_freq", "3900000\n");
  f.put(cpu + "cpu1/cpufreq/scaling_cur_freq", "3400000\n");
  f.put(cpu + "intel_pstate/no_turbo", "1\n");
  cpu_clock c = read_cpu_clock(f.root(), {0, 1});
  EXPECT_EQ(c.min_khz, 1200000);
  EXPECT_EQ(c.max_khz, 3900000);
  EXPECT_EQ(c.current_low_khz, 2200000);
  EXPECT_EQ(c.current_high_khz, 3400000);
  EXPECT_EQ(c.driver, "acpi-cpufreq");
  EXPECT_EQ(c.boost, false);  // no_turbo 1
  nlohmann::json j = cpu_clock_json(c);
  EXPECT_EQ(j["max_khz"], 3900000);
  EXPECT_EQ(j["boost"], "off");

  // The global cpufreq/boost is read before intel_pstate's.
  f.put(cpu + "cpufreq/boost", "1\n");
  EXPECT_EQ(read_cpu_clock(f.root(), {0, 1}).boost, true);
  // Only the CPUs asked for count.
  EXPECT_EQ(read_cpu_clock(f.root(), {0}).max_khz, 3500000);

  fixture bare;
  bare.put(cpu + "online", "0-1\n");
  nlohmann::json none = cpu_clock_json(read_cpu_clock(bare.root(), {0, 1}));
  for (const char* key :
       {"min_khz", "max_khz", "current_low_khz", "current_high_khz", "boost", "driver"})
    EXPECT_EQ(none[key], "not exposed") << key;
}

TEST(MemoryTotal, MemTotalInKilobytes) {
  fixture f;
  f.put("/proc/meminfo", "MemFree:  100 kB\nMemTotal:       24678064 kB\nBuffers: 1 kB\n");
  EXPECT_EQ(read_memory_total_kb(f.root()), 24678064);
  fixture odd;
  odd.put("/proc/meminfo", "MemTotal: lots\n");
  EXPECT_FALSE(read_memory_total_kb(odd.root()));
  fixture none;
  EXPECT_FALSE(read_memory_total_kb(none.root()));
}

}  // namespace
