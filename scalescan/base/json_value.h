#pragma once

// Typed reads of a JSON document read from a file (machine.json): a value
// that is missing or of another type than expected is unknown, never an
// exception, whatever hand edited the file.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

// The value at path (object keys, one level each) in j; a null value when a
// key is missing or a level is not an object.
[[nodiscard]] const nlohmann::json& json_at(const nlohmann::json& j,
                                            std::initializer_list<const char*> path);

// The value at path in j as a T (std::string, bool, std::int64_t,
// std::uint64_t or double); nothing when it is missing, of another JSON
// type, or a number T cannot hold (a negative or fractional one for
// std::uint64_t, a fractional one or one beyond its range for
// std::int64_t). An integer is a double too.
template <typename T>
[[nodiscard]] std::optional<T> json_get(const nlohmann::json& j,
                                        std::initializer_list<const char*> path = {}) {
  const nlohmann::json& v = json_at(j, path);
  if constexpr (std::is_same_v<T, std::string>) {
    if (v.is_string()) return v.get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (v.is_boolean()) return v.get<bool>();
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
      return static_cast<std::uint64_t>(v.get<std::int64_t>());
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    if (v.is_number_unsigned()) {
      const auto u = v.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
    } else if (v.is_number_integer()) {
      return v.get<std::int64_t>();
    }
  } else if constexpr (std::is_same_v<T, double>) {
    if (v.is_number()) return v.get<double>();
  } else {
    static_assert(!sizeof(T), "json_get reads std::string, bool, std::int64_t, std::uint64_t or double");
  }
  return std::nullopt;
}
