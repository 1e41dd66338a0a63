/*
 * Brackets a run with readings of its counters, the machine's CPU times and the clock, and works
 * out from them how much CPU time other processes took. open_run_probes finds out once what can be
 * measured; each run_probe then calls start before the run and end after it has been waited for.
 * measures_of joins those readings with the spawn outcome, and add_measure_fields writes the
 * result into the run's row. What could not be measured is left out of the row instead of being
 * written as 0.
 */
#include "run/run_probe.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "base/number_text.h"
#include "base/text_join.h"
#include "plan/cpu_list.h"

namespace {

// A steady clock is not moved by changes to the system time, but its origin is arbitrary: only
// differences between two readings mean anything.
double monotonic_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::optional<std::uint64_t> cgroup_usage_now(const run_probe_setup& s) {
  if (!s.source.cgroup) return std::nullopt;
  return read_cgroup_usage_usec(s.source.cgroup_dir).usage_usec;
}

// Exactly one of reason and user_only is null: a reason exists only for a missing set, a counting
// mode only for an available one.
nlohmann::json set_json(const counter_set_availability& a, bool user_only) {
  return {{"available", a.available},
          {"reason", a.available ? nlohmann::json(nullptr) : nlohmann::json(a.reason)},
          {"user_only", a.available ? nlohmann::json(user_only) : nlohmann::json(nullptr)}};
}

template <typename T>
void put_count(run_fields& f, const char* column, const std::optional<T>& v) {
  if (v) f[column] = std::to_string(*v);
}

void put_fixed(run_fields& f, const char* column, const std::optional<double>& v, int digits) {
  if (v) f[column] = finite_fixed(*v, digits);
}

}  // namespace

run_probe_setup open_run_probes(double max_foreign_load) {
  run_probe_setup s;
  s.availability = probe_run_counters();
  s.request.software = s.availability.software.available;
  s.request.hardware = s.availability.hardware.available;
  // Pointless when neither set can be opened, as start then opens no counters.
  if (s.request.software || s.request.hardware) s.standby = open_counter_standby();
  s.source = choose_cpu_time_source("", getpid());
  s.ticks_per_s = clock_ticks_per_second();
  s.max_foreign_load = max_foreign_load;
  return s;
}

std::string counters_note(const counter_availability& a) {
  const bool sw = a.software.available, hw = a.hardware.available;
  if (sw && hw) return "";
  std::vector<std::string> columns;
  std::string sets, reasons;
  if (!sw) {
    sets = "software";
    reasons = a.software.reason;
    for (const char* c : {"cpu_migrations", "task_clock_s"}) columns.emplace_back(c);
  }
  if (!hw) {
    sets += sets.empty() ? "hardware" : " and hardware";
    reasons += (reasons.empty() ? "" : "; ") + a.hardware.reason;
    for (const char* c : {"cycles", "instructions", "cache_references", "cache_misses",
                          "branch_misses", "ipc"})
      columns.emplace_back(c);
  }
  // Needs cycles from the hardware set and task_clock_s from the software set, so it is lost when
  // either is missing. Being last, it follows the "and": "cpu_migrations, task_clock_s and
  // effective_ghz" when only software is missing.
  columns.emplace_back("effective_ghz");
  return sets + " counters are not available here (" + reasons + "): " +
         join_texts(std::vector<std::string>(columns.begin(), columns.end() - 1), ", ") +
         " and " + columns.back() + " stay empty";
}

nlohmann::json counters_json(const run_probe_setup& s) {
  const counter_availability& a = s.availability;
  return {{"software", set_json(a.software, a.software_user_only)},
          {"hardware", set_json(a.hardware, a.hardware_user_only)},
          {"perf_event_paranoid", a.perf_event_paranoid ? nlohmann::json(*a.perf_event_paranoid)
                                                        : nlohmann::json(nullptr)}};
}

nlohmann::json foreign_load_json(const run_probe_setup& s) {
  return {{"cpu_time_source", source_name(s.source)},
          {"cgroup_cpu_stat", s.source.cgroup ? nlohmann::json(s.source.cgroup_dir + "/cpu.stat")
                                              : nlohmann::json(nullptr)},
          {"source_reason", s.source.why},
          {"max_foreign_load", s.max_foreign_load},
          {"clock_ticks_per_s", s.ticks_per_s}};
}

// The setup is read here, in end and in measures_of, so it must outlive the probe. Counters are
// opened last, closest to the start of the run.
void run_probe::start() {
  usage_before_usec = cgroup_usage_now(*setup);
  before = read_proc_stat();
  before_s = monotonic_s();
  if (setup->request.software || setup->request.hardware)
    counters.emplace(open_run_counters(setup->request));
}

void run_probe::end() {
  if (counters) {
    values = read_run_counters(*counters);
    // Closed straight after reading, because an open event would also count the next program this
    // thread starts; values keeps the results.
    counters.reset();
  }
  after = read_proc_stat();
  after_s = monotonic_s();
  // Read last here and first in start, so the cgroup's interval encloses that of the two
  // /proc/stat snapshots.
  usage_after_usec = cgroup_usage_now(*setup);
}

std::optional<bool> judge_disturbed(double foreign_load, double interval_s,
                                    double max_foreign_load, long ticks_per_s) {
  // Written as a negated comparison so that a NaN interval is turned away too.
  if (!(interval_s > 0) || ticks_per_s < 1 || !std::isfinite(foreign_load)) return std::nullopt;
  // Two clock ticks as a share of the interval. At 100 ticks per second over 2 s this is 0.01:
  // with a limit of 0.05, a load above 0.06 is disturbed, one below 0.04 is not, and anything
  // between is left undecided.
  const double precision = 2.0 / (static_cast<double>(ticks_per_s) * interval_s);
  if (foreign_load > max_foreign_load + precision) return true;
  if (foreign_load < max_foreign_load - precision) return false;
  return std::nullopt;
}

run_measures measures_of(const run_probe& probe, const spawn_outcome& o) {
  run_measures m;
  m.usage = o.usage;
  m.counters = probe.values;
  m.cpus = o.cpus_allowed;
  m.interval_s = probe.after_s - probe.before_s;
  const cpu_list_result cpus = parse_cpu_list_text(o.cpus_allowed);
  // Foreign time needs the run's CPU list and two good snapshots. Without them the fields filled
  // so far are still returned.
  if (o.cpus_allowed.empty() || !cpus.error.empty() || !probe.before.error.empty() ||
      !probe.after.error.empty())
    return m;
  std::optional<double> own_s;
  if (probe.setup->source.cgroup) {
    // The counters are unsigned, so a usage that went down would wrap to a huge difference. Going
    // from 1500000 to 4000000 us gives 2.5 s.
    if (probe.usage_before_usec && probe.usage_after_usec &&
        *probe.usage_after_usec >= *probe.usage_before_usec)
      own_s = static_cast<double>(*probe.usage_after_usec - *probe.usage_before_usec) / 1e6;
  } else if (o.usage) {
    own_s = o.usage->user_s + o.usage->system_s;
  }
  // With the run's own CPU time unknown, it cannot be told apart from that of others, so foreign
  // and disturbed stay empty.
  if (!own_s) return m;
  m.foreign = foreign_cpu_time(probe.before, probe.after, cpus.cpus, *own_s, m.interval_s,
                               probe.setup->ticks_per_s);
  if (m.foreign)
    m.disturbed = judge_disturbed(m.foreign->foreign_load, m.interval_s,
                                  probe.setup->max_foreign_load, probe.setup->ticks_per_s);
  return m;
}

void add_measure_fields(run_fields& f, const run_measures& m) {
  if (m.usage) {
    f["ctx_switches_voluntary"] = std::to_string(m.usage->ctx_switches_voluntary);
    f["ctx_switches_involuntary"] = std::to_string(m.usage->ctx_switches_involuntary);
    f["page_faults_minor"] = std::to_string(m.usage->page_faults_minor);
    f["page_faults_major"] = std::to_string(m.usage->page_faults_major);
  }
  const run_counter_values& c = m.counters;
  put_count(f, "cpu_migrations", c.cpu_migrations);
  put_fixed(f, "task_clock_s", c.task_clock_s, 6);
  put_count(f, "cycles", c.cycles);
  put_count(f, "instructions", c.instructions);
  put_count(f, "cache_references", c.cache_references);
  put_count(f, "cache_misses", c.cache_misses);
  put_count(f, "branch_misses", c.branch_misses);
  put_fixed(f, "ipc", c.ipc, 3);
  put_fixed(f, "effective_ghz", c.effective_ghz, 3);
  // Written even when empty, unlike the optional measures around it.
  f["cpus"] = m.cpus;
  if (m.foreign) {
    f["foreign_cpu_s"] = finite_fixed(m.foreign->foreign_cpu_s, 3);
    f["foreign_load"] = finite_fixed(m.foreign->foreign_load, 3);
  }
  // An undecided verdict leaves the column out, so 0 means judged undisturbed.
  if (m.disturbed) f["disturbed"] = std::to_string(*m.disturbed ? 1 : 0);
}
