#include "commands/scan_finish.h"

#include <filesystem>
#include <optional>
#include <sstream>
#include <system_error>
#include <utility>

#include "analyze/analysed_scan.h"
#include "analyze/digit_vote.h"
#include "analyze/summary.h"
#include "base/csv.h"
#include "workload/workload.h"
#include "base/textfile.h"
#include "record/scan_files.h"
#include "render/measured_section.h"
#include "render/report.h"
#include "run/stop_signal.h"

namespace {

// runs.csv as it is now; nothing (said on err) when it cannot be read back.
std::optional<csv_table> read_back_runs(const finished_scan& scan, std::ostream& err) {
  const auto text = read_text_file(scan.dir + "/runs.csv", nullptr, csv_max_file_bytes);
  csv_parse_result parsed = text ? parse_csv(*text) : csv_parse_result{};
  if (!parsed.table) {
    err << "scalescan: cannot read back " << scan.dir_text << "/runs.csv\n";
    return std::nullopt;
  }
  return std::move(parsed.table);
}

// The digits of all runs of a plan, compared at once now that all are in;
// runs.csv is rewritten when the vote changed a row. false (said on err)
// when it cannot be.
bool settle_digits(const finished_scan& scan, csv_table& runs, std::ostream& err) {
  if (!workload_of(scan.program).votes_on_digits() || settle_digit_votes(runs, scan.scan_id) == 0)
    return true;
  std::string text = csv_line(runs.header);
  for (const auto& row : runs.rows) text += csv_line(row);
  std::string why;
  if (!replace_text_file(scan.dir + "/runs.csv", text, &why)) {
    err << "scalescan: cannot write " << scan.dir_text << "/runs.csv: " << why << "\n";
    return false;
  }
  return true;
}

// The rows of the scan's own id.
csv_table own_rows(const std::string& scan_id, csv_table&& runs) {
  csv_table mine;
  mine.header = runs.header;
  const auto id_col = csv_column(mine.header, "scan_id");
  for (auto& row : runs.rows)
    if (row[*id_col] == scan_id) mine.rows.push_back(std::move(row));
  return mine;
}

// Says on err that a stop signal ended the drawing of the charts, what is
// complete and how to get the page, after removing a report.html an earlier
// end of the scan left (it would not be of these files); returns 128 + the
// signal.
int report_stopped_charts(const finished_scan& scan, std::ostream& err) {
  std::error_code ec;
  std::filesystem::remove(std::filesystem::path(scan.dir) / "report.html", ec);
  const int sig = scan_stop_signal;
  err << "scalescan: stopped by " << signal_name(sig) << " while drawing charts; runs.csv and "
      << "summary.csv in " << scan.dir_text << " are complete but report.html is not written; "
      << "make the charts and the page with: scalescan report " << scan.dir_text << " --out "
      << scan.dir_text << "/report\n";
  return 128 + sig;
}

// The rows of a scan by outcome.
struct run_counts {
  std::size_t failed = 0;   // status "failed" (or anything but the others)
  std::size_t limit = 0;    // stopped at a named limit
  std::size_t skipped = 0;  // not run after their point's repeat 1 met the expected limit
};

run_counts count_runs(const csv_table& runs) {
  run_counts n;
  const auto status_col = csv_column(runs.header, "status");
  for (const auto& row : runs.rows) {
    const std::string& status = row[*status_col];
    if (status == "ok") continue;
    ++(status == "limit" ? n.limit : status == "skipped" ? n.skipped : n.failed);
  }
  return n;
}

}  // namespace

int finish_scan_outputs(const finished_scan& scan, std::ostream& out, std::ostream& err) {
  auto runs = read_back_runs(scan, err);
  if (!runs || !settle_digits(scan, *runs, err)) return 3;
  csv_table mine = own_rows(scan.scan_id, std::move(*runs));
  const std::size_t recorded = mine.rows.size();
  const run_counts counts = count_runs(mine);
  csv_table summary = summarize(scan.program, mine, scan.points, scan.usable_cpus);
  std::string why;
  auto files = scan_from_tables(scan.dir, std::move(summary), std::move(mine), scan.machine, &why);
  if (!files) {
    err << "scalescan: no report: " << why << "\n";
    return 3;
  }
  std::vector<scan_files> scans;
  scans.push_back(std::move(*files));
  const analysed_scan analysed = analyse_scans(std::move(scans), {});
  // With --quiet the closing table goes nowhere; it is in summary.csv and
  // on the page.
  std::ostringstream unshown;
  output_place place{scan.dir, scan.dir_text, scan.quiet ? unshown : out, err, {}};
  place.colour = scan.colour_out;
  if (!write_outputs(scan_outputs(), analysed, place))
    return place.stopped ? report_stopped_charts(scan, err) : 3;
  // The page's banner, on the terminal too (with --quiet: it is about the figures).
  if (const std::string busy = busy_warning_line(analysed.scans, analysed.labels); !busy.empty())
    err << "scalescan: warning: " << busy << "\n";
  err << "scalescan: " << recorded << " runs, " << counts.failed << " failed";
  if (counts.limit > 0) err << ", " << counts.limit << " stopped at a limit";
  if (counts.skipped > 0) err << ", " << counts.skipped << " skipped";
  const bool slash = !scan.dir_text.empty() && scan.dir_text.back() == '/';
  err << "; report: " << scan.dir_text << (slash ? "" : "/") << "report.html\n";
  return counts.failed > 0 ? 1 : 0;
}
