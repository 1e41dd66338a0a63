// Fuzz target for the pid-file reader.
//
// The input is read as a pid file through fmemopen, calling read_next_pid
// until it returns false, and the whole sequence of numbers is compared with
// an independent reference over the same bytes: skip C-locale white space,
// take an optional sign, require at least one digit, and take the number if
// it fits an int; reading ends at the end of the bytes, at the first text
// that is not such a number, or at a number that does not fit. No number
// separator is needed ("12-3" is 12 then -3). The values are never used as
// process ids here: the target stays pure.

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "out_dir.h"

namespace {

bool is_c_space(std::uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// Reads the next number at *pos; false when reading ends.
bool model_next_pid(const std::uint8_t* data, std::size_t size, std::size_t* pos, int* value) {
  std::size_t p = *pos;
  while (p < size && is_c_space(data[p])) ++p;
  bool negative = false;
  if (p < size && (data[p] == '+' || data[p] == '-')) {
    negative = data[p] == '-';
    ++p;
  }
  if (p >= size || !is_digit(data[p])) return false;
  // Any magnitude above 2^31 is as good as infinite here.
  constexpr std::int64_t too_big = static_cast<std::int64_t>(1) << 40;
  std::int64_t magnitude = 0;
  while (p < size && is_digit(data[p])) {
    if (magnitude < too_big) magnitude = magnitude * 10 + (data[p] - '0');
    ++p;
  }
  const std::int64_t signed_value = negative ? -magnitude : magnitude;
  if (signed_value > INT_MAX || signed_value < INT_MIN) return false;
  *value = static_cast<int>(signed_value);
  *pos = p;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // fmemopen wants a writable buffer; an exact-size copy also lets ASan see
  // any read past the end.
  auto* copy = static_cast<char*>(std::malloc(size > 0 ? size : 1));
  if (copy == nullptr) std::abort();
  if (size > 0) std::memcpy(copy, data, size);
  std::FILE* in = fmemopen(copy, size, "r");
  if (in == nullptr) std::abort();

  // Every number takes at least one byte, so more than size numbers means
  // the reader is not moving forward.
  std::size_t pos = 0;
  std::size_t count = 0;
  for (;;) {
    int expected = 0;
    const bool want = model_next_pid(data, size, &pos, &expected);
    int got = INT_MIN;
    const bool have = read_next_pid(in, &got);
    if (have != want) std::abort();
    if (!have) break;
    if (got != expected) std::abort();
    if (++count > size) std::abort();
  }
  // When only white space was left, reading ended at the end of the file
  // and stays ended.
  while (pos < size && is_c_space(data[pos])) ++pos;
  if (pos == size) {
    int got = 0;
    if (read_next_pid(in, &got)) std::abort();
  }

  std::fclose(in);
  std::free(copy);
  return 0;
}
