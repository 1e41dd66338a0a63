#pragma once

// Files opened for reading the one safe way: without blocking, refused
// unless regular, bounded in size. Every file scalescan reads goes through
// here, so that a FIFO, a device or a link left where a file should be
// cannot hang a command or feed it without end.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// How a file is to be read.
struct read_limits {
  bool follow_links = true;              // false: a symbolic link (last component) is refused
  std::uint64_t max_bytes = UINT64_MAX;  // the most bytes taken
  bool head_only = false;                // true: a longer file gives its first max_bytes
};

// Why a file could not be read.
enum class read_problem {
  none,
  missing,      // no such file
  not_regular,  // a FIFO, a device, a directory, a socket, or a link when links are refused
  too_large,    // more than max_bytes (and not head_only)
  failed,       // open or read failed otherwise (error holds errno)
};

// A file open for reading, closed when it goes. fd is -1 unless problem is
// none.
struct regular_file {
  int fd = -1;
  std::uint64_t size = 0;  // as fstat gave it after the open
  read_problem problem = read_problem::none;
  int error = 0;  // errno, for failed

  regular_file() = default;
  regular_file(const regular_file&) = delete;
  regular_file& operator=(const regular_file&) = delete;
  regular_file(regular_file&& other) noexcept;
  regular_file& operator=(regular_file&& other) noexcept;
  ~regular_file();
};

// Opens path read-only with O_NONBLOCK (a FIFO does not wait for a writer),
// O_CLOEXEC and, unless limits.follow_links, O_NOFOLLOW; then keeps it only
// when fstat says it is a regular file, and, unless limits.head_only, no
// larger than limits.max_bytes.
[[nodiscard]] regular_file open_regular_file(const std::string& path,
                                             const read_limits& limits = {});

// A file read whole (or its head), or why not.
struct file_read {
  std::optional<std::string> text;  // nothing when problem is not none
  read_problem problem = read_problem::none;
  int error = 0;  // errno, for failed
};

// Reads the file at path through open_regular_file. At most max_bytes are
// taken even when the file grows while it is read: beyond them it is
// too_large, or (head_only) cut there.
[[nodiscard]] file_read read_regular_file(const std::string& path, const read_limits& limits = {});

// A size as messages give it: "64 MiB" when it is a whole number of MiB,
// else "N bytes".
[[nodiscard]] std::string size_text(std::uint64_t bytes);

// The problem as the reason of a run that left the file `name`: "missing
// NAME", "NAME is not a regular file", "NAME is larger than 64 MiB" (the
// limit by size_text), "NAME unreadable: <system error text>"; "" for none.
[[nodiscard]] std::string read_problem_text(std::string_view name, read_problem problem,
                                            int error, std::uint64_t max_bytes);
