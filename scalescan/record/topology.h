#pragma once

// How the online CPUs sit in the machine: SMT siblings of one core, the
// package (socket) and the NUMA node of each, read from sysfs. The root is a
// parameter so that tests hand in fixture trees of the same shape.

#include <string>
#include <vector>

// One online CPU. Values the kernel does not expose take the fallback named
// beside each field, and topology.assumed says which ones were taken.
struct cpu_place {
  int cpu = 0;
  int core_id = 0;     // topology/core_id, unique within a package; fallback: the CPU's number
  int package_id = 0;  // topology/physical_package_id; fallback 0
  int node = 0;        // the node/nodeN whose cpulist holds the CPU; fallback 0
  // The online CPUs sharing this CPU's core, itself included, ascending:
  // topology/core_cpus_list, else thread_siblings_list, else the online CPUs
  // of the same package and core_id, else the CPU alone.
  std::vector<int> siblings;
};

struct cpu_topology {
  std::vector<cpu_place> cpus;  // the online CPUs, ascending by number
  // One line per fallback taken, such as
  // "CPUs 0-3: no topology/physical_package_id, package 0 assumed".
  std::vector<std::string> assumed;
};

// Reads the topology under sysfs_root (the directory holding cpu/ and
// node/). The online CPUs come from cpu/online, else from the cpu/cpuN
// directories present; none of either gives an empty topology with a line in
// assumed. A file that is missing or unreadable gives its field's fallback;
// a CPU that no node's cpulist names, or a machine without node/, gives node
// 0. Never fails.
[[nodiscard]] cpu_topology read_topology(const std::string& sysfs_root = "/sys/devices/system");

// The entry of a CPU, or nullptr when the topology does not hold it.
[[nodiscard]] const cpu_place* find_cpu(const cpu_topology& topology, int cpu);
