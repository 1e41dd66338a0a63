// Which nodes of a fleet stand out at a grid point; values worked out by hand
// (see the comments) from the rule in outliers.h.
#include <gtest/gtest.h>

#include <algorithm>

#include "analyze/outliers.h"

namespace {

std::vector<std::string> names(const outlier_result& r) {
  std::vector<std::string> out;
  for (const auto& o : r.outliers) out.push_back(o.node);
  return out;
}

TEST(NodeOutliers, SlowNodeAmongThree) {
  // n1 median 1.00, n2 1.01, both MAD 0.02. For n3 the others' band is
  // [1.00 - 3 s, 1.01 + 3 s] with s = 1.4826 x max(0.005, 0.02) = 0.029652:
  // [0.911044, 1.098956]; 1.50 lies above. For n1 the others are n2 and n3,
  // whose medians differ by 0.49: s = 1.4826 x 0.245, so n1 lies inside.
  const outlier_result r = find_node_outliers({{"n1", {1.00, 1.02, 0.98}},
                                               {"n2", {1.01, 1.03, 0.99}},
                                               {"n3", {1.50, 1.52, 1.48}}});
  EXPECT_TRUE(r.enough_nodes);
  EXPECT_EQ(r.nodes_compared, 3u);
  ASSERT_EQ(names(r), std::vector<std::string>{"n3"});
  EXPECT_DOUBLE_EQ(r.outliers[0].median, 1.50);
  EXPECT_NEAR(r.outliers[0].band_low, 0.911044, 1e-9);
  EXPECT_NEAR(r.outliers[0].band_high, 1.098956, 1e-9);
}

TEST(NodeOutliers, BandEdgesBothSides) {
  // Two others, each {9, 10, 11}: medians 10, MAD 1, between 0, so
  // s = 1.4826 and the band is [10 - 4.4478, 10 + 4.4478] = [5.5522, 14.4478].
  struct row {
    double median;
    bool outlier;
  };
  for (const row r : {row{14.44, false}, row{14.46, true}, row{5.56, false}, row{5.55, true},
                      row{10.0, false}}) {
    const outlier_result res =
        find_node_outliers({{"a", {9, 10, 11}}, {"b", {9, 10, 11}}, {"x", {r.median}}});
    const std::vector<std::string> named = names(res);
    EXPECT_EQ(std::find(named.begin(), named.end(), "x") != named.end(), r.outlier) << r.median;
    EXPECT_EQ(res.outliers.size(), r.outlier ? 1u : 0u) << r.median;
  }
}

TEST(NodeOutliers, IdenticalFiguresMakeAnyDifferenceStandOut) {
  // treefan counts: every run of n1 and n2 gives 5; n3 gives 6. The others'
  // spread is 0, so n3 is outside [5, 5]; for n1 the others' medians 5 and 6
  // give between = 0.5 and the band [5 - 2.2239, 6 + 2.2239].
  const outlier_result r =
      find_node_outliers({{"n1", {5, 5}}, {"n2", {5, 5}}, {"n3", {6, 6}}});
  EXPECT_EQ(names(r), std::vector<std::string>{"n3"});
}

TEST(NodeOutliers, TwoNodesOrFewerWithValuesNameNothing) {
  for (const std::vector<node_values>& nodes :
       {std::vector<node_values>{},
        std::vector<node_values>{{"n1", {1}}},
        std::vector<node_values>{{"n1", {1, 1}}, {"n2", {9, 9}}},
        std::vector<node_values>{{"n1", {1, 1}}, {"n2", {9, 9}}, {"n3", {}}}}) {
    const outlier_result r = find_node_outliers(nodes);
    EXPECT_FALSE(r.enough_nodes);
    EXPECT_TRUE(r.outliers.empty());
  }
  EXPECT_EQ(find_node_outliers({{"n1", {1}}, {"n2", {9}}, {"n3", {}}}).nodes_compared, 2u);
}

TEST(NodeOutliers, ANodeWithoutRunsTakesNoPartInTheOthersBand) {
  // Without n4's empty list the others of n3 are n1 and n2 as in the first
  // case; an empty node must not pull the band towards 0.
  const outlier_result r = find_node_outliers({{"n1", {1.00, 1.02, 0.98}},
                                               {"n4", {}},
                                               {"n2", {1.01, 1.03, 0.99}},
                                               {"n3", {1.50, 1.52, 1.48}}});
  EXPECT_EQ(r.nodes_compared, 3u);
  EXPECT_EQ(names(r), std::vector<std::string>{"n3"});
}

TEST(NodeOutliers, NoisyFleetNamesNobody) {
  // Four nodes whose runs overlap widely: every median lies inside the
  // others' band because the runs' own spread (MAD 0.15 each) widens it.
  const outlier_result r = find_node_outliers({{"n1", {1.0, 1.3, 0.7, 1.1}},
                                               {"n2", {1.2, 1.5, 0.9, 1.2}},
                                               {"n3", {0.9, 1.2, 0.6, 0.9}},
                                               {"n4", {1.4, 1.7, 1.1, 1.5}}});
  EXPECT_TRUE(r.enough_nodes);
  EXPECT_TRUE(r.outliers.empty());
}

TEST(NodeOutliers, TwoOutliersOnOppositeSides) {
  // Five nodes: three near 2.0 and one fast and one slow. For the slow one
  // the others include the fast one, so the band widens by their spread of
  // medians; both must still stand out against tight nodes.
  const outlier_result r = find_node_outliers({{"a", {2.00, 2.01, 1.99}},
                                               {"b", {2.01, 2.02, 2.00}},
                                               {"c", {1.99, 2.00, 1.98}},
                                               {"slow", {4.0, 4.0, 4.0}},
                                               {"fast", {1.0, 1.0, 1.0}}});
  EXPECT_EQ(names(r), (std::vector<std::string>{"slow", "fast"}));
}

}  // namespace
