/*
 * Opens a file, checks it through the open descriptor and reads it into memory under a byte limit.
 * read_regular_file gets its descriptor from open_regular_file, hands on any problem found there
 * and otherwise loops over read; the descriptor is closed when the local regular_file goes out of
 * scope. A failure travels as a read_problem with an errno value, which read_problem_text can turn
 * into a message.
 */
#include "base/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

// The source is left with -1, so that only one of the two destructors closes the descriptor.
regular_file::regular_file(regular_file&& other) noexcept
    : fd(std::exchange(other.fd, -1)), size(other.size), problem(other.problem),
      error(other.error) {}

regular_file& regular_file::operator=(regular_file&& other) noexcept {
  if (this != &other) {
    if (fd >= 0) close(fd);
    fd = std::exchange(other.fd, -1);
    size = other.size;
    problem = other.problem;
    error = other.error;
  }
  return *this;
}

regular_file::~regular_file() {
  if (fd >= 0) close(fd);
}

regular_file open_regular_file(const std::string& path, const read_limits& limits) {
  regular_file f;
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (limits.follow_links ? 0 : O_NOFOLLOW);
  int fd = -1;
  do {
    fd = open(path.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    f.error = errno;
    // O_NOFOLLOW on a link gives ELOOP, and a socket ENXIO: neither names
    // a regular file.
    const bool refused_link = errno == ELOOP && !limits.follow_links;
    f.problem = errno == ENOENT                    ? read_problem::missing
                : refused_link || errno == ENXIO   ? read_problem::not_regular
                                                   : read_problem::failed;
    return f;
  }
  f.fd = fd;
  struct stat st{};
  // Asks about the descriptor, not the path, so the file checked is the one read even if the path
  // is replaced meanwhile.
  if (fstat(fd, &st) != 0) {
    f.error = errno;
    f.problem = read_problem::failed;
  } else if (!S_ISREG(st.st_mode)) {
    f.problem = read_problem::not_regular;
  } else {
    f.size = static_cast<std::uint64_t>(st.st_size);
    if (!limits.head_only && f.size > limits.max_bytes) f.problem = read_problem::too_large;
  }
  // A refused file is closed at once, which keeps fd at -1 whenever a problem is set.
  if (f.problem != read_problem::none) {
    close(f.fd);
    f.fd = -1;
  }
  return f;
}

file_read read_regular_file(const std::string& path, const read_limits& limits) {
  file_read r;
  const regular_file f = open_regular_file(path, limits);
  if (f.problem != read_problem::none) {
    r.problem = f.problem;
    r.error = f.error;
    return r;
  }
  std::string text;
  // The size is only a hint for the allocation; the loop below reads until end of file or the
  // limit.
  text.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(f.size, limits.max_bytes)));
  char buf[65536];
  for (;;) {
    // One byte beyond the limit tells a file that grew past it.
    const std::uint64_t room = limits.max_bytes - std::min<std::uint64_t>(limits.max_bytes, text.size());
    // With max_bytes 10 and 10 bytes taken, room is 0 and want is 1: a byte that arrives proves
    // the file longer, and none means it ended at the limit. For UINT64_MAX, adding one would wrap
    // to 0, and a read of 0 bytes would look like end of file.
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(sizeof buf, room == UINT64_MAX ? room : room + 1));
    const ssize_t n = read(f.fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      r.problem = read_problem::failed;
      r.error = errno;
      return r;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > limits.max_bytes) {
      if (limits.head_only) {
        text.resize(static_cast<std::size_t>(limits.max_bytes));
        break;
      }
      r.problem = read_problem::too_large;
      return r;
    }
  }
  // Set only on success, so an empty file gives an empty string and a failure gives no text.
  r.text = std::move(text);
  return r;
}

std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t mib = std::uint64_t{1} << 20;
  // 67108864 gives "64 MiB", while 1572864 (one and a half MiB) stays in bytes.
  if (bytes >= mib && bytes % mib == 0) return std::to_string(bytes / mib) + " MiB";
  return std::to_string(bytes) + " bytes";
}

std::string read_problem_text(std::string_view name, read_problem problem, int error,
                              std::uint64_t max_bytes) {
  const std::string n(name);
  switch (problem) {
    case read_problem::none: return "";
    case read_problem::missing: return "missing " + n;
    case read_problem::not_regular: return n + " is not a regular file";
    case read_problem::too_large: return n + " is larger than " + size_text(max_bytes);
    case read_problem::failed: return n + " unreadable: " + std::strerror(error);
  }
  return "";
}
