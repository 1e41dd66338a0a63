#pragma once

// The command line of scalescan: its subcommands and options, read into a
// settings record with every value checked before anything runs.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

enum class program_kind { chunkrace, treefan };
enum class progress_mode { automatic, always, never };

// The largest digit index a chunkrace window may end at.
inline constexpr std::int64_t max_window_end = 16'519'088;
// Default workload of a chunkrace scan: digits of one strong-scaling run.
inline constexpr std::int64_t default_digits = 4000;

struct scan_settings {
  program_kind program = program_kind::chunkrace;
  std::string program_path;  // absolute path of the measured program
  int repeat = 5;
  int warmup = 1;
  std::string out_dir = "scalescan_out";
  std::string tag;
  std::optional<std::uint64_t> seed;  // unset: chosen from the clock
  bool resume = false;
  bool force = false;
  double timeout_s = 600;
  progress_mode progress = progress_mode::automatic;
  // chunkrace
  std::vector<std::string> modes = {"thread", "process"};
  std::vector<std::int64_t> workers;
  bool workers_default = true;
  std::int64_t digits = default_digits;
  std::optional<std::int64_t> chunk_size;  // set: weak scaling
  // treefan
  std::vector<std::int64_t> branches = {2};
  std::vector<std::int64_t> depths = {2, 4, 8, 16};
  std::int64_t hold_s = 0;
};

struct cli_outcome {
  bool run = false;  // false: nothing to do but exit with status
  int status = 0;
  scan_settings settings;
};

// Where the measured programs are looked for by default.
struct program_search {
  std::string self_dir;  // directory of the running scalescan
  std::string path_env;  // the PATH variable
};

// Reads argv. Help and version go to `out` (status 0); a usage error is one
// line on `err` (status 2). The default worker list is 1, 2, 4, ... up to
// twice `usable_cpus`.
[[nodiscard]] cli_outcome parse_command_line(int argc, const char* const* argv,
                                             std::ostream& out, std::ostream& err,
                                             double usable_cpus, const program_search& search);

// The program named `name` beside scalescan, else on PATH; empty if neither.
[[nodiscard]] std::string find_program(const std::string& name, const program_search& search);

// Checks that a path names an executable regular file; returns why not, or "".
[[nodiscard]] std::string check_executable(const std::string& path);
