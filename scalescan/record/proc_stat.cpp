/*
 * Turns the per-CPU tick counters of /proc/stat, and the usage_usec line of a cgroup's cpu.stat,
 * into figures of how busy a set of CPUs was. A sample holds either one entry per cpuN line,
 * sorted by CPU number, or an error and no entries. The counters are running totals, so a figure
 * needs two samples, the earlier one passed first, and is built from the increase on each CPU.
 * foreign_cpu_time takes the run's own CPU time off the busy seconds, while busy_cpus_between sets
 * busy against idle ticks and so needs neither wall time nor tick rate.
 */
#include "record/proc_stat.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/number_text.h"

namespace {

// A descriptor closed when the guard goes away.
struct file_fd {
  int fd = -1;
  explicit file_fd(int f) : fd(f) {}
  ~file_fd() {
    if (fd >= 0) ::close(fd);
  }
  // A copy would close the same descriptor a second time, perhaps after the number was reused.
  file_fd(const file_fd&) = delete;
  file_fd& operator=(const file_fd&) = delete;
};

// The whole file, or nothing with *error set to "<path>: <system text>".
std::optional<std::string> slurp(const std::string& path, std::string& error) {
  file_fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) {
    error = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::string text;
  char buf[16384];
  // Reads until end of file, because files under /proc report a size of 0 and give no length to
  // allocate up front.
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = path + ": " + std::strerror(errno);
      return std::nullopt;
    }
    if (n == 0) return text;
    text.append(buf, static_cast<std::size_t>(n));
  }
}

// True only when the whole word is a decimal number that fits: an empty word, "-1", "12x" or an
// overflow fails. After "12x" out already holds 12, so it counts only on true.
bool read_u64(std::string_view word, std::uint64_t& out) {
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), out);
  return !word.empty() && ec == std::errc() && end == word.data() + word.size();
}

// Binary search, which relies on parse_proc_stat having sorted the CPUs. The pointer goes into s
// and lives no longer than its vector; null means the sample lacks that CPU.
const cpu_ticks* find_ticks(const proc_stat_sample& s, int cpu) {
  auto it = std::lower_bound(s.cpus.begin(), s.cpus.end(), cpu,
                             [](const cpu_ticks& t, int c) { return t.cpu < c; });
  return it != s.cpus.end() && it->cpu == cpu ? &*it : nullptr;
}

// A counter that went backwards counts as no increase; the unsigned subtraction would otherwise
// wrap to a huge number.
constexpr std::uint64_t increase(std::uint64_t from, std::uint64_t to) {
  return to > from ? to - from : 0;
}

}  // namespace

proc_stat_sample parse_proc_stat(std::string_view text) {
  proc_stat_sample s;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? nl : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    // The digit test passes over the "cpu " line, which sums all CPUs, as well as lines such as
    // intr and ctxt.
    if (line.size() < 4 || line.substr(0, 3) != "cpu" || line[3] < '0' || line[3] > '9') continue;

    std::vector<std::string_view> words;
    for (std::size_t w = 0; w < line.size();) {
      while (w < line.size() && line[w] == ' ') ++w;
      std::size_t e = line.find(' ', w);
      if (e == std::string_view::npos) e = line.size();
      if (e > w) words.push_back(line.substr(w, e - w));
      w = e;
    }
    int cpu = 0;
    std::string_view number = words[0].substr(3);
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), cpu);
    if (ec != std::errc() || end != number.data() + number.size()) {
      s.error = "malformed line \"" + std::string(line) + "\"";
      s.cpus.clear();
      return s;
    }
    // user nice system idle iowait irq softirq steal guest guest_nice
    std::uint64_t v[10] = {};
    std::size_t columns = words.size() - 1;
    // The first four columns are required; later ones that a kernel does not print stay 0.
    bool ok = columns >= 4;
    for (std::size_t i = 0; ok && i < columns && i < 10; ++i) ok = read_u64(words[i + 1], v[i]);
    if (!ok) {
      s.error = "malformed line \"" + std::string(line) + "\"";
      s.cpus.clear();
      return s;
    }
    // guest and guest_nice are left out because the kernel already counts them in user and nice.
    // iowait goes with idle: "cpu3 100 5 20 800 10 1 2 3 0 0" gives busy 131 and idle 810.
    s.cpus.push_back({cpu, v[0] + v[1] + v[2] + v[5] + v[6] + v[7], v[3] + v[4]});
  }
  if (s.cpus.empty()) {
    s.error = "no cpuN lines";
    return s;
  }
  std::sort(s.cpus.begin(), s.cpus.end(),
            [](const cpu_ticks& a, const cpu_ticks& b) { return a.cpu < b.cpu; });
  return s;
}

proc_stat_sample read_proc_stat(const std::string& path) {
  proc_stat_sample s;
  auto text = slurp(path, s.error);
  if (!text) return s;
  s = parse_proc_stat(*text);
  if (!s.error.empty()) s.error = path + ": " + s.error;
  return s;
}

long clock_ticks_per_second() {
  long t = ::sysconf(_SC_CLK_TCK);
  return t > 0 ? t : 100;
}

std::optional<double> busy_seconds_between(const proc_stat_sample& before,
                                           const proc_stat_sample& after,
                                           const std::vector<int>& cpus, long ticks_per_s) {
  if (ticks_per_s < 1) return std::nullopt;
  std::uint64_t ticks = 0;
  for (int cpu : cpus) {
    const cpu_ticks* a = find_ticks(before, cpu);
    const cpu_ticks* b = find_ticks(after, cpu);
    // One CPU absent from either sample voids the whole result, since a partial sum would read too
    // low.
    if (!a || !b) return std::nullopt;
    ticks += increase(a->busy, b->busy);
  }
  return static_cast<double>(ticks) / static_cast<double>(ticks_per_s);
}

std::optional<foreign_time> foreign_cpu_time(const proc_stat_sample& before,
                                             const proc_stat_sample& after,
                                             const std::vector<int>& cpus, double run_cpu_s,
                                             double wall_s, long ticks_per_s) {
  // Written as a negation so that a NaN wall time is refused too.
  if (cpus.empty() || !(wall_s > 0)) return std::nullopt;
  auto busy = busy_seconds_between(before, after, cpus, ticks_per_s);
  if (!busy) return std::nullopt;
  // /proc/stat counts in clock ticks: over a run of a few ticks the busy
  // time may read more than the CPUs had. Others took at most what the run
  // left of the CPUs' time, so the figure stays within 0 and 1.
  const double capacity_s = static_cast<double>(cpus.size()) * wall_s;
  foreign_time f;
  // With 4 CPUs over 2 s the capacity is 8 s; 5 s busy and 3 s for the run leave 2 s foreign, a
  // load of 0.25. The inner max keeps the upper bound from falling below 0 when the run's time
  // exceeds the capacity, as std::clamp requires ordered bounds.
  f.foreign_cpu_s = std::clamp(*busy - run_cpu_s, 0.0, std::max(0.0, capacity_s - run_cpu_s));
  f.foreign_load = f.foreign_cpu_s / capacity_s;
  return f;
}

std::optional<double> busy_cpus_between(const proc_stat_sample& before,
                                        const proc_stat_sample& after,
                                        const std::vector<int>& cpus) {
  double sum = 0;
  for (int cpu : cpus) {
    const cpu_ticks* a = find_ticks(before, cpu);
    const cpu_ticks* b = find_ticks(after, cpu);
    if (!a || !b) return std::nullopt;
    std::uint64_t busy = increase(a->busy, b->busy);
    std::uint64_t all = busy + increase(a->idle, b->idle);
    // 30 busy and 70 idle ticks add 0.3 of a CPU. A CPU whose counters did not move adds nothing,
    // which avoids 0/0.
    if (all > 0) sum += static_cast<double>(busy) / static_cast<double>(all);
  }
  return sum;
}

busy_cpus_result sample_busy_cpus(const std::vector<int>& cpus, double interval_s,
                                  const std::string& path) {
  busy_cpus_result r;
  proc_stat_sample first = read_proc_stat(path);
  if (!first.error.empty()) {
    r.error = first.error;
    return r;
  }
  // Blocks the calling thread for the interval; a negative one counts as 0.
  std::this_thread::sleep_for(std::chrono::duration<double>(std::max(0.0, interval_s)));
  proc_stat_sample second = read_proc_stat(path);
  if (!second.error.empty()) {
    r.error = second.error;
    return r;
  }
  r.busy_cpus = busy_cpus_between(first, second, cpus);
  if (!r.busy_cpus) r.error = path + ": a CPU of the set has no cpuN line";
  return r;
}

std::string busy_cpus_message(double busy_cpus, std::size_t cpus) {
  return "other processes kept " + format_fixed(std::max(0.0, busy_cpus), 1) + " of " +
         std::to_string(cpus) + (cpus == 1 ? " CPU" : " CPUs") + " busy";
}

cgroup_usage read_cgroup_usage_usec(const std::string& cgroup_dir) {
  cgroup_usage u;
  const std::string file = cgroup_dir + "/cpu.stat";
  auto text = slurp(file, u.error);
  if (!text) return u;
  std::string_view t = *text;
  std::size_t pos = 0;
  while (pos < t.size()) {
    std::size_t nl = t.find('\n', pos);
    std::string_view line = t.substr(pos, nl == std::string_view::npos ? nl : nl - pos);
    pos = nl == std::string_view::npos ? t.size() : nl + 1;
    constexpr std::string_view key = "usage_usec ";
    if (line.substr(0, key.size()) != key) continue;
    std::uint64_t v = 0;
    if (read_u64(line.substr(key.size()), v)) {
      u.usage_usec = v;
      return u;
    }
    u.error = file + ": malformed usage_usec line";
    return u;
  }
  u.error = file + ": no usage_usec line";
  return u;
}
