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

// Cells are shown printable, and columns are as wide as a terminal shows
// them: a control character cannot move the cursor or end a line, a wide
// character takes two columns and an accented one one.
TEST(AlignedColumns, CellsShownPrintableAndAlignedByColumns) {
  const std::vector<std::vector<std::string>> cells = {
      {"tag", "n", "note"},
      {"a\x1b[2J", "1", "two\nlines"},
      {"caf\xc3\xa9", "22", "C1 \xc2\x9b, bad \xff"},
      {"\xe6\xbc\xa2\xe5\xad\x97", "3", ""}};
  EXPECT_EQ(aligned_columns(cells),
            "tag        n  note\n"
            "a\\x1b[2J   1  two\\x0alines\n"
            "caf\xc3\xa9      22  C1 \\u009b, bad \\xff\n"
            "\xe6\xbc\xa2\xe5\xad\x97       3\n");
}

TEST(OrDash, OnlyABlankCellBecomesADash) {
  EXPECT_EQ(or_dash(""), "-");
  EXPECT_EQ(or_dash("0"), "0");
  EXPECT_EQ(or_dash(" "), " ");
}

}  // namespace
