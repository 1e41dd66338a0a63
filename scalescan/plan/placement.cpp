#include "plan/placement.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

namespace {

struct core_group {
  int node = 0, package = 0;
  int key = 0;            // its lowest allowed CPU
  std::vector<int> cpus;  // its allowed CPUs, ascending
};

// The allowed CPUs grouped into cores, sorted by node, package and key.
std::vector<core_group> allowed_cores(const std::vector<int>& allowed,
                                      const cpu_topology& topology) {
  std::map<int, core_group> by_key;
  for (int cpu : allowed) {
    const cpu_place* place = find_cpu(topology, cpu);
    // Threads of one core agree on a key, the lowest allowed CPU among their siblings. With
    // siblings 0 and 8, both get key 0 when both are allowed; when 8 alone is allowed it gets key
    // 8. A CPU without a place keeps its own number and forms a core by itself.
    int key = cpu;
    if (place) {
      // The binary search needs allowed in ascending order. Siblings outside the set are passed
      // over, so a CPU that may not be used cannot name a core.
      for (int s : place->siblings)
        if (std::binary_search(allowed.begin(), allowed.end(), s)) key = std::min(key, s);
    }
    auto [it, fresh] = by_key.try_emplace(key);
    core_group& g = it->second;
    if (fresh) {
      g.key = key;
      // The core's place is that of its lowest allowed CPU.
      const cpu_place* first = find_cpu(topology, key);
      g.node = first ? first->node : 0;
      g.package = first ? first->package_id : 0;
    }
    g.cpus.push_back(cpu);  // allowed is ascending, so each core's list is too
  }
  std::vector<core_group> cores;
  for (auto& [key, g] : by_key) cores.push_back(std::move(g));
  // The map is ordered by key alone, while spread_order needs the cores of a node, and of a
  // package in it, side by side. Keys are unique, so no two cores compare equal and the order is
  // fixed.
  std::sort(cores.begin(), cores.end(), [](const core_group& a, const core_group& b) {
    return std::tie(a.node, a.package, a.key) < std::tie(b.node, b.package, b.key);
  });
  return cores;
}

// The lists taken in turns: the first of each, then the second of each...
std::vector<std::size_t> round_robin(const std::vector<std::vector<std::size_t>>& lists) {
  std::vector<std::size_t> out;
  for (std::size_t round = 0;; ++round) {
    bool any = false;
    for (const auto& l : lists) {
      if (round < l.size()) {
        out.push_back(l[round]);
        any = true;
      }
    }
    // Shorter lists drop out as they run dry, and a round that finds nothing ends the loop:
    // {0,1,2} and {3} give 0, 3, 1, 2.
    if (!any) return out;
  }
}

// The cores fullest first (most allowed CPUs), ties in the order of cores
// (node, package, lowest allowed CPU).
std::vector<const core_group*> fullest_first(const std::vector<const core_group*>& cores) {
  std::vector<const core_group*> out = cores;
  std::stable_sort(out.begin(), out.end(), [](const core_group* a, const core_group* b) {
    return a->cpus.size() > b->cpus.size();
  });
  return out;
}

// The CPUs that the first cores of `order` hold, up to `workers` of them.
std::vector<int> first_cpus(const std::vector<const core_group*>& order, std::size_t workers) {
  std::vector<int> out;
  for (const core_group* g : order)
    for (int cpu : g->cpus)
      if (out.size() < workers) out.push_back(cpu);
  return out;
}

// Compact: the fewest cores that hold the workers, k (the fullest first);
// within one package when one has k cores that hold them, else within one
// node, else over the machine; in the scope, the fullest cores first.
std::vector<int> compact_order(const std::vector<core_group>& cores, std::size_t workers) {
  std::vector<const core_group*> all;
  for (const auto& g : cores) all.push_back(&g);
  const std::vector<const core_group*> machine = fullest_first(all);
  std::size_t k = 0;
  for (std::size_t held = 0; held < workers && k < machine.size(); ++k) held += machine[k]->cpus.size();
  // The k fullest cores of a scope hold the workers.
  auto holds = [&](const std::vector<const core_group*>& scope) {
    std::size_t held = 0;
    for (std::size_t i = 0; i < k && i < scope.size(); ++i) held += scope[i]->cpus.size();
    return held >= workers;
  };
  for (const bool by_package : {true, false}) {
    std::map<std::pair<int, int>, std::vector<const core_group*>> scopes;
    for (const core_group* g : all) scopes[{g->node, by_package ? g->package : 0}].push_back(g);
    for (const auto& [id, scope] : scopes) {
      const std::vector<const core_group*> order = fullest_first(scope);
      if (holds(order)) return first_cpus(order, workers);
    }
  }
  return first_cpus(machine, workers);
}

std::vector<int> spread_order(const std::vector<core_group>& cores) {
  // cores is sorted by node, package and key: cut it into nodes, and each
  // node into packages, then interleave packages within a node and nodes.
  std::vector<std::vector<std::size_t>> node_orders;
  // i is the first core of a node and j runs to the first core of the next one.
  for (std::size_t i = 0; i < cores.size();) {
    std::vector<std::vector<std::size_t>> packages;
    std::size_t j = i;
    while (j < cores.size() && cores[j].node == cores[i].node) {
      // The first core of the latest package stands for the whole package; as the cores are
      // sorted, a different package id means a new one begins.
      if (packages.empty() || cores[packages.back().front()].package != cores[j].package)
        packages.emplace_back();
      packages.back().push_back(j);
      ++j;
    }
    node_orders.push_back(round_robin(packages));
    i = j;
  }
  std::vector<std::size_t> core_order = round_robin(node_orders);
  std::size_t total = 0, most_threads = 0;
  for (const auto& g : cores) {
    total += g.cpus.size();
    most_threads = std::max(most_threads, g.cpus.size());
  }
  std::vector<int> order;
  order.reserve(total);
  // The outer loop goes over threads, so second CPUs come after the first CPU of all cores. With
  // cores {0,4} and {1,5} the order is 0, 1, 4, 5, where compact_order gives 0, 4, 1, 5.
  for (std::size_t thread = 0; thread < most_threads; ++thread)
    for (std::size_t c : core_order)
      if (thread < cores[c].cpus.size()) order.push_back(cores[c].cpus[thread]);
  return order;
}

}  // namespace

std::optional<placement_policy> parse_placement_policy(std::string_view text) {
  if (text == "none") return placement_policy::none;
  if (text == "compact") return placement_policy::compact;
  if (text == "spread") return placement_policy::spread;
  return std::nullopt;
}

std::string_view placement_policy_name(placement_policy policy) {
  switch (policy) {
    case placement_policy::compact: return "compact";
    case placement_policy::spread: return "spread";
    case placement_policy::none: break;
  }
  return "none";
}

worker_placement place_workers(placement_policy policy, std::int64_t workers,
                               const std::vector<int>& allowed, const cpu_topology& topology) {
  std::vector<int> set = allowed;
  std::sort(set.begin(), set.end());
  set.erase(std::unique(set.begin(), set.end()), set.end());
  worker_placement p;
  if (workers < 1 || set.empty()) return p;
  if (policy == placement_policy::none || workers > static_cast<std::int64_t>(set.size())) {
    p.cpus = std::move(set);
    p.unrestricted = true;
    return p;
  }
  const std::vector<core_group> cores = allowed_cores(set, topology);
  std::vector<int> order = policy == placement_policy::compact
                               ? compact_order(cores, static_cast<std::size_t>(workers))
                               : spread_order(cores);
  order.resize(static_cast<std::size_t>(workers));
  p.cpus = std::move(order);
  return p;
}
