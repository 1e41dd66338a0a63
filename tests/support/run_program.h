#pragma once

// Runs a built program the way an operator's script would: in a chosen
// working directory, with a chosen environment and limits, capturing its
// standard output and standard error and its exit status.

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

// Where the program's standard output goes: a capture file, /dev/full, or a
// pipe whose read end is closed (with SIGPIPE at its default action, as a
// shell leaves it).
enum class stdout_target { capture, dev_full, closed_pipe };

struct program_options {
  std::string cwd;                                            // empty: inherit
  std::vector<std::pair<std::string, std::string>> set_env;   // NAME, value
  std::vector<std::string> unset_env;                         // NAMEs removed
  long rlimit_as_bytes = -1;                                  // -1: unchanged
  long rlimit_nproc = -1;                                     // -1: unchanged
  long rlimit_fsize_bytes = -1;                               // -1: unchanged
  bool fsize_signal_default = false;  // with rlimit_fsize_bytes: SIGXFSZ at its default, not ignored
  long rlimit_nofile = -1;                                    // -1: unchanged
  // The stack limit, which is also the size of each new thread's stack
  // (where the limit is not unlimited): -1: unchanged.
  long rlimit_stack_bytes = -1;
  bool ignore_sigchld = false;  // SIGCHLD ignored, inherited by the program
  // Set: the program runs in a UTS namespace of its own with this host name
  // (needs CAP_SYS_ADMIN; the child exits with status 125 when it is refused).
  std::optional<std::string> host_name;
  uid_t run_as_uid = static_cast<uid_t>(-1);                  // -1: unchanged
  gid_t run_as_gid = static_cast<gid_t>(-1);
  bool ignore_sigterm = false;  // inherited by the program and its children
  stdout_target out = stdout_target::capture;
  double timeout_s = 120.0;     // the program is killed by its pid after this
};

struct program_result {
  bool exited = false;  // ended normally (exit_status valid)
  int exit_status = -1;
  int term_signal = 0;  // signal that ended it, when !exited
  bool timed_out = false;
  std::string out;
  std::string err;
};

struct started_program {
  pid_t pid = -1;
  std::string out_path;
  std::string err_path;
  program_options options;
};

// Starts argv[0] with argv; the program runs while the caller goes on.
[[nodiscard]] started_program start_program(const std::vector<std::string>& argv,
                                            const program_options& options = {});

// Waits for a started program (killing it by its pid after its timeout) and
// collects its output.
[[nodiscard]] program_result finish_program(started_program& started);

// start_program and finish_program in one.
[[nodiscard]] program_result run_program(const std::vector<std::string>& argv,
                                         const program_options& options = {});

// A fresh directory under the system's temporary directory, removed with
// everything in it when the guard goes away.
struct temp_dir {
  std::string path;
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
};

// Whole contents of a file; empty when it cannot be read.
[[nodiscard]] std::string read_file(const std::string& path);
[[nodiscard]] bool file_exists(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

// Lines of a text, without their newlines.
[[nodiscard]] std::vector<std::string> split_lines(const std::string& text);

// Fields of a CSV line split at commas.
[[nodiscard]] std::vector<std::string> split_csv(const std::string& line);

// Whether this process may give a child a UTS namespace of its own; the
// reason when it may not.
[[nodiscard]] bool can_set_host_name(std::string* why);

// Whether the process is alive and not a zombie.
[[nodiscard]] bool process_alive(pid_t pid);
