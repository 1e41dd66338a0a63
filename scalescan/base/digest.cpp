#include "base/digest.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

constexpr std::array<std::uint32_t, 64> k = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
    0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
    0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
    0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
    0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
    0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
    0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
    0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
    0xc67178f2};

constexpr std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void compress(sha256_state& s, const unsigned char* p) {
  std::uint32_t w[64];
  for (int i = 0; i < 16; ++i)
    w[i] = (std::uint32_t{p[4 * i]} << 24) | (std::uint32_t{p[4 * i + 1]} << 16) |
           (std::uint32_t{p[4 * i + 2]} << 8) | std::uint32_t{p[4 * i + 3]};
  for (int i = 16; i < 64; ++i) {
    std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  std::uint32_t a = s.h[0], b = s.h[1], c = s.h[2], d = s.h[3];
  std::uint32_t e = s.h[4], f = s.h[5], g = s.h[6], h = s.h[7];
  for (int i = 0; i < 64; ++i) {
    std::uint32_t S1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
    std::uint32_t ch = (e & f) ^ (~e & g);
    std::uint32_t t1 = h + S1 + ch + k[static_cast<std::size_t>(i)] + w[i];
    std::uint32_t S0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
    std::uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
    std::uint32_t t2 = S0 + maj;
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  s.h[0] += a;
  s.h[1] += b;
  s.h[2] += c;
  s.h[3] += d;
  s.h[4] += e;
  s.h[5] += f;
  s.h[6] += g;
  s.h[7] += h;
}

}  // namespace

sha256_state sha256_begin() {
  sha256_state s;
  s.h = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  return s;
}

void sha256_update(sha256_state& s, const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  s.total_bytes += size;
  while (size > 0) {
    if (s.block_used == 0 && size >= 64) {
      compress(s, p);
      p += 64;
      size -= 64;
      continue;
    }
    std::size_t take = std::min(size, 64 - s.block_used);
    for (std::size_t i = 0; i < take; ++i) s.block[s.block_used + i] = p[i];
    s.block_used += take;
    p += take;
    size -= take;
    if (s.block_used == 64) {
      compress(s, s.block.data());
      s.block_used = 0;
    }
  }
}

std::string sha256_finish(sha256_state& s) {
  const std::uint64_t bits = s.total_bytes * 8;
  s.block[s.block_used++] = 0x80;
  if (s.block_used > 56) {
    while (s.block_used < 64) s.block[s.block_used++] = 0;
    compress(s, s.block.data());
    s.block_used = 0;
  }
  while (s.block_used < 56) s.block[s.block_used++] = 0;
  for (int i = 7; i >= 0; --i) s.block[s.block_used++] = static_cast<unsigned char>(bits >> (8 * i));
  compress(s, s.block.data());
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (std::uint32_t word : s.h)
    for (int i = 28; i >= 0; i -= 4) out += hex[(word >> i) & 0xf];
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  sha256_state s = sha256_begin();
  sha256_update(s, bytes.data(), bytes.size());
  return sha256_finish(s);
}

std::optional<std::string> sha256_file(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return std::nullopt;
  sha256_state s = sha256_begin();
  unsigned char buf[65536];
  std::size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f.get())) > 0) sha256_update(s, buf, got);
  if (std::ferror(f.get())) return std::nullopt;
  return sha256_finish(s);
}
