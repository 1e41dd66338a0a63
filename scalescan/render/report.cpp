#include "render/report.h"

#include "render/chart_files.h"
#include "render/charts.h"
#include "render/closing_table.h"
#include "render/page.h"
#include "render/summary_csv.h"

const std::vector<output_writer>& scan_outputs() {
  static const std::vector<output_writer> writers = {write_summary_csv, write_closing_table,
                                                     write_chart_files, write_report_html};
  return writers;
}

const std::vector<output_writer>& report_outputs() {
  static const std::vector<output_writer> writers = {write_summary_csv, write_chart_files,
                                                     write_report_html};
  return writers;
}

void set_charts(const analysed_scan& scan, output_place& place) {
  place.charts.clear();
  place.undrawable.clear();
  for (chart& c : report_charts(scan.scans, scan.merged.summary)) {
    if (chart_has_data(c)) {
      place.charts.push_back(std::move(c));
    } else {
      place.undrawable.push_back(c.name);
    }
  }
}

bool write_outputs(const std::vector<output_writer>& writers, const analysed_scan& scan,
                   output_place& place) {
  set_charts(scan, place);
  for (const output_writer write : writers)
    if (!write(scan, place)) return false;
  return true;
}

const std::vector<std::string>& report_entries() {
  static const std::vector<std::string> entries = {
      "report.html",      "report.html.tmp",       "plots",           "wall_time.svg",
      "work_rate.svg",    "efficiency.svg",        "memory_per_worker.svg",
      "threads_created.svg", "creation_rate.svg"};
  return entries;
}
