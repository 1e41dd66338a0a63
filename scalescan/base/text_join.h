#pragma once

// Lists of texts written as one text, as tables and messages show them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The items in their order with sep between each two ("a, b, c" for sep
// ", "); empty items at the start add no separator, and no item gives an
// empty text.
[[nodiscard]] std::string join_texts(const std::vector<std::string>& items, std::string_view sep);

// Whole numbers in their order with sep between each two ("1, 2, 4").
[[nodiscard]] std::string join_counts(const std::vector<std::int64_t>& values, std::string_view sep);
