#pragma once

// How the report's charts look: their size on the page, the scales and
// ticks of their axes, and the look of each scan's and mode's lines.

#include <cstddef>
#include <string>
#include <vector>

#include "analyze/scaling.h"
#include "record/scan_files.h"
#include "render/plot.h"

// The drawing of every chart of the report: narrow enough, and its text
// large enough, that the page can scale it to a phone's width with its
// text still as large as the page's captions there.
inline constexpr int page_chart_width = 580;
inline constexpr int page_chart_height = 500;
inline constexpr int page_chart_font = 17;

// The columns a chart's title and its legend entries take at most at that
// size and font, so that they fit the drawing.
inline constexpr std::size_t page_title_columns = 56;
inline constexpr std::size_t page_key_columns = 30;

// Sets c's size and font to those above.
void use_page_size(chart& c);

// Makes c tall enough for its legend below the plot, at page_chart_height
// or more: one row per entry (the titled series and the mark), two entries
// to a row when none is wider than page_key_pair_columns.
inline constexpr std::size_t page_key_pair_columns = 18;
void fit_height_to_key(chart& c);

// Whether an axis of these values reads better logarithmic (base 2): three
// or more values that double (1, 2, 4) or positive values that span a
// factor of 8 or more.
[[nodiscard]] bool log_axis(const std::vector<double>& values);

// Ticks of an axis of whole counts (workers, threads) over these values,
// every one a whole number: on a logarithmic axis the powers of two from
// the one at or below the smallest value to the one at or above the
// largest (every second or fourth of them when there would be more than
// nine); on a linear one the multiples of 1, 2 or 5 times a power of ten
// (at least 1) from the one at or below the smallest value to the one at or
// above the largest, at most nine steps. Nothing for no positive finite
// value.
[[nodiscard]] std::vector<double> count_tics(const std::vector<double>& values, bool log);

// Ticks of a workers axis: the worker counts of the grid themselves when
// there are at most ten of them, so that every point has its label, the
// powers of two first and then the others, each left out that would stand
// too close to one kept (within a factor of 1.3 on a logarithmic axis,
// within a tenth of the span on a linear one): 1, 2, 4, 8, 16, 30 for the
// grid 1, 2, 4, 8, 15, 16, 30. Else count_tics.
[[nodiscard]] std::vector<double> workers_tics(const std::vector<double>& values, bool log);

// Ticks of a memory axis in kB over these values: on a logarithmic axis
// powers of two as count_tics takes them; on a linear one from 0 to the
// largest value in steps of 1, 2 or 5 times a power of ten (at most nine
// steps), whole kB when the values reach 10 kB. Nothing for no finite value.
[[nodiscard]] std::vector<double> kb_tics(const std::vector<double>& values, bool log);

// How the line of one scan's mode tells itself apart: one colour per scan
// when there are several (per mode when there is one), a dash type and
// marker per mode, and earlier scans drawn heavier, so that lines that
// coincide stay visible under each other.
struct series_look {
  int colour = 0;
  int dash = 0;
  int marker = 0;
  double weight = 1;
};

// The look of mode number `mode` (0 for threads, 1 for processes, in the
// order of the scan's modes) of scan number `scan` of `scans`.
[[nodiscard]] series_look mode_look(std::size_t scan, std::size_t scans, std::size_t mode);

// The dash type of a mode's reference and model lines (ideal, fitted law):
// dashed, in a pattern of its own per mode.
[[nodiscard]] int mode_reference_dash(std::size_t mode);

// The number of a mode in every chart and table: threads 0, processes 1,
// any other 2.
[[nodiscard]] std::size_t mode_number(const std::string& mode);

// The modes of a scan's scaling in the order the page shows them (by
// mode_number, whatever order the analysis found them in).
[[nodiscard]] std::vector<const mode_scaling*> modes_in_order(const scan_scaling& s);

// Applies the look to s: its colour, dash, marker and weight.
void apply_look(chart_series& s, const series_look& look);

// A mode as readers name it: "threads" for thread, "processes" for
// process, anything else as it is.
[[nodiscard]] std::string mode_reader_name(const std::string& mode);

// The scans a chart shows, for its title: " (tag T, host H)" for one,
// " (A vs B)" for several; "" for none.
[[nodiscard]] std::string scans_in_title(const std::vector<scan_files>& scans,
                                         const std::vector<std::string>& labels);

// A chart's title: what it shows and, in brackets, the scans (as
// scans_in_title writes them), the scans shortened in the middle so that
// the whole takes at most page_title_columns.
[[nodiscard]] std::string page_chart_title(const std::string& what, const std::string& who);

// A legend entry: "LABEL: WHAT" with the label shortened in the middle so
// that the whole takes at most page_key_columns (WHAT alone for an empty
// label, shortened too if need be).
[[nodiscard]] std::string page_key(const std::string& label, const std::string& what);
