// Colour for a terminal: when it is wanted (NO_COLOR by its convention),
// the codes around a text, and tables whose columns stay in place when
// their cells are painted.

#include "render/colour.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/printable.h"
#include "render/text_table.h"

namespace {

TEST(Colour, OnATerminalUnlessNoColorHoldsSomething) {
  const char* empty = "";
  const char* one = "1";
  const char* word = "false";  // any value counts, even one that reads as no
  const struct {
    bool terminal;
    const char* no_color;
    bool wanted;
  } cases[] = {{true, nullptr, true},  {true, empty, true},   {true, one, false},
               {true, word, false},    {false, nullptr, false}, {false, empty, false},
               {false, one, false}};
  for (const auto& c : cases)
    EXPECT_EQ(colour_wanted(c.terminal, c.no_color), c.wanted)
        << c.terminal << " " << (c.no_color ? c.no_color : "(unset)");
}

TEST(Colour, CodesAroundTheTextOnlyWhenOn) {
  EXPECT_EQ(paint("worse", tone::bad, true), "\033[31mworse\033[0m");
  EXPECT_EQ(paint("better", tone::good, true), "\033[32mbetter\033[0m");
  EXPECT_EQ(paint("limit", tone::caution, true), "\033[33mlimit\033[0m");
  EXPECT_EQ(paint("worse", tone::bad, false), "worse");
  EXPECT_EQ(paint("", tone::bad, true), "");
}

// The warning lines of standard error, however they are cut into writes:
// the word "warning" at the start of the line in yellow, nothing else; and
// beneath the printable guard, an escape that the message quotes stays
// escaped while the guard's own codes pass.
TEST(Colour, WarningLinesOnTheStreamAndNothingElse) {
  const std::string yellow = "scalescan: \033[33mwarning\033[0m: ";
  const struct {
    const char* name;
    std::vector<std::string> writes;
    std::string shown;
  } cases[] = {
      {"a warning", {"scalescan: warning: busy\n"}, yellow + "busy\n"},
      {"cut inside the prefix", {"scalescan: war", "ning", ": busy", "\n"}, yellow + "busy\n"},
      {"a note", {"scalescan: note: few runs\n"}, "scalescan: note: few runs\n"},
      {"not at the start of the line", {"see scalescan: warning: x\n"},
       "see scalescan: warning: x\n"},
      {"the second line", {"scalescan: 3 runs\nscalescan: warning: b\n"},
       "scalescan: 3 runs\n" + yellow + "b\n"},
      {"the word later on the line", {"scalescan: chart x: warning: y\n"},
       "scalescan: chart x: warning: y\n"},
      {"a start left unfinished", {"scalescan: war"}, "scalescan: war"},
      {"an empty line first", {"\n", "scalescan: warning: z\n"}, "\n" + yellow + "z\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    {
      const warning_colour_guard guard(out);
      for (const auto& w : c.writes) out << w << std::flush;
    }
    EXPECT_EQ(out.str(), c.shown) << c.name;
  }
  std::ostringstream out;
  {
    const warning_colour_guard colour(out);
    const printable_stream_guard shown(out);
    out << "scalescan: warning: \033[31mred\n" << std::flush;
  }
  EXPECT_EQ(out.str(), yellow + "\\x1b[31mred\n");
}

// Painted cells sit where the plain ones do: removing the codes from the
// painted table gives the plain table byte for byte.
TEST(Colour, PaintedTableKeepsItsColumns) {
  const std::vector<std::vector<std::string>> cells = {
      {"point", "good", "wall_s", "verdict"},
      {"thread, 1", "5/5", "0.2", "no change"},
      {"process, 16", "3/5", "12.25", "slower"},
      {"t", "0/5", "-", ""}};
  const cell_paint paint_cells = [](std::size_t row, std::size_t column, const std::string& t) {
    if (row == 0) return t;
    if (column == 1 && t != "5/5") return paint(t, tone::bad, true);
    return column == 3 ? paint(t, tone::caution, true) : t;
  };
  const std::string painted = aligned_columns(cells, paint_cells);
  std::string stripped;
  for (std::size_t i = 0; i < painted.size(); ++i) {
    if (painted[i] == '\033') {
      i = painted.find('m', i);
      continue;
    }
    stripped += painted[i];
  }
  EXPECT_EQ(stripped, aligned_columns(cells));
  EXPECT_NE(painted.find("\033[31m3/5\033[0m"), std::string::npos) << painted;
  EXPECT_NE(painted.find("\033[33mslower\033[0m\n"), std::string::npos) << painted;
  // No code around an empty cell, and no trailing space after it.
  EXPECT_NE(painted.find("\033[31m0/5\033[0m       -\n"), std::string::npos) << painted;
  EXPECT_EQ(aligned_columns(cells, cell_paint{}), aligned_columns(cells));
}

}  // namespace
