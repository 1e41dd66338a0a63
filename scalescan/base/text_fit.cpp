#include "base/text_fit.h"

#include <vector>

namespace {

constexpr std::string_view ellipsis = "\u2026";

}  // namespace

utf8_char next_utf8(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t len = 0;
  char32_t code = 0;
  unsigned char lo = 0x80;  // range of the second byte: no overlong form,
  unsigned char hi = 0xbf;  // no surrogate, nothing beyond U+10FFFF
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    len = 2;
    code = b0 & 0x1fU;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    len = 3;
    code = b0 & 0x0fU;
    if (b0 == 0xe0) lo = 0xa0;
    if (b0 == 0xed) hi = 0x9f;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    len = 4;
    code = b0 & 0x07U;
    if (b0 == 0xf0) lo = 0x90;
    if (b0 == 0xf4) hi = 0x8f;
  } else {
    return {0xfffd, 1};
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) return {0xfffd, k};
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xbf)) return {0xfffd, k};
    code = (code << 6) | (b & 0x3fU);
  }
  return {code, len};
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

std::size_t utf8_length(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); i += next_utf8(text, i).bytes) ++n;
  return n;
}

std::string utf8_valid(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const utf8_char c = next_utf8(text, i);
    if (c.code == 0xfffd) {
      append_utf8(out, c.code);
    } else {
      out.append(text.substr(i, c.bytes));
    }
    i += c.bytes;
  }
  return out;
}

namespace {

// Columns a character takes: two for the wide and full-width characters of
// East Asian scripts and for emoji, one for any other (a combining mark too,
// as gnuplot counts it when it sizes a legend).
std::size_t char_width(char32_t c) {
  const bool wide =
      c >= 0x1100 &&
      (c <= 0x115f || c == 0x2329 || c == 0x232a || (c >= 0x2e80 && c <= 0xa4cf && c != 0x303f) ||
       (c >= 0xac00 && c <= 0xd7a3) || (c >= 0xf900 && c <= 0xfaff) ||
       (c >= 0xfe10 && c <= 0xfe19) || (c >= 0xfe30 && c <= 0xfe6f) ||
       (c >= 0xff00 && c <= 0xff60) || (c >= 0xffe0 && c <= 0xffe6) ||
       (c >= 0x1f300 && c <= 0x1f64f) || (c >= 0x1f900 && c <= 0x1f9ff) ||
       (c >= 0x20000 && c <= 0x2fffd) || (c >= 0x30000 && c <= 0x3fffd));
  return wide ? 2 : 1;
}

// The valid text as its start, an ellipsis and (keep_end) its end, at most
// max_width columns in all.
std::string cut_text(std::string_view text, std::size_t max_width, bool keep_end) {
  const std::string valid = utf8_valid(text);
  if (text_width(valid) <= max_width) return valid;
  if (max_width == 0) return {};
  const std::size_t room = max_width - 1;  // the ellipsis takes one column
  const std::size_t tail_room = keep_end ? room / 2 : 0;
  const std::size_t head_room = room - tail_room;
  // The head: whole characters from the start while they fit.
  std::size_t head_end = 0;
  for (std::size_t used = 0; head_end < valid.size();) {
    const utf8_char c = next_utf8(valid, head_end);
    if (used + char_width(c.code) > head_room) break;
    used += char_width(c.code);
    head_end += c.bytes;
  }
  // The tail: whole characters from the end while they fit.
  std::vector<std::size_t> starts;
  for (std::size_t i = head_end; i < valid.size(); i += next_utf8(valid, i).bytes)
    starts.push_back(i);
  std::size_t tail_start = valid.size();
  for (std::size_t used = 0; !starts.empty(); starts.pop_back()) {
    const std::size_t w = char_width(next_utf8(valid, starts.back()).code);
    if (used + w > tail_room) break;
    used += w;
    tail_start = starts.back();
  }
  std::string out = valid.substr(0, head_end);
  out += ellipsis;
  out += valid.substr(tail_start);
  return out;
}

}  // namespace

std::size_t text_width(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size();) {
    const utf8_char c = next_utf8(text, i);
    width += char_width(c.code);
    i += c.bytes;
  }
  return width;
}

std::string shorten_middle(std::string_view text, std::size_t max_width) {
  return cut_text(text, max_width, true);
}

std::string shorten_end(std::string_view text, std::size_t max_width) {
  return cut_text(text, max_width, false);
}

