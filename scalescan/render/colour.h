#pragma once

// Colour for a person at a terminal: the verdicts of the printed tables and
// the word "warning", in the terminal's own red, green and yellow. Never in
// a file or a pipe, and never when NO_COLOR is set to anything but "".

#include <string>
#include <string_view>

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

// "scalescan: warning: ", the word "warning" in the caution tone when on.
[[nodiscard]] std::string warning_prefix(bool on);
