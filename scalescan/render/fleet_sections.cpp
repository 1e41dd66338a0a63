/*
 * Builds the report page's sections about a group of nodes: which are missing, which stand out and
 * where their machine settings differ. fleet_sections picks the sections and their order from the
 * number of nodes and the missing list, and the helpers above it each build one section or table
 * from results already computed in fleet_analysis. outliers_section combines outlier_table, which
 * names nodes, with median_table, which shows the figures side by side.
 */
#include "render/fleet_sections.h"

#include <algorithm>
#include <string>

#include "analyze/stats.h"
#include "base/number_text.h"
#include "base/text_join.h"

namespace {

const std::string figure(fleet_figure);

// A figure with 6 significant digits; "-" for one beyond the range of a
// double (a band that overflowed).
std::string figure_text(double v) {
  const std::string t = finite_general(v, 6);
  return t.empty() ? std::string("-") : t;
}

// The nodes that stand out, one row per node and grid point; nothing when
// none does.
html_table outlier_table(const std::vector<fleet_point>& points) {
  html_table named;
  named.caption = "Outliers by grid point (" + figure + ", seconds)";
  named.header = {"grid point", "node", "median", "others' band", "side"};
  for (const auto& p : points) {
    for (const auto& o : p.result.outliers) {
      // An outlier's median lies outside the band, so one not above band_high is below band_low:
      // with a band of 10 to 12, 13 is slower and 9 is faster.
      named.rows.push_back({{p.label},
                            {o.node, false, true},
                            {figure_text(o.median), true, true},
                            {figure_text(o.band_low) + " to " + figure_text(o.band_high), true},
                            {o.median > o.band_high ? "slower" : "faster"}});
    }
  }
  return named;
}

// The nodes' medians side by side, one row per grid point, outliers marked.
html_table median_table(const std::vector<fleet_point>& points,
                        const std::vector<std::string>& nodes) {
  html_table medians;
  medians.caption = "Median " + figure + " by node (seconds; good runs in parentheses)";
  medians.header = {"grid point"};
  for (const auto& n : nodes) medians.header.push_back(n);
  for (const auto& p : points) {
    std::vector<html_cell> row = {{p.label}};
    for (const auto& nv : p.nodes) {
      // A node without good runs still fills its cell, and median_of is not called on an empty
      // list. Cells carry no name, so p.nodes must follow the order of nodes for the figures to
      // stand under the right heading.
      if (nv.values.empty()) {
        row.push_back({"-", true});
        continue;
      }
      // Outliers are matched by node name within the same point, so a node may be marked in one
      // row and plain in the next.
      const bool odd = std::any_of(p.result.outliers.begin(), p.result.outliers.end(),
                                   [&](const node_outlier& o) { return o.node == nv.node; });
      row.push_back({figure_text(median_of(nv.values)) + " (" +
                         std::to_string(nv.values.size()) + ")",
                     true, odd});
    }
    medians.rows.push_back(std::move(row));
  }
  return medians;
}

// The nodes compared, the rule, and the nodes named at each grid point.
page_section outliers_section(const fleet_analysis& fleet) {
  const std::vector<std::string>& nodes = fleet.nodes;
  page_section compared;
  compared.id = "fleet-outliers";
  compared.heading = "Nodes that stand out";
  compared.paragraphs.push_back(std::to_string(nodes.size()) + " node" +
                                (nodes.size() == 1 ? "" : "s") + " compared: " +
                                join_texts(nodes, ", ") + ".");
  // The rule's numbers are written into the text and must change together with the analysis. As
  // the text has it, deviations of 0.1 s and 0.2 s give a spread of 1.4826 * 0.2 = 0.29652 s, so a
  // node is named when it lies more than 0.88956 s outside the others' range.
  compared.paragraphs.push_back(
      "At every grid point each node's median " + figure +
      " of its good runs is set against the other nodes. Their spread is 1.4826 times the larger "
      "of two median absolute deviations: that of the other nodes' medians, and the median of "
      "their own runs' deviations. A node is named when its median lies more than three such "
      "spreads below the lowest or above the highest median of the others. It takes at least "
      "three nodes with good runs at a point; nodes without good runs there take no part.");
  const std::vector<fleet_point>& points = fleet.points;
  const bool any_comparable = std::any_of(points.begin(), points.end(),
                                          [](const fleet_point& p) { return p.result.enough_nodes; });
  html_table named = outlier_table(points);
  // The last two cases must stay apart: where too few nodes had good runs nothing was tested,
  // which is no evidence that the nodes agree.
  if (!named.rows.empty()) {
    compared.tables.push_back(std::move(named));
  } else if (any_comparable) {
    compared.paragraphs.push_back("No node stands out at any grid point.");
  } else {
    compared.paragraphs.push_back(
        "No grid point has good runs on three or more nodes, so no node can be named an "
        "outlier.");
  }
  html_table medians = median_table(points, nodes);
  if (!medians.rows.empty() && nodes.size() >= 2) compared.tables.push_back(std::move(medians));
  return compared;
}

// The machine settings that differ between the nodes, one row each.
page_section machines_section(const fleet_analysis& fleet) {
  page_section machines;
  machines.id = "fleet-machines";
  machines.heading = "Machine settings that differ between nodes";
  const std::vector<machine_difference>& diffs = fleet.differences;
  if (diffs.empty()) {
    machines.paragraphs.push_back(
        "The nodes' machine records agree on every setting compared (load and current usage "
        "left aside).");
    return machines;
  }
  html_table t;
  t.header = {"setting"};
  // The first difference supplies the node headings for the whole table, so every difference must
  // list the same nodes in the same order. The empty case has returned above, which makes front()
  // valid.
  for (const auto& [node, value] : diffs.front().values) t.header.push_back(node);
  for (const auto& d : diffs) {
    std::vector<html_cell> row = {{d.setting}};
    for (const auto& [node, value] : d.values) row.push_back({value});
    t.rows.push_back(std::move(row));
  }
  machines.tables.push_back(std::move(t));
  return machines;
}

// The nodes without a complete scan and why, against the nodes reported.
page_section missing_section(const std::vector<missing_node>& missing, std::size_t nodes) {
  page_section gone;
  gone.id = "fleet-missing";
  gone.heading = "Missing nodes";
  gone.paragraphs.push_back(std::to_string(missing.size()) + " node" +
                            (missing.size() == 1 ? " has" : "s have") +
                            " no complete scan; the report covers the other " +
                            std::to_string(nodes) + ".");
  html_table t;
  t.header = {"node", "reason"};
  for (const auto& m : missing) t.rows.push_back({{m.node, false, true}, {m.reason}});
  gone.tables.push_back(std::move(t));
  return gone;
}

}  // namespace

std::vector<page_section> fleet_sections(const fleet_analysis& fleet,
                                         const std::vector<missing_node>& missing) {
  const std::size_t nodes = fleet.nodes.size();
  std::vector<page_section> out;
  // One node with none missing leaves nothing to compare or report. One node with others missing
  // still gets the missing and outlier sections, but no machine section, which takes two nodes.
  if (nodes < 2 && missing.empty()) return out;
  if (!missing.empty()) out.push_back(missing_section(missing, nodes));
  out.push_back(outliers_section(fleet));
  if (nodes >= 2) out.push_back(machines_section(fleet));
  return out;
}

std::vector<page_section> fleet_sections(const analysed_scan& scan) {
  // Without a fleet part the result is empty, whatever the fleet and missing fields hold.
  if (!scan.has_fleet_part) return {};
  return fleet_sections(scan.fleet, scan.missing);
}
