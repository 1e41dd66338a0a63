// scalescan: runs chunkrace or treefan over a grid of settings and records
// every run, a summary per grid point and the machine's limits.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string_view>

#include "base/checked_output.h"
#include "base/shell_quote.h"
#include "base/printable.h"
#include "settings/cli.h"
#include "commands/compare_cmd.h"
#include "record/machine.h"
#include "commands/report_cmd.h"
#include "commands/scan.h"
#include "commands/scan_out.h"
#include "record/scan_record.h"
#include "record/slurm.h"
#include "render/colour.h"
#include "run/limits.h"

namespace {

extern "C" void on_stop_signal(int sig) { scan_stop_signal = sig; }

// Descriptors 0, 1 and 2 are open before any file is, so that no data file
// can become standard output or error.
void secure_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1) {
      int n = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (n >= 0 && n != fd) {
        dup2(n, fd);
        close(n);
      }
    }
  }
}

// SIGINT, SIGTERM and SIGHUP set scan_stop_signal instead of ending the
// program at once, so that a command stops where it can clean up (its
// children, partial files) and say what it left. SIGCHLD is at its default,
// since an inherited SIG_IGN would lose the exit statuses of children.
void install_stop_handlers() {
  struct sigaction sa{};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a wait is cut short and sees the flag
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);  // a closed terminal stops the command the same way
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(SIGCHLD, &dfl, nullptr);
}

// The scan's handlers: the stop signals, and SIGPIPE ignored.
void install_signal_handlers() {
  install_stop_handlers();
  struct sigaction ign{};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  sigaction(SIGPIPE, &ign, nullptr);
}

// The exit status of a command: one that did not end on a stop signal it
// got (it came too late to stop anything: after the charts of a scan or a
// report, or during compare) ends with 128 + signal all the same, saying so.
int after_stop_signal(int status) {
  const int sig = scan_stop_signal;
  if (sig == 0 || status >= 128) return status;
  const char* abbrev = sigabbrev_np(sig);
  std::cerr << "scalescan: SIG" << (abbrev != nullptr ? abbrev : "?")
            << " received; ending with status " << 128 + sig << "\n";
  return 128 + sig;
}

// The subcommand's exit status.
int run_command(int argc, char** argv) {
  const output_colour colour = colour_of_standard_streams();
  try {
    if (argc > 1 && std::string_view(argv[1]) == "report") {
      install_stop_handlers();
      return after_stop_signal(report_command(argc - 1, argv + 1, std::cout, std::cerr));
    }
    if (argc > 1 && std::string_view(argv[1]) == "compare") {
      install_stop_handlers();
      return after_stop_signal(compare_command(argc - 1, argv + 1, std::cout, std::cerr, colour));
    }
    program_search search;
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) search.self_dir = exe.parent_path().string();
    if (const char* path = std::getenv("PATH")) search.path_env = path;
    // Inside a job step the default worker range follows the CPUs the job
    // gives this task, and each task writes into a directory of its own.
    const slurm_context job = slurm_context_from_environment();
    const machine_record machine = capture_machine("");
    grid_defaults defaults;
    defaults.usable_cpus = cpus_within_job(machine.usable_cpus, job);
    // The default treefan depths stay within half the limits' free room;
    // with --to-limit they end one past the deepest tree the limits allow.
    const std::int64_t users =
        machine.nproc.soft && machine.uid != 0 ? count_user_tasks("", machine.uid) : 0;
    defaults.deepest_tree = [&machine, users](std::int64_t branch) {
      return deepest_tree_within(machine, branch, users, max_tree_depth);
    };
    defaults.deepest_tree_within_room = [&machine, users](std::int64_t branch)
        -> std::optional<std::pair<std::int64_t, std::string>> {
      const auto within = deepest_tree_within_room(machine, branch, users, max_tree_depth,
                                                   default_tree_room_share);
      if (!within) return std::nullopt;
      return std::make_pair(within->depth, within->limit);
    };
    cli_outcome cli = parse_command_line(argc, argv, std::cout, std::cerr, defaults, search);
    std::cout.flush();
    if (!cli.run) return cli.status;
    if (const std::string why = slurm_text_problem(job); !why.empty()) {
      std::cerr << "scalescan: " << why << "\n";
      return 2;
    }
    cli.settings.command_line = shell_command_line(argc, argv);
    auto& s = cli.settings;
    s.colour_out = colour.out;
    const scan_out where = choose_scan_out(s, job, make_scan_id(job));
    if (!where.error.empty()) {
      std::cerr << "scalescan: " << printable(where.error) << "\n";
      return 2;
    }
    if (where.from_latest && !s.quiet)
      std::cerr << "scalescan: resuming the last scan, " << printable(where.dir) << "\n";
    if (job.in_step && !s.quiet)
      std::cerr << "scalescan: job " << job.job_id << " task "
                << (job.task ? std::to_string(*job.task) : std::string("?")) << " on node "
                << printable(job.node_name) << ": writing into " << printable(where.dir) << "\n";
    install_signal_handlers();
    return after_stop_signal(run_scan(s, where, std::cout, std::cerr));
  } catch (const std::exception& e) {
    std::cerr << "scalescan: " << e.what() << "\n";
    return 3;
  }
}

}  // namespace

int main(int argc, char** argv) {
  secure_standard_descriptors();
  // On a terminal (without NO_COLOR) the word "warning" of a warning is in
  // colour: beneath the printable guard, whose output it colours.
  std::optional<warning_colour_guard> coloured_warnings;
  if (colour_of_standard_streams().err) coloured_warnings.emplace(std::cerr);
  // Messages quote outside text (paths, tags, cells of files, what a
  // program said): on standard error it is shown printable, whatever it holds.
  const printable_stream_guard printable_errors(std::cerr);
  // Every subcommand's standard output (tables, JSON, help) is checked here,
  // once, when it ends: output that did not go out ends it with 3.
  checked_standard_output out;
  const int status = run_command(argc, argv);
  return status_after_output(status, std::cout, out.buffer, std::cerr);
}
