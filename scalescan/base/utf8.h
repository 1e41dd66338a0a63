#pragma once

// UTF-8 as scalescan takes text in: every text that comes from outside (an
// option, the environment, the system, a program's output, a file read back)
// is either refused when it is not UTF-8 or kept in its escaped form, in
// which each byte that is not part of a well-formed character is written as
// \xNN. The escaped form is valid UTF-8, so that every file scalescan writes
// is.

#include <cstddef>
#include <string>
#include <string_view>

// One character of UTF-8 text as decoded at some position (next_utf8 of
// base/text_fit, with what it tells apart).
struct utf8_decoded {
  char32_t code = 0;       // the code point; 0 when not well-formed
  std::size_t bytes = 1;   // bytes it takes, at least 1: for an ill-formed sequence
                           // the longest start that could still have become a character
  bool well_formed = true;
  bool cut_short = false;  // ill-formed only because the text ends inside it
};

// The character at byte position at (< text.size()): no overlong forms, no
// surrogates, nothing beyond U+10FFFF.
[[nodiscard]] utf8_decoded decode_utf8(std::string_view text, std::size_t at);

// Whether text is valid UTF-8 throughout.
[[nodiscard]] bool is_valid_utf8(std::string_view text);

// Text with every byte that is not part of a well-formed character written
// as \xNN (two lower-case hex digits); valid text comes back unchanged, so
// the escaped form of escaped text is itself.
[[nodiscard]] std::string escape_invalid_utf8(std::string_view text);

// The longest start of text of at most max_bytes bytes that does not end
// inside a character.
[[nodiscard]] std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// Appends \xNN for byte b to out.
void append_byte_escape(std::string& out, unsigned char b);
