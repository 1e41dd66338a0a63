#include "commands/report_cmd.h"

// With -fsanitize=thread, GCC's -Wnull-dereference flags a std::string move
// inside CLI11's list splitting (inlined for the list options here) whose
// pointer is never null; the rest of this file keeps the warning.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <CLI/CLI.hpp>
#pragma GCC diagnostic pop

#include <cerrno>
#include <filesystem>
#include <optional>

#include "analyze/analysed_scan.h"
#include "analyze/merge.h"
#include "base/printable.h"
#include "record/scan_dir.h"
#include "record/scan_files.h"
#include "record/scan_lock.h"
#include "render/measured_section.h"
#include "render/page_cells.h"
#include "render/report.h"
#include "render/text_table.h"
#include "run/stop_signal.h"
#include "settings/subcommand.h"

namespace fs = std::filesystem;

namespace {

// The scans of dirs, in their order; nothing (the first problem said on
// err) when one cannot be read.
std::optional<std::vector<scan_files>> load_scans(const std::vector<std::string>& dirs,
                                                  std::ostream& err) {
  std::vector<scan_files> scans;
  for (const auto& d : dirs) {
    std::string why;
    auto s = load_scan(d, &why);
    if (!s) {
      err << "scalescan: " << printable(why) << "\n";
      return std::nullopt;
    }
    scans.push_back(std::move(*s));
  }
  return scans;
}

// Why out_dir cannot take the report of the scans in dirs; "" when it can.
// A directory that holds nothing but the lock counts as empty.
std::string out_dir_problem(const std::vector<std::string>& dirs, const std::string& out_dir,
                            bool force, const fs::path& out_abs) {
  for (const auto& d : dirs) {
    std::error_code ec;
    if (fs::equivalent(d, out_dir, ec))
      return "--out " + out_dir + " is the scan directory " + d + "; write the report elsewhere";
  }
  std::error_code ec;
  if (!fs::exists(out_abs, ec)) return "";
  if (!fs::is_directory(out_abs, ec)) return "--out " + out_dir + " exists and is not a directory";
  if (fs::exists(out_abs / "runs.csv", ec))
    return "--out " + out_dir + " holds a scan (runs.csv); write the report elsewhere";
  if (!is_empty_but_lock(out_abs) && !force)
    return "--out " + out_dir + " is not empty; replace its report with --force";
  return "";
}

// Makes out_dir ready for the report and takes its lock (the lock of a
// scan directory), held in lock while the report is written; with force,
// removes what an earlier report wrote there. false (said on err) when it
// cannot take it: a refusal touches nothing, and a directory that another
// scalescan holds is left as it is.
bool take_out_dir(const std::vector<std::string>& dirs, const std::string& out_dir, bool force,
                  scan_lock& lock, std::ostream& err) {
  std::error_code ec;
  const fs::path out_abs = fs::weakly_canonical(fs::absolute(out_dir, ec), ec);
  if (const std::string why = out_dir_problem(dirs, out_dir, force, out_abs); !why.empty()) {
    err << "scalescan: " << printable(why) << "\n";
    return false;
  }
  fs::create_directories(out_abs, ec);
  if (!fs::is_directory(out_abs, ec)) {
    err << "scalescan: cannot create --out " << printable(out_dir) << ": " << ec.message() << "\n";
    return false;
  }
  if (const std::string why = lock.take(out_abs); !why.empty()) {
    if (lock.error == EWOULDBLOCK) {
      err << "scalescan: --out " << printable(out_dir) << " is in use: another scalescan holds its "
          << scan_lock_name << "; nothing was written\n";
    } else {
      err << "scalescan: --out " << printable(out_dir) << ": " << printable(why) << "\n";
    }
    return false;
  }
  // Again under the lock: a report or scan that ended meanwhile may have
  // filled it.
  if (const std::string why = out_dir_problem(dirs, out_dir, force, out_abs); !why.empty()) {
    err << "scalescan: " << printable(why) << "\n";
    return false;
  }
  if (!force) return true;
  if (const std::string why = remove_report_files(out_abs.string()); !why.empty()) {
    err << "scalescan: cannot remove the earlier report: " << why << "\n";
    return false;
  }
  return true;
}

// What the report holds, on out: each scan, the points left out, the
// missing nodes (not when quiet), and where the page is; the texts of the
// scans and the paths shown printable.
void print_report_lines(const analysed_scan& a, const std::string& out_dir, bool quiet,
                        std::ostream& out) {
  for (std::size_t i = 0; i < a.scans.size() && !quiet; ++i) {
    const scan_files& s = a.scans[i];
    out << printable(a.labels[i]) << ": " << printable(measured_name(s)) << " on "
        << printable(or_dash(s.host)) << ", scan " << printable(s.scan_id) << ", "
        << s.summary.rows.size() << " points, " << s.runs.rows.size() << " runs ("
        << printable(s.dir) << ")\n";
  }
  if (!quiet) {
    for (const auto& l : a.merged.left_out) out << "left out: " << printable(l) << "\n";
    for (const auto& m : a.missing)
      out << "missing: " << printable(m.node) << ": " << printable(m.reason) << "\n";
  }
  out << "report: " << printable(out_dir) << "/report.html, "
      << a.merged.summary.rows.size() / a.scans.size() << " shared points\n";
}

// Says on err that a stop signal ended the drawing of the charts, after
// removing the report.html of an earlier report in out_dir (it would not be
// of the summary.csv just written); returns 128 + the signal.
int report_stopped_charts(const std::string& out_dir, std::ostream& err) {
  std::error_code ec;
  fs::remove(fs::path(out_dir) / "report.html", ec);
  const int sig = scan_stop_signal;
  err << "scalescan: stopped by " << signal_name(sig) << " while drawing charts; " << printable(out_dir)
      << " has the merged summary.csv but no report.html; draw the charts and write the page "
      << "again with the same scalescan report and --force\n";
  return 128 + sig;
}

// The values of --missing; nothing (said on err) when one is not NODE=REASON.
std::optional<std::vector<missing_node>> read_missing(const std::vector<std::string>& texts,
                                                      std::ostream& err) {
  std::vector<missing_node> missing;
  for (const auto& t : texts) {
    std::string why;
    auto m = parse_missing_node(t, &why);
    if (!m) {
      err << "scalescan report: " << why << "\n";
      return std::nullopt;
    }
    missing.push_back(*m);
  }
  return missing;
}

}  // namespace

int run_report(const std::vector<std::string>& dirs, const std::string& out_dir, bool force,
               bool quiet, const std::vector<missing_node>& missing, std::ostream& out,
               std::ostream& err) {
  auto scans = load_scans(dirs, err);
  if (!scans) return 2;
  if (const std::string why = check_mergeable(*scans); !why.empty()) {
    err << "scalescan: " << why << "\n";
    return 2;
  }
  const analysed_scan analysed = analyse_scans(std::move(*scans), missing);
  if (const int sig = scan_stop_signal; sig != 0) {
    err << "scalescan: stopped by " << signal_name(sig) << " before the report was written; "
        << "nothing was written in " << printable(out_dir) << "\n";
    return 128 + sig;
  }
  scan_lock lock;  // held until the report is written
  if (!take_out_dir(dirs, out_dir, force, lock, err)) return 2;
  output_place place{out_dir, out_dir, out, err, {}};
  if (!write_outputs(report_outputs(), analysed, place))
    return place.stopped ? report_stopped_charts(out_dir, err) : 3;
  // The page's banner, on the terminal too (with --quiet: it is about the figures).
  if (const std::string busy = busy_warning_line(analysed.scans, analysed.labels); !busy.empty())
    err << "scalescan: warning: " << busy << "\n";
  print_report_lines(analysed, out_dir, quiet, out);
  return 0;
}

int report_command(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  CLI::App app{"Merges finished scans (other hosts, kernels, tags) into one report.html, one set "
               "of charts and one summary.csv, over the grid points they share.",
               "scalescan report"};
  std::vector<std::string> dirs;
  std::string out_dir = "scalescan_report";
  bool force = false, quiet = false;
  std::vector<std::string> missing_text;
  app.add_option("DIR", dirs, "scan directories")->required()->type_name("DIR");
  app.add_option("--out", out_dir, "directory of the report (default ./scalescan_report)")
      ->type_name("DIR");
  app.add_flag("--force", force, "replace the files of a non-empty --out");
  app.add_flag("-q,--quiet", quiet, "print only the line that names the page, and errors");
  app.add_option("--missing", missing_text,
                 "NODE=REASON: a node of the fleet whose scan is missing, and why (repeatable)")
      ->type_name("MISSING")
      ->take_first()
      ->allow_extra_args(false);
  if (const auto status = parse_subcommand(app, argc, argv, "scalescan report", out, err))
    return *status;
  if (out_dir.empty()) {
    err << "scalescan report: --out must not be empty\n";
    return 2;
  }
  const auto missing = read_missing(missing_text, err);
  if (!missing) return 2;
  return run_report(dirs, out_dir, force, quiet, *missing, out, err);
}
