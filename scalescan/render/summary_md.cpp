/*
 * Writes the summary as Markdown: a list of the scans, the closing table, the imprecise points and
 * scaling verdicts, and a warning when the machine was busy. The cells and lines come from the
 * same helpers as the terminal's closing output, and this code adds only the Markdown form. Text
 * from the scans passes through markdown_cell, or through markdown_item where it starts a list
 * item, so that it shows as text and not as markup.
 */
#include "render/summary_md.h"

#include <cctype>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "analyze/figure_text.h"
#include "base/number_text.h"
#include "base/printable.h"
#include "base/textfile.h"
#include "render/closing_table.h"
#include "render/measured_section.h"
#include "render/page_cells.h"
#include "render/text_table.h"

namespace {

// "| a | b |" for the cells.
std::string table_line(const std::vector<std::string>& cells) {
  std::string line = "|";
  for (const std::string& c : cells) {
    line += ' ';
    line += markdown_cell(c);
    line += " |";
  }
  line += '\n';
  return line;
}

// The line under the heading: the first and the last column (names and
// notes) left-aligned, the figures right-aligned, as in the closing table.
std::string alignment_line(std::size_t columns, std::size_t names) {
  std::string line = "|";
  for (std::size_t i = 0; i < columns; ++i)
    line += i < names || i + 1 == columns ? "---|" : "--:|";
  return line + "\n";
}

// The label of the scan each summary row belongs to, by its scan_id.
std::vector<std::string> row_labels(const analysed_scan& scan) {
  std::map<std::string, std::string> label_of;
  for (std::size_t i = 0; i < scan.scans.size(); ++i) label_of[scan.scans[i].scan_id] = scan.labels[i];
  std::vector<std::string> labels;
  for (const csv_record& row : scan.merged.summary.rows)
    labels.push_back(label_of[csv_value(scan.merged.summary, row, "scan_id")]);
  return labels;
}

std::string scan_line(const scan_files& s, const std::string& label, const std::string& usable) {
  std::string line =
      label + ": " + measured_name(s) + " on " + or_dash(s.host) + ", scan " + or_dash(s.scan_id);
  if (!usable.empty()) line += ", " + usable + " usable CPUs";
  return "- " + markdown_item(line) + "\n";
}

}  // namespace

std::string markdown_cell(const std::string& text) {
  const std::string shown = printable(text);
  // The bounds test lets the caller ask about the place after the last character; the cast is
  // needed because isalnum is undefined for negative char values.
  auto word = [&](std::size_t i) {
    return i < shown.size() && std::isalnum(static_cast<unsigned char>(shown[i])) != 0;
  };
  std::string out;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const char c = shown[i];
    // An underscore between two letters or digits doesn't start emphasis and stays readable:
    // effective_cpus is unchanged, while _x becomes \_x. Escaping the bar keeps a cell from
    // splitting in two.
    if (std::string_view("\\`*[]<>&|~").find(c) != std::string_view::npos ||
        (c == '_' && !(i > 0 && word(i - 1) && word(i + 1))))
      out += '\\';
    out += c;
  }
  return out;
}

std::string markdown_item(const std::string& text) {
  std::string out = markdown_cell(text);
  // These characters could open a heading or a nested list, but only at the start of an item. A
  // leading * has already been escaped by markdown_cell.
  if (!out.empty() && std::string_view("#+-=").find(out[0]) != std::string_view::npos) {
    out.insert(out.begin(), '\\');
    return out;
  }
  std::size_t digits = 0;
  while (digits < out.size() && std::isdigit(static_cast<unsigned char>(out[digits])) != 0) ++digits;
  // Digits with a dot or bracket open a numbered list only before a space or the end: "3. x"
  // becomes "3\. x", while "3.5 s" stays as it is.
  if (digits > 0 && digits < out.size() && (out[digits] == '.' || out[digits] == ')') &&
      (digits + 1 == out.size() || out[digits + 1] == ' '))
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(digits), '\\');
  return out;
}

std::string summary_markdown(const analysed_scan& scan) {
  std::string md;
  for (std::size_t i = 0; i < scan.scans.size(); ++i) {
    const scan_files& s = scan.scans[i];
    std::string usable;
    // scaling may be shorter than scans; such a scan is listed without its usable CPUs.
    if (i < scan.scaling.size() && scan.scaling[i].usable_cpus > 0)
      usable = three_significant(scan.scaling[i].usable_cpus);
    md += scan_line(s, scan.labels[i], usable);
  }
  const std::vector<std::vector<std::string>> table =
      closing_cells(program_of(scan), scan.merged.summary);
  const bool several = scan.scans.size() > 1;
  const std::vector<std::string> labels = several ? row_labels(scan) : std::vector<std::string>();
  md += '\n';
  for (std::size_t r = 0; r < table.size(); ++r) {
    std::vector<std::string> cells;
    // Row 0 of the table is the heading, so table row r belongs to summary row r - 1. This relies
    // on closing_cells keeping the summary's rows and their order.
    if (several) cells.push_back(r == 0 ? std::string("scan") : labels[r - 1]);
    for (const std::string& c : table[r]) cells.push_back(c);
    md += table_line(cells);
    // Markdown needs this line straight after the heading. With several scans the label column in
    // front makes two name columns.
    if (r == 0) md += alignment_line(cells.size(), several ? 2 : 1);
  }
  // The points that stayed imprecise before the verdicts, as on the terminal.
  std::vector<std::string> lines = imprecise_lines(scan);
  for (std::string& line : scaling_lines(scan)) lines.push_back(std::move(line));
  // The blank line separates the list from the table; without it the first item would be read as
  // another table row.
  if (!lines.empty()) md += "\n";
  for (const std::string& line : lines) md += "- " + markdown_item(line) + "\n";
  // The page's banner and the terminal's warning, by the same rule.
  if (const std::string busy = busy_warning_line(scan.scans, scan.labels); !busy.empty())
    md += "\nWarning: " + markdown_cell(busy) + ".\n";
  return md;
}

bool write_summary_md(const analysed_scan& scan, output_place& place) {
  std::string why;
  if (!replace_text_file(place.dir + "/summary.md", summary_markdown(scan), &why)) {
    place.err << "scalescan: cannot write " << place.named << "/summary.md: " << why << "\n";
    return false;
  }
  return true;
}
