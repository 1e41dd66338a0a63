/*
 * Carries out one treefan run for a grid point and turns what it leaves behind into a row.
 * run_treefan prepares the directory, runs the command under watch, then reads the error text and
 * stdout.txt back from that directory. The output is parsed into a report of optional figures,
 * which judge_report copies into columns and checks against the point and the estimated thread
 * count. One set of fields and one verdict pass through these steps, so limit and status are
 * settled last, once the faults are known.
 */
#include "run/treefan_run.h"

#include <cmath>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>
#include <utility>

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
spawn_request treefan_request(const scan_setup& s, const grid_point& p,
                              const fs::path& run_dir) {
  spawn_request req;
  req.argv = {s.program_path, "-b", std::to_string(p.branch), "-d", std::to_string(p.depth),
              "-s", std::to_string(p.hold_s)};
  // With nothing removed or set this is the whole current environment; the request needs it
  // spelled out because the child gets exactly this list.
  req.env = environment_with({}, {});
  std::ofstream cmd(run_dir / "command.txt");
  // Comparing addresses, not text, finds the last argument even when an earlier one reads the
  // same, as in "-d 2 -s 2".
  for (const auto& a : req.argv) cmd << a << (&a == &req.argv.back() ? "\n" : " ");
  return req;
}

// The text after key on line, nothing when key is not on it.
std::optional<std::string> value_after(const std::string& line, const std::string& key) {
  auto at = line.find(key);
  if (at == std::string::npos) return std::nullopt;
  return line.substr(at + key.size());
}

// The report's columns, and v's fault when the report is unreadable, names
// another tree than point p's, or counts fewer threads than the tree of
// `estimate` has (the message then says how many, with the first line of
// err_text).
void judge_report(run_fields& f, const treefan_report& r, const grid_point& p,
                  std::int64_t estimate, const std::string& err_text, run_verdict& v) {
  if (r.created) f["created"] = std::to_string(*r.created);
  if (r.wall_s) f["wall_s"] = finite_fixed(*r.wall_s, 6);
  if (const auto rate = creation_rate(r.created, r.wall_s, p.hold_s))
    f["creation_rate"] = finite_fixed(*rate, 1);
  // Faulted before the comparisons below, which skip a figure that is absent.
  if (!r.created || !r.wall_s || !r.branch || !r.depth || !r.hold_s) v.fault("report unreadable");
  const std::pair<const char*, std::optional<std::int64_t>> reported[] = {
      {"branch", r.branch}, {"max_depth", r.depth}, {"hold_seconds", r.hold_s}};
  // Same order as `reported`, since the loop pairs the two by index.
  const std::int64_t ran[] = {p.branch, p.depth, p.hold_s};
  for (std::size_t i = 0; i < 3; ++i)
    if (reported[i].second && *reported[i].second != ran[i])
      v.fault(std::string("reported ") + reported[i].first + " " +
              std::to_string(*reported[i].second) + ", ran with " + std::to_string(ran[i]));
  // A missing count was faulted above, so a good verdict means `created` holds a value. More
  // threads than estimated is accepted.
  if (v.good() && *r.created < estimate) {
    v.fault("count below estimate");
    f["message"] = std::to_string(*r.created) + " of " + std::to_string(estimate) + " threads" +
                   (err_text.empty() ? "" : "; " + first_line(err_text));
  }
}

// A whole decimal integer, optionally negative, and nothing else.
std::optional<std::int64_t> whole_number(std::string_view text) {
  std::int64_t v = 0;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  auto [at, ec] = std::from_chars(begin, end, v);
  // from_chars stops at the first character that does not fit, so "12s" leaves `at` short of `end`
  // and is refused; a number too large for 64 bits sets `ec`.
  if (text.empty() || ec != std::errc() || at != end) return std::nullopt;
  return v;
}

struct banner_tree {
  std::int64_t branch = 0, depth = 0, hold_s = 0;
};

// The tree of a banner line "Treefan scaling: branch=B, max_depth=D,
// hold_seconds=H"; nothing for any other line.
std::optional<banner_tree> read_banner(std::string_view line) {
  constexpr std::string_view head = "Treefan scaling: branch=";
  constexpr std::string_view depth_key = ", max_depth=";
  constexpr std::string_view hold_key = ", hold_seconds=";
  if (line.substr(0, head.size()) != head) return std::nullopt;
  line.remove_prefix(head.size());
  const std::size_t d = line.find(depth_key);
  const std::size_t h = line.find(hold_key);
  // The order matters for the unsigned lengths below. For "3, max_depth=4, hold_seconds=5" d is 1
  // and h is 14, so the depth text is 14 - 1 - 12 = 1 character long.
  if (d == std::string_view::npos || h == std::string_view::npos || h < d) return std::nullopt;
  const auto b = whole_number(line.substr(0, d));
  const auto depth = whole_number(line.substr(d + depth_key.size(), h - d - depth_key.size()));
  const auto hold = whole_number(line.substr(h + hold_key.size()));
  if (!b || !depth || !hold) return std::nullopt;
  return banner_tree{*b, *depth, *hold};
}

}  // namespace

std::optional<double> creation_rate(std::optional<std::int64_t> created,
                                    std::optional<double> wall_s, std::int64_t hold_s) {
  // strtod also accepts "inf" and "nan", so a parsed wall time may not be finite.
  if (!created || !wall_s || !std::isfinite(*wall_s)) return std::nullopt;
  const double making_s = *wall_s - static_cast<double>(hold_s);
  // A wall time no longer than the hold leaves no time to divide by. 1000 threads in 12 s with a
  // hold of 10 s give 500 per second.
  if (!(making_s > 0)) return std::nullopt;
  return static_cast<double>(*created) / making_s;
}


// Looks at each line for each figure, in whatever order they come; a later valid line replaces an
// earlier one, and a malformed figure is left unset.
treefan_report read_treefan_report(const std::string& stdout_text) {
  treefan_report r;
  std::istringstream in(stdout_text);
  std::string line;
  while (std::getline(in, line)) {
    if (auto tree = read_banner(line)) {
      r.branch = tree->branch;
      r.depth = tree->depth;
      r.hold_s = tree->hold_s;
    }
    if (auto v = value_after(line, "total_created_threads: ")) {
      char* end = nullptr;
      long long n = std::strtoll(v->c_str(), &end, 10);
      if (end != v->c_str() && *end == '\0') r.created = n;
    }
    if (auto v = value_after(line, "wall_time: ")) {
      char* end = nullptr;
      double t = std::strtod(v->c_str(), &end);
      // The unit must follow at once and end the line: "12.5s" is taken, "12.5 s" and "12.5ms" are
      // not.
      if (end != v->c_str() && std::string(end) == "s") r.wall_s = t;
    }
  }
  return r;
}

run_record run_treefan(run_context& ctx, const grid_point& p, int repeat, std::size_t seq,
                       const fs::path& run_dir, bool warmup) {
  prepare_run_dir(run_dir);
  const watched_run run = run_watched(ctx, treefan_request(*ctx.s, p, run_dir), run_dir,
                                      tree_estimate(p.branch, p.depth));
  run_record rec = started_record(run);
  // Interrupted runs and warm-ups return without a row, though their files stay in run_dir.
  if (rec.interrupted || warmup) return rec;
  run_fields f;
  run_verdict v{spawn_reason(run.outcome)};
  add_run_fields(f, ctx, repeat, seq, run_dir, run, v);
  f["program"] = "treefan";
  f["branch"] = std::to_string(p.branch);
  f["depth"] = std::to_string(p.depth);
  f["hold_s"] = std::to_string(p.hold_s);
  const std::string err_text = stderr_head(run_dir, v);
  const std::int64_t estimate = tree_estimate(p.branch, p.depth);
  f["estimated"] = std::to_string(estimate);
  const run_file report = read_run_file(run_dir, "stdout.txt");
  // A missing file is not faulted here: its empty text gives an empty report, which judge_report
  // faults as unreadable.
  if (report.problem != read_problem::none && report.problem != read_problem::missing)
    v.fault(report.reason);
  judge_report(f, read_treefan_report(report.text.value_or("")), p, estimate, err_text, v);
  rec.ok = v.good();
  f["reason"] = v.reason;
  if (!rec.ok && v.reason != "timeout") {
    // Adding one to INT64_MAX would overflow, so an estimate already there is kept as it is.
    const std::int64_t tasks = estimate == INT64_MAX ? estimate : estimate + 1;
    f["limit"] = limit_text(ctx.machine, run.watch, tasks, tasks);
  }
  // Stopped by a limit it names: finding that limit is what a treefan scan is for.
  f["status"] = std::string(run_status(rec.ok, f["limit"]));
  rec.row = assemble_row(treefan_run_columns(), f);
  return rec;
}
