/*
 * Computes SHA-256 through libcrypto as hex, for bytes in memory or a file read in blocks. One
 * guard owns the context through begin_sha256, the updates and finish_hex, in that order. Read
 * problems and libcrypto failures stay apart: the former set problem, the latter only leave hex
 * empty.
 */
#include "base/digest.h"

#include <openssl/evp.h>

#include <unistd.h>

#include <array>
#include <cerrno>

namespace {

// One digest computation of libcrypto, freed however the function leaves.
struct md_ctx_guard {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  md_ctx_guard() = default;
  md_ctx_guard(const md_ctx_guard&) = delete;
  md_ctx_guard& operator=(const md_ctx_guard&) = delete;
  // EVP_MD_CTX_free accepts null, so a failed allocation needs no case of its own.
  ~md_ctx_guard() { EVP_MD_CTX_free(ctx); }
};

// Starts a SHA-256 computation in guard; false when libcrypto fails.
bool begin_sha256(md_ctx_guard& guard) {
  return guard.ctx != nullptr && EVP_DigestInit_ex(guard.ctx, EVP_sha256(), nullptr) == 1;
}

// The digest of everything fed to guard, in hex; nothing when libcrypto fails.
std::optional<std::string> finish_hex(md_ctx_guard& guard) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(guard.ctx, digest.data(), &size) != 1) return std::nullopt;
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * size);
  for (unsigned int i = 0; i < size; ++i) {
    // High half first: byte 0x3f gives "3", then "f".
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0xf];
  }
  return out;
}

}  // namespace

std::optional<std::string> sha256_hex(std::string_view bytes) {
  md_ctx_guard guard;
  if (!begin_sha256(guard) || EVP_DigestUpdate(guard.ctx, bytes.data(), bytes.size()) != 1)
    return std::nullopt;
  return finish_hex(guard);
}

file_digest sha256_regular_file(const std::string& path, const read_limits& limits) {
  file_digest d;
  const regular_file f = open_regular_file(path, limits);
  if (f.problem != read_problem::none) {
    d.problem = f.problem;
    d.error = f.error;
    return d;
  }
  md_ctx_guard guard;
  const bool computing = begin_sha256(guard);
  std::array<unsigned char, 65536> block{};
  bool digest_ok = computing;
  for (;;) {
    const ssize_t got = read(f.fd, block.data(), block.size());
    if (got < 0) {
      // A signal interrupted the read before it delivered anything, so the same read is tried
      // again.
      if (errno == EINTR) continue;
      d.problem = read_problem::failed;
      d.error = errno;
      return d;
    }
    if (got == 0) break;
    d.bytes += static_cast<std::uint64_t>(got);
    // Tested before the block is hashed, on bytes actually read, so a file that grows after
    // opening is still stopped at the limit.
    if (d.bytes > limits.max_bytes) {
      d.problem = read_problem::too_large;
      return d;
    }
    // After a libcrypto failure the loop reads on without hashing, so bytes still counts the whole
    // file and a later read problem is still reported.
    if (digest_ok && EVP_DigestUpdate(guard.ctx, block.data(), static_cast<std::size_t>(got)) != 1)
      digest_ok = false;
  }
  if (digest_ok) d.hex = finish_hex(guard);
  return d;
}

std::optional<std::string> sha256_file(const std::string& path) {
  return sha256_regular_file(path).hex;
}
