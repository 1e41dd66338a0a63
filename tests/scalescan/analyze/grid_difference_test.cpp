// The settings named for scans that share no grid point: which settings
// are named, in what order, and how their values read.

#include "analyze/grid_difference.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Strong-scaling chunkrace points of one mode: digits split among workers.
std::vector<point_values> strong(const std::string& mode, const std::vector<int>& workers,
                                 int digits) {
  std::vector<point_values> out;
  // Each point is positional text: mode, workers, digits, chunk size. The chunk is digits over
  // workers rounded up, so 4000 digits give 4000 for one worker and 2000 for two; a worker count
  // of zero would divide by zero.
  for (int w : workers)
    out.push_back({mode, std::to_string(w), std::to_string(digits),
                   std::to_string((digits + w - 1) / w)});
  return out;
}

// Weak-scaling points: every worker gets chunk digits.
std::vector<point_values> weak(const std::vector<int>& workers, int chunk) {
  std::vector<point_values> out;
  // The total grows with the workers while the chunk stays fixed: a chunk of 500 gives 500 digits
  // for one worker and 1000 for two.
  for (int w : workers)
    out.push_back({"thread", std::to_string(w), std::to_string(w * chunk), std::to_string(chunk)});
  return out;
}

// A derived value that varies with the workers is not expected in the text: 4000 against 6000
// digits also changes the chunks, yet only digits are named.
TEST(GridDifference, NamesTheSettingsThatDiffer) {
  const struct {
    const char* name;
    std::string program;
    // Workers are listed out of order on purpose: sorted as text, 16 would come before 8.
    std::vector<point_values> one, other;
    // Compared whole, so setting order and separators count. In the last case each setting has
    // equal value sets on both sides, and only the pairings differ.
    std::string said;
  } cases[] = {
      {"digits", "chunkrace", strong("thread", {1, 2}, 4000), strong("thread", {1, 2}, 6000),
       "digits 4000 against 6000"},
      {"workers, numbers in order", "chunkrace", strong("thread", {2, 1}, 4000),
       strong("thread", {16, 8}, 4000), "workers 1,2 against 8,16"},
      {"mode and digits", "chunkrace", strong("thread", {1}, 4000),
       strong("process", {1}, 3000), "mode thread against process; digits 4000 against 3000"},
      {"weak scaling, chunk size", "chunkrace", weak({1, 2}, 500), weak({1, 2}, 700),
       "chunk size 500 against 700"},
      {"strong against weak", "chunkrace", strong("thread", {1, 2}, 4000), weak({1, 2}, 500),
       "digits 4000 against chunk size 500"},
      {"neither shared", "chunkrace",
       {{"thread", "1", "100", "100"}, {"thread", "2", "300", "150"}}, weak({1, 2}, 900),
       "digits 100,300 with chunk size 100,150 against chunk size 900"},
      {"treefan depths", "treefan", {{"2", "2", "0"}, {"2", "4", "0"}},
       {{"2", "8", "0"}, {"2", "16", "0"}}, "depth 2,4 against 8,16"},
      {"treefan branch and hold", "treefan", {{"2", "4", "0"}}, {{"3", "4", "1"}},
       "branch 2 against 3; hold 0 against 1"},
      {"same settings, other points", "chunkrace",
       {{"thread", "1", "4000", "4000"}, {"process", "2", "4000", "2000"}},
       {{"process", "1", "4000", "4000"}, {"thread", "2", "4000", "2000"}},
       "the same settings in other combinations"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(grid_difference(c.program, c.one, c.other), c.said) << c.name;
}

}  // namespace
