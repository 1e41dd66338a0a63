// The report page: escaping of every text, SVG made fit to inline, and the
// page's structure.

#include "render/html.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each input is escaped once: markup characters become entities, and an entity already in the text
// has its ampersand escaped again, so "&amp;" comes out as "&amp;amp;". Control characters turn
// into one space each, the two-byte C1 control included, while tab, newline and the no-break space
// stay. A byte that is not valid UTF-8 is spelled out, as 0xe9 is to the four characters \xe9.
TEST(HtmlEscape, Table) {
  const struct {
    // A std::string and not a C string, because one case holds a NUL; that case also gives its
    // length of 9, or the text would end at "nul".
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"plain 1.25", "plain 1.25"},
      {"<script>alert('x')</script>", "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
      {"a & b \"c\"", "a &amp; b &quot;c&quot;"},
      {"&amp;", "&amp;amp;"},
      {std::string("nul\0bell\a", 9), "nul bell "},
      {"tab\tline\nend", "tab\tline\nend"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"esc\x1b[2J del\x7f", "esc [2J del "},
      {"c1\xc2\x9b" "31m nbsp\xc2\xa0", "c1 31m nbsp\xc2\xa0"},
      {"latin1 caf\xe9 <\xff>", "latin1 caf\\xe9 &lt;\\xff&gt;"},
  };
  for (const auto& c : cases) EXPECT_EQ(html_escape(c.in), c.out) << c.in;
}

// Holds each form of reference that must be renamed together: ids in single and in double quotes,
// url(#...), xlink:href and plain href. It also has a prolog to strip and a newline after the
// closing tag.
const std::string gnuplot_like_svg =
    "<?xml version=\"1.0\" encoding=\"utf-8\"  standalone=\"no\"?>\n"
    "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"x\">\n"
    "<svg viewBox=\"0 0 10 10\" xmlns=\"http://www.w3.org/2000/svg\">\n"
    "<defs><circle id='gpDot' r='1'/><clipPath id=\"gpClip\"><rect/></clipPath></defs>\n"
    "<g id=\"gnuplot_canvas\" clip-path=\"url(#gpClip)\"><use xlink:href='#gpDot'/>"
    "<use href=\"#gpDot\"/><text>onion &amp; one</text></g>\n</svg>\n";

TEST(HtmlInlineSvg, StripsPrologAndKeepsIdsApart) {
  const auto a = inline_svg(gnuplot_like_svg, "chart-wall");
  ASSERT_TRUE(a);
  // rfind with position 0 matches only at the very start, so this tests the prefix.
  EXPECT_EQ(a->rfind("<svg", 0), 0u);
  EXPECT_EQ(a->find("<?xml"), std::string::npos);
  EXPECT_EQ(a->find("DOCTYPE"), std::string::npos);
  // The newline that follows the closing tag in the input must be gone too.
  EXPECT_EQ(a->substr(a->size() - 6), "</svg>");
  EXPECT_NE(a->find("id='chart-wall-gpDot'"), std::string::npos);
  EXPECT_NE(a->find("id=\"chart-wall-gpClip\""), std::string::npos);
  EXPECT_NE(a->find("url(#chart-wall-gpClip)"), std::string::npos);
  EXPECT_NE(a->find("xlink:href='#chart-wall-gpDot'"), std::string::npos);
  // Double quotes tell this plain href from the xlink:href above, which is in single quotes.
  EXPECT_NE(a->find("href=\"#chart-wall-gpDot\""), std::string::npos);
  EXPECT_EQ(a->find("id='gpDot'"), std::string::npos);
  // Text that merely starts with "on" is not an event attribute.
  EXPECT_NE(a->find("onion &amp; one"), std::string::npos);
  // The same drawing under a second prefix: two charts inlined in one page would otherwise share
  // ids, and a reference in one could resolve to the other.
  const auto b = inline_svg(gnuplot_like_svg, "chart-rate");
  ASSERT_TRUE(b);
  EXPECT_NE(b->find("id='chart-rate-gpDot'"), std::string::npos);
}

// A drawing needs an opening tag and a closing tag after it, so the two in reverse order are
// refused. Element and attribute names are matched whatever their case, and an event attribute is
// found after a newline as well as after a space.
TEST(HtmlInlineSvg, RefusesIncompleteOrActiveContent) {
  const char* refused[] = {
      "",
      "<?xml version=\"1.0\"?>",
      "<svg viewBox=\"0 0 1 1\"><g>",
      "</svg><svg>",
      "<svg><script>alert(1)</script></svg>",
      "<svg><SCRIPT src=x></SCRIPT></svg>",
      "<svg><g onload=\"alert(1)\"></g></svg>",
      "<svg><g\nONCLICK='x'></g></svg>",
      "<svg><foreignObject><p>x</p></foreignObject></svg>",
      "<svg><a href=\"javascript:alert(1)\">x</a></svg>",
  };
  for (const char* svg : refused) EXPECT_FALSE(inline_svg(svg, "c")) << svg;
}

report_page sample_page() {
  report_page page;
  page.title = "scan <tag> & \"host\"";
  page.lead = {"scan id 1766390000", "tag: it's <b>"};
  page_section machine;
  machine.id = "machine";
  machine.heading = "Machine";
  html_table t;
  t.header = {"what", "value"};
  t.rows = {{{"pids.max", false, false}, {"512 (512 in use)", true, true}},
            {{"kernel", false, false}, {"6.1 <x>", false, false}}};
  machine.tables.push_back(t);
  page_section charts;
  charts.id = "charts";
  charts.heading = "Charts";
  // The second chart is one that inline_svg refuses, so the page has to be made without its
  // drawing.
  charts.charts = {{"wall_vs_workers", "wall <time>", gnuplot_like_svg},
                   {"bad", "bad", "<svg><script>x</script></svg>"}};
  page.sections = {machine, charts};
  return page;
}

TEST(HtmlPage, SelfContainedEscapedAndPrintable) {
  const std::string html = render_page(sample_page());
  EXPECT_EQ(html.rfind("<!DOCTYPE html>\n<html lang=\"en\">", 0), 0u);
  EXPECT_NE(html.find("<meta charset=\"utf-8\">"), std::string::npos);
  EXPECT_NE(html.find("<title>scan &lt;tag&gt; &amp; &quot;host&quot;</title>"), std::string::npos);
  EXPECT_NE(html.find("<p class=\"lead\">tag: it&#39;s &lt;b&gt;</p>"), std::string::npos);
  EXPECT_NE(html.find("<td class=\"num reached\">512 (512 in use)</td>"), std::string::npos);
  EXPECT_NE(html.find("<td>6.1 &lt;x&gt;</td>"), std::string::npos);
  // The chart's name wall_vs_workers becomes an id with hyphens, and the drawing follows directly
  // without its prolog.
  EXPECT_NE(html.find("<figure id=\"chart-wall-vs-workers\">\n<svg"), std::string::npos);
  EXPECT_NE(html.find("<figcaption>wall &lt;time&gt;</figcaption>"), std::string::npos);
  // A refused chart leaves a sentence in its place, so the reader learns that it is absent.
  EXPECT_NE(html.find("Chart bad left out"), std::string::npos);
  // Namespace names are not resources; nothing else may name a location.
  std::string rest = html;
  for (const std::string ns : {"xmlns=\"http://www.w3.org/2000/svg\""}) {
    for (std::size_t at; (at = rest.find(ns)) != std::string::npos;) rest.erase(at, ns.size());
  }
  for (const char* absent : {"<script", "<link", "<img", "@import", "http://", "https://", "src="}) {
    EXPECT_EQ(rest.find(absent), std::string::npos) << absent;
  }
}

}  // namespace
