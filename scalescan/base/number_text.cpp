#include "base/number_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

std::optional<double> parse_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const std::string copy(text);
  char* end = nullptr;
  const double v = std::strtod(copy.c_str(), &end);
  if (*end != '\0' || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::string format_fixed(double v, int digits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

std::string format_general(double v, int digits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*g", digits, v);
  return buf;
}

std::string finite_fixed(double v, int digits) {
  return std::isfinite(v) ? format_fixed(v, digits) : std::string();
}

std::string finite_general(double v, int digits) {
  return std::isfinite(v) ? format_general(v, digits) : std::string();
}
