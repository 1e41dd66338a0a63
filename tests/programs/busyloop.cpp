// busyloop: a balanced CPU loop that the scaling tests scan as a user's own
// program. A fixed total of work units (strong) or a fixed number per worker
// (weak) is split evenly across N threads or N forked processes; each unit is
// the same deterministic integer computation, about 10 ms on one CPU.
//
//   busyloop [--threads N | --processes N] [--work UNITS | --work-per-worker UNITS]
//            [--for SECONDS] [--serial] [--fail-at N]
//
// Fixed work: runs the units, prints "units: U checksum: X" (X the sum of
// every unit's result, the same whatever the split), exits 0.
// --for SECONDS: every worker runs units until the time is up; prints
// "rate: R ops/s", R the units completed by all workers per second of wall time.
// --serial: one thread does all the work whatever N (a program whose own
// limit is one CPU). --fail-at N: asked for N or more workers, it exits 3
// with "busyloop: refusing W workers" on standard error.
// A usage error exits 2 with one line on standard error.

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// Iterations of one unit: about 10 ms on one CPU of a current x86-64 machine.
constexpr std::uint64_t unit_iterations = 6'400'000;
constexpr std::int64_t default_work = 100;
constexpr std::int64_t max_workers = 4096;
constexpr std::int64_t max_units = 1'000'000'000;

// The result of unit `index`: a chain of dependent multiply-xorshift steps
// that no compiler can shorten, seeded by the index.
[[nodiscard]] std::uint64_t run_unit(std::uint64_t index) {
  std::uint64_t x = index * 0x9E3779B97F4A7C15ULL + 0x2545F4914F6CDD1DULL;
  for (std::uint64_t i = 0; i < unit_iterations; ++i) {
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ULL;
    x ^= x >> 32;
  }
  return x;
}

using steady = std::chrono::steady_clock;

// What one worker did: units completed and the sum of their results.
struct share_result {
  std::uint64_t units = 0;
  std::uint64_t checksum = 0;
};

// The units [first, first + count), or (with a deadline) units from `first`
// on until the deadline passes.
struct share {
  std::uint64_t first = 0;
  std::uint64_t count = 0;
  std::optional<steady::time_point> deadline;
};

[[nodiscard]] share_result run_share(const share& s) {
  share_result r;
  if (s.deadline) {
    for (std::uint64_t i = s.first; steady::now() < *s.deadline; ++i) {
      r.checksum += run_unit(i);
      ++r.units;
    }
    return r;
  }
  for (std::uint64_t i = 0; i < s.count; ++i) r.checksum += run_unit(s.first + i);
  r.units = s.count;
  return r;
}

struct options {
  std::int64_t workers = 1;
  bool processes = false;
  bool workers_given = false;
  std::optional<std::int64_t> work;
  std::optional<std::int64_t> work_per_worker;
  std::optional<double> for_s;
  bool serial = false;
  std::optional<std::int64_t> fail_at;
};

[[noreturn]] void usage_error(const std::string& message) {
  std::fprintf(stderr, "busyloop: %s\n", message.c_str());
  std::fprintf(stderr,
               "usage: busyloop [--threads N | --processes N] [--work UNITS | --work-per-worker UNITS]"
               " [--for SECONDS] [--serial] [--fail-at N]\n");
  std::exit(2);
}

[[nodiscard]] std::int64_t parse_count(std::string_view name, std::string_view text, std::int64_t low,
                                       std::int64_t high) {
  std::int64_t value = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc{} || ptr != end || value < low || value > high) {
    usage_error(std::string(name) + " takes a whole number from " + std::to_string(low) + " to " +
                std::to_string(high) + ", not '" + std::string(text) + "'");
  }
  return value;
}

[[nodiscard]] double parse_seconds(std::string_view text) {
  // strtod reads the C locale's decimal point: this program never sets a locale.
  const std::string copy(text);
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(copy.c_str(), &end);
  if (copy.empty() || end != copy.c_str() + copy.size() || errno != 0 || !(value > 0.0) ||
      value > 86400.0) {
    usage_error("--for takes seconds above 0 and at most 86400, not '" + copy + "'");
  }
  return value;
}

[[nodiscard]] options parse_options(int argc, char** argv) {
  options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string_view value;
    bool has_value = false;
    if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      has_value = true;
    }
    const auto take_value = [&]() -> std::string_view {
      if (has_value) return value;
      if (i + 1 >= argc) usage_error(std::string(arg) + " needs a value");
      return argv[++i];
    };
    if (arg == "--threads" || arg == "--processes") {
      if (o.workers_given) usage_error("give one of --threads and --processes, once");
      o.workers = parse_count(arg, take_value(), 1, max_workers);
      o.processes = arg == "--processes";
      o.workers_given = true;
    } else if (arg == "--work") {
      o.work = parse_count(arg, take_value(), 1, max_units);
    } else if (arg == "--work-per-worker") {
      o.work_per_worker = parse_count(arg, take_value(), 1, max_units);
    } else if (arg == "--for") {
      o.for_s = parse_seconds(take_value());
    } else if (arg == "--fail-at") {
      o.fail_at = parse_count(arg, take_value(), 1, max_workers + 1);
    } else if (arg == "--serial" && !has_value) {
      o.serial = true;
    } else {
      usage_error("unknown argument '" + std::string(argv[i]) + "'");
    }
  }
  if (o.work && o.work_per_worker) usage_error("give one of --work and --work-per-worker");
  if (o.for_s && (o.work || o.work_per_worker)) {
    usage_error("--for runs for a time: it takes no --work or --work-per-worker");
  }
  if (o.work_per_worker && *o.work_per_worker * o.workers > max_units) {
    usage_error("--work-per-worker times the workers is more than " + std::to_string(max_units));
  }
  return o;
}

// The shares of `workers` workers: the total split as evenly as it goes
// (strong), the same count each (weak), or a deadline each.
[[nodiscard]] std::vector<share> make_shares(const options& o, std::int64_t workers) {
  std::vector<share> shares(static_cast<std::size_t>(workers));
  if (o.for_s) {
    const auto deadline = steady::now() + std::chrono::duration_cast<steady::duration>(
                                              std::chrono::duration<double>(*o.for_s));
    // Far-apart first indices: each worker's units differ from another's.
    for (std::size_t w = 0; w < shares.size(); ++w) {
      shares[w].first = static_cast<std::uint64_t>(w) << 40U;
      shares[w].deadline = deadline;
    }
    return shares;
  }
  const auto n = static_cast<std::uint64_t>(workers);
  if (o.work_per_worker) {
    const auto each = static_cast<std::uint64_t>(*o.work_per_worker);
    for (std::uint64_t w = 0; w < n; ++w) shares[w] = share{w * each, each, std::nullopt};
    return shares;
  }
  const auto total = static_cast<std::uint64_t>(o.work.value_or(default_work));
  std::uint64_t first = 0;
  for (std::uint64_t w = 0; w < n; ++w) {
    const std::uint64_t count = total / n + (w < total % n ? 1 : 0);
    shares[w] = share{first, count, std::nullopt};
    first += count;
  }
  return shares;
}

// Every share on a thread of its own (the first on this one).
[[nodiscard]] share_result run_threads(const std::vector<share>& shares) {
  std::vector<share_result> results(shares.size());
  std::vector<std::thread> threads;
  threads.reserve(shares.size());
  for (std::size_t w = 1; w < shares.size(); ++w) {
    threads.emplace_back([&results, &shares, w] { results[w] = run_share(shares[w]); });
  }
  results[0] = run_share(shares[0]);
  for (auto& t : threads) t.join();
  share_result total;
  for (const auto& r : results) {
    total.units += r.units;
    total.checksum += r.checksum;
  }
  return total;
}

[[nodiscard]] bool write_all(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

[[nodiscard]] bool read_all(int fd, void* data, std::size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Every share in a forked process of its own, which sends its result back
// through a pipe. Nothing when a process could not be made or failed.
[[nodiscard]] std::optional<share_result> run_processes(const std::vector<share>& shares) {
  struct child {
    pid_t pid = -1;
    int fd = -1;
  };
  std::vector<child> children;
  bool ok = true;
  for (const auto& s : shares) {
    int fds[2];
    if (::pipe(fds) != 0) {
      std::fprintf(stderr, "busyloop: pipe: %s\n", std::strerror(errno));
      ok = false;
      break;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
      std::fprintf(stderr, "busyloop: fork: %s\n", std::strerror(errno));
      ::close(fds[0]);
      ::close(fds[1]);
      ok = false;
      break;
    }
    if (pid == 0) {
      ::close(fds[0]);
      for (const auto& c : children) ::close(c.fd);
      const share_result r = run_share(s);
      const std::uint64_t words[2] = {r.units, r.checksum};
      ::_exit(write_all(fds[1], words, sizeof words) ? 0 : 1);
    }
    ::close(fds[1]);
    children.push_back(child{pid, fds[0]});
  }
  share_result total;
  for (const auto& c : children) {
    std::uint64_t words[2] = {0, 0};
    if (!read_all(c.fd, words, sizeof words)) ok = false;
    ::close(c.fd);
    int status = 0;
    while (::waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ok = false;
    total.units += words[0];
    total.checksum += words[1];
  }
  if (!ok) return std::nullopt;
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  const options o = parse_options(argc, argv);
  if (o.fail_at && o.workers >= *o.fail_at) {
    std::fprintf(stderr, "busyloop: refusing %lld workers\n", static_cast<long long>(o.workers));
    return 3;
  }
  const auto start = steady::now();
  std::optional<share_result> result;
  if (o.serial) {
    // One thread does the work of every worker, one share after another.
    share_result total;
    if (o.for_s) {
      total = run_share(make_shares(o, 1)[0]);
    } else {
      for (const auto& s : make_shares(o, o.workers)) {
        const share_result r = run_share(s);
        total.units += r.units;
        total.checksum += r.checksum;
      }
    }
    result = total;
  } else if (o.processes) {
    result = run_processes(make_shares(o, o.workers));
  } else {
    result = run_threads(make_shares(o, o.workers));
  }
  const double wall_s = std::chrono::duration<double>(steady::now() - start).count();
  if (!result) {
    std::fprintf(stderr, "busyloop: a worker process failed\n");
    return 1;
  }
  if (o.for_s) {
    std::printf("rate: %.3f ops/s\n", static_cast<double>(result->units) / wall_s);
  } else {
    std::printf("units: %llu checksum: %016llx\n", static_cast<unsigned long long>(result->units),
                static_cast<unsigned long long>(result->checksum));
  }
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
