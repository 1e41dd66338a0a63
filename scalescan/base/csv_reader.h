#pragma once

// CSV read piece by piece, as it comes from a file, with the rules of
// parse_csv (base/csv.h): each record is handed on as soon as its line
// ends, so that a large file need not be held whole. Every field is valid
// UTF-8 (one that is not comes in its escaped form, escape_invalid_utf8),
// and text beyond the limits is refused.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/compact_csv.h"
#include "base/input_limits.h"

// The state of one reading. Give the text to feed in pieces of any size
// (a quote or a CR may end one piece and its partner begin the next), then
// call finish once.
struct csv_reader {
  // Called with every complete record, numbered from 0 (the header, the
  // first record of the text), in order. The record is valid only during
  // the call.
  std::function<void(const compact_record& record, std::size_t number)> on_record;
  csv_limits limits = csv_read_limits;  // lines, fields in a line, bytes in a field, fields in all

  std::string error;               // what was wrong, with its line number; "" while all is well
  bool over_limit = false;         // the error is a limit ("..., the most scalescan reads")
  std::size_t records = 0;         // complete records read so far
  std::size_t complete_bytes = 0;  // bytes up to the end of the last complete record

  // Reads the next piece. false once the text is not valid CSV (error says
  // why); later pieces are then ignored.
  bool feed(std::string_view piece);
  // The end of the text: a last record without its line end is left out,
  // as parse_csv leaves it out. false when the text is not valid CSV (a CR
  // at its very end).
  bool finish();

  // Where the reading is (the reader's own; callers leave it alone).
  enum class place { unquoted, quoted, quote_in_quoted, after_cr };
  place at = place::unquoted;
  bool field_was_quoted = false;
  std::size_t field_begin = 0;  // where the current field starts in record.text
  std::size_t line = 1;
  std::size_t offset = 0;  // bytes fed before the current piece
  std::size_t fields = 0;  // fields of all records so far
  compact_record record;   // the record being read
};
