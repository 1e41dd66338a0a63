#pragma once

// UTF-8 text measured and fitted to a number of columns, as a terminal or a
// chart shows it: made valid, counted by characters and by columns (wide
// characters of East Asian scripts and emoji taking two), and shortened
// between whole characters with an ellipsis.

#include <cstddef>
#include <string>
#include <string_view>

// One character of UTF-8 text: its code point and length in bytes. An
// ill-formed sequence comes back as U+FFFD with the length of its longest
// start that could still have become a character (at least one byte).
struct utf8_char {
  char32_t code = 0;
  std::size_t bytes = 1;
};

// The character of s that starts at byte i (i < s.size()): no overlong
// form, no surrogate, nothing beyond U+10FFFF.
[[nodiscard]] utf8_char next_utf8(std::string_view s, std::size_t i);

// Appends code point c to out as UTF-8.
void append_utf8(std::string& out, char32_t c);

// Number of characters (code points) of UTF-8 text, each ill-formed
// sequence counting as the one U+FFFD that utf8_valid puts in its place.
[[nodiscard]] std::size_t utf8_length(std::string_view text);

// The text with every ill-formed UTF-8 sequence (the longest start of a
// sequence that is not a whole character) replaced by U+FFFD, so that it is
// valid UTF-8 whatever bytes it came in.
[[nodiscard]] std::string utf8_valid(std::string_view text);

// Columns UTF-8 text takes on a terminal or in a chart, as gnuplot counts
// them when it sizes a legend: two for each wide or full-width character of
// the East Asian scripts and each emoji, one for every other character (a
// combining mark too, which makes the count safe, not exact), ill-formed
// sequences counting as the U+FFFD that utf8_valid puts in their place.
[[nodiscard]] std::size_t text_width(std::string_view text);

// Text at most max_width columns wide (text_width): as it is when it fits,
// else its start and its end with an ellipsis (U+2026, one column) between
// them, the start getting the odd column. It is made valid by utf8_valid
// first and cut between whole characters only, never inside a UTF-8
// sequence. max_width 0 gives "".
[[nodiscard]] std::string shorten_middle(std::string_view text, std::size_t max_width);

// As shorten_middle, but keeping the start only: its first characters and
// the ellipsis.
[[nodiscard]] std::string shorten_end(std::string_view text, std::size_t max_width);
