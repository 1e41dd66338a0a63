#pragma once

// Charts drawn by gnuplot: a chart is described as series of points, written
// as a gnuplot script and a data file under DIR/plots/, and drawn by gnuplot
// run as a child process into DIR/<name>.svg. The script and the data stay
// so that a user can edit and re-run them (cd DIR && gnuplot plots/NAME.gp).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text_fit.h"  // the text of charts is fitted by these

// One point; y_low and y_high are the ends of its whisker (used by the
// whiskers and bars styles only).
struct chart_point {
  double x = 0;
  double y = 0;
  double y_low = 0;
  double y_high = 0;
};

enum class series_style {
  lines,     // points joined by lines
  whiskers,  // points joined by lines, with a min-max bar at each point
  dashed,    // a dashed line without points (reference lines such as "ideal")
  bars,      // points with a min-max bar each, not joined (measured figures
             // drawn beside a line that models them)
};

struct chart_series {
  std::string title;  // legend entry
  series_style style = series_style::lines;
  int colour = 0;     // index into a fixed palette (negative: the grey of the
                      // marks); series of one group share it
  std::vector<chart_point> points;
  // How the series tells itself apart beyond its colour, so that series
  // drawn over each other stay visible: a gnuplot dash type for its line
  // (0: solid, or the dashes of the dashed style), a gnuplot point type for
  // its markers (0: a filled circle), and a weight scaling its line width
  // and marker size (1: as the style draws it).
  int dash = 0;
  int marker = 0;
  double weight = 1;
};

struct chart {
  std::string name;  // file stem, made of [a-z0-9_] only
  std::string title;
  std::string x_label;
  std::string y_label;
  bool log_x = false;  // base-2 logarithmic axes
  bool log_y = false;
  std::optional<double> y_from;  // lower end of the y axis, when fixed
  std::optional<double> x_mark;  // vertical mark, e.g. at the usable CPUs
  std::string x_mark_title;      // its legend entry
  std::optional<double> y_mark;  // horizontal mark, e.g. at efficiency 1
  std::vector<chart_series> series;
  std::string caption;  // shown under the chart on the report page, not drawn
  // Tick positions of each axis, labelled as whole numbers when they are
  // whole (1, 2, 4, 8, not 2^3 or 1.5); empty: gnuplot chooses.
  std::vector<double> x_tics;
  std::vector<double> y_tics;
  // The size of the drawing (in SVG units; the page scales it to its
  // width) and of its text.
  int width = 760;
  int height = 460;
  int font_size = 12;
};

// Whether the values, sorted and without repeats, are at least three
// positive numbers each twice the one before (1, 2, 4, 8 ...).
[[nodiscard]] bool doubling_series(std::vector<double> values);

// Whether any series of the chart has a point that can be drawn (finite
// x and y, and whisker ends for the whiskers and bars styles).
[[nodiscard]] bool chart_has_data(const chart& c);

// Columns a chart's title and a legend entry take at most: longer ones are
// shortened, so that the title is not cut off at the edges of the SVG and
// gnuplot does not leave out a legend that does not fit (it does, warning,
// from about 84 columns).
inline constexpr std::size_t chart_title_columns = 60;
inline constexpr std::size_t chart_key_columns = 50;

// Text as a chart shows it (title, axis labels, legend entries): valid
// UTF-8 (utf8_valid; U+FFFE and U+FFFF, which XML does not allow, become
// U+FFFD too), control characters (C0, DEL and C1) as spaces, at most
// max_width columns (shorten_middle), and a word joiner (U+2060, invisible)
// put between "]]" and ">" and between "&" and "#x". gnuplot's SVG terminal
// writes "<" and "&" as entities itself and nothing else, except that it
// leaves the "&" of "&#x" alone, taking it for a character reference: so
// "]]>" (not allowed in XML text) and "&#x" (a broken or unintended
// reference) are the two sequences that it would let through to the SVG.
// Nothing is escaped here (that would show twice escaped).
[[nodiscard]] std::string chart_text(std::string_view text,
                                     std::size_t max_width = SIZE_MAX);

// Text as a gnuplot string expression: control characters (which would end
// or corrupt a script line) replaced by spaces, then one single-quoted
// string with its quotes doubled; or, when the text starts with a quote or
// has two quotes in a row (which gnuplot then misreads), single-quoted
// pieces and double-quoted runs of quotes joined by gnuplot's "." operator.
// Single-quoted strings have no escapes and run no backquoted command, so
// any text is safe inside it and reads back as it was.
[[nodiscard]] std::string gnuplot_quote(std::string_view text);

// The data file of a chart: one block per series, blocks separated by two
// blank lines (gnuplot's "index"), columns x y y_low y_high with 17
// significant digits. Points with a value that is not finite are left out.
[[nodiscard]] std::string chart_data(const chart& c);

// The gnuplot script drawing c as SVG to svg_path from data_path (both as
// the script will see them, relative to the directory gnuplot runs in).
// Text is drawn as given (no enhanced-text markup), made fit by chart_text:
// the title to chart_title_columns, legend entries (series and mark titles)
// to chart_key_columns, the axis labels whole. The drawing is c.width x
// c.height with text of c.font_size; c.x_tics and c.y_tics, when given,
// are the ticks, each labelled by its value; a series' dash, marker and
// weight are set on its line where they differ from its style's own.
[[nodiscard]] std::string chart_script(const chart& c, std::string_view data_path,
                                       std::string_view svg_path);

// The gnuplot program to run: $GNUPLOT when set and non-empty (a path, or a
// name looked up in PATH), else "gnuplot" looked up in PATH. Nothing when it
// is not found or not executable.
[[nodiscard]] std::optional<std::string> find_gnuplot();

enum class chart_outcome { drawn, written_only, failed, stopped };

// Writes DIR/plots/<name>.gp and .dat and, when gnuplot is given, runs it in
// DIR to make DIR/<name>.svg: with -d, so no init file is read; with only
// PATH and a UTF-8 locale (LC_ALL=C.UTF-8, when this system has it) in its
// environment; stdin from /dev/null; in a process group of its own. What it
// writes on its standard output and error is kept, line by line, in
// *messages (when given) and in DIR/plots/<name>.log, which is left only when
// there is something in it. The whole process group is killed (SIGKILL)
// after timeout_s seconds, as soon as stop (when given) returns true (it is
// asked every few milliseconds while gnuplot runs), and also when gnuplot has
// ended, so that nothing it started outlives the chart.
// drawn: the SVG was written completely; written_only: no gnuplot was given;
// stopped: stop returned true (a partial SVG is removed); failed: a file
// could not be written, or gnuplot failed, wrote an incomplete SVG or timed
// out (then a partial SVG is removed and *problem says what happened).
// Never throws.
[[nodiscard]] chart_outcome draw_chart(const std::string& dir, const chart& c,
                                       const std::optional<std::string>& gnuplot,
                                       std::string* problem, double timeout_s = 60,
                                       const std::function<bool()>& stop = {},
                                       std::vector<std::string>* messages = nullptr);

// Limits of one draw_charts call.
struct chart_run_limits {
  double total_timeout_s = 60;  // for all charts of the call together
  std::function<bool()> stop;   // asked before each chart and while gnuplot runs; true: stop
};

// Draws every chart with the gnuplot found by find_gnuplot, all of them
// within limits.total_timeout_s. Without gnuplot, writes the scripts and
// data only and says so once on err, with how to get charts; a chart that
// fails is named on err with its reason, and so is each chart left undrawn
// when the time is up (its script and data are still written); each line
// gnuplot writes goes to err as "scalescan: chart NAME: LINE". When
// limits.stop returns true, the chart being drawn is abandoned (its gnuplot
// killed, a partial SVG removed), no later chart is written, nothing is said
// on err about it, and *stopped (when given) is set to true; otherwise
// *stopped is set to false. Returns the names of the charts whose SVG was
// drawn.
[[nodiscard]] std::vector<std::string> draw_charts(const std::string& dir,
                                                   const std::vector<chart>& charts,
                                                   std::ostream& err,
                                                   const chart_run_limits& limits = {},
                                                   bool* stopped = nullptr);
