/*
 * Walks UTF-8 text character by character, either escaping what a terminal would act on or telling
 * whether any is there. The string function and the stream filter share one escaping routine, so
 * both write the same escapes. The filter gathers what is written, holds back an unfinished
 * character at its end and escapes the rest.
 */
#include "base/printable.h"

#include "base/utf8.h"

namespace {

// Whether the character is a control character: C0, DEL or C1.
constexpr bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

void append_printable(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const utf8_decoded c = decode_utf8(text, i);
    if (!c.well_formed) {
      for (std::size_t k = 0; k < c.bytes; ++k)
        append_byte_escape(out, static_cast<unsigned char>(text[i + k]));
    } else if (c.code < 0x80 && is_control(c.code)) {
      append_byte_escape(out, static_cast<unsigned char>(c.code));
    } else if (is_control(c.code)) {
      constexpr char hex[] = "0123456789abcdef";
      out += "\\u00";
      out += hex[c.code >> 4];
      out += hex[c.code & 0xfU];
    } else {
      out.append(text.substr(i, c.bytes));
    }
    i += c.bytes;
  }
}

}  // namespace

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_printable(out, text);
  return out;
}

bool is_printable(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const utf8_decoded c = decode_utf8(text, i);
    if (!c.well_formed || is_control(c.code)) return false;
    i += c.bytes;
  }
  return true;
}

bool is_plain_line(std::string_view text) {
  if (!is_printable(text)) return false;
  // Every character is well-formed here, since is_printable refused the rest, so its code can be
  // compared directly.
  for (std::size_t i = 0; i < text.size();) {
    const utf8_decoded c = decode_utf8(text, i);
    if ((c.code >= 0x202a && c.code <= 0x202e) || (c.code >= 0x2066 && c.code <= 0x2069) ||
        c.code == 0x2028 || c.code == 0x2029)
      return false;
    i += c.bytes;
  }
  return true;
}

// filter_ is declared before guard_, so it takes the stream's own buffer before the guard replaces
// it; the other way round it would write to itself.
printable_stream_guard::printable_stream_guard(std::ostream& stream)
    : filter_(stream.rdbuf()), guard_(stream, filter_) {}

void printable_stream_guard::filter::take(std::string_view text) {
  held_.append(text);
  flush_held(false);
}

void printable_stream_guard::filter::flush_held(bool all) {
  // The end of what is whole: a character that the held text ends inside
  // waits for its next bytes.
  std::size_t whole = held_.size();
  // Held bytes 61 C3 give whole = 1: the letter goes out and C3 waits. With all set, C3 is escaped
  // as ill-formed.
  if (!all) {
    for (std::size_t i = 0; i < held_.size();) {
      const utf8_decoded c = decode_utf8(held_, i);
      if (c.cut_short) {
        whole = i;
        break;
      }
      i += c.bytes;
    }
  }
  std::string out;
  const std::string_view text(held_.data(), whole);
  for (std::size_t start = 0; start < text.size();) {
    // append_printable would escape a newline too, so it gets only the text between them.
    const std::size_t nl = text.find('\n', start);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    append_printable(out, text.substr(start, end - start));
    if (nl == std::string_view::npos) break;
    out += '\n';
    start = nl + 1;
  }
  // text views held_, so the erase must come after out is built.
  held_.erase(0, whole);
  write(out);
}
