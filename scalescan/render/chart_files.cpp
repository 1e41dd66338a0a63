#include "render/chart_files.h"

#include "base/text_join.h"

bool write_chart_files(const analysed_scan& scan, output_place& place) {
  place.drawn.clear();
  if (scan.charts.empty()) {
    place.err << "scalescan: no charts: no grid point has a good run to draw\n";
    return true;
  }
  place.drawn = draw_charts(place.dir, scan.charts, place.err);
  return true;
}

std::string chart_note(const analysed_scan& scan, const std::vector<std::string>& drawn) {
  const std::size_t charts = scan.charts.size();
  std::string note;
  if (charts == 0) {
    note = "No chart: no grid point has a good run to draw.";
  } else if (!find_gnuplot()) {
    note = "Charts were not drawn: gnuplot was not found (Debian: gnuplot-nox). Their scripts "
           "and data are in plots/; draw them with: cd to this directory, then gnuplot "
           "plots/NAME.gp.";
  } else if (drawn.size() < charts) {
    note = std::to_string(charts - drawn.size()) + " of " + std::to_string(charts) +
           " charts could not be drawn; see plots/*.log.";
  }
  if (!scan.undrawable.empty() && charts > 0) {
    note += (note.empty() ? "" : " ") + std::string("Not drawn, for want of good runs: ") +
            join_texts(scan.undrawable, ", ") + ".";
  }
  return note;
}
