#pragma once

// Numbers read from and written as text in tables, summaries and reports.

#include <optional>
#include <string>
#include <string_view>

// The finite number that text holds whole; nothing for an empty text, text
// with anything after the number, or infinity and NaN.
[[nodiscard]] std::optional<double> parse_number(std::string_view text);

// v with `digits` decimals ("%.*f"); infinity and NaN as printf writes them.
[[nodiscard]] std::string format_fixed(double v, int digits);

// v with `digits` significant digits ("%.*g"); infinity and NaN as printf
// writes them.
[[nodiscard]] std::string format_general(double v, int digits);

// As format_fixed, but an empty text for infinity and NaN (a blank cell).
[[nodiscard]] std::string finite_fixed(double v, int digits);

// As format_general, but an empty text for infinity and NaN (a blank cell).
[[nodiscard]] std::string finite_general(double v, int digits);
