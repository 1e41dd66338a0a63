/*
 * Turns the --out argument into a locked directory and an open runs.csv that takes one row at a
 * time. A scan_dir object carries the shared state: the path, the lock and the descriptor. A new
 * scan goes through prepare_new_scan_dir, which ends with the lock held, then open_runs_file,
 * whose descriptor append_run_row writes to. uncreatable_dir_reason stands apart and needs no
 * scan_dir.
 */
#include "record/scan_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/printable.h"
#include "base/textfile.h"
#include "record/file_io.h"
#include "record/run_row.h"
#include "render/report.h"

namespace fs = std::filesystem;

scan_dir::scan_dir(const std::string& out_dir) : text(printable(out_dir)) {
  std::error_code ec;
  path = fs::absolute(out_dir, ec).lexically_normal();
  // A trailing slash survives normalizing as an empty last part: "out/" becomes "/work/out/",
  // whose parent_path is "/work/out".
  if (path.has_filename() == false) path = path.parent_path();
}

scan_dir::~scan_dir() {
  if (runs_fd >= 0) close(runs_fd);
}

const std::vector<std::string>& scan_owned_entries() {
  static const std::vector<std::string> entries = [] {
    std::vector<std::string> e = {"runs.csv",         "summary.csv",     "machine.json",
                                  "machine.json.tmp", "summary.csv.tmp", "runs.csv.tmp",
                                  "runs"};
    for (const auto& r : report_entries()) e.push_back(r);
    return e;
  }();
  return entries;
}

namespace {

// Removes the temporaries that a writer stopped before its rename left of
// the files a scan replaces (see is_temporary_of); only files and links.
void remove_temporaries(const fs::path& dir) {
  std::error_code ec;
  // Matches are collected first and removed after the loop, since changing a directory while
  // iterating over it leaves unspecified what the iterator still sees.
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    for (const char* base : {"machine.json", "summary.csv", "runs.csv", "report.html",
                             "summary.json", "summary.md", "scaling.json"})
      if (is_temporary_of(name, base) && !fs::is_directory(entry.symlink_status(ec)))
        found.push_back(entry.path());
  }
  for (const auto& p : found) fs::remove(p, ec);
}

}  // namespace

bool is_empty_but_lock(const fs::path& dir) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec))
    if (entry.path().filename() != scan_lock_name) return false;
  // A directory that cannot be opened yields no entries but sets ec, so it counts as not empty.
  return !ec;
}

// It is taken once the directory is known to be a scan's or empty, so that
// a refused directory of a user's gets no file of ours.
bool lock_scan_dir(scan_dir& d, std::ostream& err) {
  std::string why = d.lock.take(d.path);
  if (!why.empty()) err << "scalescan: " << d.text << ": " << why << "\n";
  return why.empty();
}

bool prepare_new_scan_dir(scan_dir& d, bool force, std::ostream& err) {
  std::error_code ec;
  if (fs::exists(d.path, ec)) {
    if (!fs::is_directory(d.path, ec)) {
      err << "scalescan: --out " << d.text << " exists and is not a directory\n";
      return false;
    }
    if (!is_empty_but_lock(d.path)) {
      if (!force) {
        err << "scalescan: --out " << d.text
            << " is not empty; continue its scan with --resume or replace it with --force\n";
        return false;
      }
      // The lock comes before the removal, so --force cannot delete the files of a scan that still
      // holds it.
      if (!lock_scan_dir(d, err)) return false;
      for (const auto& e : scan_owned_entries()) fs::remove_all(d.path / e, ec);
      remove_temporaries(d.path);
    }
  }
  fs::create_directories(d.path, ec);
  if (ec || !fs::is_directory(d.path)) {
    err << "scalescan: cannot create --out " << d.text << ": " << ec.message() << "\n";
    return false;
  }
  // The --force path is already locked here; a directory that was just created or found empty is
  // locked now.
  return d.lock.held() || lock_scan_dir(d, err);
}

std::string uncreatable_dir_reason(const fs::path& path) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (fs::exists(st)) return fs::is_directory(st) ? "" : "exists and is not a directory";
  // The nearest part of the path that is there: the first missing part
  // would be made in it.
  fs::path parent = path.parent_path();
  // For /data/a/b/c with only /data present, this climbs from /data/a/b to /data. A relative path
  // may run out of parts, and then the current directory is the place to try.
  while (!parent.empty() && parent != parent.root_path() && !fs::exists(parent, ec))
    parent = parent.parent_path();
  if (parent.empty()) parent = ".";
  std::string probe = (parent / ".scalescan-dry-run-XXXXXX").string();
  // Making a real directory asks the system itself, so a read-only file system shows up as well as
  // missing permission. mkdtemp writes the unique name into probe, which rmdir then uses.
  if (mkdtemp(probe.data()) == nullptr) return std::strerror(errno);
  rmdir(probe.c_str());
  return "";
}

int open_runs_file(scan_dir& d, program_kind program, std::ostream& err) {
  const fs::path runs_path = d.path / "runs.csv";
  // O_APPEND puts each write at the end, after rows already there; O_CLOEXEC keeps the descriptor
  // out of programs that are executed.
  d.runs_fd = open(runs_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (d.runs_fd < 0) {
    err << "scalescan: cannot open " << d.text << "/runs.csv: " << std::strerror(errno) << "\n";
    return 2;
  }
  struct stat st{};
  // Only an empty file gets the header, so reopening one with rows does not put a second header
  // among them.
  if (fstat(d.runs_fd, &st) == 0 && st.st_size == 0 &&
      !write_all_sync(d.runs_fd, csv_line(run_columns(program)))) {
    err << "scalescan: cannot write " << d.text << "/runs.csv: " << std::strerror(errno) << "\n";
    return 3;
  }
  return 0;
}

bool append_run_row(const scan_dir& d, const csv_record& row) {
  return write_all_sync(d.runs_fd, csv_line(row));
}
