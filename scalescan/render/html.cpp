/*
 * Turns a report_page into the text of one HTML document. render_page writes the head, the style
 * sheet and the lead lines, then passes each section to render_section, which passes its tables to
 * render_table and its charts to render_charts. They append to one output string, so the order of
 * the calls is the order on the page. Text from the page's data goes through html_escape and ids
 * go through clean_id; a chart's SVG goes in as markup instead, after inline_svg has checked it
 * and renamed its ids.
 */
#include "render/html.h"

#include <cctype>

#include "base/utf8.h"

// Works one decoded character at a time, so "a<b" gives "a&lt;b" and a multi-byte character is
// copied whole. The reserve is a guess at one eighth of growth; a text with more to escape just
// makes the string grow again.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (std::size_t i = 0; i < text.size();) {
    const utf8_decoded c = decode_utf8(text, i);
    const char ch = text[i];
    // Tested first, so that the branches below see well-formed characters alone: a stray byte 0x85
    // is escaped here, while the two-byte form of U+0085 reaches the C1 branch.
    if (!c.well_formed) {
      out += escape_invalid_utf8(text.substr(i, c.bytes));
    } else if (c.code < 0x80) {
      // Below 0x80 a UTF-8 character is one byte, so ch is the whole character.
      switch (ch) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default:
          // Tab and newline are kept because they lay out text such as the command box. A carriage
          // return is not kept: it becomes a space.
          if ((c.code < 0x20 && ch != '\t' && ch != '\n') || c.code == 0x7f) {
            out += ' ';
          } else {
            out += ch;
          }
      }
    } else if (c.code <= 0x9f) {  // a C1 control character
      out += ' ';
    } else {
      out.append(text.substr(i, c.bytes));
    }
    i += c.bytes;
  }
  return out;
}

namespace {

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes above 0x7f have where char is signed.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

// Whether the SVG text has an attribute whose name starts with "on" (an
// event handler) inside a tag.
bool has_event_attribute(std::string_view svg) {
  // Two states carry the scan: being inside a tag, and the quote that opened the current attribute
  // value (0 for none). Thus the word "on" in a label's text or in a quoted value is no match,
  // while the space before onload in an opening tag is.
  bool in_tag = false;
  char quote = 0;
  for (std::size_t i = 0; i < svg.size(); ++i) {
    const char ch = svg[i];
    if (!in_tag) {
      if (ch == '<') in_tag = true;
      continue;
    }
    // Inside a value just the same quote character ends it, so a '>' or the other kind of quote
    // there does not end the tag or the value.
    if (quote != 0) {
      if (ch == quote) quote = 0;
      continue;
    }
    if (ch == '"' || ch == '\'') {
      quote = ch;
    } else if (ch == '>') {
      in_tag = false;
    } else if (std::isspace(static_cast<unsigned char>(ch)) && i + 2 < svg.size() &&
               (svg[i + 1] == 'o' || svg[i + 1] == 'O') && (svg[i + 2] == 'n' || svg[i + 2] == 'N')) {
      return true;
    }
  }
  return false;
}

// Replaces every occurrence of `from` followed by an id with `from` +
// prefix + id.
void prefix_after(std::string& text, std::string_view from, std::string_view prefix) {
  // The search resumes after the inserted prefix, so each occurrence gets it once and the loop
  // ends. With from "url(#" and prefix "chart-a-", "url(#p1)" becomes "url(#chart-a-p1)".
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    pos += from.size();
    text.insert(pos, prefix);
    pos += prefix.size();
  }
}

// Each byte that is not a letter or digit becomes one '-', so "Wall time" gives "wall-time".
// Different texts can give the same id ("a b" and "a.b"), so names on one page should differ in
// more than punctuation.
std::string clean_id(std::string_view text) {
  std::string out;
  for (char ch : text) {
    const auto u = static_cast<unsigned char>(ch);
    out += std::isalnum(u) ? static_cast<char>(std::tolower(u)) : '-';
  }
  return out;
}

// Rows are written as they come, with no padding to the header's width; whoever fills the table
// keeps the two in step.
void render_table(std::string& out, const html_table& t) {
  out += "<div class=\"table-wrap\"><table>\n";
  if (!t.caption.empty()) out += "<caption>" + html_escape(t.caption) + "</caption>\n";
  out += "<thead><tr>";
  for (const std::string& h : t.header) out += "<th scope=\"col\">" + html_escape(h) + "</th>";
  out += "</tr></thead>\n<tbody>\n";
  for (const auto& row : t.rows) {
    out += "<tr>";
    for (const html_cell& c : row) {
      // The classes add up, separated by spaces: a numeric cell that is highlighted gets "num
      // reached". When a cell is both highlighted and differing, the style sheet lets the
      // "reached" colours win.
      std::string cls;
      if (c.numeric) cls += "num";
      if (c.highlight) cls += cls.empty() ? "reached" : " reached";
      if (c.nowrap) cls += cls.empty() ? "name" : " name";
      if (c.differs) cls += cls.empty() ? "differs" : " differs";
      out += cls.empty() ? "<td>" : "<td class=\"" + cls + "\">";
      out += html_escape(c.text) + "</td>";
    }
    out += "</tr>\n";
  }
  out += "</tbody></table></div>\n";
}

// A chart that inline_svg turns down leaves a note in its place, so the reader sees that it is
// missing and the other charts are still drawn.
void render_charts(std::string& out, const std::vector<page_chart>& charts) {
  // The grid wrapper is for two charts or more; the count is of the charts given, including those
  // that end up as a note.
  if (charts.size() > 1) out += "<div class=\"charts\">\n";
  for (const page_chart& c : charts) {
    // The prefix is the figure's own id before cleaning, so the ids inside chart "wall" start with
    // "chart-wall-" and the figure is "chart-wall".
    const std::optional<std::string> svg = inline_svg(c.svg, "chart-" + c.name);
    if (!svg) {
      out += "<p class=\"note\">Chart " + html_escape(c.name) +
             " left out: its SVG file is incomplete or holds active content.</p>\n";
      continue;
    }
    out += "<figure id=\"chart-" + clean_id(c.name) + "\">\n" + *svg + "\n<figcaption>" +
           html_escape(c.caption) + "</figcaption>\n</figure>\n";
  }
  if (charts.size() > 1) out += "</div>\n";
}

// The longest start of a highlight, up to its first ": ", drawn as its label.
constexpr std::size_t highlight_label_max = 72;

// A sentence whose start up to its first ": " is its label, drawn bold.
std::string labelled_text(const std::string& p) {
  // For "Limit: 8 CPUs" the colon is at 5: "Limit:" is bold and " 8 CPUs" follows with its space.
  // Both halves are escaped after the cut, so the cut cannot fall inside a character reference.
  const std::size_t colon = p.find(": ");
  if (colon != std::string::npos && colon < highlight_label_max)
    return "<strong>" + html_escape(p.substr(0, colon + 1)) + "</strong>" +
           html_escape(p.substr(colon + 1));
  return html_escape(p);
}

// The order of the blocks here is the reading order of the page. Empty parts write nothing, except
// that the heading is always there.
void render_section(std::string& out, const page_section& s) {
  out += "<section id=\"" + clean_id(s.id) + "\">\n<h2>" + html_escape(s.heading) + "</h2>\n";
  for (const std::string& p : s.highlights)
    out += "<p class=\"answer\">" + labelled_text(p) + "</p>\n";
  for (const std::string& p : s.warnings) out += "<p class=\"warn\">" + html_escape(p) + "</p>\n";
  if (!s.qualifications.empty()) {
    const std::string title =
        s.qualifications_title.empty() ? std::string("Details") : s.qualifications_title;
    out += "<details class=\"qualify\"><summary>" + html_escape(title) + " (" +
           std::to_string(s.qualifications.size()) + ")</summary>\n";
    for (const std::string& p : s.qualifications) out += "<p>" + labelled_text(p) + "</p>\n";
    out += "</details>\n";
  }
  for (const std::string& p : s.paragraphs) out += "<p>" + html_escape(p) + "</p>\n";
  if (!s.code.empty()) {
    out += "<pre class=\"command\">";
    // Newlines go between the lines and not after the last, since the box keeps white space and
    // would show an empty line.
    for (std::size_t i = 0; i < s.code.size(); ++i) {
      if (i > 0) out += '\n';
      out += html_escape(s.code[i]);
    }
    out += "</pre>\n";
  }
  // Both kinds must be present, or one of the two columns would stand empty; otherwise the plain
  // order applies, tables before charts.
  if (s.side_by_side && !s.tables.empty() && !s.charts.empty()) {
    // The charts first: on a narrow screen they come before the tables.
    out += "<div class=\"side-by-side\">\n<div>\n";
    render_charts(out, s.charts);
    out += "</div>\n<div>\n";
    for (const html_table& t : s.tables) render_table(out, t);
    out += "</div>\n</div>\n";
  } else {
    for (const html_table& t : s.tables) render_table(out, t);
    render_charts(out, s.charts);
  }
  out += "</section>\n";
}

// Written into the page unescaped, so it must hold plain CSS. The class names in its rules are
// those the render functions above write; rename them in both places. The print rules also show
// the content of a collapsed details element, which paper cannot open.
constexpr std::string_view page_style = R"css(
:root { color-scheme: light; }
body { margin: 0; font: 15px/1.45 system-ui, -apple-system, "Segoe UI", Roboto, "DejaVu Sans", sans-serif; color: #1b1b1b; background: #fff; }
main { max-width: 76rem; margin: 0 auto; padding: 1.2rem 1.5rem 3rem; }
h1 { font-size: 1.55rem; margin: 0.6rem 0 0.3rem; overflow-wrap: anywhere; }
h2 { font-size: 1.2rem; margin: 2rem 0 0.6rem; border-bottom: 1px solid #d0d0d0; padding-bottom: 0.2rem; }
p { overflow-wrap: anywhere; }
p.lead { margin: 0.1rem 0; color: #444; }
p.answer { font-size: 1.1rem; margin: 0.4rem 0; }
details.qualify { margin: 0.5rem 0 0.8rem; padding: 0.3rem 0.6rem; border: 1px solid #e2e2e2; background: #fbfbfb; }
details.qualify summary { cursor: pointer; font-weight: 600; color: #333; }
details.qualify p { margin: 0.45rem 0; font-size: 0.92rem; }
p.warn { color: #6b4d00; background: #fff6dc; border-left: 4px solid #d9a400; padding: 0.4rem 0.6rem; }
pre.command { margin: 0.6rem 0 1rem; padding: 0.5rem 0.6rem; background: #f6f6f6; border: 1px solid #e2e2e2; white-space: pre-wrap; overflow-wrap: anywhere; font: 0.85rem/1.4 ui-monospace, "DejaVu Sans Mono", monospace; }
.table-wrap { overflow-x: auto; margin: 0.6rem 0 1rem; border: 1px solid #e2e2e2; }
table { border-collapse: collapse; width: 100%; font-size: 0.9rem; }
caption { text-align: left; font-size: 0.85rem; color: #444; padding: 0.4rem 0.5rem; max-width: calc(100vw - 2.5rem); box-sizing: border-box; }
th, td { padding: 0.3rem 0.55rem; border-bottom: 1px solid #ececec; text-align: left; vertical-align: top; }
th { background: #f4f4f4; }
td.num { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
td.name { white-space: nowrap; }
td.reached { background: #fde3e1; color: #8a1c12; font-weight: 600; }
td.differs:not(.reached) { background: #e6effc; font-weight: 600; }
tbody tr:nth-child(even) td:not(.reached):not(.differs) { background: #fafafa; }
.charts { display: grid; grid-template-columns: repeat(auto-fill, minmax(min(100%, 30rem), 1fr)); column-gap: 1.5rem; }
figure { margin: 1rem 0 1.6rem; min-width: 0; }
figure svg { display: block; width: 100%; height: auto; max-width: 580px; }
figcaption { font-size: 0.85rem; color: #444; margin-top: 0.3rem; max-width: 580px; overflow-wrap: anywhere; }
p.note { color: #6b4d00; background: #fff6dc; padding: 0.4rem 0.6rem; }
@media (min-width: 1000px) {
  .side-by-side { display: grid; grid-template-columns: minmax(0, 540px) minmax(0, 1fr); column-gap: 1.5rem; align-items: start; }
  .side-by-side figure { margin-top: 0.6rem; }
}
@media (max-width: 600px) {
  main { padding: 0.8rem 0.6rem 2rem; }
  h1 { font-size: 1.3rem; }
  h2 { font-size: 1.1rem; margin-top: 1.5rem; }
  p.answer { font-size: 1.02rem; }
  caption, figcaption { font-size: 0.7rem; }
  th, td { padding: 0.25rem 0.4rem; }
}
@page { size: A4; margin: 14mm 12mm; }
@media print {
  body { font-size: 10pt; }
  main { max-width: none; padding: 0; }
  .table-wrap { overflow: visible; border: none; }
  table { font-size: 8pt; }
  th, td { padding: 0.15rem 0.3rem; }
  td.num { white-space: normal; }
  figure, tr { break-inside: avoid; }
  details.qualify::details-content { content-visibility: visible; display: block; }
  h2 { break-after: avoid; }
  figure svg { max-width: 100%; }
  td.reached, td.differs { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
}
)css";

}  // namespace

// Checks the text before changing it: cut out the element, refuse active content, then rename ids.
// A refusal is nullopt, never a partly cleaned chart.
std::optional<std::string> inline_svg(std::string_view svg, std::string_view id_prefix) {
  // The first opening and the last closing tag are taken, so an svg element nested inside stays
  // within the cut.
  const std::size_t start = svg.find("<svg");
  const std::size_t end = svg.rfind("</svg>");
  if (start == std::string_view::npos || end == std::string_view::npos || end < start) {
    return std::nullopt;
  }
  // The 6 is the length of the closing tag: with start 100 and end 500 the cut is 406 bytes long.
  std::string out(svg.substr(start, end + 6 - start));
  // The lowered copy serves the searches alone, which then match in any letter case; the returned
  // text keeps its own case. has_event_attribute checks both cases itself and so reads the
  // original.
  const std::string low = lower(out);
  if (low.find("<script") != std::string::npos || low.find("<foreignobject") != std::string::npos ||
      low.find("javascript:") != std::string::npos || has_event_attribute(out)) {
    return std::nullopt;
  }
  const std::string prefix = clean_id(id_prefix) + "-";
  // Definitions and references must change together, or a reference would point at nothing. No two
  // patterns match at the same place, and the cleaned prefix holds none of them, so nothing is
  // prefixed twice.
  for (std::string_view from : {"id='", "id=\"", "href='#", "href=\"#", "url(#", "url('#", "url(\"#"}) {
    prefix_after(out, from, prefix);
  }
  return out;
}

std::string render_page(const report_page& page) {
  std::string out;
  out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  out += "<title>" + html_escape(page.title) + "</title>\n<style>";
  out += page_style;
  out += "</style>\n</head>\n<body>\n<main>\n";
  out += "<h1>" + html_escape(page.title) + "</h1>\n";
  for (const std::string& line : page.lead) out += "<p class=\"lead\">" + html_escape(line) + "</p>\n";
  for (const page_section& s : page.sections) render_section(out, s);
  out += "</main>\n</body>\n</html>\n";
  return out;
}
