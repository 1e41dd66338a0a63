/*
 * Compares the scans of several nodes as plain data. Each scan first gets a node name, and run
 * figures and machine settings are then gathered under that name, so scans with one name count as
 * one node. Run figures are grouped by grid point and handed to find_node_outliers, while the
 * "before" machine records are flattened into path and value texts and compared path by path. The
 * comparisons share no state; each works out the node names afresh from the same scans.
 */
#include "analyze/fleet.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "analyze/point_key.h"
#include "base/json_text.h"
#include "base/number_text.h"
#include "base/utf8.h"

namespace {

// Figures of the moment and names of places, which differ between any two
// nodes and say nothing about them.
bool volatile_key(const std::string& key) {
  // Matched by name at every depth of the record; a match drops the key together with all that
  // lies under it.
  return key == "load_average" || key == "current" || key == "host" || key == "file" ||
         key == "path";
}

// Recurses to the leaves and stores each under its slash-joined path, as "limits/kernel/pid_max";
// an empty object leaves no entry.
void flatten(const nlohmann::json& j, const std::string& path,
             std::map<std::string, std::string>& out) {
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (volatile_key(it.key())) continue;
      flatten(it.value(), path.empty() ? it.key() : path + "/" + it.key(), out);
    }
    return;
  }
  // A list of records (such as cgroup hierarchies) item by item; a list of
  // plain values (CPU numbers, governors) as one value.
  if (j.is_array() && std::any_of(j.begin(), j.end(), [](const nlohmann::json& e) {
        return e.is_structured();
      })) {
    // Items are matched by position: the second record of a list "a" gets paths starting "a/1", so
    // the same records in another order count as differences.
    for (std::size_t i = 0; i < j.size(); ++i) flatten(j[i], path + "/" + std::to_string(i), out);
    return;
  }
  out[path] = j.is_string() ? j.get<std::string>() : json_dump(j);
}

// The string machine[outer][inner], "" where either is missing or it is no string.
std::string text_at(const nlohmann::json& machine, const char* outer, const char* inner) {
  if (!machine.is_object() || !machine.contains(outer)) return {};
  const nlohmann::json& o = machine.at(outer);
  if (!o.is_object() || !o.contains(inner)) return {};
  const nlohmann::json& v = o.at(inner);
  return v.is_string() ? v.get<std::string>() : std::string();
}

}  // namespace

std::vector<std::string> fleet_node_names(const std::vector<scan_files>& scans) {
  std::vector<std::string> out;
  for (const auto& s : scans) {
    // A path ending in a slash, such as "scans/n1/", keeps it when normalised and has an empty
    // filename; the directory as given then serves as the fallback.
    const std::string base = std::filesystem::path(s.dir).lexically_normal().filename().string();
    out.push_back(fleet_node_name(s.machine, base.empty() ? s.dir : base));
  }
  return out;
}

std::vector<std::string> fleet_node_order(const std::vector<scan_files>& scans) {
  std::vector<std::string> nodes;
  for (const auto& n : fleet_node_names(scans))
    if (std::find(nodes.begin(), nodes.end(), n) == nodes.end()) nodes.push_back(n);
  return nodes;
}

std::string fleet_node_name(const nlohmann::json& machine, std::string_view fallback) {
  std::string name = text_at(machine, "slurm", "node_name");
  if (name.empty()) name = text_at(machine, "before", "host");
  return name.empty() ? escape_invalid_utf8(fallback) : name;
}

std::optional<missing_node> parse_missing_node(std::string_view text, std::string* error) {
  // Only the first '=' splits, so "n1=a=b" gives node "n1" and reason "a=b".
  const auto eq = text.find('=');
  if (eq == std::string_view::npos || eq == 0) {
    if (error) *error = "--missing wants NODE=REASON, not \"" + std::string(text) + "\"";
    return std::nullopt;
  }
  missing_node m{escape_invalid_utf8(text.substr(0, eq)), escape_invalid_utf8(text.substr(eq + 1))};
  if (m.reason.empty()) m.reason = "no reason given";
  return m;
}

std::vector<fleet_point> fleet_outliers(const std::vector<scan_files>& scans) {
  if (scans.empty()) return {};
  const std::string program = scans.front().program;
  const std::vector<std::string> names = fleet_node_names(scans);
  std::vector<std::string> nodes;  // of the scans of the program, in order
  // names runs parallel to scans, so index i serves both; a node that has only scans of another
  // program is not listed.
  for (std::size_t i = 0; i < scans.size(); ++i)
    if (scans[i].program == program &&
        std::find(nodes.begin(), nodes.end(), names[i]) == nodes.end())
      nodes.push_back(names[i]);

  std::vector<std::string> order;  // point keys in order of first appearance
  std::map<std::string, std::string> labels;
  std::map<std::string, std::map<std::string, std::vector<double>>> values;  // key -> node -> figures
  for (std::size_t i = 0; i < scans.size(); ++i) {
    const scan_files& s = scans[i];
    if (s.program != program) continue;
    for (const auto& row : s.runs.rows) {
      const std::string key = point_key(program, s.runs, row);
      if (!labels.count(key)) {
        order.push_back(key);
        labels[key] = point_label(program, s.runs, row);
      }
      // Scans of one node append to the same list. It stays empty when all of the node's runs here
      // failed, which then reads the same as having no rows.
      auto& mine = values[key][names[i]];
      if (csv_value(s.runs, row, "status") != "ok") continue;
      if (auto v = parse_positive_number(csv_value(s.runs, row, fleet_figure))) mine.push_back(*v);
    }
  }
  std::vector<fleet_point> points;
  for (const auto& key : order) {
    fleet_point p;
    p.label = labels[key];
    for (const auto& n : nodes) {
      auto it = values[key].find(n);
      // Every node gets an entry at every point, in the order of nodes, with an empty list where
      // it has no figures.
      p.nodes.push_back({n, it == values[key].end() ? std::vector<double>{} : it->second});
    }
    p.result = find_node_outliers(p.nodes);
    points.push_back(std::move(p));
  }
  return points;
}

std::vector<machine_difference> machine_differences(const std::vector<scan_files>& scans) {
  const std::vector<std::string> names = fleet_node_names(scans);
  std::vector<std::string> nodes;
  std::map<std::string, std::map<std::string, std::string>> settings;  // node -> path -> value
  for (std::size_t i = 0; i < scans.size(); ++i) {
    const nlohmann::json& machine = scans[i].machine;
    // The order of these checks matters: operator[] on a const json needs a key that exists. For a
    // node with several scans, the first usable record stands for it.
    if (!machine.is_object() || !machine.contains("before") || !machine["before"].is_object() ||
        settings.count(names[i]))
      continue;
    nodes.push_back(names[i]);
    flatten(machine["before"], "", settings[names[i]]);
  }
  // The union over all nodes, so that a setting recorded on just one of them is compared too; the
  // set also puts the result in path order.
  std::set<std::string> paths;
  for (const auto& [node, m] : settings)
    for (const auto& [path, value] : m) paths.insert(path);
  std::vector<machine_difference> out;
  if (nodes.size() < 2) return out;
  for (const auto& path : paths) {
    machine_difference d{path, {}};
    std::set<std::string> distinct;
    for (const auto& n : nodes) {
      auto it = settings[n].find(path);
      // The placeholder counts as a value of its own, so a setting that one node lacks is reported
      // as a difference.
      const std::string v = it == settings[n].end() ? "(not recorded)" : it->second;
      distinct.insert(v);
      d.values.emplace_back(n, v);
    }
    if (distinct.size() > 1) out.push_back(std::move(d));
  }
  return out;
}

fleet_analysis analyse_fleet(const std::vector<scan_files>& scans) {
  return {fleet_node_order(scans), fleet_outliers(scans), machine_differences(scans)};
}
