/*
 * Picks the units for a duration by trying ranges from the smallest up. Bounds are set where
 * rounding would reach the next unit, so a value that rounds up is written in the larger one.
 */
#include "base/duration_text.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

// "A big B small", leaving out a small part of 0.
std::string two_units(std::int64_t big, const char* big_unit, std::int64_t small,
                      const char* small_unit) {
  char text[64];
  if (small > 0)
    std::snprintf(text, sizeof text, "%lld %s %lld %s", static_cast<long long>(big), big_unit,
                  static_cast<long long>(small), small_unit);
  else
    std::snprintf(text, sizeof text, "%lld %s", static_cast<long long>(big), big_unit);
  return text;
}

}  // namespace

std::string duration_text(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) return "?";
  if (std::round(seconds * 100) < 1) return "under 0.01 s";
  if (std::round(seconds * 100) < 100) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", std::round(seconds * 100) / 100);
    return text;
  }
  // 9.96 rounds to 100 tenths, fails this test and becomes "10 s", not "10.0 s".
  if (std::round(seconds * 10) < 100) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", std::round(seconds * 10) / 10);
    return text;
  }
  // Whole seconds up to an hour; beyond, whole minutes, then whole hours.
  if (seconds < 3600 - 0.5) {
    const auto s = static_cast<std::int64_t>(std::llround(seconds));
    // Tested after rounding: 59.7 becomes 60 and gives "1 min".
    if (s < 60) return two_units(s, "s", 0, "");
    return two_units(s / 60, "min", s % 60, "s");
  }
  // From 86370 s on, rounding would reach 1440 minutes, so the text becomes "1 d", not "24 h".
  if (seconds < 86400 - 30) {
    const auto m = static_cast<std::int64_t>(std::llround(seconds / 60));
    return two_units(m / 60, "h", m % 60, "min");
  }
  const double hours = std::round(seconds / 3600);
  // Must precede the cast, which is undefined for a double beyond the range of int64_t.
  if (hours > 1e15) return "more than 10^15 h";
  const auto h = static_cast<std::int64_t>(hours);
  return two_units(h / 24, "d", h % 24, "h");
}
