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
    : stream_(stream), filter_(stream.rdbuf()), saved_(stream.rdbuf(&filter_)) {}

warning_colour_guard::~warning_colour_guard() {
  stream_.flush();
  filter_.drain();
  stream_.rdbuf(saved_);
}

void warning_colour_guard::filter::put(char c) {
  if (!line_start_ && held_.empty()) {
    to_->sputc(c);
    line_start_ = c == '\n';
    return;
  }
  held_ += c;
  line_start_ = false;
  if (held_ == warning_line) {
    const std::string shown = "scalescan: " + paint("warning", tone::caution, true) + ": ";
    to_->sputn(shown.data(), static_cast<std::streamsize>(shown.size()));
    held_.clear();
  } else if (!warning_line.starts_with(held_)) {
    to_->sputn(held_.data(), static_cast<std::streamsize>(held_.size()));
    held_.clear();
    line_start_ = c == '\n';
  }
}

void warning_colour_guard::filter::drain() {
  if (!held_.empty()) to_->sputn(held_.data(), static_cast<std::streamsize>(held_.size()));
  held_.clear();
  to_->pubsync();
}

warning_colour_guard::filter::int_type warning_colour_guard::filter::overflow(int_type ch) {
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  put(traits_type::to_char_type(ch));
  return ch;
}

std::streamsize warning_colour_guard::filter::xsputn(const char* s, std::streamsize n) {
  for (std::streamsize i = 0; i < n; ++i) put(s[i]);
  return n;
}

int warning_colour_guard::filter::sync() { return to_->pubsync(); }
