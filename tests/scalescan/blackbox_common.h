#pragma once

// Shared pieces of the scalescan black-box tests: running the built
// scalescan in a fresh directory, reading its CSV files, stand-in programs
// written as shell scripts, and the processes a run leaves behind.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/csv.h"
#include "run_program.h"

inline const std::string scalescan_bin = SCALESCAN_BIN;
inline const std::string chunkrace_bin = CHUNKRACE_BIN;
inline const std::string treefan_bin = TREEFAN_BIN;
inline const std::string test_data_dir = TEST_DATA_DIR;

// A fresh directory in which scalescan runs.
struct scan_dir {
  temp_dir dir;
  // Runs scalescan with args in the directory.
  [[nodiscard]] program_result scan(const std::vector<std::string>& args,
                                    program_options options = {}) const;
  // Starts it; the caller finishes it.
  [[nodiscard]] started_program start(const std::vector<std::string>& args,
                                      program_options options = {}) const;
  [[nodiscard]] std::string path(const std::string& name) const { return dir.path + "/" + name; }
  // Writes an executable shell script.
  std::string script(const std::string& name, const std::string& body) const;
};

// A CSV file read whole; an empty table with `error` set when it is not CSV.
struct csv_file {
  csv_table table;
  std::string error;
  // The value of a named column in a row ("" when the column is missing).
  [[nodiscard]] std::string at(std::size_t row, const std::string& column) const;
  [[nodiscard]] bool has_column(const std::string& column) const;
};
[[nodiscard]] csv_file read_csv(const std::string& path);

// Process ids of the processes whose parent is `parent`, and of every
// process in the groups those children lead.
[[nodiscard]] std::vector<pid_t> descendants_by_group(pid_t parent);

// Lines of a text that are not empty.
[[nodiscard]] std::vector<std::string> nonempty_lines(const std::string& text);

// The first n digits of pi from the independent reference file.
[[nodiscard]] std::string reference_digits(std::size_t n);

// SHA-256 of bytes, computed by the system's sha256sum.
[[nodiscard]] std::string system_sha256(const std::string& bytes);

// Waits up to `seconds` for a predicate, checking every 20 ms.
bool wait_until(double seconds, const std::function<bool()>& ready);

// The CPUs this process may run on.
std::vector<int> allowed_cpus();

// Busy and idle jiffies of every CPU, by number, from /proc/stat.
struct cpu_jiffies {
  long long busy = 0;  // user, nice, system, irq, softirq, steal
  long long idle = 0;  // idle, iowait
};
std::map<int, cpu_jiffies> jiffies();

// The two of `cpus` (at least two) that were idle longest over a short
// look: other jobs on a shared machine take less from a scan confined to them.
std::vector<int> idlest_two(const std::vector<int>& cpus);

// The CPU time of this process's children (the scans and their runs, all
// waited for).
double children_cpu_s();

// How many of some CPUs other jobs kept busy on average while a scan ran:
// their busy time less the scan's own, over the wall time. A measurement
// needs CPUs that others leave free; where they did not, the test says so
// rather than judge a figure of someone else's load.
struct others_watch {
  std::vector<int> cpus;
  std::map<int, cpu_jiffies> start = jiffies();
  double own_start = children_cpu_s();
  std::chrono::steady_clock::time_point wall_start = std::chrono::steady_clock::now();

  // The average number of the CPUs others kept busy since the watch began.
  [[nodiscard]] double others_cpus() const;
};
