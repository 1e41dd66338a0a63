// summary.json's typed values and summary.md's cells, from summary tables
// made by hand.

#include "render/summary_json.h"
#include "render/summary_md.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

#include "base/printable.h"
#include "run_program.h"
#include "tools.h"

namespace {

using ordered = nlohmann::ordered_json;

TEST(SummaryJson, TypedByColumnNotByLooks) {
  // A tag of digits stays text, a count is an integer, a figure a number,
  // an empty field null, a number field that does not read as one is kept.
  csv_table summary{{"scan_id", "tag", "host", "program", "mode", "workers", "wall_s_median",
                     "wall_s_ci_low", "outlier_repeats", "limit", "efficiency"},
                    {{"20261225T011221Z-7261", "007", "vm", "chunkrace", "thread", "16",
                      "0.239939", "", "3 7", "pids.max", "n/a"}}};
  const ordered doc = ordered::parse(summary_json(summary));
  EXPECT_EQ(doc["schema_version"], 1);
  EXPECT_EQ(doc["program"], "chunkrace");
  ASSERT_EQ(doc["rows"].size(), 1u);
  const ordered& row = doc["rows"][0];
  EXPECT_EQ(row["tag"], "007");
  EXPECT_TRUE(row["workers"].is_number_integer());
  EXPECT_EQ(row["workers"], 16);
  EXPECT_TRUE(row["wall_s_median"].is_number_float());
  EXPECT_EQ(row["wall_s_median"], 0.239939);
  EXPECT_TRUE(row["wall_s_ci_low"].is_null());
  EXPECT_EQ(row["outlier_repeats"], "3 7");
  EXPECT_EQ(row["limit"], "pids.max");
  EXPECT_EQ(row["efficiency"], "n/a");
  // The columns in the summary's order.
  std::size_t i = 0;
  for (auto it = row.begin(); it != row.end(); ++it, ++i) EXPECT_EQ(it.key(), summary.header[i]);
  // Text that is not UTF-8 is replaced, not refused.
  summary.rows[0][2] = "v\xffm";
  EXPECT_EQ(ordered::parse(summary_json(summary))["rows"][0]["host"], "v\xef\xbf\xbdm");
  // No rows: no program.
  EXPECT_TRUE(ordered::parse(summary_json(csv_table{summary.header, {}}))["program"].is_null());
}

TEST(SummaryMarkdown, CellsKeepTheTableWhole) {
  EXPECT_EQ(markdown_cell("a|b"), "a\\|b");
  // Outside text shown printable: a line break or an escape sequence
  // cannot break the table or reach a terminal; the backslash of the
  // escape is escaped in turn, so that it reads as shown.
  EXPECT_EQ(markdown_cell("exit status 1\nmore"), "exit status 1\\\\x0amore");
  EXPECT_EQ(markdown_cell("red \x1b[31m"), "red \\\\x1b\\[31m");
  EXPECT_EQ(markdown_cell("plain"), "plain");
  // Figures, names and words of scalescan's own read as they are.
  for (const char* same : {"0.5", "1.5e-06", "wall_s", "thread, 2 workers", "-", "x #2"})
    EXPECT_EQ(markdown_cell(same), same);
  EXPECT_EQ(markdown_item("-"), "\\-");
  EXPECT_EQ(markdown_item("1. one"), "1\\. one");
  EXPECT_EQ(markdown_item("1.5 s"), "1.5 s");
}

// The text of every element of `tag` in the HTML, its character
// references read back; "<" when one holds an element (markup made of the
// text).
std::vector<std::string> element_texts(const std::string& html, const std::string& tag) {
  std::vector<std::string> out;
  const std::string open = "<" + tag + ">", close = "</" + tag + ">";
  for (std::size_t at = html.find(open); at != std::string::npos; at = html.find(open, at + 1)) {
    const std::size_t begin = at + open.size(), end = html.find(close, begin);
    if (end == std::string::npos) break;
    std::string t = html.substr(begin, end - begin);
    if (t.find('<') != std::string::npos) {
      out.emplace_back("<");
      continue;
    }
    std::string read;
    for (std::size_t i = 0; i < t.size(); ++i) {
      bool replaced = false;
      for (const auto& [ref, c] : {std::pair{"&amp;", '&'}, std::pair{"&lt;", '<'},
                                   std::pair{"&gt;", '>'}, std::pair{"&quot;", '"'}}) {
        const std::string r = ref;
        if (t.compare(i, r.size(), r) == 0) {
          read += c;
          i += r.size() - 1;
          replaced = true;
          break;
        }
      }
      if (!replaced) read += t[i];
    }
    out.push_back(read);
  }
  return out;
}

// Outside text in a table cell and in a list item of summary.md, rendered
// by an independent Markdown reader (cmark-gfm, tables on): each reads as
// the text shown (printable), with no element made of it: no HTML, code,
// emphasis, link, image, strike-through, heading or nested list.
TEST(SummaryMarkdown, OutsideTextRendersAsTheSameText) {
  const auto cmark = find_tool("cmark-gfm");
  if (!cmark) GTEST_SKIP() << "cmark-gfm not found (Debian: cmark-gfm)";
  const char* const texts[] = {
      "<b>bold</b>", "<script>alert(1)</script>", "a <!-- c --> b", "`code`", "``x``",
      "*em*", "_em_", "**strong**", "__strong__", "snake_case_name", "_lead", "trail_",
      "2*3*4", "[x](javascript:alert(1))", "![i](x.png)", "[ref]", "<https://e.x/>",
      "a\\|b", "a|b", "back\\slash", "end\\", "&amp; &lt; &#x41;", "~~strike~~", "# heading",
      "#tag", "- item", "+ plus", "= under", "1. one", "2) two", "new #2", "a\nb", "tab\tc",
      "caf\xc3\xa9 \xe6\xbc\xa2",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    temp_dir dir;
    const std::string md = "| " + markdown_cell(text) + " |\n|---|\n| " + markdown_cell(text) +
                           " |\n\n- " + markdown_item(text) + "\n";
    write_file(dir.path + "/s.md", md);
    const program_result r = run_program({*cmark, "--extension", "table", dir.path + "/s.md"});
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::string shown = printable(text);
    EXPECT_EQ(element_texts(r.out, "th"), std::vector<std::string>{shown}) << md << r.out;
    EXPECT_EQ(element_texts(r.out, "td"), std::vector<std::string>{shown}) << md << r.out;
    EXPECT_EQ(element_texts(r.out, "li"), std::vector<std::string>{shown}) << md << r.out;
  }
}

}  // namespace
