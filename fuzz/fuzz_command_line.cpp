// Fuzz target for the command-line scan.
//
// The input is split into argument words at NUL bytes (a trailing NUL ends
// the last word; two NULs in a row give an empty word), placed after a fixed
// program name, and handed to parse_command_line. The result is compared with
// a small independent model of the rules:
//   "--mode" followed by another word takes that word; "--mode=TEXT" takes
//   TEXT; the same two forms for "--out-dir"; any other word is a usage
//   error; the last occurrence wins; the mode after the scan must be exactly
//   "thread" or "process"; the mode defaults to "thread" and the output
//   directory to "./pi_digits_run".
// On success the chosen pointers must be the very ones the model picks (into
// the argument words, or the program's defaults), the mode must read exactly
// "thread" or "process", and the kind must agree with it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "driver.h"

namespace {

constexpr std::size_t max_words = 4096;

// mode and out_dir are null while the default stands.
struct expected_scan {
  int result;
  const char* mode;
  const char* out_dir;
};

bool has_prefix(const char* word, const char* prefix, const char** rest) {
  const std::size_t n = std::strlen(prefix);
  if (std::strncmp(word, prefix, n) != 0) return false;
  *rest = word + n;
  return true;
}

expected_scan model_scan(int argc, char** argv) {
  expected_scan e{0, nullptr, nullptr};
  const char* rest = nullptr;
  int i = 1;
  while (i < argc) {
    const char* word = argv[i];
    const bool has_next = i + 1 < argc;
    if (std::strcmp(word, "--mode") == 0 && has_next) {
      e.mode = argv[i + 1];
      i += 2;
    } else if (has_prefix(word, "--mode=", &rest)) {
      e.mode = rest;
      i += 1;
    } else if (std::strcmp(word, "--out-dir") == 0 && has_next) {
      e.out_dir = argv[i + 1];
      i += 2;
    } else if (has_prefix(word, "--out-dir=", &rest)) {
      e.out_dir = rest;
      i += 1;
    } else {
      e.result = -1;
      return e;
    }
  }
  const char* chosen = e.mode != nullptr ? e.mode : "thread";
  if (std::strcmp(chosen, "thread") != 0 && std::strcmp(chosen, "process") != 0) e.result = -1;
  return e;
}

// Whether p points into one of the words (its terminating NUL included).
bool points_into_words(const char* p, int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* begin = argv[i];
    const char* end = begin + std::strlen(begin);
    if (p >= begin && p <= end) return true;
  }
  return false;
}

void check_scan(int argc, char** argv, run_mode initial_kind) {
  const expected_scan e = model_scan(argc, argv);
  run_settings settings{};
  settings.kind = initial_kind;
  const int result = parse_command_line(argc, argv, &settings);
  if (result != e.result) std::abort();
  if (result != 0) return;

  if (settings.mode == nullptr || settings.out_dir == nullptr) std::abort();
  const bool is_thread = std::strcmp(settings.mode, "thread") == 0;
  const bool is_process = std::strcmp(settings.mode, "process") == 0;
  if (!is_thread && !is_process) std::abort();
  if (is_thread && settings.kind != run_mode::thread) std::abort();
  if (is_process && settings.kind != run_mode::process) std::abort();

  if (e.mode == nullptr) {
    // The default mode is the program's own text, not one of the words.
    if (!is_thread) std::abort();
    if (points_into_words(settings.mode, argc, argv)) std::abort();
  } else {
    if (settings.mode != e.mode) std::abort();
    if (!points_into_words(settings.mode, argc, argv)) std::abort();
  }

  if (e.out_dir == nullptr) {
    if (std::strcmp(settings.out_dir, "./pi_digits_run") != 0) std::abort();
    if (points_into_words(settings.out_dir, argc, argv)) std::abort();
  } else {
    if (settings.out_dir != e.out_dir) std::abort();
    if (!points_into_words(settings.out_dir, argc, argv)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Count the words first, then give each its own exact-size allocation so
  // that reading past any word's end is caught.
  std::size_t words = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) ++words;
  }
  if (size > 0 && data[size - 1] != 0) ++words;
  if (words > max_words) return 0;

  const int argc = static_cast<int>(words) + 1;
  auto* argv = static_cast<char**>(std::calloc(static_cast<std::size_t>(argc) + 1, sizeof(char*)));
  if (argv == nullptr) std::abort();
  static char program[] = "chunkrace";
  argv[0] = program;
  std::size_t begin = 0;
  int next = 1;
  for (std::size_t i = 0; i <= size; ++i) {
    const bool at_end = i == size;
    if (!at_end && data[i] != 0) continue;
    if (at_end && i == begin) break;  // no text after the last NUL
    const std::size_t n = i - begin;
    auto* word = static_cast<char*>(std::malloc(n + 1));
    if (word == nullptr) std::abort();
    if (n > 0) std::memcpy(word, data + begin, n);
    word[n] = '\0';
    argv[next++] = word;
    begin = i + 1;
  }
  if (next != argc) std::abort();
  argv[argc] = nullptr;

  // Twice, with different leftovers in kind, so that a kind left unset shows.
  check_scan(argc, argv, run_mode::thread);
  check_scan(argc, argv, run_mode::process);

  for (int i = 1; i < argc; ++i) std::free(argv[i]);
  std::free(argv);
  return 0;
}
