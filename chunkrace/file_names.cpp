// Formatting of the derived paths of a run.

#include "file_names.h"

#include <cerrno>
#include <cstdio>

namespace {

// Clears dest because snprintf has already left a cut-off path there, which could name a different
// file.
int refuse(char (&dest)[path_capacity]) {
  dest[0] = '\0';
  errno = ENAMETOOLONG;
  return -1;
}

}  // namespace

int format_run_path(char (&dest)[path_capacity], const char* dir, std::string_view name) {
  // The precision bounds the read of name, since a string_view need not end in a null byte.
  const int n = std::snprintf(dest, path_capacity, "%s/%.*s", dir, static_cast<int>(name.size()),
                              name.data());
  // snprintf returns the full length it needed even when it cut the text, which exposes
  // truncation.
  if (n < 0 || static_cast<std::size_t>(n) > max_path_text) return refuse(dest);
  return 0;
}

int format_worker_path(char (&dest)[path_capacity], const char* tmp_dir, std::int64_t index,
                       scratch_kind kind) {
  const std::string_view suffix = scratch_suffix(kind);
  // The width is only a minimum: index 42 gives worker_000042, while 1234567 keeps all seven
  // digits.
  const int n = std::snprintf(dest, path_capacity, "%s/%.*s%0*ld%.*s", tmp_dir,
                              static_cast<int>(scratch_prefix.size()), scratch_prefix.data(),
                              scratch_index_width, static_cast<long>(index),
                              static_cast<int>(suffix.size()), suffix.data());
  if (n < 0 || static_cast<std::size_t>(n) > max_path_text) return refuse(dest);
  return 0;
}
