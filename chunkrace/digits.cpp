// Windowed spigot digit writer: one window of pi's decimal digits, computed
// with the classic mixed-radix spigot (one held digit and a count of held
// nines) and written as ASCII digits to a stream.
//
// Every call computes from digit 0 up to the end of its window and keeps only
// the digits inside it, so its cost is set by where the window ends. To make
// the window's last digits exact, the steps go on past the window's end until
// every digit inside it has been released: a held digit is final only once a
// later step yields something other than a 9. The cells are sized for a few
// digits beyond the end so that those extra steps keep full precision.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "digits.h"

namespace {

constexpr std::size_t block_size = 4096;

// Cells are sized for this many digits past the window's end; the steps that
// release held digits may run at most release_steps past it, which leaves
// six digits of precision to spare. Releasing the window's last digit takes
// one step more than the run of nines that follows it; pi's first run of
// nine nines lies far beyond the writer's range (its longest run inside it
// has seven), and a window that would need more steps is refused, never
// written short.
constexpr std::int64_t guard_digits = 16;
constexpr std::int64_t release_steps = 10;

// The cells, carries and divisors are 32-bit: every value stays exact while
// 39 * L + 19 fits, L being the top cell index.
constexpr std::int64_t max_top_cell = (INT32_MAX - 19) / 39;  // 55,063,682
constexpr std::int64_t max_cells_end = (3 * max_top_cell + 2) / 10;
constexpr std::int64_t max_window_end = max_cells_end - guard_digits;

struct digit_stream {
  std::int64_t start;
  std::int64_t end;
  std::int64_t next_index;
  std::FILE* out;
  char buf[block_size];
  std::size_t buf_used;
  bool write_failed;
};

// Takes the next digit of the sequence (the first one, index -1, is the
// spigot's initial held 0). Returns 1 once the window's end is reached or the
// digit is out of range, 0 to go on.
int emit_digit(digit_stream* s, std::int32_t digit) {
  const std::int64_t index = s->next_index++;
  if (index == -1 || index < s->start) return 0;
  if (index >= s->end) return 1;
  if (static_cast<std::uint32_t>(digit) > 9u) return 1;
  s->buf[s->buf_used++] = static_cast<char>('0' + digit);
  if (s->buf_used == block_size) {
    if (std::fwrite(s->buf, 1, block_size, s->out) != block_size) s->write_failed = true;
    s->buf_used = 0;
  }
  return 0;
}

// Releases the held digit (raised by one on a carry) and the held nines
// (which a carry turns into zeros). Returns 1 when the stream says stop.
int release_held(digit_stream* s, std::int32_t predigit, std::int32_t nines, bool carry) {
  if (emit_digit(s, carry ? predigit + 1 : predigit) != 0) return 1;
  for (std::int32_t k = 0; k < nines; ++k) {
    if (emit_digit(s, carry ? 0 : 9) != 0) return 1;
  }
  return 0;
}

// Computes and writes the window [start, end), 0 < end <= max_window_end.
// Kept out of line: its frame holds the 4 KiB block, and a call that writes
// nothing (an empty chunk) should not touch a page of stack for it; with
// thousands of workers alive at once those pages add up.
[[gnu::noinline]] int write_window(std::FILE* out, std::int64_t start, std::int64_t end);

}  // namespace

std::int64_t pi_chunk_max_end() { return max_window_end; }

int write_pi_chunk(std::FILE* out, std::int64_t start, std::int64_t count) {
  if (count <= 0) return 0;
  std::int64_t end = 0;
  if (__builtin_add_overflow(start, count, &end)) return -1;
  if (end <= 0) return 0;
  if (end > max_window_end) return -1;
  return write_window(out, start, end);
}

namespace {

int write_window(std::FILE* out, std::int64_t start, std::int64_t end) {
  const std::int64_t top = static_cast<std::int64_t>(
      static_cast<std::uint64_t>(10 * (end + guard_digits)) / 3u);
  auto* cells = static_cast<std::int32_t*>(std::calloc(static_cast<std::size_t>(top) + 1, sizeof(std::int32_t)));
  if (cells == nullptr) return -1;
  for (std::int64_t j = 0; j <= top; ++j) cells[j] = 2;

  digit_stream s{};
  s.start = start;
  s.end = end;
  s.next_index = -1;
  s.out = out;
  std::int32_t predigit = 0;
  std::int32_t nines = 0;

  const std::int64_t step_limit = end + release_steps;
  for (std::int64_t step = 0; step < step_limit && s.next_index < end; ++step) {
    std::int32_t carry = 0;
    std::int32_t divisor = static_cast<std::int32_t>(2 * top + 1);
    for (std::int64_t j = top; j >= 0; --j) {
      const std::int32_t x = carry * static_cast<std::int32_t>(j + 1) + 10 * cells[j];
      cells[j] = x % divisor;
      carry = x / divisor;
      divisor -= 2;
    }
    cells[0] = carry % 10;
    const std::int32_t q = carry / 10;
    if (q == 9) {
      ++nines;
      continue;
    }
    const bool stop = release_held(&s, predigit, nines, q == 10);
    predigit = q == 10 ? 0 : q;
    nines = 0;
    if (stop) break;
  }

  int result = (s.write_failed || s.next_index < end) ? -1 : 0;
  if (s.buf_used != 0 && std::fwrite(s.buf, 1, s.buf_used, out) != s.buf_used) result = -1;
  // Some streams take a failed write without a short count; their error
  // indicator still tells.
  if (std::ferror(out) != 0) result = -1;
  std::free(cells);
  return result;
}

}  // namespace
