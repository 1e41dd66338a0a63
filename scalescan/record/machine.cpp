/*
 * Gathers what can limit a scan's figures on this machine into a machine_record, from small text
 * files of /proc and /sys and a few system calls, and turns that record into JSON. The cgroup
 * readers share one path: find_cgroup locates this process's group and its mount, then the limit
 * readers climb from the group to the mount and keep the tightest value. A file that is missing or
 * malformed leaves its own field empty or at its default and does not stop the capture. For cgroup
 * limits, "not found", "found but unlimited" and a number stay apart up to the JSON.
 */
#include "record/machine.h"

#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

#include "base/utf8.h"

namespace {

// Files under /proc often report a size of 0, so the stream is copied to its end rather than sized
// first. An empty file gives an empty string, not nullopt; find_cgroup needs that difference when
// it tests for cgroup.procs.
std::optional<std::string> read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

std::string trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\n' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\n' || s[e - 1] == '\t' || s[e - 1] == '\r'))
    --e;
  return std::string(s.substr(b, e - b));
}

// The whole trimmed text must be one decimal number: "12\n" gives 12, while "12 kB", "+5", "" and
// a value beyond signed 64 bits give nullopt.
std::optional<std::int64_t> to_int(std::string_view s) {
  std::string t = trim(s);
  if (t.empty()) return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// The parent of "/" is "/" again, so a loop that climbs must test for "/" itself.
std::string parent_dir(const std::string& dir) {
  auto slash = dir.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return dir.substr(0, slash);
}

// The value of a "max or number" limit file: nullopt inside for "max".
std::optional<std::optional<std::int64_t>> read_limit_value(const std::string& path,
                                                            std::int64_t unlimited_from) {
  // The outer nullopt means that the file cannot be read or holds no number, and walk_limit then
  // skips this level; the inner one means that the level sets no limit.
  auto text = read_text(path);
  if (!text) return std::nullopt;
  std::string t = trim(*text);
  if (t == "max") return std::optional<std::int64_t>{};
  auto v = to_int(t);
  if (!v) return std::nullopt;
  if (*v < 0 || *v >= unlimited_from) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>{*v};
}

// Walks from the cgroup's directory to its mount, keeping the smallest
// finite value of `max_file` and the `current_file` beside it.
std::optional<cgroup_limit> walk_limit(const cgroup_place& place, const std::string& max_file,
                                       const std::string& current_file,
                                       std::int64_t unlimited_from) {
  // An ancestor's limit also applies to the groups below it, so the smallest on the path binds.
  // With b at "max", its parent a at 500 and no file at the mount, the first pass stores b's file
  // without a limit, the second replaces it with a's 500, and the third changes nothing.
  std::optional<cgroup_limit> found;
  std::string dir = place.dir;
  for (;;) {
    auto value = read_limit_value(dir + "/" + max_file, unlimited_from);
    if (value) {
      if (!found) {
        found = cgroup_limit{place.version, dir + "/" + max_file, *value,
                             read_number_file(dir + "/" + current_file)};
      } else if (*value && (!found->max || **value < *found->max)) {
        // File, limit and usage are replaced together, so that current is counted in the same
        // group as max. On equal limits the strict comparison keeps the inner group.
        found->file = dir + "/" + max_file;
        found->max = *value;
        found->current = read_number_file(dir + "/" + current_file);
      }
    }
    // The mount's own directory is still read before the loop ends. Comparing lengths is enough
    // because dir starts at the mount or below it and loses one component a pass.
    if (dir.size() <= place.mount.size() || dir == "/") break;
    dir = parent_dir(dir);
  }
  return found;
}

// RLIM_INFINITY becomes an empty optional, which rlimit_json writes as "unlimited", so the
// system's marker value is not recorded as a number.
rlimit_pair get_rlimit(int resource) {
  rlimit_pair p;
  rlimit rl{};
  if (getrlimit(resource, &rl) != 0) return p;
  if (rl.rlim_cur != RLIM_INFINITY) p.soft = rl.rlim_cur;
  if (rl.rlim_max != RLIM_INFINITY) p.hard = rl.rlim_max;
  return p;
}

nlohmann::json opt_json(const std::optional<std::int64_t>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

nlohmann::json rlimit_json(const rlimit_pair& p) {
  nlohmann::json j;
  j["soft"] = p.soft ? nlohmann::json(*p.soft) : nlohmann::json("unlimited");
  j["hard"] = p.hard ? nlohmann::json(*p.hard) : nlohmann::json("unlimited");
  return j;
}

// Text of the system as the record holds it: escaped when it is not UTF-8
// (a cgroup or a mount may have any name).
nlohmann::json text_json(const std::string& s) { return escape_invalid_utf8(s); }

// null says that no limit file was found, "max" that one was found and sets no limit. The path is
// escaped only here, because read_pids_refusals and read_oom_kills build further paths from the
// raw one.
nlohmann::json limit_json(const std::optional<cgroup_limit>& l) {
  if (!l) return nullptr;
  return {{"version", l->version},
          {"file", text_json(l->file)},
          {"max", l->max ? nlohmann::json(*l->max) : nlohmann::json("max")},
          {"current", opt_json(l->current)}};
}

}  // namespace

std::optional<std::vector<int>> parse_cpu_list(std::string_view text) {
  std::string t = trim(text);
  std::vector<int> cpus;
  // Empty text is a valid list with no CPUs, not an error.
  if (t.empty()) return cpus;
  std::size_t pos = 0;
  // The test is <= so that text ending in a comma gets one more pass, with an empty item, and is
  // refused.
  while (pos <= t.size()) {
    std::size_t comma = t.find(',', pos);
    std::string item = t.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    auto dash = item.find('-');
    auto a = to_int(item.substr(0, dash));
    // Without a dash both ends are the same number, so "8" is the range from 8 to 8.
    auto b = dash == std::string::npos ? a : to_int(item.substr(dash + 1));
    // A leading minus is refused too, since "-1" splits into "" and "1". The upper bound keeps a
    // range such as "0-9999999999" from filling the memory and lets each value fit an int.
    if (!a || !b || *a < 0 || *b < *a || *b > 1 << 20) return std::nullopt;
    for (std::int64_t c = *a; c <= *b; ++c) cpus.push_back(static_cast<int>(c));
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return cpus;
}

std::optional<cgroup_place> find_cgroup(const std::string& root, const std::string& controller) {
  auto cg = read_text(root + "/proc/self/cgroup");
  auto mounts = read_text(root + "/proc/self/mounts");
  if (!cg || !mounts) return std::nullopt;
  std::string path;
  bool have = false;
  for (const auto& line : lines_of(*cg)) {
    // hierarchy-id:controller-list:path
    auto c1 = line.find(':');
    // In "4:cpu,cpuacct:/job" the list is "cpu,cpuacct" and the path "/job"; a v2 line reads
    // "0::/job". Only the first two colons split the line, so the path may contain more of them.
    auto c2 = c1 == std::string::npos ? c1 : line.find(':', c1 + 1);
    if (c2 == std::string::npos) continue;
    std::string list = line.substr(c1 + 1, c2 - c1 - 1);
    bool match = false;
    if (controller.empty()) {
      match = line.substr(0, c1) == "0" && list.empty();
    } else {
      std::istringstream in(list);
      std::string item;
      // Whole items are compared, since "cpu" is also the start of "cpuset" and "cpuacct".
      while (std::getline(in, item, ','))
        if (item == controller) match = true;
    }
    if (match) {
      path = line.substr(c2 + 1);
      have = true;
      break;
    }
  }
  if (!have) return std::nullopt;
  for (const auto& line : lines_of(*mounts)) {
    std::istringstream in(line);
    std::string dev, mnt, type, opts;
    if (!(in >> dev >> mnt >> type >> opts)) continue;
    bool match = false;
    if (controller.empty()) {
      match = type == "cgroup2";
    } else if (type == "cgroup") {
      // A v1 mount names its controllers among its options, as in "rw,nosuid,cpu,cpuacct", so the
      // options are searched item by item too.
      std::istringstream o(opts);
      std::string item;
      while (std::getline(o, item, ','))
        if (item == controller) match = true;
    }
    if (!match) continue;
    cgroup_place p;
    p.version = controller.empty() ? "v2" : "v1";
    p.mount = root + mnt;
    p.cgroup_path = path;
    // For "/" nothing is appended, so dir equals mount and a walk up stops after one level.
    p.dir = p.mount + (path == "/" ? "" : path);
    // A cgroup namespace may name a path the mount does not show: fall back
    // to the mount's own directory.
    if (!read_text(p.dir + "/cgroup.procs")) p.dir = p.mount;
    return p;
  }
  return std::nullopt;
}

std::optional<cgroup_limit> read_pids_limit_in(const std::string& root, bool v2) {
  auto p = find_cgroup(root, v2 ? "" : "pids");
  if (!p) return std::nullopt;
  return walk_limit(*p, "pids.max", "pids.current", INT64_MAX);
}

std::optional<cgroup_limit> read_pids_limit(const std::string& root) {
  std::optional<cgroup_limit> v2 = read_pids_limit_in(root, true);
  std::optional<cgroup_limit> v1 = read_pids_limit_in(root, false);
  // Both hierarchies may be mounted at once. A finite v2 limit wins without being compared with
  // v1's; when neither is finite, the v2 result is returned if there is one.
  if (v2 && v2->max) return v2;
  if (v1 && v1->max) return v1;
  return v2 ? v2 : v1;
}

std::optional<cgroup_limit> read_memory_limit_in(const std::string& root, bool v2) {
  // An unlimited v1 group shows a number near 2^63 instead of a word, and this threshold catches
  // it.
  constexpr std::int64_t v1_unlimited = std::int64_t{1} << 62;
  if (v2) {
    auto p = find_cgroup(root, "");
    if (!p) return std::nullopt;
    return walk_limit(*p, "memory.max", "memory.current", INT64_MAX);
  }
  auto p = find_cgroup(root, "memory");
  if (!p) return std::nullopt;
  return walk_limit(*p, "memory.limit_in_bytes", "memory.usage_in_bytes", v1_unlimited);
}

// Chooses between v2 and v1 as read_pids_limit does. read_oom_kills relies on the version and file
// returned here to find the matching event counts.
std::optional<cgroup_limit> read_memory_limit(const std::string& root) {
  std::optional<cgroup_limit> v2 = read_memory_limit_in(root, true);
  std::optional<cgroup_limit> v1 = read_memory_limit_in(root, false);
  if (v2 && v2->max) return v2;
  if (v1 && v1->max) return v1;
  return v2 ? v2 : v1;
}

std::optional<cpu_quota> read_cpu_quota(const std::string& root) {
  std::optional<cpu_quota> best;
  auto consider = [&](std::optional<cpu_quota> q) {
    if (!q) return;
    // Unlike the pids and memory limits, v2 and v1 are compared here: 1.5 CPUs in v2 and 0.5 in v1
    // give 0.5. An entry without cpus stays only until one with a number comes.
    if (!best || (q->cpus && (!best->cpus || *q->cpus < *best->cpus))) best = std::move(q);
  };
  consider(read_cpu_quota_in(root, true));
  consider(read_cpu_quota_in(root, false));
  return best;
}

std::optional<cpu_quota> read_cpu_quota_in(const std::string& root, bool v2) {
  std::optional<cpu_quota> best;
  auto consider = [&](cpu_quota q) {
    // Ratios are compared, not quotas: "200000 100000" is 2 CPUs and is tighter than "100000
    // 20000", which is 5. A level without a limit is kept if nothing better follows, so the caller
    // can tell that a file was found.
    if (!best || (q.cpus && (!best->cpus || *q.cpus < *best->cpus))) best = std::move(q);
  };
  if (auto p = v2 ? find_cgroup(root, "") : std::nullopt) {
    for (std::string dir = p->dir;; dir = parent_dir(dir)) {
      if (auto text = read_text(dir + "/cpu.max")) {
        cpu_quota q{"v2", trim(*text), std::nullopt};
        std::istringstream in(q.raw);
        std::string quota, period;
        in >> quota >> period;
        // For "max 100000" the first word is no number, so cpus stays empty; "150000 100000" gives
        // 1.5. The test of the period avoids a division by zero.
        auto qv = to_int(quota);
        auto pv = to_int(period);
        if (qv && pv && *pv > 0) q.cpus = static_cast<double>(*qv) / static_cast<double>(*pv);
        consider(q);
      }
      if (dir.size() <= p->mount.size() || dir == "/") break;
    }
  }
  if (auto p = v2 ? std::nullopt : find_cgroup(root, "cpu")) {
    for (std::string dir = p->dir;; dir = parent_dir(dir)) {
      auto quota = read_number_file(dir + "/cpu.cfs_quota_us");
      auto period = read_number_file(dir + "/cpu.cfs_period_us");
      if (quota && period) {
        // Joins the two v1 files in the layout of cpu.max. A quota of -1, which means unlimited in
        // v1, leaves cpus empty.
        cpu_quota q{"v1", std::to_string(*quota) + " " + std::to_string(*period), std::nullopt};
        if (*quota > 0 && *period > 0)
          q.cpus = static_cast<double>(*quota) / static_cast<double>(*period);
        consider(q);
      }
      if (dir.size() <= p->mount.size() || dir == "/") break;
    }
  }
  return best;
}

std::optional<std::string> read_cpuset_in(const std::string& root, bool v2) {
  if (v2) {
    // Only the group's own directory is read: the effective list already takes the ancestors into
    // account, so there is no climb as for the other limits.
    if (auto p = find_cgroup(root, ""))
      if (auto t = read_text(p->dir + "/cpuset.cpus.effective")) return trim(*t);
    return std::nullopt;
  }
  if (auto p = find_cgroup(root, "cpuset")) {
    // The effective list comes first because the configured one may name CPUs that are offline.
    if (auto t = read_text(p->dir + "/cpuset.effective_cpus")) return trim(*t);
    if (auto t = read_text(p->dir + "/cpuset.cpus")) return trim(*t);
  }
  return std::nullopt;
}

std::optional<std::string> read_cpuset(const std::string& root) {
  // An empty v2 list still counts as an answer; v1 is asked only when the v2 hierarchy or its file
  // is absent.
  if (auto v = read_cpuset_in(root, true)) return v;
  return read_cpuset_in(root, false);
}

std::vector<cgroup_hierarchy> read_cgroup_hierarchies(const std::string& root) {
  std::vector<cgroup_hierarchy> out;
  auto add = [&](bool v2, std::vector<std::string> controllers) {
    cgroup_hierarchy h;
    h.version = v2 ? "v2" : "v1";
    bool any = false;
    for (const auto& c : controllers) {
      // v2 has one tree for its controllers, so it takes a single lookup, recorded as "unified".
      // v1 controllers can each have their own mount and are looked up one by one; those not found
      // are left out.
      if (auto p = find_cgroup(root, v2 ? "" : c)) {
        // find_cgroup built the mount as root followed by the mount point, so cutting off
        // root.size() characters gives the mount point back.
        h.places.push_back({v2 ? std::string("unified") : c, p->mount.substr(root.size()),
                            p->cgroup_path});
        any = true;
      }
    }
    // A version with no place found adds no entry, so the result holds at most two: one for v2 and
    // one for the v1 controllers together.
    if (!any) return;
    h.pids = read_pids_limit_in(root, v2);
    h.memory = read_memory_limit_in(root, v2);
    h.quota = read_cpu_quota_in(root, v2);
    h.cpuset = read_cpuset_in(root, v2);
    out.push_back(std::move(h));
  };
  add(true, {""});
  add(false, {"pids", "memory", "cpu", "cpuset"});
  return out;
}

std::optional<std::int64_t> read_pids_refusals(const std::string& root) {
  auto limit = read_pids_limit(root);
  if (!limit || !limit->max) return std::nullopt;
  // The binding limit may belong to an ancestor, so the path is built from the file that holds it:
  // ".../a/pids.max" leads to ".../a/pids.events".
  std::string events = parent_dir(limit->file) + "/pids.events";
  auto text = read_text(events);
  if (!text) return std::nullopt;
  for (const auto& line : lines_of(*text)) {
    std::istringstream in(line);
    std::string key;
    std::int64_t n = 0;
    if (in >> key >> n && key == "max") return n;
  }
  return std::nullopt;
}

std::optional<std::int64_t> read_oom_kills(const std::string& root) {
  auto limit = read_memory_limit(root);
  if (!limit || !limit->max) return std::nullopt;
  const std::string dir = parent_dir(limit->file);
  auto text = read_text(dir + (limit->version == "v2" ? "/memory.events" : "/memory.oom_control"));
  if (!text) return std::nullopt;
  for (const auto& line : lines_of(*text)) {
    std::istringstream in(line);
    std::string key;
    std::int64_t n = 0;
    // The key is compared whole because these files also hold lines such as "oom 3" or
    // "oom_kill_disable 0".
    if (in >> key >> n && key == "oom_kill") return n;
  }
  return std::nullopt;
}

std::optional<load_average> read_load_average(const std::string& root) {
  auto text = read_text(root + "/proc/loadavg");
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  load_average l;
  std::string tasks;
  if (!(in >> l.one >> l.five >> l.fifteen >> tasks)) return std::nullopt;
  // "0.50 0.40 0.30 2/815 12345" gives 815 tasks; the 2 before the slash counts the runnable ones.
  // When the total cannot be parsed, tasks stays 0 and the averages are still returned.
  auto slash = tasks.find('/');
  if (slash != std::string::npos) {
    auto v = to_int(tasks.substr(slash + 1));
    if (v) l.tasks = *v;
  }
  return l;
}

std::optional<std::int64_t> read_memory_total_kb(const std::string& root) {
  auto text = read_text(root + "/proc/meminfo");
  if (!text) return std::nullopt;
  for (const auto& line : lines_of(*text)) {
    std::istringstream in(line);
    std::string key, unit;
    std::int64_t kb = 0;
    // Reading by words skips the padding in "MemTotal:   16314712 kB", and the unit is checked
    // because the result is promised in kB.
    if (in >> key >> kb >> unit && key == "MemTotal:" && unit == "kB") return kb;
  }
  return std::nullopt;
}

std::optional<std::int64_t> read_number_file(const std::string& path) {
  auto text = read_text(path);
  if (!text) return std::nullopt;
  return to_int(*text);
}

std::int64_t count_user_tasks(const std::string& root, uid_t uid) {
  std::int64_t total = 0;
  std::string proc = root + "/proc";
  DIR* d = opendir(proc.c_str());
  if (!d) return 0;
  while (dirent* e = readdir(d)) {
    // Numeric names in /proc are processes. One may end before its status is read and is then
    // passed over, so the total is only a snapshot.
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    auto text = read_text(proc + "/" + e->d_name + "/status");
    if (!text) continue;
    std::optional<std::int64_t> real_uid, threads;
    for (const auto& line : lines_of(*text)) {
      std::istringstream in(line);
      std::string key;
      in >> key;
      std::int64_t v = 0;
      // The Uid line lists the real, effective, saved and filesystem ids in this order, so the
      // first number is the real one.
      if (key == "Uid:" && in >> v) real_uid = v;
      if (key == "Threads:" && in >> v) threads = v;
    }
    // A process adds its number of threads, or 1 when no Threads line was read. Without a Uid line
    // it is not counted.
    if (real_uid && *real_uid == static_cast<std::int64_t>(uid)) total += threads.value_or(1);
  }
  closedir(d);
  return total;
}

machine_record capture_machine(const std::string& root) {
  machine_record m;
  char host[256] = {};
  // One byte less than the buffer is offered, so the zeroed last byte ends the name even if
  // gethostname cuts it without a terminator.
  const std::string raw_host = gethostname(host, sizeof host - 1) == 0 && host[0] ? host : "unknown";
  m.host = escape_invalid_utf8(raw_host);
  m.host_escaped = m.host != raw_host;
  utsname u{};
  if (uname(&u) == 0) {
    m.kernel_release = escape_invalid_utf8(u.release);
    m.kernel_version = escape_invalid_utf8(u.version);
  }
  if (auto info = read_text(root + "/proc/cpuinfo")) {
    for (const auto& line : lines_of(*info)) {
      // The model is usually repeated for each processor, so the search ends at the first such
      // line. When there is none, cpu_model stays empty.
      if (line.rfind("model name", 0) == 0) {
        auto colon = line.find(':');
        if (colon != std::string::npos)
          m.cpu_model = escape_invalid_utf8(trim(line.substr(colon + 1)));
        break;
      }
    }
  }
  // This must come before the governor loop and read_cpu_clock, which both go by cpus_online. A
  // malformed list counts as an empty one.
  if (auto t = read_text(root + "/sys/devices/system/cpu/online"))
    m.cpus_online = parse_cpu_list(*t).value_or(std::vector<int>{});
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &set)) m.cpus_usable.push_back(c);
  }
  m.quota = read_cpu_quota(root);
  if (m.quota) m.quota_cpus = m.quota->cpus;
  // The affinity count is taken as at least 1, and the quota can only lower it: 8 CPUs with a
  // quota of 2.5 give 2.5, and a quota of 0.5 gives 0.5.
  m.usable_cpus = static_cast<double>(std::max<std::size_t>(1, m.cpus_usable.size()));
  if (m.quota_cpus && *m.quota_cpus < m.usable_cpus) m.usable_cpus = *m.quota_cpus;
  if (auto t = read_text(root + "/sys/devices/system/cpu/smt/control"))
    m.smt_control = escape_invalid_utf8(trim(*t));
  if (auto v = read_number_file(root + "/sys/devices/system/cpu/smt/active")) m.smt_active = *v != 0;
  // The node list has the same syntax as a CPU list. Here nullopt is kept, so an unknown number of
  // nodes is written as null, not as 0.
  if (auto t = read_text(root + "/sys/devices/system/node/online")) m.numa_nodes = parse_cpu_list(*t);
  std::set<std::string> governors;
  for (int c : m.cpus_online) {
    auto t = read_text(root + "/sys/devices/system/cpu/cpu" + std::to_string(c) +
                       "/cpufreq/scaling_governor");
    if (t) governors.insert(escape_invalid_utf8(trim(*t)));
  }
  // The set has dropped repeats and sorted the names, so the order does not depend on that of the
  // CPUs.
  m.governors.assign(governors.begin(), governors.end());
  m.clock = read_cpu_clock(root, m.cpus_online);
  m.memory_total_kb = read_memory_total_kb(root);
  m.load = read_load_average(root);
  m.pids = read_pids_limit(root);
  m.memory = read_memory_limit(root);
  m.cpuset = read_cpuset(root);
  // This reads the limit files again, so usage values such as pids.current may differ from those
  // in m.pids and m.memory.
  m.hierarchies = read_cgroup_hierarchies(root);
  m.threads_max = read_number_file(root + "/proc/sys/kernel/threads-max");
  m.pid_max = read_number_file(root + "/proc/sys/kernel/pid_max");
  m.nproc = get_rlimit(RLIMIT_NPROC);
  m.as = get_rlimit(RLIMIT_AS);
  m.stack = get_rlimit(RLIMIT_STACK);
  m.nofile = get_rlimit(RLIMIT_NOFILE);
  m.uid = getuid();
  return m;
}

// Texts that capture_machine has already escaped go in as they are. Those of the cgroup files pass
// through text_json, because dump() of nlohmann::json throws by default on invalid UTF-8.
nlohmann::json machine_to_json(const machine_record& m) {
  nlohmann::json j;
  j["host"] = m.host;
  j["kernel"] = {{"release", m.kernel_release}, {"version", m.kernel_version}};
  j["cpu_model"] = m.cpu_model;
  j["cpus_online"] = m.cpus_online.size();
  j["cpus_online_list"] = m.cpus_online;
  j["cpus_usable"] = m.cpus_usable.size();
  j["cpus_usable_list"] = m.cpus_usable;
  j["usable_cpus"] = m.usable_cpus;
  j["smt"] = {{"control", m.smt_control ? nlohmann::json(*m.smt_control) : nlohmann::json(nullptr)},
              {"active", m.smt_active ? nlohmann::json(*m.smt_active) : nlohmann::json(nullptr)}};
  j["numa_nodes"] = m.numa_nodes ? nlohmann::json(m.numa_nodes->size()) : nlohmann::json(nullptr);
  j["cpufreq_governors"] = m.governors;
  j["cpu_clock"] = cpu_clock_json(m.clock);
  j["memory_total_kb"] = opt_json(m.memory_total_kb);
  if (m.load) {
    j["load_average"] = {{"1min", m.load->one}, {"5min", m.load->five},
                         {"15min", m.load->fifteen}, {"tasks", m.load->tasks}};
  } else {
    j["load_average"] = nullptr;
  }
  nlohmann::json limits;
  nlohmann::json cg;
  // null means that no quota was found, and cpus "max" that one was read but sets no usable limit.
  if (m.quota) {
    cg["cpu_max"] = {{"version", m.quota->version},
                     {"raw", text_json(m.quota->raw)},
                     {"cpus", m.quota->cpus ? nlohmann::json(*m.quota->cpus) : nlohmann::json("max")}};
  } else {
    cg["cpu_max"] = nullptr;
  }
  cg["cpuset"] = m.cpuset ? text_json(*m.cpuset) : nlohmann::json(nullptr);
  cg["pids"] = limit_json(m.pids);
  cg["memory"] = limit_json(m.memory);
  // Created as an array so that a system without cgroups gives [] and not null.
  nlohmann::json all = nlohmann::json::array();
  for (const auto& h : m.hierarchies) {
    nlohmann::json jh;
    jh["version"] = h.version;
    jh["mounts"] = nlohmann::json::array();
    for (const auto& pl : h.places)
      jh["mounts"].push_back({{"controller", text_json(pl.controller)},
                              {"mount", text_json(pl.mount)},
                              {"path", text_json(pl.path)}});
    jh["pids"] = limit_json(h.pids);
    jh["memory"] = limit_json(h.memory);
    if (h.quota) {
      jh["cpu_max"] = {{"raw", text_json(h.quota->raw)},
                       {"cpus", h.quota->cpus ? nlohmann::json(*h.quota->cpus) : nlohmann::json("max")}};
    } else {
      jh["cpu_max"] = nullptr;
    }
    jh["cpuset"] = h.cpuset ? text_json(*h.cpuset) : nlohmann::json(nullptr);
    all.push_back(jh);
  }
  cg["hierarchies"] = all;
  limits["cgroup"] = cg;
  limits["kernel"] = {{"threads_max", opt_json(m.threads_max)}, {"pid_max", opt_json(m.pid_max)}};
  limits["rlimit"] = {{"RLIMIT_NPROC", rlimit_json(m.nproc)},
                      {"RLIMIT_AS", rlimit_json(m.as)},
                      {"RLIMIT_STACK", rlimit_json(m.stack)},
                      {"RLIMIT_NOFILE", rlimit_json(m.nofile)}};
  limits["uid"] = m.uid;
  j["limits"] = limits;
  return j;
}
