#pragma once

// Reference models shared by the fuzz targets: the C library's base-10
// number reading written out by hand, so that a target can compare the code
// under test with something that shares none of it.

#include <cstdint>

namespace {

// White space of the C locale.
inline bool is_c_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// One number as strtol reads it in base 10. Returns false without a digit.
inline bool model_number(const char* text, const char** rest, std::int64_t* value) {
  const char* p = text;
  while (is_c_space(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  if (*p < '0' || *p > '9') return false;
  constexpr std::uint64_t limit = static_cast<std::uint64_t>(1) << 63;  // |INT64_MIN|
  std::uint64_t magnitude = 0;
  bool over = false;  // magnitude beyond 2^63
  for (; *p >= '0' && *p <= '9'; ++p) {
    const auto digit = static_cast<std::uint64_t>(*p - '0');
    if (over) continue;
    if (magnitude > (limit - digit) / 10) {
      over = true;
    } else {
      magnitude = magnitude * 10 + digit;
    }
  }
  if (negative) {
    if (over || magnitude == limit) {
      *value = INT64_MIN;
    } else {
      *value = -static_cast<std::int64_t>(magnitude);
    }
  } else {
    *value = (over || magnitude >= limit) ? INT64_MAX : static_cast<std::int64_t>(magnitude);
  }
  *rest = p;
  return true;
}

}  // namespace
