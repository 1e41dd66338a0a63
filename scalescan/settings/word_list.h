#pragma once

// A command given as one text (--prepare "make clean") split into its words
// as a shell splits a word list, without running a shell or expanding
// anything: quotes and backslashes are honoured, and $, *, ~, ;, |, & and
// the rest stay the characters they are.

#include <string>
#include <string_view>
#include <vector>

struct word_list {
  std::vector<std::string> words;
  std::string error;  // non-empty when the text was refused
};

// The words of text. Blanks (space, tab, newline) outside quotes separate
// words; 'single quotes' keep everything up to the next ' as it is; "double
// quotes" keep everything but a backslash before ", \, $ or ` (which keeps
// that character) and a backslash before a newline (which is dropped); a
// backslash outside quotes keeps the next character as it is (before a
// newline, both are dropped). Quotes make a word even when empty ('' is an
// empty word). Refuses an unbalanced quote and a text ending in a lone
// backslash, naming which; no other text is refused (an empty text has no
// words).
[[nodiscard]] word_list split_word_list(std::string_view text);
