// Figures written to a number of significant digits for the tables people
// read.

#include "base/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Digits are counted after rounding: 9.996 to three digits is 10.0, not 10.00. Digits before the
// point are never dropped, so 19375.2 to four digits stays 19375 and does not become 19380.
TEST(FiniteSignificant, DigitsKeptTrailingZerosAndNoExponent) {
  const struct {
    double v;
    int digits;
    const char* expected;
  } rows[] = {
      {0.239939, 4, "0.2399"},  {1, 3, "1.00"},          {9.996, 3, "10.0"},
      {0.000123, 3, "0.000123"}, {0.0009996, 3, "0.00100"}, {1262.4, 4, "1262"},
      {19375.2, 4, "19375"},    {999.96, 4, "1000"},      {99.99, 3, "100"},
      {0, 3, "0"},              {-0.5, 3, "-0.500"},      {14.0996, 3, "14.1"},
      {2500000 / 1e6, 4, "2.500"},
  };
  for (const auto& r : rows) EXPECT_EQ(finite_significant(r.v, r.digits), r.expected) << r.v;
  // Values that are not finite give an empty string, never "inf" or "nan".
  EXPECT_EQ(finite_significant(std::numeric_limits<double>::infinity(), 3), "");
  EXPECT_EQ(finite_significant(std::nan(""), 3), "");
}

}  // namespace
