#include "base/csv_reader.h"

#include <cstdint>

#include "base/regular_file.h"  // size_text
#include "base/utf8.h"

namespace {

bool fail(csv_reader& r, const std::string& what) {
  r.error = "line " + std::to_string(r.line) + ": " + what;
  return false;
}

// A limit passed: the error names it.
bool beyond(csv_reader& r, const std::string& what) {
  r.over_limit = true;
  return fail(r, what + ", the most scalescan reads");
}

// Ends the current field (whose text is already in record.text): escaped
// when it is not UTF-8, and counted. false when a limit is passed.
bool end_field(csv_reader& r) {
  const std::string_view field = std::string_view(r.record.text).substr(r.field_begin);
  if (!is_valid_utf8(field)) {
    const std::string escaped = escape_invalid_utf8(field);
    r.record.text.resize(r.field_begin);
    r.record.text += escaped;
  }
  r.record.ends.push_back(static_cast<std::uint32_t>(r.record.text.size()));
  r.field_was_quoted = false;
  r.field_begin = r.record.text.size();
  if (r.record.size() > r.limits.fields_per_line)
    return beyond(r, "more than " + std::to_string(r.limits.fields_per_line) + " fields");
  if (++r.fields > r.limits.fields)
    return beyond(r, "more than " + std::to_string(r.limits.fields) + " fields in all");
  return true;
}

// Ends the current record at the line end at position `at` of the text.
// false when a limit is passed.
bool end_record(csv_reader& r, std::size_t at) {
  if (!end_field(r)) return false;
  if (r.records == r.limits.lines)
    return beyond(r, "more than " + std::to_string(r.limits.lines) + " lines");
  if (r.on_record) r.on_record(r.record, r.records);
  ++r.records;
  r.record.clear();
  r.field_begin = 0;
  r.complete_bytes = at + 1;
  ++r.line;
  return true;
}

// Appends text to the current field. false when the field would pass the
// limit of its bytes, or the record 4 GiB.
bool append(csv_reader& r, std::string_view text) {
  if (text.size() > r.limits.field_bytes - (r.record.text.size() - r.field_begin))
    return beyond(r, "a field longer than " + size_text(r.limits.field_bytes));
  if (text.size() > UINT32_MAX - r.record.text.size()) return fail(r, "record too long");
  r.record.text += text;
  return true;
}

// Whether c ends an unquoted stretch of text.
bool special(char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; }

}  // namespace

bool csv_reader::feed(std::string_view piece) {
  if (!error.empty()) return false;
  std::size_t i = 0;
  while (i < piece.size()) {
    const char c = piece[i];
    switch (at) {
      case place::quoted: {
        // Up to the next quote; line ends inside are part of the field.
        std::size_t j = i;
        while (j < piece.size() && piece[j] != '"') {
          if (piece[j] == '\n') ++line;
          ++j;
        }
        if (!append(*this, piece.substr(i, j - i))) return false;
        i = j;
        if (i < piece.size()) {
          at = place::quote_in_quoted;
          ++i;
        }
        continue;
      }
      case place::quote_in_quoted:
        if (c == '"') {  // a doubled quote: one quote of the field
          if (!append(*this, "\"")) return false;
          at = place::quoted;
          ++i;
          continue;
        }
        at = place::unquoted;  // the quote closed the field; c is read after it
        continue;
      case place::after_cr:
        if (c != '\n') return fail(*this, "CR without LF");
        at = place::unquoted;
        if (!end_record(*this, offset + i)) return false;
        ++i;
        continue;
      case place::unquoted:
        break;
    }
    switch (c) {
      case '"':
        if (record.text.size() > field_begin || field_was_quoted)
          return fail(*this, "quote inside an unquoted field");
        at = place::quoted;
        field_was_quoted = true;
        ++i;
        break;
      case ',':
        if (!end_field(*this)) return false;
        ++i;
        break;
      case '\r':
        at = place::after_cr;
        ++i;
        break;
      case '\n':
        if (!end_record(*this, offset + i)) return false;
        ++i;
        break;
      default: {
        if (field_was_quoted) return fail(*this, "text after a closing quote");
        std::size_t j = i;
        while (j < piece.size() && !special(piece[j])) ++j;
        if (!append(*this, piece.substr(i, j - i))) return false;
        i = j;
        break;
      }
    }
  }
  offset += piece.size();
  return true;
}

bool csv_reader::finish() {
  if (!error.empty()) return false;
  if (at == place::after_cr) return fail(*this, "CR without LF");
  return true;
}
