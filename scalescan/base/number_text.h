#pragma once

// Numbers read from and written as text in tables, summaries and reports.

#include <optional>
#include <string>
#include <string_view>

// The number that text holds whole, read strictly as a decimal: an
// optional sign, one or more digits, optionally a point followed by one or
// more digits, optionally an exponent (e or E, an optional sign, one or
// more digits), and nothing else: no space before or after, no hex, no
// "inf" or "nan". Nothing for any other text, and for a number beyond the
// range of a double (1e999, 1e-999). This is the one reader of every
// figure read back from a CSV file.
[[nodiscard]] std::optional<double> parse_number(std::string_view text);

// As parse_number, but only a number above zero: nothing for 0, a negative
// number or any text parse_number refuses. A figure that a ratio or a rate
// divides by must be one.
[[nodiscard]] std::optional<double> parse_positive_number(std::string_view text);

// v with `digits` decimals ("%.*f"); infinity and NaN as printf writes them.
[[nodiscard]] std::string format_fixed(double v, int digits);

// v with `digits` significant digits ("%.*g"); infinity and NaN as printf
// writes them.
[[nodiscard]] std::string format_general(double v, int digits);

// As format_fixed, but an empty text for infinity and NaN (a blank cell).
[[nodiscard]] std::string finite_fixed(double v, int digits);

// As format_general, but an empty text for infinity and NaN (a blank cell).
[[nodiscard]] std::string finite_general(double v, int digits);

// v to `digits` significant digits (digits >= 1) in fixed notation, trailing
// zeros kept so that a column shows its precision: 0.239939 -> "0.2399" (4),
// 1 -> "1.00" (3), 9.996 -> "10.0" (3), 0.000123 -> "0.000123" (3). A value
// of `digits` whole digits or more is rounded to a whole number (1262.4 ->
// "1262" with 4, 19375.2 -> "19375"); 0 is "0". An empty text for infinity
// and NaN (a blank cell).
[[nodiscard]] std::string finite_significant(double v, int digits);
