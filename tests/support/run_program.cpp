/*
 * Runs a program as a child process under chosen conditions and collects how it ended and what it
 * printed, along with the small file, text and process helpers tests need around that. Output goes
 * to temporary files rather than pipes, so a child can print any amount without blocking while
 * nobody reads. A started_program carries the pid, the options and the capture paths from
 * start_program to finish_program, which waits, reads the files and deletes them. Between the two
 * calls a test may signal the child through its pid.
 */
#include "run_program.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

// mkstemp replaces the X's in place and creates the file, so the returned string is the real name.
// The descriptor is closed at once because the child reopens the file by path.
std::string make_capture_file(const char* tag) {
  std::string pattern = (std::filesystem::temp_directory_path() / "capture-").string() + tag +
                        "-XXXXXX";
  int fd = mkstemp(pattern.data());
  if (fd >= 0) close(fd);
  return pattern;
}

// Runs in the forked child and ends in execv or _exit. Status 125 means the host name could not be
// set, 126 that another setup step failed, 127 that execv failed. The capture files are opened
// before the switch of user, since mkstemp makes them accessible to their owner only.
[[noreturn]] void child_exec(const std::vector<std::string>& argv, const program_options& o,
                             const std::string& out_path, const std::string& err_path,
                             int pipe_read_end) {
  if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) _exit(126);
  for (const auto& name : o.unset_env) unsetenv(name.c_str());
  for (const auto& [name, value] : o.set_env) setenv(name.c_str(), value.c_str(), 1);
  int in = open("/dev/null", O_RDONLY);
  if (in >= 0) dup2(in, 0);
  int err = open(err_path.c_str(), O_WRONLY | O_TRUNC);
  if (err >= 0) dup2(err, 2);
  int out = -1;
  switch (o.out) {
    case stdout_target::capture: out = open(out_path.c_str(), O_WRONLY | O_TRUNC); break;
    case stdout_target::dev_full: out = open("/dev/full", O_WRONLY); break;
    case stdout_target::closed_pipe: {
      int fds[2];
      if (pipe(fds) == 0) {
        close(fds[0]);  // nobody reads: every write gets EPIPE
        out = fds[1];
      }
      break;
    }
  }
  if (out >= 0) dup2(out, 1);
  // The program gets standard input, output and error and nothing more.
  for (int fd : {in, err, out}) {
    // A descriptor numbered 0 to 2 is itself a standard stream and must stay open.
    if (fd > 2) close(fd);
  }
  if (pipe_read_end >= 0) close(pipe_read_end);
  // Nor any descriptor the test runner left open without close-on-exec.
  close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  // An ignored signal stays ignored across execv, whereas a handler would be reset to the default.
  if (o.ignore_sigterm) signal(SIGTERM, SIG_IGN);
  if (o.ignore_sigchld) signal(SIGCHLD, SIG_IGN);
  if (o.out == stdout_target::closed_pipe) signal(SIGPIPE, SIG_DFL);
  // The new UTS namespace keeps the name change away from the rest of the machine. This comes
  // before setgid and setuid because it needs privileges they may give up.
  if (o.host_name) {
    if (unshare(CLONE_NEWUTS) != 0) _exit(125);
    if (sethostname(o.host_name->data(), o.host_name->size()) != 0) _exit(125);
  }
  // The group goes first: after setuid to an ordinary user, setgid would no longer be permitted.
  if (o.run_as_gid != static_cast<gid_t>(-1) && setgid(o.run_as_gid) != 0) _exit(126);
  if (o.run_as_uid != static_cast<uid_t>(-1) && setuid(o.run_as_uid) != 0) _exit(126);
  // A negative value leaves a limit as inherited, while 0 is a real limit. Soft and hard are set
  // alike, so an unprivileged program cannot raise it again.
  if (o.rlimit_as_bytes >= 0) {
    rlimit rl{static_cast<rlim_t>(o.rlimit_as_bytes), static_cast<rlim_t>(o.rlimit_as_bytes)};
    if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(126);
  }
  if (o.rlimit_nproc >= 0) {
    rlimit rl{static_cast<rlim_t>(o.rlimit_nproc), static_cast<rlim_t>(o.rlimit_nproc)};
    if (setrlimit(RLIMIT_NPROC, &rl) != 0) _exit(126);
  }
  if (o.rlimit_nofile >= 0) {
    rlimit rl{static_cast<rlim_t>(o.rlimit_nofile), static_cast<rlim_t>(o.rlimit_nofile)};
    if (setrlimit(RLIMIT_NOFILE, &rl) != 0) _exit(126);
  }
  if (o.rlimit_stack_bytes >= 0) {
    rlimit rl{static_cast<rlim_t>(o.rlimit_stack_bytes), static_cast<rlim_t>(o.rlimit_stack_bytes)};
    if (setrlimit(RLIMIT_STACK, &rl) != 0) _exit(126);
  }
  if (o.rlimit_fsize_bytes >= 0) {
    // Ignored, a write past the limit fails with EFBIG instead of ending the
    // program; at the default, the program has to see to that itself.
    signal(SIGXFSZ, o.fsize_signal_default ? SIG_DFL : SIG_IGN);
    rlimit rl{static_cast<rlim_t>(o.rlimit_fsize_bytes), static_cast<rlim_t>(o.rlimit_fsize_bytes)};
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(126);
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // execv does no PATH search, and a relative argv[0] is resolved against o.cwd, already entered
  // above.
  execv(args[0], args.data());
  _exit(127);
}

}  // namespace

started_program start_program(const std::vector<std::string>& argv,
                              const program_options& options) {
  started_program s;
  s.options = options;
  s.out_path = make_capture_file("out");
  s.err_path = make_capture_file("err");
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) child_exec(argv, options, s.out_path, s.err_path, -1);
  s.pid = pid;
  return s;
}

// The timeout counts from this call, not from the start of the program. A pid of 0 or less, from a
// failed fork or an earlier finish, gives a default result at once.
program_result finish_program(started_program& s) {
  program_result r;
  if (s.pid <= 0) return r;
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(static_cast<long>(s.options.timeout_s * 1000));
  for (;;) {
    pid_t got = waitpid(s.pid, &status, WNOHANG);
    if (got == s.pid) break;
    // With -1 as status, neither exited nor term_signal is set below.
    if (got < 0) { status = -1; break; }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(s.pid, SIGKILL);
      // Reaps the killed child, so a timeout reports both timed_out and SIGKILL as term_signal.
      // Only the child itself is killed, not processes it started.
      waitpid(s.pid, &status, 0);
      r.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (status != -1 && WIFEXITED(status)) {
    r.exited = true;
    r.exit_status = WEXITSTATUS(status);
  } else if (status != -1 && WIFSIGNALED(status)) {
    r.term_signal = WTERMSIG(status);
  }
  r.out = read_file(s.out_path);
  r.err = read_file(s.err_path);
  std::remove(s.out_path.c_str());
  std::remove(s.err_path.c_str());
  s.pid = -1;
  return r;
}

program_result run_program(const std::vector<std::string>& argv, const program_options& options) {
  started_program s = start_program(argv, options);
  return finish_program(s);
}

temp_dir::temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "chunkrace-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) != nullptr) path = pattern;
}

temp_dir::~temp_dir() {
  if (path.empty()) return;
  std::error_code ec;
  // Make everything removable first (tests may drop permissions).
  for (auto it = std::filesystem::recursive_directory_iterator(
           path, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // The iterator enters a directory only on the next increment, so restoring its mode here lets
    // the walk go down into it. Symlinks are left out because chmod would change their target.
    if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0755);
  }
  chmod(path.c_str(), 0755);
  std::filesystem::remove_all(path, ec);
}

// A file that cannot be opened reads as empty, which process_alive relies on.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Does not follow a symlink, so a dangling one counts as existing.
bool file_exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A final newline adds no empty line: "a\n\nb\n" gives "a", "" and "b", and empty text gives none.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) {
      lines.push_back(text.substr(pos));
      break;
    }
    lines.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return lines;
}

// Splits at every comma, with no regard for quotes. "a,,b" gives three fields, and an empty line
// gives one empty field.
std::vector<std::string> split_csv(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t pos = 0;
  for (;;) {
    std::size_t comma = line.find(',', pos);
    fields.push_back(line.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return fields;
}

bool can_set_host_name(std::string* why) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  // Tried in a child because unshare would move the test runner itself; errno comes back as the
  // exit status.
  if (pid == 0) _exit(unshare(CLONE_NEWUTS) == 0 ? 0 : errno);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
    *why = "cannot start a probe process";
    return false;
  }
  if (WEXITSTATUS(status) == 0) return true;
  *why = std::string("cannot make a UTS namespace: ") + std::strerror(WEXITSTATUS(status));
  return false;
}

bool process_alive(pid_t pid) {
  if (pid <= 0) return false;
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return false;
  // The command name stands in parentheses and may hold spaces or parentheses itself, so the
  // search is for the last one. In "12 (a) b) S 1" the state is the S two characters after it.
  std::size_t paren = stat.rfind(')');
  if (paren == std::string::npos || paren + 2 >= stat.size()) return false;
  char state = stat[paren + 2];
  // A zombie counts as gone: it has ended and only waits to be reaped.
  return state != 'Z' && state != 'X';
}
