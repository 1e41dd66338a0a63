/*
 * Draws the charts of a scan into the output directory and words the note on those that are
 * missing. The two functions meet in place.drawn: write_chart_files sets it and chart_note
 * compares it with place.charts, so the drawing must come first.
 */
#include "render/chart_files.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/text_join.h"
#include "run/stop_signal.h"

bool write_chart_files(const analysed_scan& /*scan*/, output_place& place) {
  place.drawn.clear();
  if (place.charts.empty()) {
    place.err << "scalescan: no charts: no grid point has a good run to draw\n";
    return true;
  }
  chart_run_limits limits;
  // Hands the stop flag to the drawing as a question it can ask again, since a signal may come at
  // any time.
  limits.stop = [] { return scan_stop_signal != 0; };
  bool stopped = false;
  place.drawn = draw_charts(place.dir, place.charts, place.err, limits, &stopped);
  if (!stopped) return true;
  place.stopped = true;
  for (const chart& c : place.charts) {
    if (std::find(place.drawn.begin(), place.drawn.end(), c.name) != place.drawn.end()) continue;
    // The error code overload does not throw, and a file that is not there is no error.
    std::error_code ec;
    std::filesystem::remove(std::filesystem::path(place.dir) / (c.name + ".svg"), ec);
  }
  return false;
}

std::string chart_note(const output_place& place) {
  const std::vector<std::string>& drawn = place.drawn;
  const std::size_t charts = place.charts.size();
  std::string note;
  if (charts == 0) {
    note = "No chart: no grid point has a good run to draw.";
  } else if (!find_gnuplot()) {
    note = "Charts were not drawn: gnuplot was not found (Debian: gnuplot-nox). Their scripts "
           "and data are in plots/; draw them with: cd to this directory, then gnuplot "
           "plots/NAME.gp.";
  } else if (drawn.size() < charts) {
    std::vector<std::string> undrawn;
    for (const chart& c : place.charts)
      if (std::find(drawn.begin(), drawn.end(), c.name) == drawn.end()) undrawn.push_back(c.name);
    note = std::to_string(undrawn.size()) + " of " + std::to_string(charts) +
           " charts could not be drawn (" + join_texts(undrawn, ", ") +
           "): why was said on standard error, with what gnuplot said, which plots/NAME.log "
           "keeps when it said anything. Draw one again with: cd to this directory, then "
           "gnuplot plots/NAME.gp.";
  }
  // This sentence may follow one of those above or stand alone; with no charts at all the first
  // sentence already covers it.
  if (!place.undrawable.empty() && charts > 0) {
    note += (note.empty() ? "" : " ") + std::string("Not drawn, for want of good runs: ") +
            join_texts(place.undrawable, ", ") + ".";
  }
  return note;
}
