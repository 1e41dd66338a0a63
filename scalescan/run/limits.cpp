/*
 * Works out which limit in a machine_record a run meets, and how deep a tree of threads may grow
 * under those limits. name_reached_limit holds the comparison: limit_text feeds it the counter
 * changes around a run, and deepest_tree_within probes it with trees of different depths.
 * deepest_tree_within_room instead turns the limits into thread counts and allots a share of what
 * is free. Both searches bisect on depth, which needs a thread count that does not fall as depth
 * grows.
 */
#include "run/limits.h"

#include <algorithm>
#include <vector>

#include "plan/point.h"

namespace {

// Whether `in_use` tasks and `needed` more reach `max`, without overflow
// for the huge counts of deep trees.
bool reaches(std::int64_t in_use, std::int64_t needed, std::int64_t max) {
  // Filling the limit exactly counts as reaching it: with 510 in use and max 512, 2 more reach it
  // and 1 more does not. The first test also keeps max - needed above zero for the second.
  return needed >= max || in_use >= max - needed;
}

}  // namespace

// Returns on the first match, so the order decides which limit is named when several are met: the
// cgroup's limits, then the user's, the process's and the machine's. A limit that was not recorded
// is passed over.
std::string name_reached_limit(const machine_record& m, const limit_check& c) {
  if (m.pids && m.pids->max) {
    const std::int64_t max = *m.pids->max;
    // A counted refusal shows the limit was full at some moment even when the sampled peak is
    // lower, so max is given as the number in use.
    if (c.pids_refused)
      return "pids.max of this cgroup is " + std::to_string(max) + ", " + std::to_string(max) +
             " in use";
    if (c.observed_pids_peak && *c.observed_pids_peak >= max)
      return "pids.max of this cgroup is " + std::to_string(max) + ", " +
             std::to_string(*c.observed_pids_peak) + " in use";
    const std::int64_t before = m.pids->current.value_or(0);
    if (reaches(before, c.tasks_needed, max))
      return "pids.max of this cgroup is " + std::to_string(max) + ", " + std::to_string(before) +
             " in use before the run, which needs " + std::to_string(c.tasks_needed);
  }
  if (c.oom_kills > 0 && m.memory && m.memory->max) {
    // With no slash in the path, find_last_of gives npos, and npos + 1 wraps to 0, which keeps the
    // whole name.
    const std::string file = m.memory->file.substr(m.memory->file.find_last_of('/') + 1);
    return file + " of this cgroup is " + std::to_string(*m.memory->max) +
           " bytes; its OOM killer ended " + std::to_string(c.oom_kills) +
           (c.oom_kills == 1 ? " process" : " processes") + " during the run";
  }
  // Not enforced for root.
  if (m.nproc.soft && m.uid != 0 &&
      reaches(c.user_tasks_before, c.tasks_needed,
              static_cast<std::int64_t>(std::min<std::uint64_t>(*m.nproc.soft, INT64_MAX))))
    return "RLIMIT_NPROC is " + std::to_string(*m.nproc.soft) + ", " +
           std::to_string(c.user_tasks_before) + " in use before the run, which needs " +
           std::to_string(c.tasks_needed);
  // The count must be positive before the cast, as a negative one would become a huge unsigned
  // number. Only stacks are weighed: 1024 threads of 8 MiB reserve 8589934592 bytes, which meets a
  // limit of 8 GiB.
  if (m.as.soft && c.threads_in_one_process > 0) {
    const auto threads = static_cast<std::uint64_t>(c.threads_in_one_process);
    const std::uint64_t stack = std::max<std::uint64_t>(c.thread_stack_bytes, 1);
    // Saturating: a huge tree's reserve does not wrap around below the limit.
    const std::uint64_t reserve =
        threads > UINT64_MAX / stack ? UINT64_MAX : threads * stack;
    if (reserve >= *m.as.soft)
      return "RLIMIT_AS is " + std::to_string(*m.as.soft) + " bytes, " +
             std::to_string(c.threads_in_one_process) + " thread stacks reserve " +
             std::to_string(reserve);
  }
  const std::int64_t tasks = m.load ? m.load->tasks : 0;
  if (m.threads_max && reaches(tasks, c.tasks_needed, *m.threads_max))
    return "threads-max is " + std::to_string(*m.threads_max) + ", " + std::to_string(tasks) +
           " in use before the run, which needs " + std::to_string(c.tasks_needed);
  if (m.pid_max && reaches(tasks, c.tasks_needed, *m.pid_max))
    return "pid_max is " + std::to_string(*m.pid_max) + ", " + std::to_string(tasks) +
           " in use before the run, which needs " + std::to_string(c.tasks_needed);
  return {};
}

bool machine_busy(const machine_record& m) {
  return m.load && m.load->one > m.usable_cpus / 4.0;
}

bool cpus_busy(double busy_cpus, std::size_t cpus) {
  return busy_cpus > static_cast<double>(cpus) / 4.0;
}

std::string limit_text(const machine_record& m, const pids_watch& watch, std::int64_t tasks,
                       std::int64_t in_one) {
  limit_check c;
  c.tasks_needed = tasks;
  c.observed_pids_peak = watch.peak;
  // Only growth since the watch began counts, as the counter may already hold earlier refusals. If
  // either reading is absent, no refusal is assumed; the OOM kills below follow the same rule.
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

std::optional<std::int64_t> deepest_tree_within(const machine_record& m, std::int64_t branch,
                                                std::int64_t user_tasks, std::int64_t max_depth) {
  auto fits = [&](std::int64_t depth) {
    limit_check c;
    // The main thread is the + 1; capping the estimate at INT64_MAX - 1 first keeps that addition
    // from overflowing.
    c.tasks_needed = std::min(tree_estimate(branch, depth), INT64_MAX - 1) + 1;
    c.user_tasks_before = user_tasks;
    if (m.stack.soft) c.thread_stack_bytes = *m.stack.soft;
    c.threads_in_one_process = c.tasks_needed;
    return name_reached_limit(m, c).empty();
  };
  if (fits(max_depth)) return std::nullopt;
  if (!fits(0)) return -1;
  // fits(lo) and not fits(hi): the threads needed grow with the depth.
  std::int64_t lo = 0, hi = max_depth;
  // With max_depth 10 and 6 the deepest that fits, mid 5 raises lo, 7 lowers hi, 6 raises lo, and
  // the pair 6, 7 ends the loop.
  while (hi - lo > 1) {
    const std::int64_t mid = lo + (hi - lo) / 2;
    (fits(mid) ? lo : hi) = mid;
  }
  return lo;
}

std::string_view run_status(bool good, std::string_view limit) {
  if (good) return "ok";
  return limit.empty() ? "failed" : "limit";
}

namespace {

// One limit on the threads a tree may have: how many in all, how many are in
// use, as its name reads.
struct thread_room {
  std::string name;
  std::int64_t capacity = 0;
  std::int64_t used = 0;
  std::string capacity_text;  // "" : the capacity as a number
};

std::vector<thread_room> thread_rooms(const machine_record& m, std::int64_t user_tasks) {
  std::vector<thread_room> rooms;
  // Limits above INT64_MAX are cut to it, as a plain cast could turn them negative and leave no
  // room.
  auto clamp = [](std::uint64_t v) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(v, INT64_MAX));
  };
  if (m.pids && m.pids->max)
    rooms.push_back({"pids.max of this cgroup", *m.pids->max, m.pids->current.value_or(0), ""});
  if (m.nproc.soft && m.uid != 0) rooms.push_back({"RLIMIT_NPROC", clamp(*m.nproc.soft), user_tasks, ""});
  if (m.as.soft) {
    const std::uint64_t stack = std::max<std::uint64_t>(m.stack.soft.value_or(8u << 20), 1);
    // Division turns address space into a thread count: 1 GiB over 8 MiB stacks gives 128. The 0
    // in use means that address space already taken is not subtracted.
    rooms.push_back({"RLIMIT_AS", clamp(*m.as.soft / stack), 0,
                     std::to_string(*m.as.soft) + " bytes: room for " +
                         std::to_string(*m.as.soft / stack) + " thread stacks of " +
                         std::to_string(stack) + " bytes"});
  }
  const std::int64_t tasks = m.load ? m.load->tasks : 0;
  if (m.threads_max) rooms.push_back({"threads-max", *m.threads_max, tasks, ""});
  if (m.pid_max) rooms.push_back({"pid_max", *m.pid_max, tasks, ""});
  return rooms;
}

}  // namespace

std::optional<tree_within_room> deepest_tree_within_room(const machine_record& m,
                                                         std::int64_t branch,
                                                         std::int64_t user_tasks,
                                                         std::int64_t max_depth, double share) {
  const thread_room* tightest = nullptr;
  std::int64_t allowed = INT64_MAX;
  // tightest points into this vector, so the vector must stay alive and unchanged until the limit
  // text is built.
  const std::vector<thread_room> rooms = thread_rooms(m, user_tasks);
  for (const thread_room& r : rooms) {
    const std::int64_t free = std::max<std::int64_t>(r.capacity - r.used, 0);
    // The cast drops the fraction: 101 free at a share of 0.5 allows 50 threads.
    const auto mine = static_cast<std::int64_t>(static_cast<double>(free) * share);
    // The strict comparison keeps the earlier limit on a tie, in the order thread_rooms lists
    // them.
    if (mine < allowed) {
      allowed = mine;
      tightest = &r;
    }
  }
  // The threads a tree of `depth` needs at once: its own and the main one.
  auto needs = [&](std::int64_t depth) {
    return std::min(tree_estimate(branch, depth), INT64_MAX - 1) + 1;
  };
  if (!tightest || needs(max_depth) <= allowed) return std::nullopt;
  tree_within_room out;
  const std::int64_t free = std::max<std::int64_t>(tightest->capacity - tightest->used, 0);
  out.limit = tightest->name + " (" +
              (tightest->capacity_text.empty() ? std::to_string(tightest->capacity)
                                               : tightest->capacity_text) +
              ", " + std::to_string(tightest->used) + " in use; " +
              (share == 0.5 ? std::string("half") : std::to_string(share) + " of") + " the " +
              std::to_string(free) + " free is " + std::to_string(allowed) + " threads)";
  // depth is still -1 here, but the limit text is filled, so the caller can name what left no
  // room.
  if (needs(0) > allowed) return out;
  std::int64_t lo = 0, hi = max_depth;
  while (hi - lo > 1) {
    // Unlike in name_reached_limit, a tree that takes exactly the allowed count fits.
    const std::int64_t mid = lo + (hi - lo) / 2;
    (needs(mid) <= allowed ? lo : hi) = mid;
  }
  out.depth = lo;
  return out;
}
