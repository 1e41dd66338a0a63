#pragma once

// SHA-256 (FIPS 180-4), self-contained, for the digests of digit files and
// program binaries.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sha256_state {
  std::array<std::uint32_t, 8> h{};
  std::array<unsigned char, 64> block{};
  std::size_t block_used = 0;
  std::uint64_t total_bytes = 0;
};

// A fresh state.
[[nodiscard]] sha256_state sha256_begin();

// Feeds bytes into the state.
void sha256_update(sha256_state& state, const void* data, std::size_t size);

// The digest of everything fed, as 64 lower-case hex digits. The state is
// spent afterwards.
[[nodiscard]] std::string sha256_finish(sha256_state& state);

// Digest of a byte string.
[[nodiscard]] std::string sha256_hex(std::string_view bytes);

// Digest of a file's contents; nullopt when it cannot be opened or read.
[[nodiscard]] std::optional<std::string> sha256_file(const std::string& path);
