#pragma once

// Figures as they are written into the sentences that read a scan: three
// significant digits, never in exponent form, and counts with their noun.

#include <string>
#include <string_view>

// v rounded to three significant digits, written without an exponent and
// without trailing zeros: 14.123 -> "14.1", 94.04 -> "94", 0.05123 ->
// "0.0512", 9.996 -> "10", 0 -> "0". From 1000 on v is rounded to a whole
// number ("1234"), so that no count is written in exponent form; below 1e-12
// in magnitude v is written as "0". Infinity and NaN as printf writes them.
[[nodiscard]] std::string three_significant(double v);

// The count as three_significant writes it, a space and the singular noun
// when that text is "1", else the plural: "1 worker", "16 workers",
// "14.1 CPUs".
[[nodiscard]] std::string counted(double count, std::string_view singular,
                                  std::string_view plural);
