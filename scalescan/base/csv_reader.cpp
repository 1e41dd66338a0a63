#include "base/csv_reader.h"

#include <cstdint>

namespace {

bool fail(csv_reader& r, const std::string& what) {
  r.error = "line " + std::to_string(r.line) + ": " + what;
  return false;
}

// Ends the current field (whose text is already in record.text).
bool end_field(csv_reader& r) {
  r.record.ends.push_back(static_cast<std::uint32_t>(r.record.text.size()));
  r.field_was_quoted = false;
  r.field_begin = r.record.text.size();
  return true;
}

// Ends the current record at the line end at position `at` of the text.
void end_record(csv_reader& r, std::size_t at) {
  (void)end_field(r);
  if (r.on_record) r.on_record(r.record, r.records);
  ++r.records;
  r.record.clear();
  r.field_begin = 0;
  r.complete_bytes = at + 1;
  ++r.line;
}

// Appends text to the current field. false when the record would pass
// 4 GiB.
bool append(csv_reader& r, std::string_view text) {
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
        end_record(*this, offset + i);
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
        (void)end_field(*this);
        ++i;
        break;
      case '\r':
        at = place::after_cr;
        ++i;
        break;
      case '\n':
        end_record(*this, offset + i);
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
