#pragma once

// Tables for people to read: blank cells marked, columns lined up with spaces.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// A cell's text, or "-" for a blank cell, so that a missing figure still
// shows in its column.
[[nodiscard]] std::string or_dash(const std::string& text);

// The rows of cells (the first row the heading; every row as long as it) as
// lines of text with two spaces between columns: the first and the last
// column left-aligned (names and notes), the others right-aligned (figures),
// each line without trailing spaces and ended by LF. Every cell is shown
// printable (base/printable), and columns are as wide as a terminal shows
// the text (text_width: a wide character takes two).
[[nodiscard]] std::string aligned_columns(const std::vector<std::vector<std::string>>& cells);

// A cell as shown: from its row (0: the heading), its column and its text,
// the text with what a terminal shows in no column (colour codes) added.
using cell_paint =
    std::function<std::string(std::size_t row, std::size_t column, const std::string& text)>;

// aligned_columns with every cell passed through paint once the columns are
// measured on the plain texts, so that the codes shift no column; an empty
// paint leaves the cells as they are.
[[nodiscard]] std::string aligned_columns(const std::vector<std::vector<std::string>>& cells,
                                          const cell_paint& paint);
