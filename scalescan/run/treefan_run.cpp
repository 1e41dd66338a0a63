#include "run/treefan_run.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/number_text.h"
#include "plan/point.h"
#include "record/file_io.h"
#include "run/limits.h"
#include "run/verdict.h"
#include "run/watched_run.h"

namespace fs = std::filesystem;

namespace {

// The treefan command of point p; its command line is written to
// run_dir/command.txt.
spawn_request treefan_request(const scan_settings& s, const grid_point& p,
                              const fs::path& run_dir) {
  spawn_request req;
  req.argv = {s.program_path, "-b", std::to_string(p.branch), "-d", std::to_string(p.depth),
              "-s", std::to_string(p.hold_s)};
  req.env = environment_with({}, {});
  std::ofstream cmd(run_dir / "command.txt");
  for (const auto& a : req.argv) cmd << a << (&a == &req.argv.back() ? "\n" : " ");
  return req;
}

// The text after key on line, nothing when key is not on it.
std::optional<std::string> value_after(const std::string& line, const std::string& key) {
  auto at = line.find(key);
  if (at == std::string::npos) return std::nullopt;
  return line.substr(at + key.size());
}

// The report's columns, and v's fault when the report is unreadable or
// counts fewer threads than the tree of `estimate` has (the message then
// says how many, with the first line of err_text).
void judge_report(run_fields& f, const treefan_report& r, std::int64_t estimate,
                  const std::string& err_text, run_verdict& v) {
  if (r.created) f["created"] = std::to_string(*r.created);
  if (r.wall_s) f["wall_s"] = finite_fixed(*r.wall_s, 6);
  if (r.created && r.wall_s && *r.wall_s > 0)
    f["creation_rate"] = finite_fixed(static_cast<double>(*r.created) / *r.wall_s, 1);
  if (!r.created || !r.wall_s) v.fault("report unreadable");
  if (v.good() && *r.created < estimate) {
    v.fault("count below estimate");
    f["message"] = std::to_string(*r.created) + " of " + std::to_string(estimate) + " threads" +
                   (err_text.empty() ? "" : "; " + first_line(err_text));
  }
}

}  // namespace

treefan_report read_treefan_report(const std::string& stdout_text) {
  treefan_report r;
  std::istringstream in(stdout_text);
  std::string line;
  while (std::getline(in, line)) {
    if (auto v = value_after(line, "total_created_threads: ")) {
      char* end = nullptr;
      long long n = std::strtoll(v->c_str(), &end, 10);
      if (end != v->c_str() && *end == '\0') r.created = n;
    }
    if (auto v = value_after(line, "wall_time: ")) {
      char* end = nullptr;
      double t = std::strtod(v->c_str(), &end);
      if (end != v->c_str() && std::string(end) == "s") r.wall_s = t;
    }
  }
  return r;
}

run_record run_treefan(run_context& ctx, const grid_point& p, int repeat, std::size_t seq,
                       const fs::path& run_dir, bool warmup) {
  prepare_run_dir(run_dir);
  const watched_run run = run_watched(ctx, treefan_request(*ctx.s, p, run_dir), run_dir);
  run_record rec = started_record(run);
  if (rec.interrupted || warmup) return rec;
  run_fields f;
  add_run_fields(f, ctx, repeat, seq, run_dir, run);
  f["program"] = "treefan";
  f["branch"] = std::to_string(p.branch);
  f["depth"] = std::to_string(p.depth);
  f["hold_s"] = std::to_string(p.hold_s);
  run_verdict v{spawn_reason(run.outcome)};
  const std::string err_text = read_whole(run_dir / "stderr.txt").value_or("");
  const std::int64_t estimate = tree_estimate(p.branch, p.depth);
  f["estimated"] = std::to_string(estimate);
  judge_report(f, read_treefan_report(read_whole(run_dir / "stdout.txt").value_or("")), estimate,
               err_text, v);
  rec.ok = v.good();
  f["status"] = rec.ok ? "ok" : "failed";
  f["reason"] = v.reason;
  if (!rec.ok && v.reason != "timeout") {
    const std::int64_t tasks = estimate == INT64_MAX ? estimate : estimate + 1;
    f["limit"] = limit_text(ctx.machine, run.watch, tasks, tasks);
  }
  rec.row = assemble_row(run_columns(program_kind::treefan), f);
  return rec;
}
