/*
 * Takes each node's median and deviation once, then judges every node against a band built from
 * the others alone. Leaving the judged node out keeps its own value from widening the band.
 */
#include "analyze/outliers.h"

#include <algorithm>
#include <cmath>

#include "analyze/stats.h"

namespace {

struct node_centre {
  std::size_t index = 0;  // into the input
  double median = 0, mad = 0;
};

double mad_around(const std::vector<double>& values, double centre) {
  std::vector<double> dev;
  dev.reserve(values.size());
  for (double v : values) dev.push_back(std::fabs(v - centre));
  return median_of(std::move(dev));
}

}  // namespace

outlier_result find_node_outliers(const std::vector<node_values>& nodes) {
  std::vector<node_centre> centres;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    // Skipping empty nodes makes positions in centres differ from those in the input, hence the
    // stored index.
    if (nodes[i].values.empty()) continue;
    const double m = median_of(nodes[i].values);
    centres.push_back({i, m, mad_around(nodes[i].values, m)});
  }
  outlier_result r;
  r.nodes_compared = centres.size();
  r.enough_nodes = centres.size() >= outlier_min_nodes;
  // Past this point each node has at least two others, so minmax_element finds real elements.
  if (!r.enough_nodes) return r;

  for (const node_centre& c : centres) {
    std::vector<double> medians, mads;
    for (const node_centre& o : centres) {
      if (o.index == c.index) continue;
      medians.push_back(o.median);
      mads.push_back(o.mad);
    }
    const double between = mad_around(medians, median_of(medians));
    const double within = median_of(mads);
    // Others at 10, 12, 14 with within 1 have between 2, so spread is 2.9652 and the band about
    // 1.10 to 22.90.
    const double spread = 1.4826 * std::max(between, within);
    const auto [lo, hi] = std::minmax_element(medians.begin(), medians.end());
    const double low = *lo - outlier_band_k * spread;
    const double high = *hi + outlier_band_k * spread;
    if (c.median < low || c.median > high)
      r.outliers.push_back({nodes[c.index].node, c.median, low, high});
  }
  return r;
}
