/*
 * Drives the built scalescan as a child process and gathers evidence around its runs. A scan goes
 * through start, which puts the binary's path before the arguments and picks the directory, and
 * then through finish_program for the result; its output files are read back as CSV tables.
 * Process and CPU figures come from /proc, the affinity mask and getrusage. The load measurement
 * works by difference: others_watch takes snapshots when it is built and others_cpus subtracts
 * them later, so it must be built before the scan starts and asked after the scan has been waited
 * for.
 */
#include "blackbox_common.h"

#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

program_result scan_dir::scan(const std::vector<std::string>& args,
                              program_options options) const {
  started_program p = start(args, std::move(options));
  return finish_program(p);
}

started_program scan_dir::start(const std::vector<std::string>& args,
                                program_options options) const {
  std::vector<std::string> argv{scalescan_bin};
  argv.insert(argv.end(), args.begin(), args.end());
  // A relative path such as "--out out" then lands inside the fresh directory, where path() finds
  // it.
  if (options.cwd.empty()) options.cwd = dir.path;
  // Exactly 120.0 becomes 240.0, even if a caller passed 120 on purpose; other values stay as
  // given.
  if (options.timeout_s == 120.0) options.timeout_s = 240.0;
  return start_program(argv, options);
}

std::string scan_dir::script(const std::string& name, const std::string& body) const {
  const std::string p = path(name);
  write_file(p, "#!/bin/sh\n" + body);
  chmod(p.c_str(), 0755);
  return p;
}

std::string csv_file::at(std::size_t row, const std::string& column) const {
  auto c = csv_column(table.header, column);
  // A missing column, a row past the end and an empty cell all give "", so check has_column or the
  // row count where the difference matters.
  if (!c || row >= table.rows.size()) return "";
  return table.rows[row][*c];
}

bool csv_file::has_column(const std::string& column) const {
  return csv_column(table.header, column).has_value();
}

csv_file read_csv(const std::string& path) {
  csv_file f;
  auto parsed = parse_csv(read_file(path));
  if (parsed.table) {
    f.table = *parsed.table;
  } else {
    f.error = path + ": " + parsed.error;
  }
  return f;
}

namespace {

// Parent and group of a process from /proc/PID/stat; false when it is gone.
bool parent_and_group(pid_t pid, pid_t* parent, pid_t* group) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The command name sits in parentheses and may itself hold spaces or ')'. In "12 (a) b) S 1 12"
  // only the last ')' ends it, leaving state S, parent 1 and group 12.
  std::size_t paren = stat.rfind(')');
  if (paren == std::string::npos) return false;
  std::istringstream in(stat.substr(paren + 2));
  char state = 0;
  long pp = 0, pg = 0;
  if (!(in >> state >> pp >> pg)) return false;
  *parent = static_cast<pid_t>(pp);
  *group = static_cast<pid_t>(pg);
  return true;
}

std::vector<pid_t> all_pids() {
  std::vector<pid_t> pids;
  DIR* d = opendir("/proc");
  if (!d) return pids;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    pids.push_back(static_cast<pid_t>(std::strtol(e->d_name, nullptr, 10)));
  }
  closedir(d);
  return pids;
}

}  // namespace

std::vector<pid_t> descendants_by_group(pid_t parent) {
  std::vector<pid_t> pids = all_pids();
  std::vector<pid_t> leaders, found;
  // The leaders must be complete before the second pass, because a grandchild is recognised only
  // by its group. If child 50 leads group 50, process 51 with parent 50 and group 50 is found
  // through it.
  for (pid_t p : pids) {
    pid_t pp = 0, pg = 0;
    if (parent_and_group(p, &pp, &pg) && pp == parent) leaders.push_back(p);
  }
  for (pid_t p : pids) {
    pid_t pp = 0, pg = 0;
    if (!parent_and_group(p, &pp, &pg)) continue;
    for (pid_t l : leaders)
      if (pg == l || p == l) {
        // Stopping at the first match keeps a pid from being listed twice.
        found.push_back(p);
        break;
      }
  }
  return found;
}

std::vector<std::string> nonempty_lines(const std::string& text) {
  std::vector<std::string> out;
  for (auto& l : split_lines(text))
    if (!l.empty()) out.push_back(l);
  return out;
}

std::string reference_digits(std::size_t n) {
  return read_file(test_data_dir + "/pi_reference.txt").substr(0, n);
}

std::string system_sha256(const std::string& bytes) {
  temp_dir d;
  write_file(d.path + "/in", bytes);
  program_result r = run_program({"/usr/bin/sha256sum", d.path + "/in"});
  return r.out.substr(0, r.out.find(' '));
}

bool wait_until(double seconds, const std::function<bool()>& ready) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last check after the deadline catches a change made during the final sleep, and lets a
  // wait of 0 seconds still test once.
  return ready();
}

// The CPUs this process may run on.
std::vector<int> allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  return cpus;
}

// Busy and idle jiffies of every CPU, by number, from /proc/stat.
std::map<int, cpu_jiffies> jiffies() {
  std::map<int, cpu_jiffies> out;
  std::istringstream in(read_file("/proc/stat"));
  for (std::string line; std::getline(in, line);) {
    // Keeps "cpu0 ..." but drops the total line "cpu  ...", whose fourth character is a space.
    if (line.rfind("cpu", 0) != 0 || line.size() < 4 || line[3] < '0' || line[3] > '9') continue;
    std::istringstream fields(line.substr(3));
    int cpu = 0;
    long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0,
              steal = 0;
    fields >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
    out[cpu] = {user + nice + system + irq + softirq + steal, idle + iowait};
  }
  return out;
}

// The two of `cpus` that were idle longest over a short look: other jobs
// on a shared machine take less from a scan confined to them.
std::vector<int> idlest_two(const std::vector<int>& cpus) {
  const auto before = jiffies();
  usleep(300000);
  const auto after = jiffies();
  std::vector<std::pair<long long, int>> idle;
  for (int c : cpus) {
    const auto b = before.find(c), a = after.find(c);
    // A CPU absent from either snapshot counts as 0 idle, which ranks it behind those that showed
    // idle time.
    idle.emplace_back(a != after.end() && b != before.end() ? a->second.idle - b->second.idle : 0,
                      c);
  }
  // Ties keep the caller's order: idle gains of 30, 12 and 30 on CPUs 0, 1 and 2 give 0 and 2.
  std::stable_sort(idle.begin(), idle.end(),
                   [](const auto& x, const auto& y) { return x.first > y.first; });
  return {idle[0].second, idle[1].second};
}

// The CPU time of this process's children (the scan and its runs, all
// waited for).
double children_cpu_s() {
  rusage u{};
  // A child adds its time here only once it has been waited for.
  getrusage(RUSAGE_CHILDREN, &u);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); };
  return s(u.ru_utime) + s(u.ru_stime);
}

// The average number of the CPUs others kept busy since the watch began.
double others_watch::others_cpus() const {
  const auto now = jiffies();
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  long long busy = 0;
  for (int c : cpus) {
    const auto a = now.find(c), b = start.find(c);
    if (a != now.end() && b != start.end()) busy += a->second.busy - b->second.busy;
  }
  const double busy_s = static_cast<double>(busy) / static_cast<double>(sysconf(_SC_CLK_TCK));
  // With 100 ticks a second, 300 busy ticks are 3 s; less 1 s of the children's own time, over 4 s
  // of wall time, that is 0.5 CPUs. The clamp at 0 covers children whose time exceeds the busy
  // ticks, as when they also ran on CPUs outside the list.
  return wall > 0 ? std::max(0.0, busy_s - (children_cpu_s() - own_start)) / wall : 0;
}
