/*
 * Wraps text in terminal colour codes and recolours one word of warnings as they pass through a
 * stream. take feeds put one character at a time; put holds a line's start in held_ until it
 * equals warning_line or can no longer become it, then writes it out and passes the rest of the
 * line straight through.
 */
#include "render/colour.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

std::string paint(std::string_view text, tone t, bool on) {
  if (!on || text.empty()) return std::string(text);
  const char* code = t == tone::bad ? "\033[31m" : t == tone::good ? "\033[32m" : "\033[33m";
  return code + std::string(text) + "\033[0m";
}

bool colour_wanted(bool terminal, const char* no_color) {
  return terminal && (no_color == nullptr || *no_color == '\0');
}

output_colour colour_of_standard_streams() {
  const char* no_color = std::getenv("NO_COLOR");
  return {colour_wanted(isatty(1) != 0, no_color), colour_wanted(isatty(2) != 0, no_color)};
}

namespace {

constexpr std::string_view warning_line = "scalescan: warning: ";

}  // namespace

warning_colour_guard::warning_colour_guard(std::ostream& stream)
    : filter_(stream.rdbuf()), guard_(stream, filter_) {}

void warning_colour_guard::filter::take(std::string_view text) {
  for (const char c : text) put(c);
}

void warning_colour_guard::filter::put(char c) {
  if (!line_start_ && held_.empty()) {
    write(std::string_view(&c, 1));
    line_start_ = c == '\n';
    return;
  }
  held_ += c;
  line_start_ = false;
  if (held_ == warning_line) {
    write("scalescan: " + paint("warning", tone::caution, true) + ": ");
    held_.clear();
  } else if (!warning_line.starts_with(held_)) {
    write(held_);
    held_.clear();
    // An empty line arrives here as a lone newline, which ends the match and also starts the next
    // line.
    line_start_ = c == '\n';
  }
}

void warning_colour_guard::filter::flush_held(bool all) {
  if (!all) return;
  write(held_);
  held_.clear();
}
