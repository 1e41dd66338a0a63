#include "render/closing_table.h"

#include <cstdlib>
#include <vector>

#include "base/number_text.h"
#include "render/text_table.h"

namespace {

// The fields of one summary row by column name.
struct summary_row {
  const csv_table& table;
  const csv_record& row;

  [[nodiscard]] std::string get(const std::string& name) const {
    auto c = csv_column(table.header, name);
    return c ? row[*c] : std::string();
  }
  [[nodiscard]] std::string dash(const std::string& name) const { return or_dash(get(name)); }
  // The metric's 95% interval as "low..high", "-" without one.
  [[nodiscard]] std::string ci(const std::string& metric) const {
    std::string lo = get(metric + "_ci_low"), hi = get(metric + "_ci_high");
    return lo.empty() ? std::string("-") : lo + ".." + hi;
  }
  // A rate in millions, one decimal.
  [[nodiscard]] std::string millions(const std::string& name) const {
    std::string v = get(name);
    if (v.empty()) return std::string("-");
    return finite_fixed(std::strtod(v.c_str(), nullptr) / 1e6, 1);
  }
  [[nodiscard]] std::string good() const { return get("good_runs") + "/" + get("runs"); }
  // The limit the runs reached, else why some failed.
  [[nodiscard]] std::string note() const {
    std::string n = get("limit");
    return n.empty() ? get("failure_reasons") : n;
  }
};

std::vector<std::string> chunkrace_line(const summary_row& r) {
  return {r.get("mode"),          r.get("workers"),       r.good(),
          r.dash("wall_s_median"), r.ci("wall_s"),         r.millions("work_rate_median"),
          r.dash("efficiency"),    r.dash("efficiency_bound"), r.dash("cpu_pct_median"),
          r.dash("pss_per_worker_kb_median"), r.note()};
}

std::vector<std::string> treefan_line(const summary_row& r) {
  return {r.get("branch"),         r.get("depth"),          r.good(),
          r.dash("estimated"),     r.dash("created_median"), r.dash("wall_s_median"),
          r.ci("wall_s"),          r.dash("creation_rate_median"), r.note()};
}

}  // namespace

std::string closing_table(program_kind program, const csv_table& summary) {
  const bool chunk = program == program_kind::chunkrace;
  std::vector<std::vector<std::string>> cells;
  if (chunk) {
    cells.push_back({"mode", "workers", "good", "wall_s", "wall_s 95% CI", "Mcells/s", "efficiency",
                     "bound", "cpu_pct", "PSS/worker kB", "note"});
  } else {
    cells.push_back({"branch", "depth", "good", "estimated", "created", "wall_s", "wall_s 95% CI",
                     "threads/s", "note"});
  }
  for (const auto& row : summary.rows) {
    const summary_row r{summary, row};
    cells.push_back(chunk ? chunkrace_line(r) : treefan_line(r));
  }
  return aligned_columns(cells);
}

bool write_closing_table(const analysed_scan& scan, output_place& place) {
  const program_kind program =
      scan.scans.front().program == "treefan" ? program_kind::treefan : program_kind::chunkrace;
  place.out << closing_table(program, scan.merged.summary);
  place.out.flush();
  return true;
}
