#pragma once

// Charts drawn by gnuplot: a chart is described as series of points, written
// as a gnuplot script and a data file under DIR/plots/, and drawn by gnuplot
// run as a child process into DIR/<name>.svg. The script and the data stay
// so that a user can edit and re-run them (cd DIR && gnuplot plots/NAME.gp).

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One point; y_low and y_high are the ends of its whisker (used by the
// whiskers style only).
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
};

struct chart_series {
  std::string title;  // legend entry
  series_style style = series_style::lines;
  int colour = 0;     // index into a fixed palette; series of one group share it
  std::vector<chart_point> points;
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
};

// Whether the values, sorted and without repeats, are at least three
// positive numbers each twice the one before (1, 2, 4, 8 ...).
[[nodiscard]] bool doubling_series(std::vector<double> values);

// Whether any series of the chart has a point that can be drawn (finite
// x and y, and whisker ends for the whiskers style).
[[nodiscard]] bool chart_has_data(const chart& c);

// Text as a single-quoted gnuplot string: quotes doubled, control characters
// (which would end or corrupt a script line) replaced by spaces. Any text is
// safe inside it.
[[nodiscard]] std::string gnuplot_quote(std::string_view text);

// The data file of a chart: one block per series, blocks separated by two
// blank lines (gnuplot's "index"), columns x y y_low y_high with 17
// significant digits. Points with a value that is not finite are left out.
[[nodiscard]] std::string chart_data(const chart& c);

// The gnuplot script drawing c as SVG to svg_path from data_path (both as
// the script will see them, relative to the directory gnuplot runs in).
// Text is drawn as given (no enhanced-text markup).
[[nodiscard]] std::string chart_script(const chart& c, std::string_view data_path,
                                       std::string_view svg_path);

// The gnuplot program to run: $GNUPLOT when set and non-empty (a path, or a
// name looked up in PATH), else "gnuplot" looked up in PATH. Nothing when it
// is not found or not executable.
[[nodiscard]] std::optional<std::string> find_gnuplot();

enum class chart_outcome { drawn, written_only, failed };

// Writes DIR/plots/<name>.gp and .dat and, when gnuplot is given, runs it in
// DIR (with -d, so no init file is read, and only PATH in its environment;
// stdin from /dev/null, its messages to DIR/plots/<name>.log, removed when
// empty; killed by its pid after timeout_s) to make DIR/<name>.svg. drawn: the SVG was
// written completely; written_only: no gnuplot was given; failed: a file
// could not be written, or gnuplot failed or timed out (then a partial SVG
// is removed and *problem says what happened). Never throws.
[[nodiscard]] chart_outcome draw_chart(const std::string& dir, const chart& c,
                                       const std::optional<std::string>& gnuplot,
                                       std::string* problem, double timeout_s = 60);

// Draws every chart with the gnuplot found by find_gnuplot. Without gnuplot,
// writes the scripts and data only and says so once on err, with how to get
// charts; a chart that fails is named on err with its reason. Returns the
// names of the charts whose SVG was drawn.
[[nodiscard]] std::vector<std::string> draw_charts(const std::string& dir,
                                                   const std::vector<chart>& charts,
                                                   std::ostream& err);
