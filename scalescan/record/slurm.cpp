/*
 * Turns a job's environment variables into a slurm_context, and derives from it the task's CPU
 * share, its output directory and the job fields of the record and the rows. read_slurm_context
 * gets its variables through a lookup function, so it can be fed from something other than the
 * process environment. The functions that use the context share no state beyond it and check
 * in_job or in_step before they rely on its fields. A missing or malformed number becomes an empty
 * optional, not an error; badly encoded text is reported separately by slurm_text_problem.
 */
#include "record/slurm.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <utility>

#include "base/utf8.h"

namespace {

// A decimal count without sign, spaces or suffix; nullopt otherwise.
std::optional<std::int64_t> plain_count(std::string_view text) {
  // from_chars would accept a leading minus, so the first character must be a digit.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be consumed: "8x" stops at the x and is refused, as is a number too large
  // for 64 bits.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// Refuses zero as well, which keeps the divisor in slurm_cpu_share above zero.
std::optional<std::int64_t> positive_count(std::string_view text) {
  auto v = plain_count(text);
  if (v && *v > 0) return v;
  return std::nullopt;
}

nlohmann::json optional_number(const std::optional<std::int64_t>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

}  // namespace

slurm_context read_slurm_context(const env_lookup& lookup) {
  slurm_context s;
  auto text = [&](std::string_view name) { return lookup(name).value_or(std::string{}); };
  s.job_id = text("SLURM_JOB_ID");
  // Without a job id the other variables are ignored, even when they are set.
  if (s.job_id.empty()) return slurm_context{};
  s.in_job = true;
  s.step_id = text("SLURM_STEP_ID");
  s.in_step = !s.step_id.empty();
  s.node_name = text("SLURMD_NODENAME");
  s.job_nodelist = text("SLURM_JOB_NODELIST");
  // Task and node indexes start at 0, so zero is valid here, while the counts below must be
  // positive.
  s.task = plain_count(text("SLURM_PROCID"));
  s.local_task = plain_count(text("SLURM_LOCALID"));
  s.node_index = plain_count(text("SLURM_NODEID"));
  s.step_tasks = positive_count(text("SLURM_STEP_NUM_TASKS"));
  if (s.in_step && s.node_index)
    s.tasks_on_node = tasks_on_node_from_list(text("SLURM_STEP_TASKS_PER_NODE"), *s.node_index);
  s.cpus_on_node = positive_count(text("SLURM_CPUS_ON_NODE"));
  s.cpus_per_task = positive_count(text("SLURM_CPUS_PER_TASK"));
  s.cpu_bind = text("SLURM_CPU_BIND");
  s.cpu_bind_type = text("SLURM_CPU_BIND_TYPE");
  s.cpu_bind_list = text("SLURM_CPU_BIND_LIST");
  return s;
}

std::string slurm_text_problem(const slurm_context& s) {
  // Lists the texts that slurm_to_json stores as they are; the numeric variables were already
  // parsed as digits.
  const std::pair<const char*, const std::string*> texts[] = {
      {"SLURM_JOB_ID", &s.job_id},
      {"SLURM_STEP_ID", &s.step_id},
      {"SLURMD_NODENAME", &s.node_name},
      {"SLURM_JOB_NODELIST", &s.job_nodelist},
      {"SLURM_CPU_BIND", &s.cpu_bind},
      {"SLURM_CPU_BIND_TYPE", &s.cpu_bind_type},
      {"SLURM_CPU_BIND_LIST", &s.cpu_bind_list},
  };
  for (const auto& [name, text] : texts)
    if (!is_valid_utf8(*text)) return std::string(name) + " is not valid UTF-8";
  return "";
}

slurm_context slurm_context_from_environment() {
  return read_slurm_context([](std::string_view name) -> std::optional<std::string> {
    // A string_view need not end in a null character, so the name is copied for getenv.
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  });
}

// Finds the node's task count in a run-length list. For "2(x3),1" the first item covers nodes 0 to
// 2 and the second node 3, so index 3 gives 1 and index 4 gives nothing.
std::optional<std::int64_t> tasks_on_node_from_list(std::string_view list,
                                                    std::int64_t node_index) {
  if (node_index < 0) return std::nullopt;
  std::int64_t first = 0;  // index of the first node the current item covers
  while (!list.empty()) {
    const auto comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    if (comma != std::string_view::npos && list.empty()) return std::nullopt;  // trailing comma
    std::int64_t repeat = 1;
    if (const auto paren = item.find("(x"); paren != std::string_view::npos) {
      if (item.back() != ')') return std::nullopt;
      // The closing parenthesis was checked first, so the length cannot go below zero: "2(x3)" has
      // 5 characters with the parenthesis at 1, leaving 5 - 1 - 3 = 1 digit.
      const auto r = positive_count(item.substr(paren + 2, item.size() - paren - 3));
      if (!r) return std::nullopt;
      repeat = *r;
      item = item.substr(0, paren);
    }
    const auto tasks = positive_count(item);
    if (!tasks) return std::nullopt;
    // Subtracting avoids the overflow that first + repeat could cause with a huge repeat. Going
    // past this line means repeat fits within the index, so first stays at or below node_index.
    if (node_index - first < repeat) return tasks;
    first += repeat;
  }
  return std::nullopt;
}

std::optional<std::int64_t> slurm_cpu_share(const slurm_context& s) {
  if (!s.in_job) return std::nullopt;
  if (s.cpus_per_task) return s.cpus_per_task;
  if (!s.cpus_on_node) return std::nullopt;
  const std::int64_t tasks = s.tasks_on_node.value_or(1);
  // With 16 CPUs and 3 tasks the division gives 5; with 2 CPUs and 4 tasks it gives 0, which is
  // raised to 1. An unknown task count is taken as one task.
  return std::max<std::int64_t>(1, *s.cpus_on_node / tasks);
}

// The share can lower the usable count but not raise it.
double cpus_within_job(double usable, const slurm_context& s) {
  const auto share = slurm_cpu_share(s);
  if (!share) return usable;
  return std::min(usable, static_cast<double>(*share));
}

task_dir_result task_out_dir(const std::filesystem::path& out, const slurm_context& s) {
  if (!s.in_step) return {out, {}};
  const std::string& node = s.node_name;
  // The name becomes a single path component, so names that would stay in out, climb above it or
  // add a level are refused.
  if (node.empty() || node == "." || node == ".." || node.find('/') != std::string::npos ||
      node.find('\0') != std::string::npos)
    return {{}, "SLURMD_NODENAME \"" + node + "\" cannot name a directory"};
  std::string leaf = node;
  // Local task 0, or an unknown one, gets the plain node name; local task 2 on node7 gets node7.2,
  // which keeps tasks on one node apart.
  if (s.local_task && *s.local_task > 0) {
    leaf += '.';
    leaf += std::to_string(*s.local_task);
  }
  return {out / leaf, {}};
}

// Sorts and drops duplicates, then joins neighbours into ranges: 4, 0, 1, 1 becomes "0-1,4". No
// CPUs give an empty text.
std::string cpu_list_text(const std::vector<int>& cpus) {
  std::vector<int> sorted = cpus;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  std::string text;
  for (std::size_t i = 0; i < sorted.size();) {
    std::size_t j = i;
    while (j + 1 < sorted.size() && sorted[j + 1] == sorted[j] + 1) ++j;
    if (!text.empty()) text += ',';
    text += std::to_string(sorted[i]);
    if (j > i) {
      text += '-';
      text += std::to_string(sorted[j]);
    }
    i = j + 1;
  }
  return text;
}

nlohmann::json slurm_to_json(const slurm_context& s, const std::vector<int>& affinity) {
  if (!s.in_job) return nullptr;
  return {
      {"job_id", s.job_id},
      {"step_id", s.in_step ? nlohmann::json(s.step_id) : nlohmann::json(nullptr)},
      {"node_name", s.node_name},
      {"job_nodelist", s.job_nodelist},
      {"task", optional_number(s.task)},
      {"local_task", optional_number(s.local_task)},
      {"node_index", optional_number(s.node_index)},
      {"step_tasks", optional_number(s.step_tasks)},
      {"tasks_on_node", optional_number(s.tasks_on_node)},
      {"cpus_on_node", optional_number(s.cpus_on_node)},
      {"cpus_per_task", optional_number(s.cpus_per_task)},
      {"cpu_share", optional_number(slurm_cpu_share(s))},
      {"cpu_bind", s.cpu_bind},
      {"cpu_bind_type", s.cpu_bind_type},
      {"cpu_bind_list", s.cpu_bind_list},
      {"affinity", cpu_list_text(affinity)},
  };
}

// Names and order must match the values slurm_row_values returns.
std::vector<std::string> slurm_row_columns() { return {"slurm_job_id", "slurm_node", "slurm_task"}; }

std::vector<std::string> slurm_row_values(const slurm_context& s) {
  // Three empty fields keep the row aligned with its columns outside a job.
  if (!s.in_job) return {"", "", ""};
  return {s.job_id, s.node_name, s.task ? std::to_string(*s.task) : std::string{}};
}
