/*
 * Measures a report page by loading it in a frame inside an outer page, with a script that runs in
 * the browser. The script stores each figure as a data attribute on the outer body, and the C++
 * side reads those attributes back out of the dumped DOM text and converts them to numbers.
 * Attribute names are therefore a contract between the two halves: a name set in camel case as
 * answerFigures is looked up as answer-figures.
 */
#include "page_layout.h"

#include <algorithm>
#include <sstream>

#include "browser.h"
#include "run_program.h"

namespace {

// The script that measures the framed page once it is laid out and writes
// what it finds on the outer page's <body> as data-NAME attributes.
const char* const probe =
    "const d = frame.document, b = document.body;"
    "b.dataset.inner = String(frame.innerWidth);"
    "b.dataset.first = d.querySelector('main > section').id;"
    "b.dataset.overflow = String(d.scrollingElement.scrollWidth - frame.innerWidth);"
    "let chart = Infinity;"
    "for (const svg of d.querySelectorAll('figure svg')) {"
    "  const scale = svg.getBoundingClientRect().width / svg.viewBox.baseVal.width;"
    "  for (const t of svg.querySelectorAll('text'))"
    "    if (t.textContent.trim())"
    "      chart = Math.min(chart, parseFloat(frame.getComputedStyle(t).fontSize) * scale);"
    "}"
    "b.dataset.chart = String(chart);"
    "let caption = Infinity;"
    "for (const c of d.querySelectorAll('figcaption, caption'))"
    "  caption = Math.min(caption, parseFloat(frame.getComputedStyle(c).fontSize));"
    "b.dataset.caption = String(caption);"
    "let plots = '';"
    "for (const g of d.querySelectorAll('#answer figure g[id*=\"gnuplot_plot_\"]')) {"
    "  const text = g.querySelector('text'); const paths = g.querySelectorAll('path');"
    "  const p = paths.length ? paths[paths.length - 1].getAttribute('d') : '';"
    "  const dashed = paths.length && paths[paths.length - 1].getAttribute('stroke-dasharray');"
    "  plots += (text ? text.textContent : '?') + '=' + (p.match(/[ML]/g) || []).length +"
    "           (dashed ? ' dashed' : '') + ';';"
    "}"
    "b.dataset.plots = plots;"
    "b.dataset.answerFigures = String(d.querySelectorAll('#answer figure svg').length);"
    "const first = d.querySelector('#answer p.answer');"
    "b.dataset.answerBottom = String(first ? first.getBoundingClientRect().bottom : -1);"
    "let seen = '';"
    "for (const e of d.querySelectorAll('main p, main li, main summary, main h1, main h2')) {"
    "  const r = e.getBoundingClientRect();"
    "  if (r.height > 0 && r.top < frame.innerHeight && e.checkVisibility())"
    "    seen += e.textContent.trim().slice(0, 60).replace(/[|\"]/g, ' ') + '|';"
    "}"
    "b.dataset.firstScreen = seen;";

}  // namespace

// Plain text search: the first match in the dump wins, and the value ends at the next double
// quote. Entities in it are not decoded.
std::string body_data(const std::string& dom, const std::string& name) {
  const std::string key = "data-" + name + "=\"";
  const std::size_t at = dom.find(key);
  if (at == std::string::npos) return "";
  const std::size_t end = dom.find('"', at + key.size());
  return dom.substr(at + key.size(), end - at - key.size());
}

int plot_points(const std::string& plots, const std::string& entry) {
  // The added semicolon lets the first entry match like the others and keeps a name from matching
  // the tail of a longer one. It also makes the position found equal the entry's start in plots:
  // for "?=50 dashed;ideal=4;" and "ideal" that is 12, so the number is read from 18.
  const std::size_t at = (";" + plots).find(";" + entry + "=");
  if (at == std::string::npos) return -1;
  return std::stoi(plots.substr(at + entry.size() + 1));
}

std::optional<page_layout> measure_layout(const std::string& chromium, const std::string& html,
                                          int width, const std::string& dir,
                                          std::string* problem) {
  const std::string framed = dir + "/framed.html";
  // The file name is fixed, so calls that overlap in time need separate directories.
  write_file(framed, framed_page(html, width, 900, probe));
  const browser_render dom =
      dump_dom_at(chromium, framed, std::max(width, narrowest_window), 900);
  if (!dom.ok) {
    *problem = dom.problem + "\n" + dom.log;
    return std::nullopt;
  }
  if (!console_lines(dom.log).empty()) {
    *problem = "the page logged: " + dom.log;
    return std::nullopt;
  }
  const std::string inner = body_data(dom.dom, "inner");
  // The script writes this attribute first, so without it none of the conversions below would have
  // input.
  if (inner.empty()) {
    *problem = "the page was not measured";
    return std::nullopt;
  }
  page_layout l;
  l.width = std::stoi(inner);
  l.first = body_data(dom.dom, "first");
  l.overflow = std::stod(body_data(dom.dom, "overflow"));
  // With no chart text the script leaves Infinity here, which stod accepts, so a minimum size
  // check still passes.
  l.chart_text = std::stod(body_data(dom.dom, "chart"));
  l.caption_text = std::stod(body_data(dom.dom, "caption"));
  l.answer_figures = std::stoi(body_data(dom.dom, "answer-figures"));
  l.plots = body_data(dom.dom, "plots");
  l.answer_bottom = std::stod(body_data(dom.dom, "answer-bottom"));
  l.first_screen = body_data(dom.dom, "first-screen");
  std::istringstream entries(l.plots);
  for (std::string e; std::getline(entries, e, ';');) {
    // The last equals sign is the separator, as a legend name may contain one; looking for the
    // dashed mark only after it ignores that word in a name.
    const std::size_t eq = e.rfind('=');
    if (eq == std::string::npos || e.find(" dashed", eq) == std::string::npos) continue;
    // 50 points, and the two of the legend's sample when the curve is named.
    const int points = std::stoi(e.substr(eq + 1));
    // "?=50 dashed" and "fit=52 dashed" both count, "fit=50 dashed" does not.
    if (points == (e.rfind("?=", 0) == 0 ? 50 : 52)) ++l.law_curves;
  }
  return l;
}
