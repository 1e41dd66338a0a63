#pragma once

// Shared helpers of the chunkrace black-box tests: running the built program
// in a fresh directory, reading its event lines and CSV files, the pi
// reference digits, and bookkeeping for every process a test starts so that
// each one is ended by its own id when the test is over.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "run_program.h"

namespace blackbox {

using env_list = std::vector<std::pair<std::string, std::string>>;

// Path of the built chunkrace program.
[[nodiscard]] std::string chunkrace_path();

// The independent reference: pi's first 25,000 digits, the leading 3 first.
[[nodiscard]] const std::string& pi_reference();

// Digits [start, start + count) of the reference; fails the test when the
// reference is too short for the request.
[[nodiscard]] std::string ref_digits(std::int64_t start, std::int64_t count);

// Options for a chunkrace run in cwd: TZ=UTC, the four settings variables
// removed from the inherited environment, then env applied.
[[nodiscard]] program_options chunkrace_options(const std::string& cwd, const env_list& env = {});

// argv for chunkrace: the program path followed by args.
[[nodiscard]] std::vector<std::string> chunkrace_argv(const std::vector<std::string>& args = {});

// Runs chunkrace in cwd with args and env (see chunkrace_options).
[[nodiscard]] program_result run_chunkrace(const std::string& cwd,
                                           const std::vector<std::string>& args = {},
                                           const env_list& env = {});

// Where start_isolated connects the program's standard output and error.
struct isolated_stdio {
  bool closed_stdout_pipe = false;  // a pipe whose read end is closed
  bool closed_stderr_pipe = false;
  int stdout_fd = -1;               // this descriptor as standard output
};

// Like start_program, but the program runs in a session and process group of
// its own (so that a stray signal to "its group" cannot reach the test), with
// SIGPIPE at its default action, and with the standard output and error that
// io asks for (captured in files otherwise). Finish it with finish_program.
[[nodiscard]] started_program start_isolated(const std::vector<std::string>& argv,
                                             const program_options& options,
                                             const isolated_stdio& io = {});

// Runs a program like run_program, but reads its standard output and error
// through pipes, so that a file size limit (options.rlimit_fsize_bytes, with
// SIGXFSZ ignored) holds for the files it writes and not for what is captured.
// Honours cwd, set_env, unset_env, rlimit_fsize_bytes, fsize_signal_default
// and timeout_s.
[[nodiscard]] program_result run_piped(const std::vector<std::string>& argv,
                                       const program_options& options);

// One event line split into its timestamp text and its message.
struct event_line {
  std::string stamp;    // text between "[" and "] "; empty when the line is malformed
  std::string message;  // text after "] " (the whole line when malformed)
};
[[nodiscard]] std::vector<event_line> parse_events(const std::string& out);
[[nodiscard]] std::vector<std::string> event_messages(const std::string& out);

// Seconds since the epoch of a "YYYY-MM-DDThh:mm:ss+hhmm" text, or -1 when the
// text does not have that exact shape.
[[nodiscard]] long long parse_stamp(const std::string& stamp);

// Whether text matches the regular expression as a whole (ECMAScript).
[[nodiscard]] bool full_match(const std::string& text, const std::string& pattern);

// Names in a directory, sorted, without "." and "..".
[[nodiscard]] std::vector<std::string> list_dir(const std::string& path);

// Lines of a CSV file, each split at commas.
[[nodiscard]] std::vector<std::vector<std::string>> read_csv(const std::string& path);

// Entry kinds without following a symbolic link.
[[nodiscard]] bool is_dir(const std::string& path);
[[nodiscard]] bool is_symlink(const std::string& path);
[[nodiscard]] long long file_size(const std::string& path);  // -1 when absent

// The chunk plan the way an operator reads it: worker i starts at i * C
// (saturating at the largest 64-bit value) and gets C digits, what is left
// below P, or nothing.
struct chunk {
  std::int64_t start;
  std::int64_t size;
};
[[nodiscard]] std::vector<chunk> expected_plan(std::int64_t workers, std::int64_t chunk_size,
                                               std::int64_t pi_digits);

// A relative path of exactly n bytes made of components of at most 250 bytes.
[[nodiscard]] std::string long_path(std::size_t n);

// Checks a finished run of the chunk plan (workers, pi_digits, chunk_size) in
// which every worker succeeds: status 0, the worker lines and rows follow the
// plan, and pi_digits.txt holds exactly the reference digits the plan covers.
void expect_plan_outcome(const program_result& r, const std::string& out_dir,
                         const std::string& mode, std::int64_t workers, std::int64_t pi_digits,
                         std::int64_t chunk_size);

// Worker lines of the event log, by kind.
struct worker_line {
  long id = -1;
  long long chunk_start = -1;
  long long chunk_size = -1;  // "Worker start" lines
  std::string duration;       // "Worker complete" lines
  int exit_code = -1;         // "Worker complete" lines
};
// kind is "thread" or "process".
[[nodiscard]] std::vector<worker_line> worker_starts(const std::vector<std::string>& messages,
                                                     const std::string& kind);
[[nodiscard]] std::vector<worker_line> worker_completes(const std::vector<std::string>& messages,
                                                        const std::string& kind);

// Process information from /proc.
[[nodiscard]] long long proc_start_time(pid_t pid);  // -1 when absent
[[nodiscard]] pid_t proc_ppid(pid_t pid);            // -1 when absent
[[nodiscard]] bool proc_runs_file(pid_t pid, const std::string& path);  // /proc/<pid>/exe is path
[[nodiscard]] bool proc_ignores_signal(pid_t pid, int sig);
[[nodiscard]] long tasks_of_uid(uid_t uid);  // threads of every process of that user

void sleep_ms(int ms);
[[nodiscard]] double monotonic_s();

// Waits up to timeout_s for cond; returns its last value.
template <typename F>
bool wait_until(F cond, double timeout_s);

// Whether every directory above path and path itself can be searched and
// read (and the file executed) by any user.
[[nodiscard]] bool reachable_by_everyone(const std::string& path);

// Starts "sleep <seconds>" in a process group of its own (its pgid equals its
// pid) and waits until it runs the sleep program. Returns its pid.
[[nodiscard]] pid_t spawn_sleeper(int seconds);

// Records processes started by a test (with their start time, so that a
// reused process id is never touched) and, when it goes away, sends SIGKILL
// to each one that still runs, by its own id, and reaps what it can.
class process_reaper {
 public:
  process_reaper();
  ~process_reaper();
  process_reaper(const process_reaper&) = delete;
  process_reaper& operator=(const process_reaper&) = delete;
  void track(pid_t pid);
  // Also removes the program's capture files if finish_program never ran.
  void track(const started_program& program);
  void end_all();

 private:
  std::vector<std::pair<pid_t, long long>> tracked_;
  std::vector<std::string> capture_files_;
};

// A test with its own temporary directory and process bookkeeping. The test
// process becomes a child subreaper, so that workers orphaned by a killed
// chunkrace are reparented to it and can be reaped.
class blackbox_test : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  [[nodiscard]] std::string path(const std::string& name) const { return dir_.path + "/" + name; }
  [[nodiscard]] const std::string& dir() const { return dir_.path; }

  temp_dir dir_;
  process_reaper reaper_;
};

template <typename F>
bool wait_until(F cond, double timeout_s) {
  const double deadline = monotonic_s() + timeout_s;
  for (;;) {
    if (cond()) return true;
    if (monotonic_s() > deadline) return cond();
    sleep_ms(2);
  }
}

// How a run ended: its status, its standard error exactly, whether the digit
// file was joined ("Aggregation complete"), and that the closing line came last.
struct expected_end {
  int status;
  std::string error;
  bool aggregation_complete;
};
void expect_end(const program_result& r, const std::string& mode, const expected_end& e);

}  // namespace blackbox
