#pragma once

// Nodes that stand out in a fleet: at one grid point, the nodes whose median
// lies outside the spread of the other nodes.
//
// For node i, the others O are every other node with at least one value.
// Each has its median m_j and its median absolute deviation d_j (of its own
// runs). The spread of O is s = 1.4826 x max(between, within), where
// between is the median absolute deviation of the others' medians m_j and
// within the median of their d_j (1.4826 makes a median absolute deviation
// estimate a standard deviation for normal noise). Node i is an outlier when
// m_i lies outside [min m_j - k s, max m_j + k s] (closed), k = 3. At least
// three nodes with values are needed: with two, neither can be told the odd
// one out, and nothing is named.

#include <cstddef>
#include <string>
#include <vector>

inline constexpr double outlier_band_k = 3.0;
inline constexpr std::size_t outlier_min_nodes = 3;

struct node_values {
  std::string node;
  std::vector<double> values;  // one figure per good run; may be empty
};

struct node_outlier {
  std::string node;
  double median = 0;
  double band_low = 0, band_high = 0;  // the others' band it lies outside
};

struct outlier_result {
  std::size_t nodes_compared = 0;  // nodes with at least one value
  bool enough_nodes = false;       // nodes_compared >= outlier_min_nodes
  std::vector<node_outlier> outliers;  // in the order of the input
};

// The outliers among `nodes` at one grid point, by the rule above. Nodes
// without values take no part.
[[nodiscard]] outlier_result find_node_outliers(const std::vector<node_values>& nodes);
