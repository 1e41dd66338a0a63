#include "base/json_text.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/input_limits.h"
#include "base/textfile.h"

bool beyond_limit(const json_read& r) {
  return r.status == json_read_status::too_large || r.status == json_read_status::too_deep;
}

json_read parse_json_text(std::string_view text, const std::string& name) {
  json_read r;
  bool too_deep = false;
  // The parser itself keeps its levels on the heap; a container that opens
  // past the limit is dropped at once and the whole text refused.
  const nlohmann::json::parser_callback_t cb = [&](int depth, nlohmann::json::parse_event_t event,
                                                   nlohmann::json&) {
    if ((event == nlohmann::json::parse_event_t::object_start ||
         event == nlohmann::json::parse_event_t::array_start) &&
        static_cast<std::size_t>(depth) >= json_max_depth) {
      too_deep = true;
      return false;
    }
    return true;
  };
  nlohmann::json value = nlohmann::json::parse(text, cb, false);
  if (too_deep) {
    r.status = json_read_status::too_deep;
    r.error = name + ": arrays and objects nested more than " + std::to_string(json_max_depth) +
              " levels deep, the most scalescan reads";
    return r;
  }
  if (value.is_discarded()) {
    r.status = json_read_status::invalid;
    r.error = name + ": not valid JSON";
    return r;
  }
  r.value = std::move(value);
  return r;
}

json_read read_json_file(const std::string& path, const std::string& name) {
  const std::string& shown = name.empty() ? path : name;
  json_read r;
  struct stat st{};
  if (stat(path.c_str(), &st) != 0 && errno == ENOENT) {
    r.status = json_read_status::missing;
    r.error = shown + ": no such file";
    return r;
  }
  std::string why;
  bool too_large = false;
  const auto text = read_text_file(path, &why, json_max_file_bytes, &too_large);
  if (!text) {
    r.status = too_large ? json_read_status::too_large : json_read_status::unreadable;
    r.error = shown + ": " + why;
    return r;
  }
  return parse_json_text(*text, shown);
}

namespace {

// The dumped text with DEL and the C1 characters as \u escapes.
std::string escaped_controls(const std::string& text) {
  // DEL is one byte, a C1 character the two bytes C2 80 to C2 9F; both
  // stand only inside strings, where \u007f and \u0080 say the same.
  std::string out;
  out.reserve(text.size());
  constexpr char hex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    unsigned code = 0x100;  // none
    if (b == 0x7f) {
      code = b;
    } else if (b == 0xc2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) {
        code = next;
        ++i;
      }
    }
    if (code == 0x100) {
      out += text[i];
      continue;
    }
    out += "\\u00";
    out += hex[code >> 4];
    out += hex[code & 0xfU];
  }
  return out;
}

}  // namespace

std::string json_dump(const nlohmann::json& j, int indent) {
  return escaped_controls(j.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string json_dump(const nlohmann::ordered_json& j, int indent) {
  return escaped_controls(
      j.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}
