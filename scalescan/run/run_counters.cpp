/*
 * Opens perf events on the calling thread before a run and turns their raw readings into the run's
 * figures afterwards. Each event goes through open_event; the first of a set goes through
 * open_first, which settles whether the set counts kernel mode, and the set's later events reuse
 * that choice. A refusal becomes text in a problem string and a descriptor left at -1, for which
 * read_run_counters yields nothing. The order is open, start the run, wait for it, read, then
 * destroy the run_counters, which closes the descriptors.
 */
#include "run/run_counters.h"

#include <linux/perf_event.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <utility>

namespace {

double seconds_of(const timeval& tv) {
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

// Nothing when the file cannot be opened or does not start with an integer; an optional is needed
// because the setting itself may be 0 or negative.
std::optional<int> read_paranoid(const std::string& path) {
  std::ifstream in(path);
  int v = 0;
  if (!(in >> v)) return std::nullopt;
  return v;
}

// "perf_event_open: <system text>; perf_event_paranoid is N".
std::string refusal_text(int error, const std::string& paranoid_path) {
  // The error comes in as a saved number, because opening the paranoid file below may overwrite
  // errno.
  std::string text = std::string("perf_event_open: ") + std::strerror(error);
  if (auto p = read_paranoid(paranoid_path))
    text += "; perf_event_paranoid is " + std::to_string(*p);
  return text;
}

struct open_result {
  perf_event_fd fd;
  int error = 0;
};

// With for_run false a leader stays disabled, since no exec enables it, and children inherit no
// copy of it.
open_result open_event(std::uint32_t type, std::uint64_t config, int group_fd, bool user_only,
                       bool for_run = true) {
  perf_event_attr attr;
  // The kernel rejects an attr with unknown bits set, so whatever is not filled in below must be
  // zero.
  std::memset(&attr, 0, sizeof attr);
  attr.size = sizeof attr;
  attr.type = type;
  attr.config = config;
  // Without PERF_FORMAT_GROUP a read returns this event alone, as value, enabled time and running
  // time: the layout of raw_count.
  attr.read_format = PERF_FORMAT_TOTAL_TIME_ENABLED | PERF_FORMAT_TOTAL_TIME_RUNNING;
  attr.inherit = for_run ? 1 : 0;
  // A group member follows its leader: enabled with it at exec.
  bool leader = group_fd < 0;
  attr.disabled = leader ? 1 : 0;
  attr.enable_on_exec = leader && for_run ? 1 : 0;
  attr.exclude_kernel = user_only ? 1 : 0;
  attr.exclude_hv = user_only ? 1 : 0;
  open_result r;
  long fd = ::syscall(SYS_perf_event_open, &attr, 0 /* this thread */, -1 /* any CPU */, group_fd,
                      PERF_FLAG_FD_CLOEXEC);
  if (fd < 0) {
    r.error = errno;
  } else {
    r.fd = perf_event_fd(static_cast<int>(fd));
  }
  return r;
}

bool refused_for_privilege(int error) { return error == EACCES || error == EPERM; }

// The first event of a set: as asked, or counting user space only when the
// kernel refuses kernel mode to this caller.
open_result open_first(std::uint32_t type, std::uint64_t config, bool& user_only) {
  user_only = false;
  open_result r = open_event(type, config, -1, false);
  if (r.fd.fd < 0 && refused_for_privilege(r.error)) {
    open_result again = open_event(type, config, -1, true);
    if (again.fd.fd >= 0) {
      user_only = true;
      return again;
    }
  }
  // When the retry fails too, the first error is the one reported and user_only stays false.
  return r;
}

void add_problem(std::string& problems, const std::string& text) {
  if (!problems.empty()) problems += "; ";
  problems += text;
}

// Filled straight by read, so the order and 64-bit size of the fields must match open_event's
// read_format.
struct raw_count {
  std::uint64_t value = 0, enabled = 0, running = 0;
};

// The scaled count of an event; nothing when it is not open, the read
// fails, or it never counted.
std::optional<double> read_scaled(const perf_event_fd& event, double* running_fraction) {
  if (event.fd < 0) return std::nullopt;
  raw_count raw;
  ssize_t n;
  do {
    n = ::read(event.fd, &raw, sizeof raw);
  } while (n < 0 && errno == EINTR);
  // Zero running time must be turned away here, because the count is divided by the fraction
  // below.
  if (n != static_cast<ssize_t>(sizeof raw) || raw.enabled == 0 || raw.running == 0)
    return std::nullopt;
  // A value of 3000 from an event enabled for 10 ms but running for 4 ms gives fraction 0.4 and a
  // count of 7500.
  double fraction = static_cast<double>(raw.running) / static_cast<double>(raw.enabled);
  if (fraction > 1) fraction = 1;
  if (running_fraction) *running_fraction = fraction;
  return static_cast<double>(raw.value) / fraction;
}

std::optional<std::int64_t> as_count(std::optional<double> v) {
  if (!v) return std::nullopt;
  return static_cast<std::int64_t>(std::llround(*v));
}

}  // namespace

rusage_counts counts_from_rusage(const struct rusage& ru) {
  rusage_counts c;
  c.user_s = seconds_of(ru.ru_utime);
  c.system_s = seconds_of(ru.ru_stime);
  c.ctx_switches_voluntary = ru.ru_nvcsw;
  c.ctx_switches_involuntary = ru.ru_nivcsw;
  c.page_faults_minor = ru.ru_minflt;
  c.page_faults_major = ru.ru_majflt;
  c.max_rss_kb = ru.ru_maxrss;
  return c;
}

perf_event_fd::~perf_event_fd() {
  if (fd >= 0) ::close(fd);
}

// The source is left at -1, so that only one guard closes the descriptor.
perf_event_fd::perf_event_fd(perf_event_fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}

perf_event_fd& perf_event_fd::operator=(perf_event_fd&& other) noexcept {
  if (this != &other) {
    if (fd >= 0) ::close(fd);
    fd = std::exchange(other.fd, -1);
  }
  return *this;
}

run_counters open_run_counters(const counter_request& request) {
  run_counters c;
  if (!request.software) {
    c.software_problem = "not requested";
  } else {
    open_result clock =
        open_first(PERF_TYPE_SOFTWARE, PERF_COUNT_SW_TASK_CLOCK, c.software_user_only);
    if (clock.fd.fd < 0) {
      c.software_problem = refusal_text(clock.error, request.paranoid_path);
    } else {
      c.task_clock = std::move(clock.fd);
      // Opened outside any group, so its refusal leaves the task clock in place; it takes over the
      // mode that open_first settled for the clock.
      open_result migrations =
          open_event(PERF_TYPE_SOFTWARE, PERF_COUNT_SW_CPU_MIGRATIONS, -1, c.software_user_only);
      if (migrations.fd.fd < 0) {
        add_problem(c.software_problem,
                    "cpu-migrations: " + refusal_text(migrations.error, request.paranoid_path));
      } else {
        c.cpu_migrations = std::move(migrations.fd);
      }
    }
  }

  if (!request.hardware) {
    c.hardware_problem = "not requested";
    return c;
  }
  // The other hardware events join the group led by this descriptor, so without it none of them is
  // tried.
  open_result cycles =
      open_first(PERF_TYPE_HARDWARE, PERF_COUNT_HW_CPU_CYCLES, c.hardware_user_only);
  if (cycles.fd.fd < 0) {
    c.hardware_problem = refusal_text(cycles.error, request.paranoid_path);
    return c;
  }
  c.cycles = std::move(cycles.fd);
  struct member {
    std::uint64_t config;
    const char* name;
    perf_event_fd run_counters::*slot;
  };
  const member members[] = {
      {PERF_COUNT_HW_INSTRUCTIONS, "instructions", &run_counters::instructions},
      {PERF_COUNT_HW_CACHE_REFERENCES, "cache-references", &run_counters::cache_references},
      {PERF_COUNT_HW_CACHE_MISSES, "cache-misses", &run_counters::cache_misses},
      {PERF_COUNT_HW_BRANCH_MISSES, "branch-misses", &run_counters::branch_misses},
  };
  // Members of one group are scheduled on the counters together, so instructions and cycles cover
  // the same stretch of time and can be divided. A refused member only adds its text; the rest are
  // still tried.
  for (const member& m : members) {
    open_result r = open_event(PERF_TYPE_HARDWARE, m.config, c.cycles.fd, c.hardware_user_only);
    if (r.fd.fd < 0) {
      add_problem(c.hardware_problem,
                  std::string(m.name) + ": " + refusal_text(r.error, request.paranoid_path));
    } else {
      c.*m.slot = std::move(r.fd);
    }
  }
  return c;
}

run_counter_values read_run_counters(const run_counters& counters) {
  run_counter_values v;
  v.software_user_only = counters.software_user_only;
  v.hardware_user_only = counters.hardware_user_only;
  v.software_problem = counters.software_problem;
  v.hardware_problem = counters.hardware_problem;

  if (auto ns = read_scaled(counters.task_clock, nullptr)) v.task_clock_s = *ns / 1e9;
  v.cpu_migrations = as_count(read_scaled(counters.cpu_migrations, nullptr));

  double fraction = 0;
  v.cycles = as_count(read_scaled(counters.cycles, &fraction));
  // read_scaled leaves fraction untouched when it returns nothing, so its initial 0 must not be
  // passed on as a measurement.
  if (v.cycles) v.hardware_running_fraction = fraction;
  v.instructions = as_count(read_scaled(counters.instructions, nullptr));
  v.cache_references = as_count(read_scaled(counters.cache_references, nullptr));
  v.cache_misses = as_count(read_scaled(counters.cache_misses, nullptr));
  v.branch_misses = as_count(read_scaled(counters.branch_misses, nullptr));

  if (v.cycles && v.instructions && *v.cycles > 0)
    v.ipc = static_cast<double>(*v.instructions) / static_cast<double>(*v.cycles);
  // The task clock sums the CPU time of all the run's tasks, so this is a mean rate per busy CPU:
  // 12e9 cycles over 4 s of task clock give 3 GHz.
  if (v.cycles && v.task_clock_s && *v.task_clock_s > 0 && !v.hardware_user_only)
    v.effective_ghz = static_cast<double>(*v.cycles) / *v.task_clock_s / 1e9;
  return v;
}

counter_standby open_counter_standby(const std::string& paranoid_path) {
  counter_standby s;
  open_result r = open_event(PERF_TYPE_SOFTWARE, PERF_COUNT_SW_CPU_MIGRATIONS, -1, false, false);
  if (r.fd.fd < 0 && refused_for_privilege(r.error))
    r = open_event(PERF_TYPE_SOFTWARE, PERF_COUNT_SW_CPU_MIGRATIONS, -1, true, false);
  if (r.fd.fd < 0) {
    s.problem = refusal_text(r.error, paranoid_path);
  } else {
    s.migrations = std::move(r.fd);
  }
  return s;
}

counter_availability probe_run_counters(const std::string& paranoid_path) {
  counter_availability a;
  a.perf_event_paranoid = read_paranoid(paranoid_path);
  run_counters c =
      open_run_counters({.software = true, .hardware = true, .paranoid_path = paranoid_path});
  a.software.available = c.task_clock.fd >= 0;
  if (!a.software.available) a.software.reason = c.software_problem;
  a.hardware.available = c.cycles.fd >= 0;
  if (!a.hardware.available) a.hardware.reason = c.hardware_problem;
  a.software_user_only = c.software_user_only;
  a.hardware_user_only = c.hardware_user_only;
  // The descriptors in c close on return; no run was started, so only whether they opened matters.
  return a;
}
