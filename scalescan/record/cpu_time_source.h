#pragma once

// Where a run's own CPU time is taken from when the foreign time on its CPUs
// is worked out (record/proc_stat.h): wait4's rusage of the run, or the
// usage_usec of the cgroup v2 that scalescan and its runs are alone in.

#include <sys/types.h>

#include <string>

struct cpu_time_source {
  bool cgroup = false;   // true: the cgroup's cpu.stat; false: the run's rusage
  std::string cgroup_dir;  // the cgroup's directory (its cpu.stat is read), when cgroup
  std::string why;       // one line: why this source, for machine.json
};

// "cgroup" or "rusage", as machine.json names the source.
[[nodiscard]] std::string source_name(const cpu_time_source& source);

// Chooses the source for process `pid` from the files under root ("" for
// the real system; root/proc/self/cgroup and mounts name its cgroup). The
// cgroup counts truer when it holds only scalescan and what it starts, as
// the cgroup of a container or a job step whose only process is the scan:
// then its usage_usec increase over a run is the run's CPU time, in
// microseconds rather than ticks, with descendants that were never waited
// for, and scalescan's own time on the run's CPUs no longer counts as
// foreign. So it is chosen when this process is in a cgroup v2 that is not
// the root (its directory has cgroup.type, which the root lacks, also seen
// through a cgroup namespace), its cpu.stat has a usage_usec line, and its
// cgroup.procs lists `pid` alone. Otherwise rusage, with why: "no cgroup v2
// mounted", "the root cgroup", "<dir>/cpu.stat: ..." (read_cgroup_usage_usec's
// error), "<dir>/cgroup.procs: <system text>", "this process is not listed in
// <dir>/cgroup.procs" or "N other processes in <dir>".
[[nodiscard]] cpu_time_source choose_cpu_time_source(const std::string& root, pid_t pid);
