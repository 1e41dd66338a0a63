#include "base/digest.h"

#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <memory>

namespace {

// One digest computation of libcrypto, freed however the function leaves.
struct md_ctx_guard {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  md_ctx_guard() = default;
  md_ctx_guard(const md_ctx_guard&) = delete;
  md_ctx_guard& operator=(const md_ctx_guard&) = delete;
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

std::optional<std::string> sha256_file(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return std::nullopt;
  md_ctx_guard guard;
  if (!begin_sha256(guard)) return std::nullopt;
  std::array<unsigned char, 65536> block{};
  std::size_t got = 0;
  while ((got = std::fread(block.data(), 1, block.size(), f.get())) > 0)
    if (EVP_DigestUpdate(guard.ctx, block.data(), got) != 1) return std::nullopt;
  if (std::ferror(f.get())) return std::nullopt;
  return finish_hex(guard);
}
