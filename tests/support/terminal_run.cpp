/*
 * Runs a program on a new pseudo-terminal and gathers what it shows there. run_on_terminal opens
 * the master side, sets the window size and forks; child_exec makes the other side the child's
 * controlling terminal and its descriptors 0 to 2, then execs. The parent alternates between
 * reading the master and checking on the child, and drains what is left once the child has ended.
 */
#include "terminal_run.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

namespace {

[[noreturn]] void child_exec(const std::vector<std::string>& argv, const terminal_options& o,
                             const char* terminal, int master) {
  close(master);
  // A new session has no controlling terminal yet, which is what lets the open below acquire one.
  if (setsid() < 0) _exit(126);
  const int t = open(terminal, O_RDWR);  // the first terminal a session leader opens is its own
  if (t < 0) _exit(126);
  for (int fd = 0; fd <= 2; ++fd) dup2(t, fd);
  if (t > 2) close(t);
  close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) _exit(126);
  for (const auto& name : o.unset_env) unsetenv(name.c_str());
  for (const auto& [name, value] : o.set_env) setenv(name.c_str(), value.c_str(), 1);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

}  // namespace

terminal_result run_on_terminal(const std::vector<std::string>& argv,
                                const terminal_options& options) {
  terminal_result r;
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    if (master >= 0) close(master);
    return r;
  }
  // Copied at once, because ptsname returns a static buffer that a later call may overwrite.
  const std::string terminal = ptsname(master);
  // Held open here until the program has ended, so that the terminal does
  // not hang up before the program has opened it or while it drains.
  const int held = open(terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  winsize ws{};
  ws.ws_row = 50;
  ws.ws_col = options.columns;
  // Set before the fork, so the program finds the right width from its first query.
  ioctl(master, TIOCSWINSZ, &ws);
  const pid_t pid = fork();
  if (pid == 0) child_exec(argv, options, terminal.c_str(), master);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(options.timeout_s);
  char buf[4096];
  int status = 0;
  bool ended = pid < 0;
  while (!ended) {
    pollfd p{master, POLLIN, 0};
    // Waiting at most 50 ms lets the loop notice the program's end or the deadline even when
    // nothing is printed.
    if (poll(&p, 1, 50) > 0 && (p.revents & POLLIN) != 0) {
      const ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) r.shown.append(buf, static_cast<std::size_t>(n));
    }
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      r.exited = WIFEXITED(status);
      if (r.exited) r.exit_status = WEXITSTATUS(status);
    } else if (std::chrono::steady_clock::now() > deadline) {
      r.timed_out = true;
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ended = true;
    }
  }
  // What the program wrote before it ended and is still in the terminal.
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;)
    r.shown.append(buf, static_cast<std::size_t>(n));
  if (held >= 0) close(held);
  close(master);
  return r;
}
