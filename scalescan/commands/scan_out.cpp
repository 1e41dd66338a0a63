/*
 * Picks a base directory from the output options, then passes it through task_out_dir for the job
 * step; the first problem met is returned in error, with dir still empty.
 */
#include "commands/scan_out.h"

#include <filesystem>

#include "record/default_out.h"

namespace fs = std::filesystem;

scan_out choose_scan_out(const scan_settings& s, const slurm_context& job,
                         const std::string& new_scan_id) {
  scan_out where;
  where.scan_id = new_scan_id;
  const fs::path root(default_out_root);
  fs::path dir;
  // --out is tested first, so --force and --resume matter below only without it; given both,
  // --force wins and is refused.
  if (s.out_given) {
    dir = s.out_dir;
  } else if (s.force) {
    where.error = "--force needs --out: without it every scan gets a new directory under " +
                  root.string() + ", with nothing to replace";
    return where;
  } else if (s.resume) {
    const latest_target latest = read_latest(root);
    if (!latest.error.empty()) {
      where.error = "--resume without --out continues the scan " +
                    (root / latest_link_name).string() + " links to: " + latest.error +
                    "; name the scan with --out DIR";
      return where;
    }
    dir = root / latest.target;
    where.from_latest = true;
  } else {
    where.latest = default_scan_name(new_scan_id, job);
    // latest stays the name directly under root, without what task_out_dir may add: a later
    // --resume joins it to root and passes through task_out_dir again.
    dir = root / where.latest;
  }
  const task_dir_result task = task_out_dir(dir, job);
  // A failed choice must not leave a name for the link to be pointed at, so latest is emptied.
  if (!task.error.empty()) {
    where.error = task.error;
    where.latest.clear();
    return where;
  }
  where.dir = task.dir.string();
  return where;
}
