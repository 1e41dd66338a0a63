/*
 * Reads the online CPUs of a machine from a sysfs tree and puts a stated fallback wherever a value
 * cannot be read. The list of online CPUs is settled first, then each CPU gets its ids and sibling
 * list, then CPUs left without a list are grouped, and nodes come last. Grouping has to wait until
 * every CPU is read, since it compares the ids of all of them. CPUs that took a fallback are
 * collected by kind and become one line each in the result. The binary searches need the online
 * list in ascending order.
 */
#include "record/topology.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string_view>

#include "plan/cpu_list.h"

namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_small_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

// Trailing newlines and spaces are dropped, and what is left must be one whole int: "3\n" gives 3,
// while an empty file or "3 4" gives nullopt.
std::optional<int> read_int_file(const std::string& path) {
  auto text = read_small_file(path);
  if (!text) return std::nullopt;
  std::string_view t = *text;
  while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.remove_suffix(1);
  int v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

std::optional<std::vector<int>> read_list_file(const std::string& path) {
  auto text = read_small_file(path);
  if (!text) return std::nullopt;
  auto parsed = parse_cpu_list_text(*text);
  if (!parsed.error.empty()) return std::nullopt;
  return parsed.cpus;
}

// The numbers N of the entries named prefixN in dir, ascending.
std::vector<int> numbered_entries(const std::string& dir, std::string_view prefix) {
  std::vector<int> out;
  std::error_code ec;
  // A directory that cannot be opened sets ec and gives an empty list; an error midway ends the
  // walk with the entries found so far.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    std::string_view digits = std::string_view(name).substr(prefix.size());
    int v = 0;
    auto [p, err] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    // The rest of the name must be digits to its end, so "cpu12" gives 12 while "cpufreq" and
    // "cpuidle" are passed over.
    if (err == std::errc() && p == digits.data() + digits.size() && v >= 0) out.push_back(v);
  }
  std::sort(out.begin(), out.end());
  return out;
}

void note(std::vector<std::string>& assumed, const std::vector<int>& cpus,
          const std::string& what) {
  if (cpus.empty()) return;
  std::string list = format_cpu_list(cpus);
  // Only a list of a single number has neither comma nor dash.
  bool one = list.find_first_of(",-") == std::string::npos;
  assumed.push_back((one ? "CPU " : "CPUs ") + list + ": " + what);
}

}  // namespace

cpu_topology read_topology(const std::string& sysfs_root) {
  cpu_topology t;
  const std::string cpu_dir = sysfs_root + "/cpu";
  std::vector<int> online;
  if (auto listed = read_list_file(cpu_dir + "/online")) {
    online = *listed;
  } else {
    online = numbered_entries(cpu_dir, "cpu");
    if (online.empty()) {
      t.assumed.push_back("no " + cpu_dir + "/online and no cpuN directories: no CPUs known");
      return t;
    }
    t.assumed.push_back("no readable " + cpu_dir + "/online: the cpuN directories taken as online");
  }

  std::vector<int> no_core, no_package, no_siblings, no_node;
  // Parallel to t.cpus, one flag per CPU. A fallback core_id may equal the real one of another
  // CPU, so the number alone cannot tell whether two CPUs share a core.
  std::vector<bool> core_known;
  for (int cpu : online) {
    const std::string topo = cpu_dir + "/cpu" + std::to_string(cpu) + "/topology/";
    cpu_place p;
    p.cpu = cpu;
    auto core = read_int_file(topo + "core_id");
    core_known.push_back(core.has_value());
    if (core) {
      p.core_id = *core;
    } else {
      p.core_id = cpu;
      no_core.push_back(cpu);
    }
    if (auto package = read_int_file(topo + "physical_package_id")) {
      p.package_id = *package;
    } else {
      no_package.push_back(cpu);
    }
    auto siblings = read_list_file(topo + "core_cpus_list");
    if (!siblings) siblings = read_list_file(topo + "thread_siblings_list");
    // Listed siblings that are not online are dropped: "0,4" with CPU 4 offline leaves {0}. The
    // CPU itself is added if absent, so an empty list further down means that no list could be
    // read.
    if (siblings) {
      for (int s : *siblings)
        if (std::binary_search(online.begin(), online.end(), s)) p.siblings.push_back(s);
      if (!std::binary_search(p.siblings.begin(), p.siblings.end(), cpu)) {
        p.siblings.push_back(cpu);
        std::sort(p.siblings.begin(), p.siblings.end());
      }
    }
    t.cpus.push_back(std::move(p));
  }

  // Siblings the kernel did not list: the CPUs of the same package and core
  // id, when the core id is known; else the CPU is a core of its own.
  for (std::size_t i = 0; i < t.cpus.size(); ++i) {
    cpu_place& p = t.cpus[i];
    if (!p.siblings.empty()) continue;
    if (!core_known[i]) {
      p.siblings = {p.cpu};
      continue;
    }
    no_siblings.push_back(p.cpu);
    // j also passes over i, so the CPU enters its own list, and walking t.cpus in order keeps the
    // list in the order of the online CPUs.
    for (std::size_t j = 0; j < t.cpus.size(); ++j)
      if (core_known[j] && t.cpus[j].package_id == p.package_id && t.cpus[j].core_id == p.core_id)
        p.siblings.push_back(t.cpus[j].cpu);
  }

  // NUMA nodes: the lowest node whose cpulist names the CPU.
  std::map<int, int> node_of;
  const std::string node_dir = sysfs_root + "/node";
  std::vector<int> nodes = numbered_entries(node_dir, "node");
  // Goes from the highest node to the lowest, so that the lowest writes last and wins: a CPU named
  // by nodes 0 and 1 ends up in node 0.
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
    auto list = read_list_file(node_dir + "/node" + std::to_string(*it) + "/cpulist");
    if (!list) continue;
    for (int c : *list) node_of[c] = *it;
  }
  for (cpu_place& p : t.cpus) {
    auto found = node_of.find(p.cpu);
    if (found != node_of.end()) {
      p.node = found->second;
    } else {
      no_node.push_back(p.cpu);
    }
  }

  note(t.assumed, no_core, "no topology/core_id, each CPU a core of its own");
  note(t.assumed, no_package, "no topology/physical_package_id, package 0 assumed");
  note(t.assumed, no_siblings,
       "no topology/core_cpus_list or thread_siblings_list, siblings taken from core_id");
  note(t.assumed, no_node, "in no node/nodeN/cpulist, node 0 assumed");
  return t;
}

// The pointer points into topology.cpus and holds only while that vector lives unchanged.
const cpu_place* find_cpu(const cpu_topology& topology, int cpu) {
  auto it = std::lower_bound(topology.cpus.begin(), topology.cpus.end(), cpu,
                             [](const cpu_place& p, int c) { return p.cpu < c; });
  return it != topology.cpus.end() && it->cpu == cpu ? &*it : nullptr;
}
