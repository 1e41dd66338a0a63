// Terminal tables: names and notes flush left, figures flush right, no
// trailing spaces.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/text_table.h"

namespace {

TEST(AlignedColumns, FirstAndLastLeftOthersRight) {
  const std::vector<std::vector<std::string>> cells = {
      {"point", "wall_s", "note"},
      {"thread, 1", "12.5", "ok"},
      {"t", "3", ""},
      {"process, 16", "100.25", "pids limit"}};
  EXPECT_EQ(aligned_columns(cells),
            "point        wall_s  note\n"
            "thread, 1      12.5  ok\n"
            "t                 3\n"
            "process, 16  100.25  pids limit\n");
}

TEST(AlignedColumns, OneColumnAndNoRows) {
  EXPECT_EQ(aligned_columns({{"a"}, {"long "}}), "a\nlong\n");
  EXPECT_EQ(aligned_columns({}), "");
}

TEST(OrDash, OnlyABlankCellBecomesADash) {
  EXPECT_EQ(or_dash(""), "-");
  EXPECT_EQ(or_dash("0"), "0");
  EXPECT_EQ(or_dash(" "), " ");
}

}  // namespace
