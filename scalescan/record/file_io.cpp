/*
 * Wraps read_regular_file for two kinds of caller, one that follows links and one that refuses
 * them, and writes a buffer to a descriptor until it is flushed to the disk.
 */
#include "record/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace fs = std::filesystem;

std::optional<std::string> read_whole(const fs::path& p, file_read* problem,
                                      std::uint64_t max_bytes) {
  read_limits limits;
  limits.max_bytes = max_bytes;
  file_read r = read_regular_file(p.string(), limits);
  if (problem != nullptr) {
    problem->problem = r.problem;
    problem->error = r.error;
  }
  return std::move(r.text);
}

std::uint64_t run_file_limit_for_workers(std::int64_t workers) {
  // A negative count is raised to 0 before the unsigned cast, which would otherwise turn it into a
  // huge limit. The product passes 64 MiB only above 524,288 workers.
  const auto per_worker = static_cast<std::uint64_t>(std::max<std::int64_t>(workers, 0)) * 128;
  return std::max(run_file_limit, per_worker);
}

run_file read_run_file(const fs::path& run_dir, std::string_view name, std::uint64_t max_bytes,
                       bool head_only) {
  read_limits limits;
  limits.follow_links = false;
  limits.max_bytes = max_bytes;
  limits.head_only = head_only;
  file_read r = read_regular_file((run_dir / std::string(name)).string(), limits);
  run_file f;
  f.problem = r.problem;
  f.reason = read_problem_text(name, r.problem, r.error, max_bytes);
  f.text = std::move(r.text);
  return f;
}

bool write_all_sync(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // One write may take only part of the text, so the next starts at done.
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return fsync(fd) == 0;
}
