// The fleet part at the top of the report page: which sections there are,
// what they name, and that the reasons given are escaped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/fleet_sections.h"
#include "../fleet_fixture.h"

namespace {

std::vector<std::string> ids(const std::vector<page_section>& sections) {
  std::vector<std::string> out;
  for (const auto& s : sections) out.push_back(s.id);
  return out;
}

TEST(FleetSections, WhatThePageShows) {
  // One node and nothing missing: not a fleet.
  EXPECT_TRUE(fleet_sections(analyse_fleet({chunk_node("n1", 1, 1)}), {}).empty());

  // One node left of two: the missing one first, then the comparison.
  const auto lone = fleet_sections(analyse_fleet({chunk_node("n1", 1, 1)}), {{"n2", "scan ended with status 2"}});
  EXPECT_EQ(ids(lone), (std::vector<std::string>{"fleet-missing", "fleet-outliers"}));
  ASSERT_EQ(lone[0].tables.size(), 1u);
  ASSERT_EQ(lone[0].tables[0].rows.size(), 1u);
  EXPECT_EQ(lone[0].tables[0].rows[0][0].text, "n2");
  EXPECT_TRUE(lone[0].tables[0].rows[0][0].highlight);
  EXPECT_EQ(lone[0].tables[0].rows[0][1].text, "scan ended with status 2");
  EXPECT_EQ(lone[0].paragraphs[0], "1 node has no complete scan; the report covers the other 1.");

  // Four nodes, n3 slow at the second point.
  const auto four = fleet_sections(analyse_fleet({chunk_node("n1", 1.0, 0.50), chunk_node("n2", 1.0, 0.51),
                                    chunk_node("n3", 1.0, 0.90), chunk_node("n4", 1.01, 0.50)}),
                                   {});
  EXPECT_EQ(ids(four), (std::vector<std::string>{"fleet-outliers", "fleet-machines"}));
  const page_section& s = four[0];
  EXPECT_EQ(s.paragraphs[0], "4 nodes compared: n1, n2, n3, n4.");
  ASSERT_EQ(s.tables.size(), 2u);
  ASSERT_EQ(s.tables[0].rows.size(), 1u);
  const auto& named = s.tables[0].rows[0];
  EXPECT_EQ(named[0].text, "thread, 2 workers, 4000 digits, chunk 1000");
  EXPECT_EQ(named[1].text, "n3");
  EXPECT_EQ(named[2].text, "0.9");
  EXPECT_EQ(named[4].text, "slower");
  // The medians side by side: n3's second-point cell is marked, no other.
  const html_table& medians = s.tables[1];
  EXPECT_EQ(medians.header, (std::vector<std::string>{"grid point", "n1", "n2", "n3", "n4"}));
  ASSERT_EQ(medians.rows.size(), 2u);
  EXPECT_EQ(medians.rows[1][3].text, "0.9 (3)");
  int marked = 0;
  for (const auto& row : medians.rows)
    for (const auto& cell : row) marked += cell.highlight ? 1 : 0;
  EXPECT_EQ(marked, 1);

  // Two nodes: compared side by side, but nobody can be named.
  const auto two = fleet_sections(analyse_fleet({chunk_node("n1", 1.0, 0.5), chunk_node("n2", 9.0, 0.5)}), {});
  ASSERT_FALSE(two.empty());
  EXPECT_EQ(two[0].tables.size(), 1u);
  EXPECT_EQ(two[0].paragraphs.back(),
            "No grid point has good runs on three or more nodes, so no node can be named an "
            "outlier.");

  // Three like nodes: nobody stands out.
  const auto same = fleet_sections(analyse_fleet(
      {chunk_node("n1", 1.0, 0.5), chunk_node("n2", 1.0, 0.5), chunk_node("n3", 1.0, 0.5)}), {});
  EXPECT_EQ(same[0].paragraphs.back(), "No node stands out at any grid point.");
}

TEST(FleetSections, ReasonsAreEscapedOnThePage) {
  report_page page;
  page.title = "fleet";
  page.sections = fleet_sections(analyse_fleet({chunk_node("n1", 1, 1)}), {{"n2", "<script>x</script> & more"}});
  const std::string html = render_page(page);
  EXPECT_EQ(html.find("<script>"), std::string::npos);
  EXPECT_NE(html.find("&lt;script&gt;x&lt;/script&gt; &amp; more"), std::string::npos);
}

}  // namespace
