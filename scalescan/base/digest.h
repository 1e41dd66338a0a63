#pragma once

// SHA-256 digests of digit files and program binaries, computed by the
// system's libcrypto.

#include <optional>
#include <string>
#include <string_view>

// The SHA-256 digest of a byte string as 64 lower-case hex digits; nothing
// when libcrypto cannot compute it (out of memory).
[[nodiscard]] std::optional<std::string> sha256_hex(std::string_view bytes);

// The SHA-256 digest of a file's contents as 64 lower-case hex digits, read
// in blocks; nothing when the file cannot be opened or read (a directory, a
// missing file) or libcrypto fails.
[[nodiscard]] std::optional<std::string> sha256_file(const std::string& path);
