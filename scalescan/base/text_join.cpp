/*
 * Numbers are first written out in decimal and then take the same path as texts.
 */
#include "base/text_join.h"

std::string join_texts(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (const auto& i : items) {
    // The test is on out, not the position: "", "a", "", "b" with "," give "a,,b".
    if (!out.empty()) out += sep;
    out += i;
  }
  return out;
}

std::string join_counts(const std::vector<std::int64_t>& values, std::string_view sep) {
  std::vector<std::string> items;
  items.reserve(values.size());
  for (std::int64_t v : values) items.push_back(std::to_string(v));
  return join_texts(items, sep);
}
