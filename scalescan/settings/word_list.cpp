/*
 * Reads the text once from left to right, where each branch takes one plain character, escape or
 * quoted stretch and leaves i on the last character it used, so that the loop's own step moves
 * past it. A refusal sets error and leaves the loop, and the words gathered by then are dropped.
 */
#include "settings/word_list.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

}  // namespace

word_list split_word_list(std::string_view text) {
  word_list out;
  std::string word;
  bool in_word = false;  // a word is open, even an empty quoted one
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (is_blank(c)) {
      if (in_word) out.words.push_back(std::move(word));
      // A moved-from string holds an unspecified value, so this is what makes the next word start
      // empty.
      word.clear();
      in_word = false;
    } else if (c == '\\') {
      if (i + 1 == text.size()) {
        out.error = "ends with a lone backslash";
        break;
      }
      ++i;
      // in_word stays as it was: a continued line inside a word joins its two halves, and one
      // between blanks makes no empty word.
      if (text[i] == '\n') continue;  // a continued line
      word += text[i];
      in_word = true;
    } else if (c == '\'') {
      const std::size_t end = text.find('\'', i + 1);
      if (end == std::string_view::npos) {
        out.error = "a single quote is not closed";
        break;
      }
      word.append(text.substr(i + 1, end - i - 1));
      i = end;
      in_word = true;
    } else if (c == '"') {
      std::size_t j = i + 1;
      for (; j < text.size() && text[j] != '"'; ++j) {
        if (text[j] == '\\' && j + 1 < text.size()) {
          const char next = text[j + 1];
          if (next == '"' || next == '\\' || next == '$' || next == '`') {
            word += next;
            ++j;
            continue;
          }
          if (next == '\n') {
            ++j;
            continue;
          }
        }
        word += text[j];
      }
      if (j >= text.size()) {
        out.error = "a double quote is not closed";
        break;
      }
      i = j;
      in_word = true;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (!out.error.empty()) {
    out.words.clear();
    return out;
  }
  if (in_word) out.words.push_back(std::move(word));
  return out;
}
