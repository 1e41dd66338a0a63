#include "run/limits.h"

std::string name_reached_limit(const machine_record& m, const limit_check& c) {
  if (m.pids && m.pids->max) {
    const std::int64_t max = *m.pids->max;
    if (c.pids_refused)
      return "pids.max of this cgroup is " + std::to_string(max) + ", " + std::to_string(max) +
             " in use";
    if (c.observed_pids_peak && *c.observed_pids_peak >= max)
      return "pids.max of this cgroup is " + std::to_string(max) + ", " +
             std::to_string(*c.observed_pids_peak) + " in use";
    const std::int64_t before = m.pids->current.value_or(0);
    if (before + c.tasks_needed >= max)
      return "pids.max of this cgroup is " + std::to_string(max) + ", " + std::to_string(before) +
             " in use before the run, which needs " + std::to_string(c.tasks_needed);
  }
  if (c.oom_kills > 0 && m.memory && m.memory->max) {
    const std::string file = m.memory->file.substr(m.memory->file.find_last_of('/') + 1);
    return file + " of this cgroup is " + std::to_string(*m.memory->max) +
           " bytes; its OOM killer ended " + std::to_string(c.oom_kills) +
           (c.oom_kills == 1 ? " process" : " processes") + " during the run";
  }
  // Not enforced for root.
  if (m.nproc.soft && m.uid != 0 &&
      static_cast<std::uint64_t>(c.user_tasks_before + c.tasks_needed) >= *m.nproc.soft)
    return "RLIMIT_NPROC is " + std::to_string(*m.nproc.soft) + ", " +
           std::to_string(c.user_tasks_before) + " in use before the run, which needs " +
           std::to_string(c.tasks_needed);
  if (m.as.soft && c.threads_in_one_process > 0) {
    const std::uint64_t reserve =
        static_cast<std::uint64_t>(c.threads_in_one_process) * c.thread_stack_bytes;
    if (reserve >= *m.as.soft)
      return "RLIMIT_AS is " + std::to_string(*m.as.soft) + " bytes, " +
             std::to_string(c.threads_in_one_process) + " thread stacks reserve " +
             std::to_string(reserve);
  }
  const std::int64_t tasks = m.load ? m.load->tasks : 0;
  if (m.threads_max && tasks + c.tasks_needed >= *m.threads_max)
    return "threads-max is " + std::to_string(*m.threads_max) + ", " + std::to_string(tasks) +
           " in use before the run, which needs " + std::to_string(c.tasks_needed);
  if (m.pid_max && tasks + c.tasks_needed >= *m.pid_max)
    return "pid_max is " + std::to_string(*m.pid_max) + ", " + std::to_string(tasks) +
           " in use before the run, which needs " + std::to_string(c.tasks_needed);
  return {};
}

bool machine_busy(const machine_record& m) {
  return m.load && m.load->one > m.usable_cpus / 4.0;
}

std::string limit_text(const machine_record& m, const pids_watch& watch, std::int64_t tasks,
                       std::int64_t in_one) {
  limit_check c;
  c.tasks_needed = tasks;
  c.observed_pids_peak = watch.peak;
  if (watch.refusals_before) {
    auto after = read_pids_refusals("");
    c.pids_refused = after && *after > *watch.refusals_before;
  }
  if (watch.oom_kills_before) {
    auto after = read_oom_kills("");
    if (after && *after > *watch.oom_kills_before) c.oom_kills = *after - *watch.oom_kills_before;
  }
  if (m.nproc.soft && m.uid != 0) c.user_tasks_before = count_user_tasks("", m.uid);
  if (m.stack.soft) c.thread_stack_bytes = *m.stack.soft;
  c.threads_in_one_process = in_one;
  return name_reached_limit(m, c);
}
