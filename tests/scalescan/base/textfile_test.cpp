// Files read in pieces and replaced whole: the temporaries' names, that a
// replacement never writes into a name another writer left, and what a
// piecewise read refuses.

#include "base/textfile.h"

#include "run_program.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

namespace {

TEST(Textfile, TemporaryNamesAreThisProcesssAndNeverRepeat) {
  const std::string prefix = "/x/summary.csv.tmp." + std::to_string(getpid()) + ".";
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string t = temporary_name("/x/summary.csv");
    EXPECT_EQ(t.rfind(prefix, 0), 0u) << t;
    EXPECT_TRUE(seen.insert(t).second) << t;
  }
}

TEST(Textfile, WhichNamesAreTemporariesOfAFile) {
  const struct {
    const char* name;
    bool temporary;
  } cases[] = {
      {"report.html.tmp", true},         {"report.html.tmp.123.4", true},
      {"report.html.tmp.", true},        {"report.html", false},
      {"report.html.tmpx", false},       {"report.html.bak", false},
      {"xreport.html.tmp.1.1", false},   {"summary.csv.tmp.9.9", false},
      {"report.htm.tmp.1.1", false},     {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_temporary_of(c.name, "report.html"), c.temporary) << c.name;
}

// A name that is already there (left by a stopped writer, or a link put
// there by someone else) is never written into or through.
TEST(Textfile, AReplacementTakesAFreshTemporaryAndLeavesOthersAlone) {
  temp_dir dir;
  const std::string path = dir.path + "/summary.csv";
  const std::string outside = dir.path + "/outside.txt";
  write_file(outside, "not yours\n");
  write_file(path, "old\n");
  // The next two names this process would take: one a file left behind,
  // one a link to a file outside.
  const std::string now = temporary_name(path);
  const std::string stem = now.substr(0, now.rfind('.') + 1);
  const unsigned long count = std::stoul(now.substr(now.rfind('.') + 1));
  const std::string left = stem + std::to_string(count + 1);
  const std::string link = stem + std::to_string(count + 2);
  write_file(left, "left behind\n");
  ASSERT_EQ(symlink(outside.c_str(), link.c_str()), 0);
  std::string why;
  ASSERT_TRUE(replace_text_file(path, "new\n", &why)) << why;
  EXPECT_EQ(read_file(path), "new\n");
  EXPECT_EQ(read_file(left), "left behind\n");
  EXPECT_EQ(read_file(outside), "not yours\n");
  struct stat st{};
  EXPECT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  // A directory that cannot be written into: false, the reason, no file.
  EXPECT_FALSE(replace_text_file(dir.path + "/absent/summary.csv", "x", &why));
  EXPECT_EQ(why, "No such file or directory");
}

TEST(Textfile, PiecesOfAFileAreTheFileAndAFifoIsNeverWaitedOn) {
  temp_dir dir;
  std::string text;
  for (int i = 0; i < 50000; ++i) text += std::to_string(i) + "\n";
  write_file(dir.path + "/big", text);
  std::string got;
  std::size_t pieces = 0;
  std::string why;
  ASSERT_TRUE(read_file_pieces(
      dir.path + "/big",
      [&](std::string_view p) {
        got += p;
        ++pieces;
        return true;
      },
      &why))
      << why;
  EXPECT_EQ(got, text);
  EXPECT_GT(pieces, 1u);
  // Stopped after the first piece.
  pieces = 0;
  ASSERT_TRUE(read_file_pieces(dir.path + "/big", [&](std::string_view) { return ++pieces < 1; }));
  EXPECT_EQ(pieces, 1u);
  ASSERT_EQ(mkfifo((dir.path + "/fifo").c_str(), 0600), 0);
  EXPECT_FALSE(read_file_pieces(dir.path + "/fifo", [](std::string_view) { return true; }, &why));
  EXPECT_EQ(why, "not a regular file");
  EXPECT_FALSE(read_text_file(dir.path + "/absent", &why));
  EXPECT_EQ(why, "No such file or directory");
}

}  // namespace
