#include "analyze/analysed_scan.h"

#include <filesystem>
#include <utility>

#include "render/charts.h"
#include "render/fleet_sections.h"

std::vector<fleet_scan> as_fleet(const std::vector<scan_files>& scans) {
  std::vector<fleet_scan> out;
  for (const auto& s : scans) {
    const std::string base = std::filesystem::path(s.dir).lexically_normal().filename().string();
    out.push_back({fleet_node_name(s.machine, base.empty() ? s.dir : base), s.program, s.runs,
                   s.machine});
  }
  return out;
}

analysed_scan analyse_scans(std::vector<scan_files> scans, std::vector<missing_node> missing) {
  analysed_scan a;
  a.scans = std::move(scans);
  a.labels = scan_labels(a.scans);
  a.merged = merge_summaries(a.scans);
  for (chart& c : report_charts(a.scans, a.merged.summary)) {
    if (chart_has_data(c)) {
      a.charts.push_back(std::move(c));
    } else {
      a.undrawable.push_back(c.name);
    }
  }
  a.missing = std::move(missing);
  a.top = fleet_sections(as_fleet(a.scans), a.missing);
  return a;
}
