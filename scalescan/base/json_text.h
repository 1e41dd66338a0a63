#pragma once

// JSON as text: read within the limits of base/input_limits.h, written
// without ever throwing.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

enum class json_read_status {
  ok,
  missing,     // no such file
  unreadable,  // it cannot be opened or read, or is not a regular file
  too_large,   // more than json_max_file_bytes
  too_deep,    // arrays and objects nested more than json_max_depth levels
  invalid,     // not JSON
};

struct json_read {
  json_read_status status = json_read_status::ok;
  nlohmann::json value;  // null unless ok
  std::string error;     // unless ok: one line naming the file and what is wrong
};

// Whether the read failed on a limit (too_large or too_deep): a file that
// is there but more than scalescan reads.
[[nodiscard]] bool beyond_limit(const json_read& r);

// Parses text as JSON whose arrays and objects nest at most json_max_depth
// levels (the top level is 1), so that nothing that recurses over the value
// later (writing it, comparing it, walking it) can run out of stack. The
// error names `name` (a file's path) when the text is not JSON or is too
// deep.
[[nodiscard]] json_read parse_json_text(std::string_view text, const std::string& name);

// The file at path read (at most json_max_file_bytes) and parsed as
// parse_json_text does; the error names it as `name` (default: path).
[[nodiscard]] json_read read_json_file(const std::string& path, const std::string& name = "");

// The JSON text of j as dump(indent) writes it, but never throwing: a
// string that is not valid UTF-8 gets U+FFFD for its ill-formed bytes (the
// last line of defence: text is made valid where it enters), and DEL and
// the C1 control characters are written as \u escapes as JSON writes the
// C0 ones, so that the text shown on a terminal is only printed.
[[nodiscard]] std::string json_dump(const nlohmann::json& j, int indent = -1);
// The same for a document that keeps its keys in the order they were set.
[[nodiscard]] std::string json_dump(const nlohmann::ordered_json& j, int indent = -1);
