#pragma once

// Sysfs trees for the topology and placement tests: files written under a
// temporary root by their path below it, in the shapes real machines have.

#include <filesystem>
#include <string>
#include <vector>

#include "run_program.h"

struct sysfs_fixture {
  temp_dir dir;
  // Writes text to root/path (path relative, such as "cpu/online").
  void put(const std::string& path, const std::string& text) const {
    std::filesystem::path p = std::filesystem::path(dir.path) / path;
    std::filesystem::create_directories(p.parent_path());
    write_file(p.string(), text);
  }
  void topology(int cpu, const std::string& file, const std::string& text) const {
    put("cpu/cpu" + std::to_string(cpu) + "/topology/" + file, text + "\n");
  }
  [[nodiscard]] const std::string& root() const { return dir.path; }
};

// Two packages of two cores of two threads, numbered as such machines
// number them: the first threads of every core first (cpu0-3), the second
// threads after (cpu4-7), so that cpu0 and cpu4 share a core; packages
// alternate by pairs (cpu0,1 and 4,5 in package 0). One NUMA node per
// package. `newer` writes core_cpus_list as well as thread_siblings_list.
inline void smt_two_packages(const sysfs_fixture& f, bool newer = true) {
  f.put("cpu/online", "0-7\n");
  for (int c = 0; c < 8; ++c) {
    int first = c % 4;
    std::string siblings = std::to_string(first) + "," + std::to_string(first + 4);
    f.topology(c, "core_id", std::to_string(first % 2));
    f.topology(c, "physical_package_id", std::to_string(first / 2));
    f.topology(c, "thread_siblings_list", siblings);
    if (newer) f.topology(c, "core_cpus_list", siblings);
  }
  f.put("node/node0/cpulist", "0-1,4-5\n");
  f.put("node/node1/cpulist", "2-3,6-7\n");
  f.put("node/online", "0-1\n");
}

// SMT off: two packages of two single-thread cores, one node.
inline void smt_off_two_packages(const sysfs_fixture& f) {
  f.put("cpu/online", "0-3\n");
  for (int c = 0; c < 4; ++c) {
    f.topology(c, "core_id", std::to_string(c % 2));
    f.topology(c, "physical_package_id", std::to_string(c / 2));
    f.topology(c, "core_cpus_list", std::to_string(c));
  }
  f.put("node/node0/cpulist", "0-3\n");
}

// One package split into two NUMA nodes of two single-thread cores each,
// and a memory-only node without CPUs.
inline void two_nodes_one_package(const sysfs_fixture& f) {
  f.put("cpu/online", "0-3\n");
  for (int c = 0; c < 4; ++c) {
    f.topology(c, "core_id", std::to_string(c));
    f.topology(c, "physical_package_id", "0");
    f.topology(c, "thread_siblings_list", std::to_string(c));
  }
  f.put("node/node0/cpulist", "0-1\n");
  f.put("node/node1/cpulist", "2-3\n");
  f.put("node/node2/cpulist", "\n");
}
