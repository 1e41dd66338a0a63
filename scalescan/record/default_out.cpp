/*
 * Builds the default name for a scan and maintains a symbolic link in the root directory that
 * names one of its entries. Writing and reading the link both report problems as text, with an
 * empty string for success.
 */
#include "record/default_out.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace fs = std::filesystem;

std::string default_scan_name(const std::string& scan_id, const slurm_context& job) {
  if (!job.in_step || job.job_id.empty()) return scan_id;
  // Job 123 with step 4 gives "123.4", and with an empty step id "123.0".
  return job.job_id + "." + (job.step_id.empty() ? std::string("0") : job.step_id);
}

std::string point_latest(const fs::path& root, const std::string& name, const std::string& unique) {
  const fs::path link = root / latest_link_name;
  std::string temporary_name(1, '.');
  temporary_name.append(latest_link_name).append(1, '.').append(unique);
  // Made in the same directory as the link, so that rename can replace the old link in one step
  // and readers never find it absent.
  const fs::path temporary = root / temporary_name;
  unlink(temporary.c_str());  // one a crash left behind, of this same name
  if (symlink(name.c_str(), temporary.c_str()) != 0) return std::strerror(errno);
  if (std::rename(temporary.c_str(), link.c_str()) != 0) {
    // Saved first, because unlink may overwrite errno.
    const int e = errno;
    unlink(temporary.c_str());
    return std::strerror(e);
  }
  return "";
}

latest_target read_latest(const fs::path& root) {
  const fs::path link = root / latest_link_name;
  std::error_code ec;
  // Looks at the link itself without following it, so a link whose target is gone is still read.
  const fs::file_status st = fs::symlink_status(link, ec);
  if (!fs::exists(st)) return {"", "no such link"};
  if (!fs::is_symlink(st)) return {"", "it is not a link"};
  const fs::path target = fs::read_symlink(link, ec);
  if (ec || target.empty()) return {"", "it cannot be read (" + ec.message() + ")"};
  return {target.string(), ""};
}
