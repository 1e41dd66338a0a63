// Fuzz target for the memory-file text and the status and smaps readers.
//
// parse_memory_text gets the input cut at its first NUL and is compared with
// a reference: three base-10 numbers as strtol reads them (leading C-locale
// white space, an optional sign, at least one digit, saturating at the 64-bit
// limits), the second and third each right after a ',' that immediately
// follows the number before; text after the third number is ignored. On
// failure the figures must be left untouched.
//
// The same bytes are then written to one temporary file (made once per
// process, rewritten for each input) and read back with read_memory_file,
// read_status_file_kb and read_smaps_pss_kb:
//   - read_memory_file must agree with parse_memory_text when the file is
//     short enough to be read whole (255 bytes);
//   - read_status_file_kb must return 0 for the readable file, and report 0
//     for a field whose name appears nowhere in it; read_smaps_pss_kb must
//     report 0 when "Pss:" appears nowhere;
//   - when no line is longer than the readers' 255-byte line buffer, the
//     figures must match a line-by-line reference: the last "VmRSS:" and
//     "VmSize:" line at a line start whose number converts, and the sum of
//     the converting "Pss:" lines.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "probes.h"
#include "number_model.h"

namespace {

constexpr std::size_t whole_read_limit = 255;  // read_memory_file reads this much
constexpr std::size_t line_text_limit = 255;   // a longer line is read in pieces
constexpr std::int64_t untouched = 0x5eed5eed5eedLL;

char scratch_path[4096];
int scratch_fd = -1;

void remove_scratch() {
  if (scratch_path[0] != '\0') unlink(scratch_path);
}


bool model_memory_text(const char* text, std::int64_t figures[3]) {
  const char* at = text;
  for (int k = 0; k < 3; ++k) {
    if (k > 0) {
      if (*at != ',') return false;
      ++at;
    }
    if (!model_number(at, &at, &figures[k])) return false;
  }
  return true;
}

void check_memory_text(const char* text) {
  std::int64_t expected[3] = {untouched, untouched, untouched};
  const bool want = model_memory_text(text, expected);
  std::int64_t got[3] = {untouched, untouched, untouched};
  if (parse_memory_text(text, got) != want) std::abort();
  if (!want) {
    for (std::int64_t v : got) {
      if (v != untouched) std::abort();
    }
    return;
  }
  for (int k = 0; k < 3; ++k) {
    if (got[k] != expected[k]) std::abort();
  }
}

// Whether a line of text starts with field and a number converts after it.
bool model_field(const char* line, std::string_view field, std::int64_t* value) {
  if (std::strncmp(line, field.data(), field.size()) != 0) return false;
  const char* rest = nullptr;
  return model_number(line + field.size(), &rest, value);
}

struct line_figures {
  std::int64_t rss_kb;
  std::int64_t vsz_kb;
  std::int64_t pss_sum_kb;
  bool pss_overflows;
};

// Line by line, each line (its newline included) read as C text, so an
// embedded NUL ends what is seen of that line. Returns false when some line
// is too long for the line model to hold.
bool model_lines(const std::uint8_t* data, std::size_t size, line_figures* out) {
  *out = line_figures{0, 0, 0, false};
  char line[line_text_limit + 2];
  std::size_t begin = 0;
  while (begin < size) {
    std::size_t end = begin;
    while (end < size && data[end] != '\n') ++end;
    if (end - begin > line_text_limit) return false;
    const std::size_t with_newline = end < size ? end + 1 : end;
    const std::size_t n = with_newline - begin;
    std::memcpy(line, data + begin, n);
    line[n] = '\0';
    std::int64_t value = 0;
    if (model_field(line, "VmRSS:", &value)) {
      out->rss_kb = value;
    } else if (model_field(line, "VmSize:", &value)) {
      out->vsz_kb = value;
    }
    if (model_field(line, "Pss:", &value) &&
        __builtin_add_overflow(out->pss_sum_kb, value, &out->pss_sum_kb)) {
      out->pss_overflows = true;
    }
    begin = with_newline;
  }
  return true;
}

bool contains(const std::uint8_t* data, std::size_t size, const char* word) {
  return memmem(data, size, word, std::strlen(word)) != nullptr;
}

// Overwrites the file in place, then cuts it to size: truncating to zero
// first would free and reallocate its blocks on every input, which is slow.
void write_scratch(const std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(scratch_fd, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  if (ftruncate(scratch_fd, static_cast<off_t>(size)) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  const char* dir = std::getenv("TMPDIR");
  if (dir == nullptr || dir[0] == '\0') dir = "/tmp";
  const int n = std::snprintf(scratch_path, sizeof scratch_path, "%s/fuzz_memory_file.XXXXXX", dir);
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof scratch_path) std::abort();
  scratch_fd = mkstemp(scratch_path);
  if (scratch_fd < 0) {
    std::perror("mkstemp");
    std::abort();
  }
  std::atexit(remove_scratch);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The memory-file text: the input up to its first NUL, in an exact-size copy.
  auto* text = static_cast<char*>(std::malloc(size + 1));
  if (text == nullptr) std::abort();
  if (size > 0) std::memcpy(text, data, size);
  text[size] = '\0';
  check_memory_text(text);

  write_scratch(data, size);

  if (size <= whole_read_limit) {
    std::int64_t from_text[3] = {untouched, untouched, untouched};
    std::int64_t from_file[3] = {untouched, untouched, untouched};
    const bool text_ok = parse_memory_text(text, from_text);
    if (read_memory_file(scratch_path, from_file) != text_ok) std::abort();
    for (int k = 0; k < 3; ++k) {
      if (from_file[k] != from_text[k]) std::abort();
    }
  }
  std::free(text);

  std::int64_t rss_kb = untouched;
  std::int64_t vsz_kb = untouched;
  if (read_status_file_kb(scratch_path, &rss_kb, &vsz_kb) != 0) std::abort();
  if (!contains(data, size, "VmRSS:") && rss_kb != 0) std::abort();
  if (!contains(data, size, "VmSize:") && vsz_kb != 0) std::abort();

  const std::int64_t pss_kb = read_smaps_pss_kb(scratch_path);
  if (!contains(data, size, "Pss:") && pss_kb != 0) std::abort();

  line_figures expected{};
  if (model_lines(data, size, &expected)) {
    if (rss_kb != expected.rss_kb || vsz_kb != expected.vsz_kb) std::abort();
    if (!expected.pss_overflows && pss_kb != expected.pss_sum_kb) std::abort();
  }
  return 0;
}
