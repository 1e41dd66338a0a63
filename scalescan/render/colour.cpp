#include "render/colour.h"

#include <unistd.h>

#include <cstdlib>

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

std::string warning_prefix(bool on) {
  return "scalescan: " + paint("warning", tone::caution, on) + ": ";
}
