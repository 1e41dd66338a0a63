#include "base/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

namespace {

// Where the digits starting at text[i] end.
std::size_t skip_digits(std::string_view text, std::size_t i) {
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  return i;
}

// Whether text is a decimal number as parse_number describes it.
bool decimal_form(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t end = skip_digits(text, i);
  if (end == i) return false;
  i = end;
  if (i < text.size() && text[i] == '.') {
    end = skip_digits(text, i + 1);
    if (end == i + 1) return false;
    i = end;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    end = skip_digits(text, i);
    if (end == i) return false;
    i = end;
  }
  return i == text.size();
}

// v as printf writes it with "%.*f" (fixed) or "%.*g", whatever its length
// (the fixed form of 1e308 has 309 digits before the point).
std::string printed(bool fixed, int digits, double v) {
  const auto print = [&](char* to, std::size_t size) {
    return fixed ? std::snprintf(to, size, "%.*f", digits, v)
                 : std::snprintf(to, size, "%.*g", digits, v);
  };
  char buf[64];
  const int n = print(buf, sizeof buf);
  if (n < 0) return std::string();
  if (static_cast<std::size_t>(n) < sizeof buf) return std::string(buf, static_cast<std::size_t>(n));
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  print(out.data(), out.size());
  out.pop_back();
  return out;
}

}  // namespace

std::optional<double> parse_number(std::string_view text) {
  if (!decimal_form(text)) return std::nullopt;
  // from_chars takes no '+' and reads in the C locale whatever the
  // process's locale is.
  if (text.front() == '+') text.remove_prefix(1);
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v))
    return std::nullopt;
  return v;
}

std::optional<double> parse_positive_number(std::string_view text) {
  const auto v = parse_number(text);
  if (!v || !(*v > 0)) return std::nullopt;
  return v;
}

std::string format_fixed(double v, int digits) { return printed(true, digits, v); }

std::string format_general(double v, int digits) { return printed(false, digits, v); }

std::string finite_fixed(double v, int digits) {
  return std::isfinite(v) ? format_fixed(v, digits) : std::string();
}

std::string finite_general(double v, int digits) {
  return std::isfinite(v) ? format_general(v, digits) : std::string();
}

std::string finite_significant(double v, int digits) {
  if (!std::isfinite(v)) return std::string();
  if (v == 0) return "0";
  // Decimals for v's magnitude; rounding may carry into one more whole
  // digit (9.996 -> 10.0), which takes one decimal less.
  auto decimals_for = [&](double x) {
    const int whole = static_cast<int>(std::floor(std::log10(std::fabs(x)))) + 1;
    return std::max(0, digits - whole);
  };
  int decimals = decimals_for(v);
  const double rounded = std::strtod(format_fixed(v, decimals).c_str(), nullptr);
  if (rounded != 0) decimals = std::min(decimals, decimals_for(rounded));
  return format_fixed(v, decimals);
}
