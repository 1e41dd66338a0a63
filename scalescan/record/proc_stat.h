#pragma once

// CPU time the rest of the machine takes while a run runs: per-CPU busy
// time from /proc/stat before and after the run, less the run's own CPU
// time; and, before the first run, how many CPUs' worth other processes
// keep busy. A cgroup's cpu.stat is read for the cases where it counts the
// run's side more truly (see read_cgroup_usage_usec).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One CPU's counters of a /proc/stat "cpuN" line, in clock ticks.
struct cpu_ticks {
  int cpu = 0;
  std::uint64_t busy = 0;  // user + nice + system + irq + softirq + steal
  std::uint64_t idle = 0;  // idle + iowait
};

struct proc_stat_sample {
  std::vector<cpu_ticks> cpus;  // ascending by CPU number
  std::string error;            // non-empty when the text could not be read
};

// Reads the "cpuN" lines of /proc/stat text (the summed "cpu" line and the
// other lines are skipped). The guest and guest_nice columns are left out:
// the kernel already counts them in user and nice. Lines with fewer columns
// (older kernels) count the missing ones as 0; a cpuN line with fewer than
// four columns, or with anything but decimal numbers, is an error ("malformed
// line \"...\""), and so is a text without any cpuN line ("no cpuN lines");
// cpus is empty then.
[[nodiscard]] proc_stat_sample parse_proc_stat(std::string_view text);

// parse_proc_stat of the file at path; its errors, and the system's text
// when the file cannot be read, follow "<path>: ".
[[nodiscard]] proc_stat_sample read_proc_stat(const std::string& path = "/proc/stat");

// Clock ticks per second of /proc/stat: sysconf(_SC_CLK_TCK), 100 if that
// fails.
[[nodiscard]] long clock_ticks_per_second();

// Busy seconds of the given CPUs from `before` to `after`: the sum of their
// busy-tick increases over ticks_per_s. Nothing when a CPU is missing from
// either sample or ticks_per_s < 1. A counter that went backwards (a CPU
// taken offline and back) adds 0. The precision is one tick per CPU at each
// end.
[[nodiscard]] std::optional<double> busy_seconds_between(const proc_stat_sample& before,
                                                         const proc_stat_sample& after,
                                                         const std::vector<int>& cpus,
                                                         long ticks_per_s);

// The CPU time that others took on a run's CPUs.
struct foreign_time {
  // Busy seconds of the CPUs less the run's own CPU time, within 0 and what
  // the run left of the CPUs' time (CPUs x wall seconds - the run's own).
  double foreign_cpu_s = 0;
  double foreign_load = 0;  // foreign_cpu_s / (CPUs x wall seconds): 0 to 1
};

// The foreign time of a run that was confined to `cpus` for `wall_s`
// seconds and used `run_cpu_s` CPU seconds (user + system of its whole tree,
// as wait4's rusage gives them), from samples taken just before its start
// and just after its end. scalescan's own time on those CPUs while it waits
// counts as foreign. Nothing when busy_seconds_between has nothing, `cpus`
// is empty or wall_s is not above 0. Both samples' one-tick precision makes
// the figure of a run shorter than about a second mostly noise.
[[nodiscard]] std::optional<foreign_time> foreign_cpu_time(const proc_stat_sample& before,
                                                           const proc_stat_sample& after,
                                                           const std::vector<int>& cpus,
                                                           double run_cpu_s, double wall_s,
                                                           long ticks_per_s);

// How many CPUs' worth of the given ones were busy between two samples:
// the sum over them of busy-tick increase over all-tick increase (a CPU with
// no ticks counted adds 0). Independent of how long apart the samples were.
// Nothing when a CPU is missing from either sample.
[[nodiscard]] std::optional<double> busy_cpus_between(const proc_stat_sample& before,
                                                      const proc_stat_sample& after,
                                                      const std::vector<int>& cpus);

struct busy_cpus_result {
  std::optional<double> busy_cpus;  // CPUs' worth busy, between 0 and cpus.size()
  std::string error;                // why not, when nothing
};

// Samples `path` twice, `interval_s` apart (the calling thread sleeps in
// between), and returns busy_cpus_between of the two over `cpus`: before
// the first run of a scan, what other processes keep busy.
[[nodiscard]] busy_cpus_result sample_busy_cpus(const std::vector<int>& cpus,
                                                double interval_s = 0.5,
                                                const std::string& path = "/proc/stat");

// "other processes kept 6.2 of 15 CPUs busy" (one decimal; "of 1 CPU").
[[nodiscard]] std::string busy_cpus_message(double busy_cpus, std::size_t cpus);

struct cgroup_usage {
  std::optional<std::uint64_t> usage_usec;
  std::string error;  // why not, when nothing
};

// usage_usec of cgroup_dir/cpu.stat (cgroup v2): the CPU time of every
// process that was ever in the cgroup or below it, in microseconds. Error
// "<file>: <system text>", "<file>: no usage_usec line" or "<file>: malformed
// usage_usec line".
//
// When it tells more truly than rusage and /proc/stat: if each run is
// started in a cgroup of its own, the increase of that cgroup's usage_usec
// over the run is exactly the run's CPU time, including descendants that
// were never waited for (daemonized or orphaned ones, which wait4's rusage
// leaves out), and in microseconds rather than ticks. If scalescan and its
// runs share a cgroup (a batch job's, a container's), the increase of that
// cgroup's usage subtracted from the CPUs' busy time leaves what processes
// outside the job took. The cgroup's usage holds no time that others spent
// on its CPUs, so it never replaces /proc/stat for the foreign share itself.
[[nodiscard]] cgroup_usage read_cgroup_usage_usec(const std::string& cgroup_dir);
