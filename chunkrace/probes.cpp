// Resource probes of chunkrace and the worker memory file.

#include "probes.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "guards.h"

namespace {

// A longer line reaches the fgets loops in pieces of at most 255 characters, each matched as if it
// were a line.
constexpr std::size_t line_capacity = 256;

// A number as "%ld" reads it: leading white space, a sign, digits; a value
// beyond the 64-bit range saturates. Returns false when no digit follows.
bool scan_long(const char* text, const char** rest, std::int64_t* value) {
  char* end = nullptr;
  errno = 0;
  const long parsed = std::strtol(text, &end, 10);
  // strtol leaves end at text when it converts nothing; value and rest then keep what the caller
  // put there.
  if (end == text) return false;
  *value = parsed;
  *rest = end;
  return true;
}

// "Field: <number>" at the very start of the line, the blank taking any run
// of white space. Returns false when the line does not match.
bool scan_field(std::string_view line, std::string_view field, std::int64_t* value) {
  if (!line.starts_with(field)) return false;
  const char* rest = nullptr;
  // strtol needs a terminated string, which a view does not promise: line must view a
  // NUL-terminated buffer. The scan stops at the blank before "kB".
  return scan_long(line.data() + field.size(), &rest, value);
}

double seconds_of(const timeval& tv) {
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1000000.0;
}

}  // namespace

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  // A sum can overflow only when both operands have the same sign, so the sign of b alone tells
  // which limit was passed.
  if (__builtin_add_overflow(a, b, &sum)) return b < 0 ? INT64_MIN : INT64_MAX;
  return sum;
}

int read_status_file_kb(const char* path, std::int64_t* rss_kb, std::int64_t* vsz_kb) {
  *rss_kb = 0;
  *vsz_kb = 0;
  const unique_file in(std::fopen(path, "r"));
  if (!in.valid()) return -1;
  char line[line_capacity];
  while (std::fgets(line, sizeof line, in.get()) != nullptr) {
    // A line that does not match leaves the figure as it was, so a missing field stays 0.
    if (scan_field(line, "VmRSS:", rss_kb)) continue;
    (void)scan_field(line, "VmSize:", vsz_kb);
  }
  return 0;
}

int read_self_status_kb(std::int64_t* rss_kb, std::int64_t* vsz_kb) {
  return read_status_file_kb("/proc/self/status", rss_kb, vsz_kb);
}

std::int64_t read_smaps_pss_kb(const char* path) {
  const unique_file in(std::fopen(path, "r"));
  if (!in.valid()) return 0;
  std::int64_t sum = 0;
  char line[line_capacity];
  while (std::fgets(line, sizeof line, in.get()) != nullptr) {
    std::int64_t value = 0;
    // The colon in the prefix keeps out lines such as "Pss_Anon:". Mappings of 12 kB and 8 kB give
    // 20.
    if (scan_field(line, "Pss:", &value)) sum = saturating_add(sum, value);
  }
  return sum;
}

std::int64_t read_self_pss_kb() { return read_smaps_pss_kb("/proc/self/smaps"); }

void read_cpu_seconds(double* user_s, double* sys_s) {
  rusage self{};
  rusage children{};
  getrusage(RUSAGE_SELF, &self);
  // Children still running or not yet waited for add nothing here, so a total that includes the
  // workers must be read after they are collected.
  getrusage(RUSAGE_CHILDREN, &children);
  *user_s = seconds_of(self.ru_utime) + seconds_of(children.ru_utime);
  *sys_s = seconds_of(self.ru_stime) + seconds_of(children.ru_stime);
}

int write_memory_file(const char* path, std::int64_t rss_kb, std::int64_t vsz_kb,
                      std::int64_t pss_kb) {
  unique_file out(std::fopen(path, "w"));
  if (!out.valid()) return -1;
  int result = 0;
  if (std::fprintf(out.get(), "%ld,%ld,%ld\n", static_cast<long>(rss_kb),
                   static_cast<long>(vsz_kb), static_cast<long>(pss_kb)) < 0) {
    result = -1;
  }
  // The text may still sit in the stream's buffer after fprintf succeeds, so a full disk can first
  // show up here.
  if (out.close() != 0) result = -1;
  return result;
}

bool parse_memory_text(const char* text, std::int64_t figures[3]) {
  std::int64_t values[3] = {0, 0, 0};
  const char* at = text;
  for (int k = 0; k < 3; ++k) {
    // "12,34,5\n" gives 12, 34 and 5: a comma must directly follow each of the first two numbers,
    // and text after the third is ignored.
    if (k > 0) {
      if (*at != ',') return false;
      ++at;
    }
    if (!scan_long(at, &at, &values[k])) return false;
  }
  // Copied only once all three have converted, so a failed parse leaves the caller's figures
  // untouched.
  for (int k = 0; k < 3; ++k) figures[k] = values[k];
  return true;
}

bool read_memory_file(const char* path, std::int64_t figures[3]) {
  char text[line_capacity];
  std::size_t got = 0;
  {
    const unique_file in(std::fopen(path, "r"));
    if (!in.valid()) return false;
    // One byte is kept back for the terminator. An empty file gives an empty text, which fails at
    // the first number.
    got = std::fread(text, 1, sizeof text - 1, in.get());
  }
  text[got] = '\0';
  return parse_memory_text(text, figures);
}
