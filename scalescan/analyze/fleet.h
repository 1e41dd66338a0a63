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

#include "analyze/outliers.h"
#include "record/scan_files.h"

// A node of the fleet without a complete scan, and why.
struct missing_node {
  std::string node;
  std::string reason;
};

// The name a scan goes by in a fleet: the Slurm node of machine.json
// ("slurm"."node_name"), else the host of its "before" machine record, else
// `fallback` (for instance the directory's name) in its escaped form
// (escape_invalid_utf8), since a path need not be UTF-8.
[[nodiscard]] std::string fleet_node_name(const nlohmann::json& machine, std::string_view fallback);

// Reads "NODE=REASON" (the value of `scalescan report --missing`): the node
// up to the first '=', the reason after it. Nothing, with *error set, when
// there is no '=' or the node is empty; an empty reason becomes "no reason
// given". Both are kept in their escaped form (escape_invalid_utf8).
[[nodiscard]] std::optional<missing_node> parse_missing_node(std::string_view text,
                                                             std::string* error);

// The node each scan ran on, in the order of scans: fleet_node_name of its
// machine record, else the name of its directory (else the directory as
// given).
[[nodiscard]] std::vector<std::string> fleet_node_names(const std::vector<scan_files>& scans);

// The distinct node names of the scans, in the order they first appear.
[[nodiscard]] std::vector<std::string> fleet_node_order(const std::vector<scan_files>& scans);

// The figure compared between nodes: wall_s of the good runs (status "ok")
// that hold one (a number above zero, as parse_positive_number reads it).
inline constexpr std::string_view fleet_figure = "wall_s";

// The outliers at one grid point.
struct fleet_point {
  // The grid point as its workload names it (point_label of analyze/point_key):
  // "thread, 4 workers, 4000 digits, chunk 1000", "app, 1 worker".
  std::string label;
  outlier_result result;
  std::vector<node_values> nodes;  // the figures of each node at the point
};

// For each grid point of the scans' rows (in the order they first appear),
// the nodes whose median figure lies outside the spread of the others (see
// outliers.h); a node without good runs at a point takes no part there.
// Scans of one node are taken together; scans of a program other than the
// first scan's take no part.
[[nodiscard]] std::vector<fleet_point> fleet_outliers(const std::vector<scan_files>& scans);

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
    const std::vector<scan_files>& scans);

// The fleet part of a report, as data: the nodes, those that stand out at
// each grid point and the settings that differ.
struct fleet_analysis {
  std::vector<std::string> nodes;               // fleet_node_order
  std::vector<fleet_point> points;              // fleet_outliers
  std::vector<machine_difference> differences;  // machine_differences
};

// The fleet part of the scans: fleet_node_order, fleet_outliers and
// machine_differences of them.
[[nodiscard]] fleet_analysis analyse_fleet(const std::vector<scan_files>& scans);
