// summary.json's typed values and summary.md's cells, from summary tables
// made by hand.

#include "render/summary_json.h"
#include "render/summary_md.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

namespace {

using ordered = nlohmann::ordered_json;

TEST(SummaryJson, TypedByColumnNotByLooks) {
  // A tag of digits stays text, a count is an integer, a figure a number,
  // an empty field null, a number field that does not read as one is kept.
  csv_table summary{{"scan_id", "tag", "host", "program", "mode", "workers", "wall_s_median",
                     "wall_s_ci_low", "outlier_repeats", "limit", "efficiency"},
                    {{"20261225T011221Z-7261", "007", "vm", "chunkrace", "thread", "16",
                      "0.239939", "", "3 7", "pids.max", "n/a"}}};
  const ordered doc = ordered::parse(summary_json(summary));
  EXPECT_EQ(doc["schema_version"], 1);
  EXPECT_EQ(doc["program"], "chunkrace");
  ASSERT_EQ(doc["rows"].size(), 1u);
  const ordered& row = doc["rows"][0];
  EXPECT_EQ(row["tag"], "007");
  EXPECT_TRUE(row["workers"].is_number_integer());
  EXPECT_EQ(row["workers"], 16);
  EXPECT_TRUE(row["wall_s_median"].is_number_float());
  EXPECT_EQ(row["wall_s_median"], 0.239939);
  EXPECT_TRUE(row["wall_s_ci_low"].is_null());
  EXPECT_EQ(row["outlier_repeats"], "3 7");
  EXPECT_EQ(row["limit"], "pids.max");
  EXPECT_EQ(row["efficiency"], "n/a");
  // The columns in the summary's order.
  std::size_t i = 0;
  for (auto it = row.begin(); it != row.end(); ++it, ++i) EXPECT_EQ(it.key(), summary.header[i]);
  // Text that is not UTF-8 is replaced, not refused.
  summary.rows[0][2] = "v\xffm";
  EXPECT_EQ(ordered::parse(summary_json(summary))["rows"][0]["host"], "v\xef\xbf\xbdm");
  // No rows: no program.
  EXPECT_TRUE(ordered::parse(summary_json(csv_table{summary.header, {}}))["program"].is_null());
}

TEST(SummaryMarkdown, CellsKeepTheTableWhole) {
  EXPECT_EQ(markdown_cell("a|b"), "a\\|b");
  // Outside text shown printable: a line break or an escape sequence
  // cannot break the table or reach a terminal.
  EXPECT_EQ(markdown_cell("exit status 1\nmore"), "exit status 1\\x0amore");
  EXPECT_EQ(markdown_cell("red \x1b[31m"), "red \\x1b[31m");
  EXPECT_EQ(markdown_cell("plain"), "plain");
}

}  // namespace
