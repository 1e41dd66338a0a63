/*
 * Holds the two ordered lists of output writers, runs such a list over an analysed scan, and
 * clears what an earlier report left in a directory. write_outputs first fills the shared
 * output_place with charts, then hands that same place to one writer after another until one
 * fails. Removal works from names alone: report_files and chart_names give the entries that
 * remove_report_files deletes, so a new output or chart must be named there as well to be cleared
 * later.
 */
#include "render/report.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/textfile.h"

#include "render/chart_files.h"
#include "render/charts.h"
#include "render/closing_table.h"
#include "render/page.h"
#include "render/scaling_json.h"
#include "render/summary_csv.h"
#include "render/summary_json.h"
#include "render/summary_md.h"

const std::vector<output_writer>& scan_outputs() {
  static const std::vector<output_writer> writers = {
      write_summary_csv, write_summary_json, write_summary_md, write_scaling_json,
      write_chart_files, write_report_html,  write_closing_table};
  return writers;
}

// A list of its own, not derived from scan_outputs: a writer added there does not run here until
// it is added here too.
const std::vector<output_writer>& report_outputs() {
  static const std::vector<output_writer> writers = {write_summary_csv, write_summary_json,
                                                     write_summary_md,  write_scaling_json,
                                                     write_chart_files, write_report_html};
  return writers;
}

void set_charts(const analysed_scan& scan, output_place& place) {
  // Both lists are emptied first, so a place used for a second scan does not keep the charts of
  // the first.
  place.charts.clear();
  place.undrawable.clear();
  for (chart& c : report_charts(scan.scans, scan.merged.summary, scan.scaling)) {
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
  // Files written before the failing writer stay on disk; nothing is rolled back.
  for (const output_writer write : writers)
    if (!write(scan, place)) return false;
  return true;
}

const std::vector<std::string>& chart_names() {
  static const std::vector<std::string> names = {"effective_cpus",    "wall_time",
                                                 "work_rate",         "efficiency",
                                                 "memory_per_worker", "threads_created",
                                                 "creation_rate"};
  return names;
}

const std::vector<const char*>& report_files() {
  static const std::vector<const char*> files = {"report.html", "summary.csv", "summary.json",
                                                 "summary.md", "scaling.json"};
  return files;
}

namespace {

// Removes path when it is a file or a symbolic link (the link itself);
// false, with why set, when that fails. A directory or a missing entry is
// left as it is.
bool remove_file_entry(const std::string& path, std::string& why) {
  struct stat st{};
  if (lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return true;
  // ENOENT means the entry went away between lstat and unlink, which is the wanted result and so
  // counts as success.
  if (unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  why = path + ": " + std::strerror(errno);
  return false;
}

}  // namespace

std::string remove_report_files(const std::string& dir) {
  std::string why;
  std::vector<std::string> files;
  for (const char* page : report_files()) files.emplace_back(page);
  for (const auto& n : chart_names()) files.push_back(n + ".svg");
  if (DIR* d = opendir(dir.c_str())) {
    // Names are only collected here and deleted after closedir, so the directory does not change
    // while it is being read. If it cannot be opened, the fixed names are still tried below.
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      for (const char* page : report_files())
        if (is_temporary_of(name, page)) files.push_back(name);
    }
    closedir(d);
  }
  for (const auto& f : files)
    if (!remove_file_entry(dir + "/" + f, why)) return why;
  // plots/ only when it is a directory of its own: a link named plots is
  // removed as a link, and nothing it points to is touched.
  const std::string plots = dir + "/plots";
  struct stat st{};
  if (lstat(plots.c_str(), &st) != 0) return "";
  if (!S_ISDIR(st.st_mode)) return remove_file_entry(plots, why) ? "" : why;
  for (const auto& n : chart_names())
    for (const char* ext : {".gp", ".dat", ".log"})
      if (!remove_file_entry(plots + "/" + n + ext, why)) return why;
  rmdir(plots.c_str());  // only when nothing else is in it
  return "";
}

const std::vector<std::string>& report_entries() {
  // The lambda runs once, at the first call, and the static keeps the returned reference valid for
  // later callers.
  static const std::vector<std::string> entries = [] {
    std::vector<std::string> e = {"report.html", "report.html.tmp", "plots"};
    for (const auto& n : chart_names()) e.push_back(n + ".svg");
    for (const char* f : {"summary.json", "summary.md", "scaling.json"}) e.emplace_back(f);
    return e;
  }();
  return entries;
}
