/*
 * Lays out rows of text as lines with padded columns. The two-argument aligned_columns does the
 * work in two passes, first making cells printable and measuring them, then painting and padding;
 * the other overload calls it with an empty paint.
 */
#include "render/text_table.h"

#include <algorithm>
#include <cstddef>

#include "base/printable.h"
#include "base/text_fit.h"

std::string or_dash(const std::string& text) { return text.empty() ? std::string("-") : text; }

std::string aligned_columns(const std::vector<std::vector<std::string>>& cells) {
  return aligned_columns(cells, cell_paint{});
}

std::string aligned_columns(const std::vector<std::vector<std::string>>& cells,
                            const cell_paint& paint) {
  if (cells.empty()) return "";
  // Escaping can lengthen a cell, so it has to come before the widths are taken.
  std::vector<std::vector<std::string>> shown;
  shown.reserve(cells.size());
  for (const auto& line : cells) {
    std::vector<std::string> row;
    row.reserve(line.size());
    for (const auto& cell : line) row.push_back(printable(cell));
    shown.push_back(std::move(row));
  }
  // The first row fixes how many columns are measured; cells beyond it count as width 0.
  std::vector<std::size_t> width(shown.front().size(), 0);
  for (const auto& line : shown)
    for (std::size_t i = 0; i < line.size() && i < width.size(); ++i)
      width[i] = std::max(width[i], text_width(line[i]));
  std::string out;
  for (std::size_t row = 0; row < shown.size(); ++row) {
    const auto& line = shown[row];
    std::string text;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const std::string painted = paint ? paint(row, i, line[i]) : line[i];
      const bool last = i + 1 == line.size();
      if (last) {
        text += painted;
        break;
      }
      const std::size_t w = i < width.size() ? width[i] : 0;
      // Measured without the paint: a width of 5 and a text of 3 give two spaces, whatever codes
      // were added. The guard below stops the unsigned difference from wrapping.
      const std::size_t used = text_width(line[i]);
      const std::string pad(w > used ? w - used : 0, ' ');
      text += i == 0 ? painted + pad : pad + painted;
      text += "  ";
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out += text + "\n";
  }
  return out;
}
