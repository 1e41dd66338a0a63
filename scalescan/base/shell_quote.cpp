/*
 * Turns words into shell text by either copying a plain word or wrapping it in single quotes;
 * shell_command_line joins the results and is stricter about the first word.
 */
#include "base/shell_quote.h"

namespace {

constexpr bool plain_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("%+,-./:=@_").find(c) != std::string_view::npos;
}

bool plain_word(std::string_view word) {
  // Without this an empty word would pass the loop and vanish from the line.
  if (word.empty()) return false;
  for (char c : word)
    if (!plain_char(c)) return false;
  return true;
}

std::string single_quoted(std::string_view word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

}  // namespace

std::string shell_quote(std::string_view word) {
  return plain_word(word) ? std::string(word) : single_quoted(word);
}

std::string shell_command_line(int argc, const char* const* argv) {
  std::string line;
  for (int i = 0; i < argc; ++i) {
    const std::string_view word = argv[i] ? argv[i] : "";
    if (i > 0) line += ' ';
    // A=1 becomes 'A=1' as the first word but stays bare as a later one.
    const bool always = i == 0 && word.find_first_of("=%") != std::string_view::npos;
    line += always ? single_quoted(word) : shell_quote(word);
  }
  return line;
}
