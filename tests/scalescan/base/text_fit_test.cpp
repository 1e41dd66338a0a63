// UTF-8 text made valid, counted by characters and columns, and shortened
// between whole characters with an ellipsis, as the charts and the progress
// line fit their text.

#include "base/text_fit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string fffd = "\xef\xbf\xbd";  // U+FFFD
const std::string dots = "\xe2\x80\xa6";  // U+2026, the ellipsis

// The string constructor that takes a count repeats a single char, so a character of several bytes
// needs this loop.
std::string times(const std::string& piece, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += piece;
  return s;
}

// A sequence cut short is replaced as a whole: e2 82 at the end gives one U+FFFD, so "ab" and
// those two bytes count 3. In e0 80 af no two bytes can begin a valid character, so each byte gets
// its own replacement and the count is 3 again.
TEST(TextFit, Utf8IsMadeValidAndCountedByCharacters) {
  const struct {
    const char* name;
    std::string in;
    std::string valid;
    std::size_t length;
  } cases[] = {
      {"ascii", "abc", "abc", 3},
      {"two-byte", "caf\xc3\xa9", "caf\xc3\xa9", 4},
      {"three-byte", "\xe6\x97\xa5\xe6\x9c\xac", "\xe6\x97\xa5\xe6\x9c\xac", 2},
      {"four-byte", "a\xf0\x9f\x93\x88z", "a\xf0\x9f\x93\x88z", 3},
      {"latin-1 byte", "caf\xe9!", "caf" + fffd + "!", 5},
      {"lone continuation", "\x80x", fffd + "x", 2},
      {"cut short at the end", "ab\xe2\x82", "ab" + fffd, 3},
      {"cut short before ascii", "\xe2\x82z", fffd + "z", 2},
      {"overlong slash", "\xc0\xaf", fffd + fffd, 2},
      {"overlong three-byte", "\xe0\x80\xaf", fffd + fffd + fffd, 3},
      {"surrogate", "\xed\xa0\x80", fffd + fffd + fffd, 3},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", fffd + fffd + fffd + fffd, 4},
      {"0xff and 0xfe", "\xff\xfe", fffd + fffd, 2},
      {"empty", "", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8_valid(c.in), c.valid);
    EXPECT_EQ(utf8_length(c.in), c.length);
    // Replacing bad bytes must not change the count, so the raw text and its valid form have the
    // same length.
    EXPECT_EQ(utf8_length(c.valid), c.length);
  }
}

// The ellipsis takes one column and the rest is shared, the odd column going to the front: 6
// columns leave 5, so "abcdefg" keeps 3 and 2 characters, "abc" and "fg". With ten wide characters
// and 7 columns, each side has 3 columns but room for only one character, while cutting at the end
// fits three.
TEST(TextFit, ShortenedByColumnsBetweenWholeCharactersWithAnEllipsis) {
  const std::string e = "\xc3\xa9";  // é, two bytes
  const struct {
    const char* name;
    std::string in;
    // Counted in columns, not bytes or characters; 0 gives an empty string without even the
    // ellipsis.
    std::size_t max;
    std::string middle;
    std::string end;
  } cases[] = {
      {"fits", "abcdef", 6, "abcdef", "abcdef"},
      {"one over", "abcdefg", 6, "abc" + dots + "fg", "abcde" + dots},
      {"odd room", "abcdefghij", 5, "ab" + dots + "ij", "abcd" + dots},
      {"two-byte characters", times(e, 10), 6, times(e, 3) + dots + times(e, 2),
       times(e, 5) + dots},
      {"two-byte fits by characters, not bytes", times(e, 6), 6, times(e, 6), times(e, 6)},
      {"four-byte characters", times("\xf0\x9d\x84\x9e", 4), 3,
       "\xf0\x9d\x84\x9e" + dots + "\xf0\x9d\x84\x9e", times("\xf0\x9d\x84\x9e", 2) + dots},
      {"emoji take two columns", times("\xf0\x9f\x93\x88", 4), 5,
       "\xf0\x9f\x93\x88" + dots + "\xf0\x9f\x93\x88", times("\xf0\x9f\x93\x88", 2) + dots},
      {"room for the ellipsis only", "abc", 1, dots, dots},
      {"two", "abc", 2, "a" + dots, "a" + dots},
      {"no room", "abc", 0, "", ""},
      {"empty", "", 3, "", ""},
      {"wide characters take two columns", times("\xe6\x97\xa5", 10), 7,
       "\xe6\x97\xa5" + dots + "\xe6\x97\xa5", times("\xe6\x97\xa5", 3) + dots},
      {"a wide character that does not fit is left out", "ab\xe6\x97\xa5" "cdefgh", 4,
       "ab" + dots + "h", "ab" + dots},
      {"ill-formed bytes count as one each", "ab\xff\xfe" "cd", 4, "ab" + dots + "d",
       "ab" + fffd + dots},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shorten_middle(c.in, c.max), c.middle);
    EXPECT_EQ(shorten_end(c.in, c.max), c.end);
    // The width may fall below max, as a wide character is never split: "ab" and the ellipsis fill
    // 3 of 4 columns when the next character needs two.
    EXPECT_LE(text_width(shorten_middle(c.in, c.max)), c.max);
    EXPECT_LE(text_width(shorten_end(c.in, c.max)), c.max);
    // The result is already valid UTF-8 even for ill-formed input, so making it valid again
    // changes nothing.
    EXPECT_EQ(utf8_valid(shorten_end(c.in, c.max)), shorten_end(c.in, c.max));
  }
}

}  // namespace
