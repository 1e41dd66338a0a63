// Fuzz target for the environment number rule.
//
// The input bytes up to the first NUL become the value of an environment
// variable; up to eight bytes after that NUL, when present, give the fallback
// (little-endian, otherwise 4). read_env_long must agree with a reference
// that follows strtoll's base-10 rules: an unset or empty variable, text
// without digits (after leading C-locale white space and an optional sign)
// and a value <= 0 all give the fallback; a value beyond the 64-bit range
// saturates at INT64_MAX. The hand-written reference is itself cross-checked
// against a strtoll-based one on every input.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "driver.h"
#include "number_model.h"

namespace {

constexpr const char* variable_name = "CHUNKRACE_FUZZ_NUMBER";
constexpr const char* unset_name = "CHUNKRACE_FUZZ_NUMBER_UNSET";
constexpr std::size_t name_prefix_len = sizeof "CHUNKRACE_FUZZ_NUMBER=" - 1;
constexpr std::size_t max_value_len = 65536;

// setenv keeps every value it was ever given, so a long run would grow
// without bound; instead one "NAME=value" buffer is handed to putenv once and
// its value part is rewritten in place for each input.
char env_entry[name_prefix_len + max_value_len + 1];

// The rule written out by hand: a positive number as strtol reads it,
// saturating at INT64_MAX, or the fallback.
std::int64_t model_env_long(const char* text, std::int64_t fallback) {
  if (text == nullptr || text[0] == '\0') return fallback;
  const char* rest = nullptr;
  std::int64_t value = 0;
  if (!model_number(text, &rest, &value) || value <= 0) return fallback;
  return value;
}

// The same rule on top of the C library's strtoll.
std::int64_t strtoll_env_long(const char* text, std::int64_t fallback) {
  if (text == nullptr || text[0] == '\0') return fallback;
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  if (end == text) return fallback;
  if (value <= 0) return fallback;
  return static_cast<std::int64_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  std::memcpy(env_entry, variable_name, name_prefix_len - 1);
  env_entry[name_prefix_len - 1] = '=';
  env_entry[name_prefix_len] = '\0';
  if (putenv(env_entry) != 0) std::abort();
  if (unsetenv(unset_name) != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto* nul = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
  std::size_t value_len = nul != nullptr ? static_cast<std::size_t>(nul - data) : size;
  if (value_len > max_value_len) value_len = max_value_len;

  std::int64_t fallback = 4;
  if (nul != nullptr) {
    const std::size_t after = size - (value_len + 1);
    if (after > 0) {
      std::uint64_t bits = 0;
      const std::size_t n = after < 8 ? after : 8;
      for (std::size_t k = 0; k < n; ++k) bits |= static_cast<std::uint64_t>(nul[1 + k]) << (8 * k);
      std::memcpy(&fallback, &bits, sizeof fallback);
    }
  }

  if (value_len > 0) std::memcpy(env_entry + name_prefix_len, data, value_len);
  env_entry[name_prefix_len + value_len] = '\0';
  const char* seen = std::getenv(variable_name);
  if (seen != env_entry + name_prefix_len) std::abort();  // the entry must be ours

  const std::int64_t expected = model_env_long(seen, fallback);
  if (expected != strtoll_env_long(seen, fallback)) std::abort();
  if (read_env_long(variable_name, fallback) != expected) std::abort();

  // An unset variable always gives the fallback.
  if (read_env_long(unset_name, fallback) != fallback) std::abort();
  return 0;
}
