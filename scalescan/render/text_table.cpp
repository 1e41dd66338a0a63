#include "render/text_table.h"

#include <algorithm>
#include <cstddef>

std::string or_dash(const std::string& text) { return text.empty() ? std::string("-") : text; }

std::string aligned_columns(const std::vector<std::vector<std::string>>& cells) {
  if (cells.empty()) return "";
  std::vector<std::size_t> width(cells.front().size(), 0);
  for (const auto& line : cells)
    for (std::size_t i = 0; i < line.size() && i < width.size(); ++i)
      width[i] = std::max(width[i], line[i].size());
  std::string out;
  for (const auto& line : cells) {
    std::string text;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const bool last = i + 1 == line.size();
      if (last) {
        text += line[i];
        break;
      }
      const std::size_t w = i < width.size() ? width[i] : 0;
      const std::string pad(w > line[i].size() ? w - line[i].size() : 0, ' ');
      text += i == 0 ? line[i] + pad : pad + line[i];
      text += "  ";
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out += text + "\n";
  }
  return out;
}
