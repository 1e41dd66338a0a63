#pragma once

// Text as scalescan shows it to people: on a terminal, in its messages and
// in its text tables. Outside text (a tag, a host name, a path, a cell of a
// file read back, a program's message) may hold control characters that a
// terminal would obey (ESC starting an escape sequence, a C1 CSI) and bytes
// that are not UTF-8; shown, every such character is escaped, so that
// what reaches the terminal is valid UTF-8 that it only prints.

#include <ostream>
#include <string>
#include <string_view>

#include "base/stream_filter.h"

// The text with the C0 control characters (tab and newline too) and DEL as
// \xNN, the C1 control characters (U+0080 to U+009F) as \u0080 to \u009f,
// and every byte that is not part of a well-formed UTF-8 character as \xNN.
// Printable text comes back unchanged, so that printable(printable(t)) is
// printable(t).
[[nodiscard]] std::string printable(std::string_view text);

// Whether text is valid UTF-8 without control characters (C0, DEL or C1):
// what printable leaves as it is.
[[nodiscard]] bool is_printable(std::string_view text);

// Whether text is printable and also holds no character that changes how
// the text around it is laid out: the bidirectional embeddings, overrides
// and isolates (U+202A to U+202E, U+2066 to U+2069) and the line and
// paragraph separators (U+2028, U+2029). What a label of the scan (--tag)
// must be, so that it reads the same wherever it is shown.
[[nodiscard]] bool is_plain_line(std::string_view text);

// While it lives, everything written to the stream passes through
// printable, line by line (the newlines stay): the guard scalescan puts on
// its standard error, so that no message, whatever text it quotes, writes
// a control character to the terminal. A character split over two writes
// is held back until it is whole; the guard's end writes what is held and
// gives the stream its own buffer back.
class printable_stream_guard {
 public:
  explicit printable_stream_guard(std::ostream& stream);
  printable_stream_guard(const printable_stream_guard&) = delete;
  printable_stream_guard& operator=(const printable_stream_guard&) = delete;

 private:
  class filter : public stream_filter {
   public:
    using stream_filter::stream_filter;

   protected:
    void take(std::string_view text) override;
    // Writes what is held, all of it or up to a character still open.
    void flush_held(bool all) override;

   private:
    std::string held_;
  };

  filter filter_;
  stream_filter_guard guard_;
};
