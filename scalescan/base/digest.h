#pragma once

// SHA-256 digests of digit files and program binaries, computed by the
// system's libcrypto.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/regular_file.h"

// The SHA-256 digest of a byte string as 64 lower-case hex digits; nothing
// when libcrypto cannot compute it (out of memory).
[[nodiscard]] std::optional<std::string> sha256_hex(std::string_view bytes);

// The SHA-256 digest of a file, opened by open_regular_file with `limits`
// (so a FIFO or a device is refused, never waited on) and read in blocks:
// the digest, the bytes it covers, or why the file could not be read
// (too_large as soon as more than limits.max_bytes were read, even from a
// file that grew). hex is nothing on a problem, and when libcrypto fails.
struct file_digest {
  std::optional<std::string> hex;
  std::uint64_t bytes = 0;
  read_problem problem = read_problem::none;
  int error = 0;  // errno, for failed
};
[[nodiscard]] file_digest sha256_regular_file(const std::string& path,
                                              const read_limits& limits = {});

// The SHA-256 digest of a file's contents as 64 lower-case hex digits
// (sha256_regular_file, links followed, no limit); nothing when the file
// cannot be opened or read (a directory, a FIFO, a missing file) or
// libcrypto fails.
[[nodiscard]] std::optional<std::string> sha256_file(const std::string& path);
