#pragma once

// What a scan's figures depend on: the machine, its CPUs, and the limits
// that cap threads and processes. The file readers take a root directory
// ("" for the real system) under which they look for proc/... and sys/...,
// so that tests can hand them fixture trees of the same shape.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "record/cpu_clock.h"

// "0-3,8,10-11" -> 0,1,2,3,8,10,11; nullopt for malformed text.
[[nodiscard]] std::optional<std::vector<int>> parse_cpu_list(std::string_view text);

// One cgroup controller's directory for this process, and the mount it is
// under (limits are looked up from the directory up to the mount).
struct cgroup_place {
  std::string version;     // "v2" or "v1"
  std::string dir;         // full path, including the root prefix
  std::string mount;       // mount point, including the root prefix
  std::string cgroup_path; // as /proc/self/cgroup names it
};

// Where this process's cgroup is for a v1 controller ("pids", "cpu", "memory",
// "cpuset") or, with controller "", the v2 unified hierarchy. Read from
// root/proc/self/cgroup and root/proc/self/mounts; nullopt when not mounted.
[[nodiscard]] std::optional<cgroup_place> find_cgroup(const std::string& root,
                                                      const std::string& controller);

// A limit file searched from a cgroup's directory up to its mount: the
// smallest finite value on the way (the one in force) and where it was.
struct cgroup_limit {
  std::string version;
  std::string file;            // file holding the binding value
  std::optional<std::int64_t> max;  // nullopt: "max" (no limit) all the way up
  std::optional<std::int64_t> current;  // the usage file beside it, if any
};

// pids.max and pids.current (v2 first, then v1 pids).
[[nodiscard]] std::optional<cgroup_limit> read_pids_limit(const std::string& root);

// memory.max (v2) or memory.limit_in_bytes (v1; values of 2^62 and above
// count as no limit), with memory.current / memory.usage_in_bytes.
[[nodiscard]] std::optional<cgroup_limit> read_memory_limit(const std::string& root);

// The CPU bandwidth quota as a number of CPUs (quota / period), nullopt when
// unlimited or not found; `raw` gets the file's text.
struct cpu_quota {
  std::string version;
  std::string raw;
  std::optional<double> cpus;
};
[[nodiscard]] std::optional<cpu_quota> read_cpu_quota(const std::string& root);

// cpuset.cpus.effective (v2) or cpuset.cpus (v1) of this cgroup.
[[nodiscard]] std::optional<std::string> read_cpuset(const std::string& root);

// The same readers limited to one hierarchy: the unified one (v2 true) or
// the v1 controller's own.
[[nodiscard]] std::optional<cgroup_limit> read_pids_limit_in(const std::string& root, bool v2);
[[nodiscard]] std::optional<cgroup_limit> read_memory_limit_in(const std::string& root, bool v2);
[[nodiscard]] std::optional<cpu_quota> read_cpu_quota_in(const std::string& root, bool v2);
[[nodiscard]] std::optional<std::string> read_cpuset_in(const std::string& root, bool v2);

// Every mounted cgroup hierarchy this process is in, v2 and v1 apart, with
// the limits each holds (the binding ones above pick among them).
struct cgroup_mount {
  std::string controller;  // "unified" for v2, else the v1 controller
  std::string mount;       // mount point, without the root prefix
  std::string path;        // this process's cgroup in it
};
struct cgroup_hierarchy {
  std::string version;  // "v2" or "v1"
  std::vector<cgroup_mount> places;
  std::optional<cgroup_limit> pids, memory;
  std::optional<cpu_quota> quota;
  std::optional<std::string> cpuset;
};
[[nodiscard]] std::vector<cgroup_hierarchy> read_cgroup_hierarchies(const std::string& root);

// The "max N" count of pids.events next to the binding pids.max: how many
// times a fork was refused by it; nullopt when there is no such file.
[[nodiscard]] std::optional<std::int64_t> read_pids_refusals(const std::string& root);

// The "oom_kill N" count of the memory cgroup whose limit binds (v2
// memory.events, v1 memory.oom_control): processes its OOM killer ended;
// nullopt without a memory limit or such a file.
[[nodiscard]] std::optional<std::int64_t> read_oom_kills(const std::string& root);

// Load averages and the number of tasks on the system, from root/proc/loadavg.
struct load_average {
  double one = 0, five = 0, fifteen = 0;
  std::int64_t tasks = 0;
};
[[nodiscard]] std::optional<load_average> read_load_average(const std::string& root);

// MemTotal of root/proc/meminfo, in kB; nothing when it cannot be read.
[[nodiscard]] std::optional<std::int64_t> read_memory_total_kb(const std::string& root);

// A single number from a file such as root/proc/sys/kernel/threads-max.
[[nodiscard]] std::optional<std::int64_t> read_number_file(const std::string& path);

// Tasks (threads) whose real user id is uid, counted from root/proc/*/status.
[[nodiscard]] std::int64_t count_user_tasks(const std::string& root, uid_t uid);

// A resource limit, soft and hard; nullopt stands for unlimited.
struct rlimit_pair {
  std::optional<std::uint64_t> soft, hard;
};

// Everything recorded about the machine at one moment. Its texts are in
// their escaped form (escape_invalid_utf8) when the system's are not UTF-8.
struct machine_record {
  std::string host, kernel_release, kernel_version, cpu_model;
  bool host_escaped = false;  // the host name is not UTF-8: host is its escaped form
  std::vector<int> cpus_online, cpus_usable;  // usable: this process's affinity
  std::optional<double> quota_cpus;
  double usable_cpus = 1;  // affinity count, capped by the CPU quota
  std::optional<std::string> smt_control;
  std::optional<bool> smt_active;
  std::optional<std::vector<int>> numa_nodes;
  std::vector<std::string> governors;  // distinct values; empty when not exposed
  cpu_clock clock;                     // of the online CPUs
  std::optional<std::int64_t> memory_total_kb;  // MemTotal
  std::optional<load_average> load;
  std::optional<cgroup_limit> pids, memory;
  std::optional<cpu_quota> quota;
  std::optional<std::string> cpuset;
  std::vector<cgroup_hierarchy> hierarchies;  // every mounted one, v2 and v1
  std::optional<std::int64_t> threads_max, pid_max;
  rlimit_pair nproc, as, stack, nofile;
  uid_t uid = 0;
};

// Reads the record: files under root, the rest from this process (host name,
// kernel, affinity, resource limits).
[[nodiscard]] machine_record capture_machine(const std::string& root);

// The record as JSON; the texts read from files (cgroup paths and the
// like, kept as they are for reading further files) in their escaped form.
[[nodiscard]] nlohmann::json machine_to_json(const machine_record& m);
