/*
 * Turns numbers into short text by choosing the decimals from the power of ten and trimming zeros,
 * and picks the noun that fits the text.
 */
#include "analyze/figure_text.h"

#include "base/number_text.h"

#include <algorithm>
#include <cmath>

std::string three_significant(double v) {
  if (!std::isfinite(v)) return format_general(v, 3);
  const double magnitude = std::fabs(v);
  if (magnitude < 1e-12) return "0";
  // Decimals that leave three significant digits: two past the leading one.
  const int leading = static_cast<int>(std::floor(std::log10(magnitude)));
  std::string text = format_fixed(v, std::clamp(2 - leading, 0, 14));
  // Trimming a text without a point would turn "100" into "1".
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  if (text == "-0") return "0";
  return text;
}

std::string counted(double count, std::string_view singular, std::string_view plural) {
  std::string text = three_significant(count);
  text += ' ';
  // 0.9999 is written as "1" and so takes the singular.
  text += text == "1 " ? singular : plural;
  return text;
}
