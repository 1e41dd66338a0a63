// Differential fuzz target for the digit writer.
//
// The input decodes to a window (start, count) for write_pi_chunk; the bytes
// it writes are compared with the independent reference digits of pi read at
// startup (tests/data/pi_reference.txt, or the file named by the environment
// variable FUZZ_PI_REFERENCE; FUZZ_PI_TRACE=1 prints each decoded window).
// The expected behaviour:
//   - count <= 0, or a window end start + count <= 0: nothing written, 0;
//   - a window end beyond pi_chunk_max_end() (or one that does not fit in 64
//     bits): nothing written, -1, and quickly;
//   - otherwise exactly pi's digits max(start, 0) .. end - 1 (digit 0 is the
//     3) and 0.
// The first input byte picks how the window is decoded:
//   - small windows ending at or below 3000 (a size class, then the end and
//     the start inside it), counts possibly negative or zero;
//   - rarely, windows ending just past the writer's 4096-byte output block
//     (on a time budget, see block_selector);
//   - extreme values (the 64-bit limits, values around pi_chunk_max_end())
//     plus a small offset, and raw 64-bit pairs;
//   - a small window written to an unbuffered fixed-size buffer, which must
//     give -1 when the digits do not fit and 0 when they do, the bytes that
//     made it being the leading digits of the window.
// A window that is valid but would end beyond the cheap range is skipped: its
// cost grows with the square of its end. Any mismatch calls abort().

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "digits.h"

#ifndef PI_REFERENCE_FILE
#error "PI_REFERENCE_FILE must name the reference digit file"
#endif

namespace {

// The writer's cost grows with the square of the window's end (about a
// second at 3000 digits with the sanitizers and coverage on), so window ends
// are drawn from size classes, the large ones rarely: one class byte picks
// one of these 32 caps, averaging some 20 ms per window.
constexpr std::int64_t small_end_caps[] = {
    16,  16,  16,  16,  40,  40,  40,  40,  100, 100, 100,  100,  100,  100,  250,  250,
    250, 250, 250, 250, 500, 500, 500, 500, 500, 800, 800,  800,  800,  1200, 1200, 3000};
constexpr std::size_t small_class_count = sizeof small_end_caps / sizeof small_end_caps[0];
// One selector byte value (of 256) asks for a window that fills the writer's
// 4096-byte output block. These take about two seconds each, and once one is
// in the corpus its mutations would crowd out everything else, so they get a
// time budget: the first always runs, later ones only while block windows
// have used less than a quarter of the time since startup (others return
// early, unchecked).
constexpr std::uint8_t block_selector = 0xb0;
constexpr double block_time_share = 0.25;
constexpr std::int64_t block_end_low = 4090;
constexpr std::int64_t block_end_high = 4300;
constexpr std::int64_t cheap_end_limit = block_end_high;

char* reference = nullptr;  // the reference digits, not NUL-terminated
std::size_t reference_len = 0;
std::int64_t max_end = 0;
bool trace_windows = false;  // FUZZ_PI_TRACE set: print each decoded window
double startup_s = 0;
double block_used_s = 0;
bool block_ran = false;

double monotonic_s() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

bool block_window_allowed() {
  if (!block_ran) return true;
  return block_used_s < block_time_share * (monotonic_s() - startup_s);
}

struct byte_reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos;
};

// The next n bytes little-endian; missing bytes read as 0.
std::uint64_t take_bytes(byte_reader* r, int n) {
  std::uint64_t v = 0;
  for (int k = 0; k < n; ++k) {
    const std::uint64_t b = r->pos < r->size ? r->data[r->pos] : 0;
    ++r->pos;
    v |= b << (8 * k);
  }
  return v;
}

std::int64_t take_i64(byte_reader* r) {
  const std::uint64_t bits = take_bytes(r, 8);
  std::int64_t v = 0;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// A value in [low, high] from two bytes.
std::int64_t take_in_range(byte_reader* r, std::int64_t low, std::int64_t high) {
  const auto span = static_cast<std::uint64_t>(high - low) + 1;
  return low + static_cast<std::int64_t>(take_bytes(r, 2) % span);
}

std::int64_t take_special(byte_reader* r) {
  const std::int64_t specials[] = {
      INT64_MAX, INT64_MIN,       0,           1,           -1,
      max_end,   max_end + 1,     max_end - 1, -max_end,    max_end / 2,
      INT32_MAX, INT32_MAX + 1LL, INT32_MIN,   INT64_MAX / 2, INT64_MIN / 2,
      4096,      762,             max_end + 24};
  constexpr std::size_t n = sizeof specials / sizeof specials[0];
  const std::int64_t base = specials[take_bytes(r, 1) % n];
  const auto offset = static_cast<std::int8_t>(take_bytes(r, 1));
  std::int64_t v = 0;
  if (__builtin_add_overflow(base, static_cast<std::int64_t>(offset), &v)) return base;
  return v;
}

struct expectation {
  int result;
  std::int64_t first;  // first digit index written
  std::int64_t end;    // one past the last; first == end writes nothing
};

expectation expect_window(std::int64_t start, std::int64_t count) {
  if (count <= 0) return {0, 0, 0};
  std::int64_t end = 0;
  if (__builtin_add_overflow(start, count, &end)) return {-1, 0, 0};
  if (end <= 0) return {0, 0, 0};
  if (end > max_end) return {-1, 0, 0};
  return {0, start > 0 ? start : 0, end};
}

[[noreturn]] void mismatch(const char* what, std::int64_t start, std::int64_t count) {
  std::fprintf(stderr, "digit writer mismatch (%s): start=%lld count=%lld\n", what,
               static_cast<long long>(start), static_cast<long long>(count));
  std::abort();
}

// The writer into a growing memory stream; the stream must stay open and
// usable afterwards, so a marker byte is appended after the call.
void check_memstream(std::int64_t start, std::int64_t count, const expectation& e) {
  char* buf = nullptr;
  std::size_t len = 0;
  std::FILE* out = open_memstream(&buf, &len);
  if (out == nullptr) std::abort();
  const int result = write_pi_chunk(out, start, count);
  if (std::fputc('#', out) == EOF) mismatch("stream unusable after the call", start, count);
  if (std::fclose(out) != 0) std::abort();

  if (result != e.result) mismatch("result", start, count);
  const auto want = static_cast<std::size_t>(e.end - e.first);
  if (len != want + 1 || buf[want] != '#') mismatch("length", start, count);
  if (want > 0 && std::memcmp(buf, reference + e.first, want) != 0) mismatch("digits", start, count);
  std::free(buf);
}

// The writer into an unbuffered fixed buffer of capacity bytes.
void check_fixed_buffer(std::int64_t start, std::int64_t count, const expectation& e,
                        std::size_t capacity) {
  auto* buf = static_cast<char*>(std::malloc(capacity));
  if (buf == nullptr) std::abort();
  std::memset(buf, '#', capacity);
  std::FILE* out = fmemopen(buf, capacity, "w");
  if (out == nullptr) std::abort();
  if (setvbuf(out, nullptr, _IONBF, 0) != 0) std::abort();
  const int result = write_pi_chunk(out, start, count);
  const long written = std::ftell(out);

  const auto want = static_cast<std::size_t>(e.end - e.first);
  const bool fits = want <= capacity;
  const int expected_result = (e.result == 0 && !fits) ? -1 : e.result;
  if (result != expected_result) mismatch("result into a fixed buffer", start, count);
  // What part of a write that does not fit lands is up to the stream (glibc
  // takes none of it when only one byte is left); what lands must still be
  // the window's leading digits.
  if (written < 0 || static_cast<std::size_t>(written) > capacity) std::abort();
  const std::size_t landed = fits ? want : static_cast<std::size_t>(written);
  if (written != static_cast<long>(landed)) mismatch("bytes into a fixed buffer", start, count);
  // A full fmemopen buffer gets a NUL in its last byte, and one that is not
  // full may get one right after the text; nothing else may differ.
  for (std::size_t k = 0; k < landed; ++k) {
    const bool nul_in_last = k == capacity - 1 && buf[k] == '\0';
    if (buf[k] != reference[e.first + static_cast<std::int64_t>(k)] && !nul_in_last) {
      mismatch("digits into a fixed buffer", start, count);
    }
  }
  for (std::size_t k = landed; k < capacity; ++k) {
    if (buf[k] != '#' && !(k == landed && buf[k] == '\0')) mismatch("past the digits", start, count);
  }
  std::fclose(out);
  std::free(buf);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  const char* path = std::getenv("FUZZ_PI_REFERENCE");
  if (path == nullptr || path[0] == '\0') path = PI_REFERENCE_FILE;
  std::FILE* in = std::fopen(path, "rb");
  if (in == nullptr) {
    std::fprintf(stderr, "cannot open the reference digits %s\n", path);
    std::abort();
  }
  std::size_t capacity = 1 << 16;
  reference = static_cast<char*>(std::malloc(capacity));
  if (reference == nullptr) std::abort();
  for (;;) {
    if (reference_len == capacity) {
      capacity *= 2;
      reference = static_cast<char*>(std::realloc(reference, capacity));
      if (reference == nullptr) std::abort();
    }
    const std::size_t got = std::fread(reference + reference_len, 1, capacity - reference_len, in);
    if (got == 0) break;
    reference_len += got;
  }
  std::fclose(in);
  while (reference_len > 0 && reference[reference_len - 1] == '\n') --reference_len;
  for (std::size_t k = 0; k < reference_len; ++k) {
    if (reference[k] < '0' || reference[k] > '9') {
      std::fprintf(stderr, "%s: byte %zu is not a digit\n", path, k);
      std::abort();
    }
  }
  if (reference_len < static_cast<std::size_t>(cheap_end_limit)) {
    std::fprintf(stderr, "%s: %zu digits, %lld needed\n", path, reference_len,
                 static_cast<long long>(cheap_end_limit));
    std::abort();
  }
  const char* trace = std::getenv("FUZZ_PI_TRACE");
  trace_windows = trace != nullptr && trace[0] != '\0';
  max_end = pi_chunk_max_end();
  startup_s = monotonic_s();
  if (max_end < cheap_end_limit) {
    std::fprintf(stderr, "pi_chunk_max_end() is %lld, below the windows tested\n",
                 static_cast<long long>(max_end));
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  byte_reader r{data, size, 0};
  const auto selector = static_cast<std::uint8_t>(take_bytes(&r, 1));
  std::int64_t start = 0;
  std::int64_t count = 0;
  bool fixed_buffer = false;
  std::size_t capacity = 0;

  const bool block = selector == block_selector;
  if (block) {
    if (!block_window_allowed()) return 0;
    const std::int64_t end = take_in_range(&r, block_end_low, block_end_high);
    start = take_in_range(&r, -10, end);
    count = end - start;
  } else if (selector % 16 < 10 || selector % 16 >= 14) {
    // A size class first, so that most windows stay cheap; then the end and
    // the start inside it, the count being their difference.
    const std::int64_t cap = small_end_caps[take_bytes(&r, 1) % small_class_count];
    const std::int64_t low = -(cap / 8) - 2;
    const std::int64_t end = take_in_range(&r, low, cap);
    start = take_in_range(&r, low, cap);
    count = end - start;
    if (selector % 16 >= 14) {
      fixed_buffer = true;
      capacity = 1 + static_cast<std::size_t>(take_in_range(&r, 0, cap));
    }
  } else if (selector % 16 < 12) {
    start = take_special(&r);
    count = take_special(&r);
  } else {
    start = take_i64(&r);
    count = take_i64(&r);
  }

  const expectation e = expect_window(start, count);
  if (trace_windows) {
    std::fprintf(stderr, "window start=%lld count=%lld -> result %d, digits %lld..%lld%s\n",
                 static_cast<long long>(start), static_cast<long long>(count), e.result,
                 static_cast<long long>(e.first), static_cast<long long>(e.end),
                 fixed_buffer ? " (fixed buffer)" : "");
  }
  if (e.end > cheap_end_limit) return 0;  // valid, but too slow to fuzz
  if (e.end > 0 && static_cast<std::size_t>(e.end) > reference_len) std::abort();

  const double began_s = block ? monotonic_s() : 0;
  if (fixed_buffer) {
    check_fixed_buffer(start, count, e, capacity);
  } else {
    check_memstream(start, count, e);
  }
  if (block) {
    block_used_s += monotonic_s() - began_s;
    block_ran = true;
  }
  return 0;
}
