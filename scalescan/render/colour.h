#pragma once

// Colour for a person at a terminal: the verdicts of the printed tables and
// the word "warning", in the terminal's own red, green and yellow. Never in
// a file or a pipe, and never when NO_COLOR is set to anything but "".

#include <ostream>
#include <string>
#include <string_view>

#include "base/stream_filter.h"

enum class tone { bad, good, caution };  // red, green, yellow

// text between the tone's SGR code (ESC [31m, 32m or 33m) and the reset
// (ESC [0m) when `on` and text is not empty; text unchanged otherwise.
// Adds no column on the terminal.
[[nodiscard]] std::string paint(std::string_view text, tone t, bool on);

// Whether a stream gets colour: it is a terminal and NO_COLOR is unset or
// empty (`no_color` is its value, nullptr when unset).
[[nodiscard]] bool colour_wanted(bool terminal, const char* no_color);

// Colour of standard output and standard error.
struct output_colour {
  bool out = false;
  bool err = false;
};

// colour_wanted of standard output and error (isatty of 1 and 2) with the
// NO_COLOR of the environment, which is looked up whatever the streams are.
[[nodiscard]] output_colour colour_of_standard_streams();

// While it lives, the word "warning" of every line written to the stream
// that begins "scalescan: warning: " is in the caution tone, and nothing
// else changes. It is put on standard error beneath the guard that makes
// everything written there printable (printable_stream_guard, made after
// it), so that the only escape codes that reach the terminal are its own.
// A line's start is held back only while it may still become that prefix;
// the guard's end writes what is held and gives the stream its buffer back.
class warning_colour_guard {
 public:
  explicit warning_colour_guard(std::ostream& stream);
  warning_colour_guard(const warning_colour_guard&) = delete;
  warning_colour_guard& operator=(const warning_colour_guard&) = delete;

 private:
  class filter : public stream_filter {
   public:
    using stream_filter::stream_filter;

   protected:
    void take(std::string_view text) override;
    // Writes the start of a line held back only when `all` (the guard's
    // end): until then it may still become the prefix.
    void flush_held(bool all) override;

   private:
    void put(char c);
    std::string held_;        // the start of a line that may still be the prefix
    bool line_start_ = true;  // the next character begins a line
  };

  filter filter_;
  stream_filter_guard guard_;
};
