#pragma once

// The report page: one self-contained HTML file (inline CSS and SVG, no
// script, no external resource) made of sections holding sentences,
// paragraphs, commands, tables and charts. Every text is escaped; the page
// reads at laptop and at phone width (charts scale to the width with their
// text as large as the captions, tables scroll sideways inside their box,
// nothing else is wider than the window) and prints on A4.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct html_cell {
  std::string text;
  bool numeric = false;    // right-aligned, tabular figures
  bool highlight = false;  // drawn as a warning (e.g. a limit that was reached)
  bool nowrap = false;     // kept on one line (a short name such as a scan's label)
  bool differs = false;    // marked as differing (a setting not the same in every scan)
};

struct html_table {
  std::string caption;  // may be empty
  std::vector<std::string> header;
  std::vector<std::vector<html_cell>> rows;
};

struct page_chart {
  std::string name;     // chart name, used in the figure's id
  std::string caption;
  std::string svg;      // the SVG file's contents as gnuplot wrote them
};

struct page_section {
  std::string id;       // [a-z0-9-] anchor of the section
  std::string heading;
  // The sentences that answer, drawn first and larger; a start up to the
  // first ": " (under 72 bytes) is drawn bold, as the sentence's label.
  std::vector<std::string> highlights;
  std::vector<std::string> warnings;    // drawn as warnings, after the highlights
  // What qualifies the highlights (how sure they are, why scaling stops,
  // the points that stayed imprecise), drawn after the warnings in a
  // collapsed <details> element whose summary is qualifications_title (its
  // count in brackets), so that the highlights lead the first screen at
  // every width; open when printed. A start up to the first ": " (under 72
  // bytes) is drawn bold, as in a highlight.
  std::vector<std::string> qualifications;
  std::string qualifications_title;
  std::vector<std::string> paragraphs;
  std::vector<std::string> code;        // command lines, in a box of fixed-width text
  std::vector<html_table> tables;
  std::vector<page_chart> charts;
  // The charts beside the tables where the window is wide enough (before
  // them where it is not).
  bool side_by_side = false;
};

struct report_page {
  std::string title;
  std::vector<std::string> lead;  // lines under the title
  std::vector<page_section> sections;
};

// Text made safe in HTML element content and quoted attribute values:
// & < > " ' as character references; the control characters other than tab
// and newline (C0, DEL, C1) become spaces, and bytes that are not UTF-8
// their escaped form (escape_invalid_utf8), so that the page is valid UTF-8.
[[nodiscard]] std::string html_escape(std::string_view text);

// The SVG element of an SVG file, ready to sit inside HTML: everything
// before "<svg" (XML declaration, doctype, comments) removed, and every id
// and every reference to an id (href="#..", url(#..)) prefixed with
// id_prefix so that several charts on one page keep their ids apart.
// Nothing when the text holds no complete <svg>...</svg> element, or holds
// a script, an event attribute or a foreignObject (the page carries none).
[[nodiscard]] std::optional<std::string> inline_svg(std::string_view svg, std::string_view id_prefix);

// The whole page: the title, the lead lines, then each section in order,
// its parts in the order of page_section's fields. A chart whose SVG cannot
// be inlined is replaced by a note saying so.
[[nodiscard]] std::string render_page(const report_page& page);
