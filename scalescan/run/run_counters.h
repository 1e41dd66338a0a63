#pragma once

// Counters of one run. From the rusage that wait4 gives for the run's top
// process (its waited-for descendants included): context switches and page
// faults. From perf events opened on the calling thread just before it
// starts the run: task clock and CPU migrations (software events), and,
// where the kernel and the machine have them, cycles, instructions, cache
// references and misses and branch misses (one hardware group led by
// cycles). The events are opened disabled, with inherit and enable_on_exec:
// the child starts counting when it execs the measured program, its threads
// and processes inherit them, and the calling thread itself (which never
// execs) counts nothing. When the run's tasks exit the kernel adds their
// counts into the events the caller holds, so reading them after the run
// has been waited for gives the whole run's totals.
//
// Any other process that the calling thread starts and that execs while the
// events are open is counted too: open them for one run at a time, just
// before its start, and close them (destroy the run_counters) after reading.
// Hold a counter_standby for the whole scan to keep that cheap.

#include <sys/resource.h>

#include <cstdint>
#include <optional>
#include <string>

// The rusage fields of a run, as the runs table names them.
struct rusage_counts {
  double user_s = 0;                          // ru_utime
  double system_s = 0;                        // ru_stime
  std::int64_t ctx_switches_voluntary = 0;    // ru_nvcsw
  std::int64_t ctx_switches_involuntary = 0;  // ru_nivcsw
  std::int64_t page_faults_minor = 0;         // ru_minflt
  std::int64_t page_faults_major = 0;         // ru_majflt
  std::int64_t max_rss_kb = 0;                // ru_maxrss: the largest of the processes
};

// The fields of a struct rusage (from wait4 of the run's top process, which
// covers the descendants it waited for, or from getrusage).
[[nodiscard]] rusage_counts counts_from_rusage(const struct rusage& ru);

// One perf event descriptor, closed when the guard goes away. Move-only.
struct perf_event_fd {
  int fd = -1;
  perf_event_fd() = default;
  explicit perf_event_fd(int f) : fd(f) {}
  ~perf_event_fd();
  perf_event_fd(perf_event_fd&& other) noexcept;
  perf_event_fd& operator=(perf_event_fd&& other) noexcept;
  perf_event_fd(const perf_event_fd&) = delete;
  perf_event_fd& operator=(const perf_event_fd&) = delete;
};

// Which counter sets to open, and where the kernel's perf_event_paranoid
// setting is read from for the reasons of a refusal.
struct counter_request {
  bool software = true;
  bool hardware = true;
  std::string paranoid_path = "/proc/sys/kernel/perf_event_paranoid";
};

// The events of one run. A descriptor that is not open (fd -1) was not
// requested or was refused; the problem strings say which and why.
struct run_counters {
  perf_event_fd task_clock, cpu_migrations;  // software events, each on its own
  perf_event_fd cycles;                      // leader of the hardware group
  perf_event_fd instructions, cache_references, cache_misses, branch_misses;
  // The kernel refused to count kernel mode for this caller, so the set was
  // opened counting user space only (exclude_kernel, exclude_hv).
  bool software_user_only = false, hardware_user_only = false;
  // "" when the whole set is open. Else "perf_event_open: <system text>;
  // perf_event_paranoid is N" for a set refused whole, or for a member
  // refused alone "cache-misses: perf_event_open: ...", several joined by
  // "; ". "not requested" for a set that was not asked for.
  std::string software_problem, hardware_problem;
};

// Opens the requested sets on the calling thread (pid 0, any CPU),
// disabled, with inherit and enable_on_exec, and with PERF_FLAG_FD_CLOEXEC
// so that the run does not hold the descriptors. Each event reads its count
// with the time it was enabled and running. A refusal with EACCES or EPERM
// is tried again counting user space only. Call it just before starting the
// run from the same thread; never fails (problems say what is missing).
[[nodiscard]] run_counters open_run_counters(const counter_request& request = {});

// The counts of a run, read after it has been waited for. Every value is
// nothing when unknown: its event is not open, the read failed, the event
// was never enabled (the child never reached exec), or it never got a
// hardware counter. A count whose event ran only part of the time it was
// enabled (counters multiplexed between event groups) is scaled up by
// enabled / running, and hardware_running_fraction tells by how much.
struct run_counter_values {
  std::optional<double> task_clock_s;  // CPU time of the run's tasks, seconds
  std::optional<std::int64_t> cpu_migrations;
  std::optional<std::int64_t> cycles, instructions, cache_references, cache_misses, branch_misses;
  std::optional<double> ipc;            // instructions / cycles
  std::optional<double> effective_ghz;  // cycles / task_clock_s / 1e9; nothing when user_only
  std::optional<double> hardware_running_fraction;  // running / enabled of the group, (0, 1]
  bool software_user_only = false, hardware_user_only = false;
  std::string software_problem, hardware_problem;  // copied from run_counters
};

// Reads every open event of `counters` (they stay open) and derives ipc
// and effective_ghz; effective_ghz is left out when the cycles counted user
// space only, since the task clock counts kernel time too.
[[nodiscard]] run_counter_values read_run_counters(const run_counters& counters);

// One cpu-migrations event of the calling thread, held open for a whole
// scan: disabled, not inherited, counting nothing. The kernel turns its
// hooks for an event type on when the first event of that type is opened
// and off when the last one is closed, patching its code each time, which
// costs about a quarter of a millisecond each way; task-bound events of any
// type do the same for the scheduler's hooks, the first time after a pause
// the dearest. Held open, it keeps both on, so that opening and closing the
// counters of each run costs microseconds. problem is "" when it is held,
// else as run_counters' software_problem. Closed with the guard.
struct counter_standby {
  perf_event_fd migrations;
  std::string problem;
};
[[nodiscard]] counter_standby open_counter_standby(
    const std::string& paranoid_path = "/proc/sys/kernel/perf_event_paranoid");

// Whether a set can be counted here, or why not.
struct counter_set_availability {
  bool available = false;
  std::string reason;  // when not: as run_counters' problem of a set refused whole
};

struct counter_availability {
  counter_set_availability software, hardware;
  bool software_user_only = false, hardware_user_only = false;
  std::optional<int> perf_event_paranoid;  // nothing when the file cannot be read
};

// Opens both sets as open_run_counters would, closes them again, and says
// for each whether its first event (task-clock, cycles) could be opened.
// The paranoid value is read from paranoid_path.
[[nodiscard]] counter_availability probe_run_counters(
    const std::string& paranoid_path = "/proc/sys/kernel/perf_event_paranoid");
