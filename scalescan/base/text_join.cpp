/*
 * Joins texts into one; a separator goes in once the output is non-empty.
 */
#include "base/text_join.h"

std::string join_texts(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (const auto& i : items) {
    if (!out.empty()) out += sep;
    out += i;
  }
  return out;
}
