// treefan at scale: a tree of 32767 threads whose leaves end at once.

#include <gtest/gtest.h>

#include <string>

#include "run_program.h"

namespace {

// Runs the treefan binary once with zero-second leaves and checks its exit status, standard error
// and seven-line report.
TEST(TreefanScale, FourteenLevelsOfTwo) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread sanitizer runtime cannot map state for this many threads";
#endif
  program_options o;
  o.timeout_s = 600;
  const auto r = run_program({TREEFAN_BIN, "-b", "2", "-d", "14", "-s", "0"}, o);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_status, 0);
  // Thread creation failures inside the tree still exit with 0; they show up here and in the
  // created count.
  EXPECT_EQ(r.err, "");
  const auto lines = split_lines(r.out);
  // Fatal, because the checks below index up to lines[6].
  ASSERT_EQ(lines.size(), 7u) << r.out;
  EXPECT_EQ(lines[0], "Treefan scaling: branch=2, max_depth=14, hold_seconds=0");
  // Depths 0 to 14 make 15 levels: 2^15 - 1 = 32767.
  EXPECT_EQ(lines[1], "Estimated full-tree threads (including root): 32767");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "Result:");
  EXPECT_EQ(lines[4], "  total_created_threads: 32767");
  EXPECT_EQ(lines[5].rfind("  wall_time: ", 0), 0u);
  EXPECT_EQ(lines[6], "  estimated_full_tree: 32767");
}

}  // namespace
