/*
 * Decides whether a cgroup's CPU counter can stand for the run's own time. The result starts out
 * as rusage, and each failed check returns at once with its reason; only after the last check are
 * the cgroup fields filled in.
 */
#include "record/cpu_time_source.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "record/machine.h"
#include "record/proc_stat.h"

std::string source_name(const cpu_time_source& source) {
  return source.cgroup ? "cgroup" : "rusage";
}

cpu_time_source choose_cpu_time_source(const std::string& root, pid_t pid) {
  cpu_time_source s;
  const auto place = find_cgroup(root, "");
  if (!place) {
    s.why = "no cgroup v2 mounted";
    return s;
  }
  std::error_code ec;
  // With the error code overload a failed lookup does not throw and is treated like a missing
  // file.
  if (!std::filesystem::exists(place->dir + "/cgroup.type", ec)) {
    s.why = "the root cgroup";
    return s;
  }
  const cgroup_usage usage = read_cgroup_usage_usec(place->dir);
  if (!usage.usage_usec) {
    s.why = usage.error;
    return s;
  }
  const std::string procs_file = place->dir + "/cgroup.procs";
  std::ifstream in(procs_file);
  if (!in) {
    s.why = procs_file + ": " + std::strerror(errno);
    return s;
  }
  std::size_t others = 0;
  bool listed = false;
  long p = 0;
  // For pid 200 a list of 100, 200 and 300 sets listed and counts 2 others.
  while (in >> p) {
    if (p == static_cast<long>(pid))
      listed = true;
    else
      ++others;
  }
  // Tested before the count of others, so an empty list ends here too instead of passing as being
  // alone.
  if (!listed) {
    s.why = "this process is not listed in " + procs_file;
    return s;
  }
  if (others > 0) {
    s.why = std::to_string(others) + (others == 1 ? " other process in " : " other processes in ") +
            place->dir;
    return s;
  }
  s.cgroup = true;
  s.cgroup_dir = place->dir;
  s.why = "scalescan is alone in " + place->dir;
  return s;
}
