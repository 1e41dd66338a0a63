/*
 * Formats figures, JSON values and names as text and wraps them in table cells, with blank text
 * standing for a missing value.
 */
#include "render/page_cells.h"

#include "analyze/figure_text.h"
#include "base/json_text.h"
#include "base/number_text.h"
#include "record/scan_files.h"
#include "render/text_table.h"

std::string optional_text(const std::optional<double>& v) {
  return v ? three_significant(*v) : std::string();
}

std::string with_interval(const std::optional<double>& v, const std::optional<law_interval>& i) {
  if (!v) return "";
  std::string text = three_significant(*v);
  if (i) text += " (" + three_significant(i->low) + "\u2013" + three_significant(i->high) + ")";
  return text;
}

html_cell text_cell(std::string t) { return {std::move(t), false, false}; }
html_cell num_cell(std::string t) { return {or_dash(t), true, false}; }
html_cell name_cell(std::string t) { return {std::move(t), false, false, true}; }

std::string json_text(const nlohmann::json& j) {
  // Null and texts are handled before json_dump, which would write them as the word null and in
  // quotes.
  if (j.is_null()) return "";
  if (j.is_string()) return j.get<std::string>();
  if (j.is_number_float()) return format_general(j.get<double>(), 6);
  return json_dump(j);
}

std::string measured_name(const scan_files& s) {
  const auto label = json_get<std::string>(s.machine, {"grid", "label"});
  // An empty label counts as none, so a title never lacks a name for want of one.
  return label && !label->empty() ? *label : s.program;
}
