#include "base/utf8.h"

#include "base/text_fit.h"

utf8_decoded decode_utf8(std::string_view text, std::size_t at) {
  const utf8_char c = next_utf8(text, at);
  // next_utf8 gives U+FFFD for an ill-formed sequence; the character itself
  // is the three bytes EF BF BD.
  if (c.code != 0xfffd || text.substr(at, c.bytes) == "\xef\xbf\xbd")
    return {c.code, c.bytes, true, false};
  // A sequence that fails on a byte stops before it; one that runs to the
  // end of the text from a lead byte was cut short.
  const auto lead = static_cast<unsigned char>(text[at]);
  const bool cut = at + c.bytes == text.size() && lead >= 0xc2 && lead <= 0xf4;
  return {0, c.bytes, false, cut};
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const utf8_decoded c = decode_utf8(text, i);
    if (!c.well_formed) return false;
    i += c.bytes;
  }
  return true;
}

void append_byte_escape(std::string& out, unsigned char b) {
  constexpr char hex[] = "0123456789abcdef";
  out += "\\x";
  out += hex[b >> 4];
  out += hex[b & 0xfU];
}

std::string escape_invalid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const utf8_decoded c = decode_utf8(text, i);
    if (c.well_formed) {
      out.append(text.substr(i, c.bytes));
    } else {
      for (std::size_t k = 0; k < c.bytes; ++k)
        append_byte_escape(out, static_cast<unsigned char>(text[i + k]));
    }
    i += c.bytes;
  }
  return out;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = 0;
  while (end < text.size()) {
    const std::size_t next = end + decode_utf8(text, end).bytes;
    if (next > max_bytes) break;
    end = next;
  }
  return text.substr(0, end);
}
