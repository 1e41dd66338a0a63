// Durations as the estimates show them.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/duration_text.h"

namespace {

// Rows come in pairs around each switch of unit or precision. 59.4 stays "59 s", but 59.6 rounds
// to 60 and becomes "1 min", without a zero second unit. 86371 s is 23 h 59 min 31 s, which rounds
// up to "1 d".
TEST(DurationText, TwoUnitsRoundedToTheSmaller) {
  const struct {
    double seconds;
    const char* text;
  } cases[] = {
      {0, "under 0.01 s"},      {0.004, "under 0.01 s"}, {0.005, "0.01 s"},
      {0.25, "0.25 s"},         {0.994, "0.99 s"},       {0.996, "1.0 s"},
      {2.44, "2.4 s"},          {9.94, "9.9 s"},         {9.96, "10 s"},
      {48.4, "48 s"},           {59.4, "59 s"},          {59.6, "1 min"},
      {200, "3 min 20 s"},      {3599.4, "59 min 59 s"}, {3599.6, "1 h"},
      {36300, "10 h 5 min"},    {86369, "23 h 59 min"},  {86371, "1 d"},
      {183600, "2 d 3 h"},      {4.37e6, "50 d 14 h"},   {1e30, "more than 10^15 h"},
      {-1, "?"},
  };
  for (const auto& c : cases) EXPECT_EQ(duration_text(c.seconds), c.text) << c.seconds;
  // Infinity gives "?" as -1 does, while the finite 1e30 gets the capped text.
  EXPECT_EQ(duration_text(std::numeric_limits<double>::infinity()), "?");
  EXPECT_EQ(duration_text(std::nan("")), "?");
}

}  // namespace
