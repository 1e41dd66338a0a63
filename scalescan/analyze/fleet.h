#pragma once

// The comparison of the nodes of a fleet: the scans of several nodes (one
// scan directory each), the nodes that stand out at a grid point, the
// machine settings that differ between nodes, and the nodes whose scan is
// missing with the reason found. render/fleet_sections.h shows it at the
// top of the report page.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/csv.h"
#include "analyze/outliers.h"

// One node's scan as the fleet part reads it.
struct fleet_scan {
  std::string node;     // see fleet_node_name
  std::string program;  // "chunkrace" or "treefan"
  csv_table runs;       // the scan's rows of runs.csv
  nlohmann::json machine;  // its machine.json; null when unknown
};

// A node of the fleet without a complete scan, and why.
struct missing_node {
  std::string node;
  std::string reason;
};

// The name a scan goes by in a fleet: the Slurm node of machine.json
// ("slurm"."node_name"), else the host of its "before" machine record, else
// `fallback` (for instance the directory's name).
[[nodiscard]] std::string fleet_node_name(const nlohmann::json& machine, std::string_view fallback);

// Reads "NODE=REASON" (the value of `scalescan report --missing`): the node
// up to the first '=', the reason after it. Nothing, with *error set, when
// there is no '=' or the node is empty; an empty reason becomes "no reason
// given".
[[nodiscard]] std::optional<missing_node> parse_missing_node(std::string_view text,
                                                             std::string* error);

// The distinct node names of the scans, in the order they first appear.
[[nodiscard]] std::vector<std::string> fleet_node_order(const std::vector<fleet_scan>& scans);

// The figure compared between nodes: wall_s of the good runs (status "ok").
inline constexpr std::string_view fleet_figure = "wall_s";

// The outliers at one grid point.
struct fleet_point {
  std::string label;  // the grid point, as in "thread, 4 workers, 4000 digits"
  outlier_result result;
  std::vector<node_values> nodes;  // the figures of each node at the point
};

// For each grid point of the scans' rows (in the order they first appear),
// the nodes whose median figure lies outside the spread of the others (see
// outliers.h); a node without good runs at a point takes no part there.
// Scans of one node are taken together; scans of a program other than the
// first scan's take no part.
[[nodiscard]] std::vector<fleet_point> fleet_outliers(const std::vector<fleet_scan>& scans);

// One machine setting that is not the same on every node.
struct machine_difference {
  std::string setting;  // path in the machine record, as "limits/kernel/pid_max"
  std::vector<std::pair<std::string, std::string>> values;  // node, value (as JSON text)
};

// The settings of the "before" machine records that differ between nodes,
// lists of records compared item by item. Figures that change from moment
// to moment (load averages, current usage) and names of places (host,
// cgroup files and paths) are not compared.
[[nodiscard]] std::vector<machine_difference> machine_differences(
    const std::vector<fleet_scan>& scans);
