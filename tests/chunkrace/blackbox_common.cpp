// GCC 12 reports a false "may be used uninitialized" inside libstdc++'s
// <regex> (the std::function members of its automaton states) when it
// optimises a sanitizer build; the headers are compiled with that one warning
// off, this file's own code with every warning on.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include "blackbox_common.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#pragma GCC diagnostic pop

namespace blackbox {

namespace {

// mkstemp creates the file and overwrites the six X characters in pattern, so the returned name is
// already taken on disk. The descriptor is closed at once because the child process opens the file
// again by its path.
std::string make_capture_file(const char* tag) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "blackbox-").string() + tag + "-XXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd >= 0) close(fd);
  return pattern;
}

// Compares device and inode rather than path text, so two different names for one file match. stat
// follows symbolic links, which is what makes /proc/<pid>/exe usable here. If either path cannot
// be read, the answer is false.
bool same_inode(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Fields of /proc/<pid>/stat after the command name; empty when absent.
std::vector<std::string> stat_fields(pid_t pid) {
  const std::string text = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The command name stands in parentheses and may itself contain spaces or ")", so the split
  // begins after the last ")". For "12 (a) b) S 1", the fields are "S" and "1".
  const std::size_t paren = text.rfind(')');
  if (paren == std::string::npos) return {};
  std::istringstream in(text.substr(paren + 1));
  std::vector<std::string> fields;
  std::string f;
  while (in >> f) fields.push_back(f);
  return fields;  // fields[0] is the state (field 3 of the file)
}

// A value line "Name:\t..." of /proc/<pid>/status; empty when absent.
std::string status_value(pid_t pid, const std::string& name) {
  std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(in, line)) {
    // rfind with position 0 tests for a prefix, and the colon keeps a longer field name from
    // matching. The value keeps its leading tab, which the number parsing in the callers skips.
    if (line.rfind(name + ":", 0) == 0) return line.substr(name.size() + 1);
  }
  return {};
}

}  // namespace

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The steady clock does not jump when the system time is set, so deadlines built on this value
// hold. Only differences between two readings mean something.
double monotonic_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string chunkrace_path() { return CHUNKRACE_BIN; }

const std::string& pi_reference() {
  // The file is read once, on the first call, and later calls share the same string. Trailing line
  // ends are dropped so that size() counts digits only.
  static const std::string digits = [] {
    std::string text = read_file(std::string(TEST_DATA_DIR) + "/pi_reference.txt");
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }();
  return digits;
}

std::string ref_digits(std::int64_t start, std::int64_t count) {
  const std::string& ref = pi_reference();
  EXPECT_GE(start, 0);
  EXPECT_LE(start + count, static_cast<std::int64_t>(ref.size()))
      << "the pi reference holds only " << ref.size() << " digits";
  // The EXPECT checks above record a failure but do not return, so bad ranges still arrive here.
  // Without this test, substr would throw for a start past the end.
  if (start < 0 || count <= 0 || start >= static_cast<std::int64_t>(ref.size())) return {};
  return ref.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(count));
}

program_options chunkrace_options(const std::string& cwd, const env_list& env) {
  program_options o;
  o.cwd = cwd;
  o.unset_env = {"THREAD_COUNT", "PROCESS_COUNT", "PI_DIGITS", "CHUNK_SIZE"};
  o.set_env.emplace_back("TZ", "UTC");
  // Caller entries come after TZ, and start_isolated and run_piped apply set_env in order, after
  // unset_env. A caller can therefore replace TZ or give one of the four removed variables a value
  // of its own.
  for (const auto& e : env) o.set_env.push_back(e);
  o.timeout_s = 120.0;
  return o;
}

std::vector<std::string> chunkrace_argv(const std::vector<std::string>& args) {
  std::vector<std::string> argv{chunkrace_path()};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

program_result run_chunkrace(const std::string& cwd, const std::vector<std::string>& args,
                             const env_list& env) {
  return run_program(chunkrace_argv(args), chunkrace_options(cwd, env));
}

namespace {

int closed_pipe_end() {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  close(fds[0]);  // nobody reads: every write gets EPIPE
  return fds[1];
}

}  // namespace

// Returns right after the fork, so the child may not have reached execv yet when the caller gets
// the pid. If fork fails, pid is -1, which process_reaper::track ignores.
started_program start_isolated(const std::vector<std::string>& argv,
                               const program_options& o, const isolated_stdio& io) {
  started_program s;
  s.options = o;
  s.out_path = make_capture_file("out");
  s.err_path = make_capture_file("err");
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // A freshly forked child is not a group leader, so setsid can succeed; its pid then is also
    // its session id and process group id.
    setsid();
    // The directory changes before execv, so a relative program path is looked up from cwd. Status
    // 126 means the set-up failed and 127 that execv failed. _exit leaves without running the exit
    // handlers copied from the test process.
    if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) _exit(126);
    for (const auto& name : o.unset_env) unsetenv(name.c_str());
    for (const auto& [name, value] : o.set_env) setenv(name.c_str(), value.c_str(), 1);
    const int in = open("/dev/null", O_RDONLY);
    if (in >= 0) dup2(in, 0);
    const int err = io.closed_stderr_pipe ? closed_pipe_end()
                                          : open(s.err_path.c_str(), O_WRONLY | O_TRUNC);
    if (err >= 0) dup2(err, 2);
    // A descriptor given by the caller wins over closed_stdout_pipe, and the capture file then
    // stays empty.
    int out = io.stdout_fd;
    if (out < 0) {
      out = io.closed_stdout_pipe ? closed_pipe_end() : open(s.out_path.c_str(), O_WRONLY | O_TRUNC);
    }
    if (out >= 0) dup2(out, 1);
    // An ignored signal stays ignored across execv, so an ignore inherited from the test process
    // has to be undone here. With the default action, writing to a closed pipe ends the program
    // with SIGPIPE.
    signal(SIGPIPE, SIG_DFL);
    // An ignored signal survives execv, whereas a handler would be reset, so the program starts
    // with SIGTERM already ignored.
    if (o.ignore_sigterm) signal(SIGTERM, SIG_IGN);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the argument list by this null pointer.
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  s.pid = pid;
  return s;
}

// The parent drains both pipes in one poll loop, so the child cannot block on one full pipe while
// the parent waits on the other. Once both are at end of file, or the deadline has passed, it
// collects the exit status. If a pipe or the fork fails, the default result comes back.
program_result run_piped(const std::vector<std::string>& argv, const program_options& o) {
  program_result r;
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec removes the original pipe ends from the child at execv. The copies that dup2
  // puts on 1 and 2 do not carry the flag and stay open.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return r;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return r;
  }
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) _exit(126);
    for (const auto& name : o.unset_env) unsetenv(name.c_str());
    for (const auto& [name, value] : o.set_env) setenv(name.c_str(), value.c_str(), 1);
    const int in = open("/dev/null", O_RDONLY);
    if (in >= 0) dup2(in, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    if (o.rlimit_fsize_bytes >= 0) {
      // With SIGXFSZ ignored, a write beyond the limit fails with EFBIG and the program can report
      // it; with the default action the signal ends the program. Either choice carries over execv.
      signal(SIGXFSZ, o.fsize_signal_default ? SIG_DFL : SIG_IGN);
      // The soft and hard limits are equal, so a program without privileges cannot raise its own
      // limit again. A negative option value skips the whole block.
      const rlimit rl{static_cast<rlim_t>(o.rlimit_fsize_bytes),
                      static_cast<rlim_t>(o.rlimit_fsize_bytes)};
      if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(126);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  // The parent must give up its write ends, or read would never report end of file and the loop
  // would run until the timeout.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (pid < 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return r;
  }
  const double deadline = monotonic_s() + o.timeout_s;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open_pipes = 2;
  // End of file comes only when the last holder of a write end closes it, and that includes
  // processes the program started with the same output.
  while (open_pipes > 0) {
    if (monotonic_s() > deadline) {
      kill(pid, SIGKILL);
      r.timed_out = true;
      break;
    }
    // The 50 ms limit brings the loop back to the deadline check even while neither pipe has
    // anything to report.
    if (poll(fds, 2, 50) < 0 && errno != EINTR) break;
    for (int k = 0; k < 2; ++k) {
      // A pipe whose writers are gone may report POLLHUP without POLLIN. It still has to be read,
      // since the read returning 0 is what counts it as closed.
      if (fds[k].fd < 0 || (fds[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buf[4096];
      const ssize_t got = read(fds[k].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[k]->append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[k].fd);
        // poll skips entries with a negative descriptor, and the clean-up after the loop uses the
        // same mark to avoid closing twice.
        fds[k].fd = -1;
        --open_pipes;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) == pid) {
    if (WIFEXITED(status)) {
      r.exited = true;
      r.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      // exited stays false here, which is how callers tell a death by signal from an exit status.
      r.term_signal = WTERMSIG(status);
    }
  }
  return r;
}

std::vector<event_line> parse_events(const std::string& out) {
  std::vector<event_line> events;
  for (const std::string& line : split_lines(out)) {
    event_line e;
    if (line.size() > 2 && line[0] == '[') {
      // The first "] " ends the stamp, so a later one stays in the message. For "[x] a", close is
      // 2, the stamp is "x" and the message "a".
      const std::size_t close = line.find("] ");
      if (close != std::string::npos) {
        e.stamp = line.substr(1, close - 1);
        e.message = line.substr(close + 2);
        events.push_back(e);
        continue;
      }
    }
    // A malformed line is kept with an empty stamp instead of being dropped, so unexpected output
    // still shows up in the messages.
    e.message = line;
    events.push_back(e);
  }
  return events;
}

std::vector<std::string> event_messages(const std::string& out) {
  std::vector<std::string> messages;
  for (const auto& e : parse_events(out)) messages.push_back(e.message);
  return messages;
}

// Reads the clock fields as if they were UTC, then subtracts the offset.
// "1970-01-01T01:00:00+0100" gives 3600 - 3600 = 0.
long long parse_stamp(const std::string& stamp) {
  static const std::regex shape(R"(^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)([+-])(\d\d)(\d\d)$)");
  std::smatch m;
  if (!std::regex_match(stamp, m, shape)) return -1;
  std::tm t{};
  // tm_year counts from 1900 and tm_mon from 0.
  t.tm_year = std::stoi(m[1]) - 1900;
  t.tm_mon = std::stoi(m[2]) - 1;
  t.tm_mday = std::stoi(m[3]);
  t.tm_hour = std::stoi(m[4]);
  t.tm_min = std::stoi(m[5]);
  t.tm_sec = std::stoi(m[6]);
  // timegm does not depend on the TZ setting of the test process. It normalises values outside
  // their range, so a February 30 becomes a day in March; the regular expression checks only the
  // shape.
  const long long local = static_cast<long long>(timegm(&t));
  const long long offset = (std::stoll(m[8]) * 3600 + std::stoll(m[9]) * 60) * (m[7] == "+" ? 1 : -1);
  return local - offset;
}

bool full_match(const std::string& text, const std::string& pattern) {
  return std::regex_match(text, std::regex(pattern));
}

std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  DIR* d = opendir(path.c_str());
  // A directory that cannot be opened gives the same empty list as an empty one.
  if (d == nullptr) return names;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  // readdir promises no order, so sorting makes the list comparable.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::vector<std::string>> read_csv(const std::string& path) {
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : split_lines(read_file(path))) rows.push_back(split_csv(line));
  return rows;
}

bool is_dir(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_symlink(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// For a symbolic link this is the length of the link's own text, not the size of its target.
long long file_size(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return -1;
  return static_cast<long long>(st.st_size);
}

// For 4 workers, chunks of 10 and 25 digits, the plan is {0,10}, {10,10}, {20,5}, {30,0}. Workers
// past the end keep an entry of size 0, so the plan has one entry per worker.
std::vector<chunk> expected_plan(std::int64_t workers, std::int64_t chunk_size,
                                 std::int64_t pi_digits) {
  std::vector<chunk> plan;
  for (std::int64_t i = 0; i < workers; ++i) {
    std::int64_t start = 0;
    // No 64-bit digit count is above INT64_MAX, so a saturated start fails the test below and the
    // worker gets size 0.
    if (__builtin_mul_overflow(i, chunk_size, &start)) start = INT64_MAX;
    std::int64_t size = 0;
    if (start < pi_digits) size = std::min<std::int64_t>(chunk_size, pi_digits - start);
    plan.push_back({start, size});
  }
  return plan;
}

// Messages of other shapes are skipped and the rest keep their log order, so callers can check the
// order by index. duration and exit_code keep their defaults.
std::vector<worker_line> worker_starts(const std::vector<std::string>& messages,
                                       const std::string& kind) {
  const std::regex re("^Worker start \\(" + kind +
                      " id=(\\d+) chunk_start=(\\d+) chunk_size=(\\d+)\\)$");
  std::vector<worker_line> lines;
  for (const auto& m : messages) {
    std::smatch g;
    if (!std::regex_match(m, g, re)) continue;
    worker_line w;
    w.id = std::stol(g[1]);
    w.chunk_start = std::stoll(g[2]);
    w.chunk_size = std::stoll(g[3]);
    lines.push_back(w);
  }
  return lines;
}

std::vector<worker_line> worker_completes(const std::vector<std::string>& messages,
                                          const std::string& kind) {
  const std::regex re("^Worker complete \\(" + kind +
                      " id=(\\d+) duration_s=(\\d+\\.\\d{6}) exit_code=(-?\\d+)\\)$");
  std::vector<worker_line> lines;
  for (const auto& m : messages) {
    std::smatch g;
    if (!std::regex_match(m, g, re)) continue;
    worker_line w;
    w.id = std::stol(g[1]);
    // Kept as text so that it can be compared character for character with the CSV column.
    w.duration = g[2];
    w.exit_code = std::stoi(g[3]);
    lines.push_back(w);
  }
  return lines;
}

long long proc_start_time(pid_t pid) {
  const auto f = stat_fields(pid);
  // starttime is field 22 of the file, index 19 counted from the state.
  if (f.size() < 20) return -1;
  return std::stoll(f[19]);
}

pid_t proc_ppid(pid_t pid) {
  const auto f = stat_fields(pid);
  if (f.size() < 2) return -1;
  return static_cast<pid_t>(std::stol(f[1]));
}

bool proc_runs_file(pid_t pid, const std::string& path) {
  return same_inode("/proc/" + std::to_string(pid) + "/exe", path);
}

// SigIgn is a hexadecimal mask in which signal n is bit n - 1. SIGTERM, 15, is bit 14, so a mask
// of 4000 means it is ignored.
bool proc_ignores_signal(pid_t pid, int sig) {
  const std::string hex = status_value(pid, "SigIgn");
  if (hex.empty()) return false;
  const unsigned long long mask = std::strtoull(hex.c_str(), nullptr, 16);
  return ((mask >> (sig - 1)) & 1ULL) != 0;
}

// Processes come and go while /proc is being walked, so the total is not a snapshot of a single
// moment.
long tasks_of_uid(uid_t uid) {
  long total = 0;
  for (const std::string& name : list_dir("/proc")) {
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    // The Uid line lists several ids, the real one first. A process that ended since the listing
    // gives an empty text, fails the extraction and is skipped.
    std::istringstream uids(status_value(pid, "Uid"));
    long real_uid = -1;
    if (!(uids >> real_uid) || real_uid != static_cast<long>(uid)) continue;
    const std::string threads = status_value(pid, "Threads");
    // A process that vanished after its Uid was read still counts as one task.
    total += threads.empty() ? 1 : std::atol(threads.c_str());
  }
  return total;
}

bool reachable_by_everyone(const std::string& path) {
  // An absolute path is needed so that the walk through parent_path ends at the root.
  std::filesystem::path p = std::filesystem::absolute(path);
  struct stat st {};
  if (stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
  for (p = p.parent_path();; p = p.parent_path()) {
    // On a directory the execute bit for others is the permission to search it. The root is tested
    // too, before the loop ends.
    if (stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
    if (p == p.root_path()) break;
  }
  return true;
}

pid_t spawn_sleeper(int seconds) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      dup2(null_fd, 0);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
    }
    const std::string secs = std::to_string(seconds);
    execl("/bin/sleep", "sleep", secs.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid > 0) {
    // Parent and child both set the group, so it exists whichever runs first. If the child has
    // already reached exec, this call fails, but the child's own call has then done the work.
    setpgid(pid, pid);
    (void)wait_until([&] { return proc_runs_file(pid, "/bin/sleep"); }, 5.0);
  }
  return pid;
}

process_reaper::process_reaper() = default;

process_reaper::~process_reaper() { end_all(); }

// Call this while the process still exists; an ended child that has not been waited for still
// counts. Without a start time the record holds -1, and end_all neither signals nor waits for it.
void process_reaper::track(pid_t pid) {
  // kill treats 0 and negative ids as groups or as a broadcast, so a failed fork's -1 must not get
  // into the list.
  if (pid <= 0) return;
  for (const auto& [p, start] : tracked_) {
    if (p == pid) return;
  }
  tracked_.emplace_back(pid, proc_start_time(pid));
}

void process_reaper::track(const started_program& program) {
  track(program.pid);
  capture_files_.push_back(program.out_path);
  capture_files_.push_back(program.err_path);
}

// Sends the signals in a first pass and waits in a second, so the processes end side by side. It
// also takes exit statuses, even of untracked children, and deletes capture files, so results
// still needed must be collected before. The lists end up empty, which makes the second call from
// the destructor after TearDown harmless.
void process_reaper::end_all() {
  for (const auto& [pid, start] : tracked_) {
    // A reused id would show another start time, so the signal goes only to the process that was
    // recorded.
    if (start >= 0 && proc_start_time(pid) == start && process_alive(pid)) kill(pid, SIGKILL);
  }
  for (const auto& [pid, start] : tracked_) {
    if (start < 0) continue;
    (void)wait_until(
        [&, p = pid, st = start] {
          // waitpid returns the id once the child is reaped, 0 while it runs, and ECHILD when it
          // is not a child or was reaped before. In that last case process_alive decides.
          const pid_t got = waitpid(p, nullptr, WNOHANG);
          if (got == p || (got < 0 && errno == ECHILD && !process_alive(p))) return true;
          return proc_start_time(p) != st;  // gone, or the id now names another process
        },
        5.0);
  }
  tracked_.clear();
  for (const auto& f : capture_files_) std::remove(f.c_str());
  capture_files_.clear();
  // Orphaned workers reparented to this process: reap whatever has ended.
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

// Each round adds 251 bytes, and the loop stops while at least one byte is left, so a non-empty
// path never ends in "/". For n = 600, two rounds make 502 bytes and 98 "b" follow.
std::string long_path(std::size_t n) {
  std::string p;
  while (n - p.size() > 251) p += std::string(250, 'a') + "/";
  p += std::string(n - p.size(), 'b');
  return p;
}

// The size checks are ASSERTs because the code after them indexes by worker. A failed ASSERT
// leaves only this function, and the calling test goes on.
void expect_plan_outcome(const program_result& r, const std::string& out_dir,
                         const std::string& mode, std::int64_t workers, std::int64_t pi_digits,
                         std::int64_t chunk_size) {
  ASSERT_TRUE(r.exited) << "signal " << r.term_signal << (r.timed_out ? " (timed out)" : "");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  const auto plan = expected_plan(workers, chunk_size, pi_digits);
  // The number of digits the joined file must hold: 2 workers with chunks of 10 out of 25 digits
  // cover 20.
  std::int64_t covered = 0;
  for (const auto& c : plan) covered += c.size;

  const auto messages = event_messages(r.out);
  const auto starts = worker_starts(messages, mode);
  const auto completes = worker_completes(messages, mode);
  ASSERT_EQ(starts.size(), plan.size()) << r.out;
  ASSERT_EQ(completes.size(), plan.size()) << r.out;
  // Line i must belong to worker i, so this also checks that both kinds of line are logged in
  // worker order.
  for (std::size_t i = 0; i < plan.size(); ++i) {
    SCOPED_TRACE("worker " + std::to_string(i));
    EXPECT_EQ(starts[i].id, static_cast<long>(i));
    EXPECT_EQ(starts[i].chunk_start, plan[i].start);
    EXPECT_EQ(starts[i].chunk_size, plan[i].size);
    EXPECT_EQ(completes[i].id, static_cast<long>(i));
    EXPECT_EQ(completes[i].exit_code, 0);
  }

  const auto rows = read_csv(out_dir + "/workers.csv");
  ASSERT_EQ(rows.size(), plan.size() + 1);
  for (std::size_t i = 0; i < plan.size(); ++i) {
    SCOPED_TRACE("workers.csv row " + std::to_string(i));
    // Row 0 is the header, so worker i is in row i + 1.
    const auto& row = rows[i + 1];
    ASSERT_EQ(row.size(), 6u);
    EXPECT_EQ(row[0], std::to_string(i));
    EXPECT_EQ(row[1], mode);
    EXPECT_EQ(row[2], std::to_string(plan[i].start));
    EXPECT_EQ(row[3], std::to_string(plan[i].size));
    EXPECT_TRUE(full_match(row[4], R"(\d+\.\d{6})")) << row[4];
    EXPECT_EQ(row[4], completes[i].duration);
    EXPECT_EQ(row[5], "0");
  }

  const std::string digits = read_file(out_dir + "/pi_digits.txt");
  const std::string expected = ref_digits(0, covered);
  EXPECT_EQ(digits.size(), expected.size());
  // Reports the first differing index rather than printing two long digit strings.
  if (digits != expected) {
    std::size_t k = 0;
    while (k < digits.size() && k < expected.size() && digits[k] == expected[k]) ++k;
    ADD_FAILURE() << "pi_digits.txt differs from the reference first at digit index " << k
                  << " (got " << digits.size() << " bytes, expected " << expected.size() << ")";
  }

  const auto results = read_csv(out_dir + "/results.csv");
  // A header and one row: the output directory must hold the results of a single run.
  ASSERT_EQ(results.size(), 2u);
  ASSERT_EQ(results[1].size(), 20u);
  EXPECT_EQ(results[1][4], mode);
  EXPECT_EQ(results[1][5], std::to_string(workers));
  EXPECT_EQ(results[1][6], std::to_string(pi_digits));
  EXPECT_EQ(results[1][7], std::to_string(chunk_size));
  EXPECT_EQ(results[1][8], "0");
  EXPECT_EQ(results[1][19], std::to_string(covered));
}

void blackbox_test::SetUp() {
  // The setting belongs to the process and stays on for later tests. prctl is variadic and reads
  // its arguments as long values, hence the L suffixes.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1L, 0L, 0L, 0L), 0) << std::strerror(errno);
  ASSERT_FALSE(dir_.path.empty()) << "no temporary directory";
  ASSERT_GE(pi_reference().size(), 25000u) << "pi reference missing under " << TEST_DATA_DIR;
}

// Ends the processes while the temporary directory still exists, since dir_ is destroyed only with
// the fixture.
void blackbox_test::TearDown() { reaper_.end_all(); }

void expect_end(const program_result& r, const std::string& mode, const expected_end& e) {
  ASSERT_TRUE(r.exited) << "ended by signal " << r.term_signal;
  EXPECT_EQ(r.exit_status, e.status);
  EXPECT_EQ(r.err, e.error);
  const auto messages = event_messages(r.out);
  ASSERT_FALSE(messages.empty());
  // The start line is expected exactly once even when the run is not expected to complete the
  // aggregation.
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "Aggregation start"), 1);
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "Aggregation complete"),
            e.aggregation_complete ? 1 : 0);
  // Only the beginning is compared, because the wall time that follows differs from run to run.
  EXPECT_EQ(messages.back().rfind("Benchmark end (mode=" + mode + " wall_s=", 0), 0u)
      << messages.back();
}

}  // namespace blackbox
