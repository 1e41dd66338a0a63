#pragma once

// The charts of an analysed scan as files: the gnuplot script and data of
// each under DIR/plots/ and, when gnuplot is there, DIR/<name>.svg.

#include <string>
#include <vector>

#include "render/output.h"

// Draws place.charts into place.dir (see draw_charts; gnuplot killed and no
// later chart begun as soon as a stop signal has come, run/stop_signal.h)
// and sets place.drawn to those whose SVG was drawn. Without a chart to
// draw, says so in one line on place.err and draws nothing. True but when
// a stop signal ended the drawing: then place.stopped is set, the SVG of
// every chart not drawn this time is removed (none is left from an earlier
// drawing beside the new ones), and it returns false, saying nothing. A
// failed chart gives true: the page says what is missing.
[[nodiscard]] bool write_chart_files(const analysed_scan& scan, output_place& place);

// What the page says under "Charts" of the charts not shown, given
// place.charts, place.undrawable and those drawn (place.drawn): none to
// draw, gnuplot missing, how many and which failed (and where to see why:
// standard error, plots/NAME.log when gnuplot said something, the script to
// draw it again), and which charts had no good run to draw. "" when every
// chart is shown.
[[nodiscard]] std::string chart_note(const output_place& place);
