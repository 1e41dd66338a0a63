/*
 * Writes the current UTC time as text, with or without punctuation. gmtime_r fills a caller's own
 * struct, so concurrent calls share no buffer.
 */
#include "base/utc_time.h"

#include <ctime>

namespace {

// The current time, broken down in UTC.
std::tm utc_now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

}  // namespace

std::string utc_now_iso() {
  const std::tm tm = utc_now();
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string utc_now_compact() {
  const std::tm tm = utc_now();
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}
