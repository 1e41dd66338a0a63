#include "render/treefan_answer.h"

#include "base/json_value.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "analyze/figure_text.h"
#include "base/number_text.h"
#include "base/text_join.h"
#include "render/answer_section.h"
#include "render/measured_section.h"
#include "render/page_cells.h"

namespace {

// The runs of one tree (branch and depth) of a scan, by how they ended:
// good, stopped by a limit they named (status limit), cut short without one
// (failed, "count below estimate"), failed otherwise, or not run because
// repeat 1 met a limit (skipped).
struct tree_runs {
  long long depth = 0;
  std::string estimated;  // as recorded
  int ran = 0, at_limit = 0, cut_short = 0, failed = 0, skipped = 0;
  std::optional<double> most_created;  // of the runs that stopped at a limit or fell short
  std::set<std::string> reasons;       // of the runs that failed otherwise
  [[nodiscard]] bool whole() const { return at_limit + cut_short + failed + skipped == 0; }
};

// What one branch of a scan shows.
struct branch_story {
  std::string branch;
  std::vector<tree_runs> trees;      // by depth
  std::optional<tree_runs> whole;    // the deepest whole tree below the first failure
  std::optional<tree_runs> stopped;  // the first tree with a failed run
};

std::string threads_text(const std::string& count) {
  return count + (count == "1" ? " thread" : " threads");
}

std::string whole_number(double v) { return std::to_string(static_cast<long long>(v)); }

std::vector<branch_story> stories_of(const scan_files& s) {
  std::vector<branch_story> stories;
  std::map<std::string, std::map<long long, tree_runs>> by;
  for (const auto& row : s.runs.rows) {
    const std::string branch = csv_value(s.runs, row, "branch");
    const auto depth = csv_number(s.runs, row, "depth");
    if (!depth) continue;
    if (std::none_of(stories.begin(), stories.end(),
                     [&](const branch_story& b) { return b.branch == branch; }))
      stories.push_back({branch, {}, std::nullopt, std::nullopt});
    tree_runs& t = by[branch][static_cast<long long>(*depth)];
    t.depth = static_cast<long long>(*depth);
    t.estimated = csv_value(s.runs, row, "estimated");
    const std::string status = csv_value(s.runs, row, "status");
    if (status == "skipped") {
      ++t.skipped;
      continue;
    }
    ++t.ran;
    const std::string reason = csv_value(s.runs, row, "reason");
    const bool stopped = status == "limit" || (status != "ok" && reason == "count below estimate");
    if (const auto created = csv_number(s.runs, row, "created"); created && stopped)
      t.most_created = std::max(t.most_created.value_or(*created), *created);
    if (status == "limit") {
      ++t.at_limit;
    } else if (stopped) {
      ++t.cut_short;
    } else if (status != "ok") {
      ++t.failed;
      t.reasons.insert(reason);
    }
  }
  // Branch by branch, the smaller first, whatever order the runs came in.
  std::stable_sort(stories.begin(), stories.end(),
                   [](const branch_story& a, const branch_story& b) {
                     const auto x = parse_number(a.branch);
                     const auto y = parse_number(b.branch);
                     return x && y ? *x < *y : a.branch < b.branch;
                   });
  for (branch_story& b : stories) {
    for (const auto& [depth, t] : by[b.branch]) b.trees.push_back(t);
    for (const tree_runs& t : b.trees) {
      if (!t.whole()) {
        b.stopped = t;
        break;
      }
      b.whole = t;
    }
  }
  return stories;
}

std::string tree_text(const tree_runs& t) {
  return "depth " + std::to_string(t.depth) + " (" + threads_text(t.estimated) + ")";
}

std::string of_runs(int n, int ran) {
  return std::to_string(n) + " of " + counted(static_cast<double>(ran), "run", "runs");
}

// How the first tree that did not grow whole in every run ended.
std::string stop_text(const tree_runs& t) {
  std::vector<std::string> parts;
  if (t.at_limit > 0) parts.push_back(of_runs(t.at_limit, t.ran) + " stopped at a limit");
  if (t.cut_short > 0) parts.push_back(of_runs(t.cut_short, t.ran) + " fell short");
  if (t.failed > 0) {
    std::vector<std::string> why(t.reasons.begin(), t.reasons.end());
    parts.push_back(of_runs(t.failed, t.ran) + " failed (" + join_texts(why, "; ") + ")");
  }
  std::string text = join_texts(parts, ", ");
  if (t.most_created) text += ", the most at " + threads_text(whole_number(*t.most_created));
  if (t.skipped > 0)
    text += std::string(parts.empty() ? "" : " ") + "(" +
            counted(static_cast<double>(t.skipped), "repeat", "repeats") + " skipped)";
  return text;
}

std::string branch_line(const branch_story& b) {
  std::string text = "branch " + b.branch + ": ";
  if (!b.stopped) {
    if (!b.whole) return text + "no tree was run.";
    return text + "every tree grew whole, up to " + tree_text(*b.whole) + ".";
  }
  text += b.whole ? "trees grew whole up to " + tree_text(*b.whole) + "; at "
                  : "no tree grew whole; at ";
  return text + tree_text(*b.stopped) + " " + stop_text(*b.stopped) + ".";
}

// The limits the failed runs of a scan reached, with how many runs each.
std::vector<std::string> limits_of(const scan_files& s) {
  std::map<std::string, int> count;
  std::vector<std::string> order;
  for (const auto& row : s.runs.rows) {
    const std::string l = csv_value(s.runs, row, "limit");
    // A skipped run names the limit its point's first run met.
    if (l.empty() || csv_value(s.runs, row, "status") == "skipped") continue;
    if (count[l]++ == 0) order.push_back(l);
  }
  std::vector<std::string> out;
  for (const auto& l : order)
    out.push_back(l + " (" + std::to_string(count[l]) + (count[l] == 1 ? " run)" : " runs)"));
  return out;
}

// The most threads one tree of the scan got, and which.
std::string granted_line(const scan_files& s) {
  std::optional<double> most;
  std::string where;
  for (const auto& row : s.runs.rows) {
    const auto created = csv_number(s.runs, row, "created");
    if (!created || (most && *created <= *most)) continue;
    most = created;
    where =
        "branch " + csv_value(s.runs, row, "branch") + ", depth " + csv_value(s.runs, row, "depth");
  }
  if (!most) return "no run reported the threads it created.";
  return "the system granted up to " + threads_text(whole_number(*most)) + " in one tree (" +
         where + ").";
}

// How far the default depths went, as machine.json's grid_detail records
// it: "depths stayed within half the free room of the limits (branch 2 to
// depth 12, the deepest tree within half the free room of pid_max (...));
// --to-limit goes to the limit." or "depths went to the limit, as asked
// with --to-limit (branch 2 to depth 14, one past ...)."; "" when the scan
// recorded no bound (given depths, no limit, or an earlier scalescan).
std::string depths_line(const scan_files& s) {
  const nlohmann::json& bound = json_at(s.machine, {"grid_detail", "depths_bound"});
  if (!bound.is_array() || bound.empty()) return "";
  std::vector<std::string> texts;
  for (const auto& b : bound)
    if (b.is_string()) texts.push_back(b.get<std::string>());
  if (texts.empty()) return "";
  const bool to_limit = json_get<bool>(s.machine, {"grid_detail", "to_limit"}).value_or(false);
  return to_limit ? "depths went to the limit, as asked with --to-limit (" +
                        join_texts(texts, "; ") + ")."
                  : "depths stayed within half the free room of the limits, so that other users "
                    "could still start threads and processes (" +
                        join_texts(texts, "; ") + "); --to-limit scans to the limit.";
}

std::string capitalised(std::string t) {
  if (!t.empty() && t[0] >= 'a' && t[0] <= 'z') t[0] = static_cast<char>(t[0] - 'a' + 'A');
  return t;
}

}  // namespace

page_section treefan_answer_section(const analysed_scan& scan,
                                    const std::vector<page_chart>& charts) {
  page_section answer;
  answer.id = "answer";
  answer.heading = scan.scans.size() == 1 ? "How many threads this machine grants"
                                          : "How many threads the machines grant";
  answer.side_by_side = true;
  const bool several = scan.scans.size() > 1;
  html_table t;
  t.caption =
      "Per branch: the deepest tree that grew whole in every run, the first tree at "
      "which a run did not, the most threads its runs that stopped short got, and the "
      "limit they reached.";
  if (several) t.header.emplace_back("scan");
  for (const char* h : {"branch", "whole up to", "stopped at", "most it got", "limit reached"})
    t.header.emplace_back(h);
  for (std::size_t i = 0; i < scan.scans.size(); ++i) {
    const scan_files& s = scan.scans[i];
    auto line = [&](const std::string& text) {
      answer.highlights.push_back(several ? scan.labels[i] + ", " + text : capitalised(text));
    };
    line(granted_line(s));
    const std::vector<branch_story> stories = stories_of(s);
    for (const branch_story& b : stories) line(branch_line(b));
    const std::vector<std::string> limits = limits_of(s);
    const bool failed = std::any_of(stories.begin(), stories.end(),
                                    [](const branch_story& b) { return b.stopped.has_value(); });
    if (!limits.empty()) {
      line("limit reached: " + join_texts(limits, "; ") + ".");
    } else {
      line(failed ? "the failed runs named no limit of the machine."
                  : "no run reached a limit of the machine.");
    }
    if (const std::string depths = depths_line(s); !depths.empty()) line(depths);
    for (const branch_story& b : stories) {
      std::vector<html_cell> row;
      if (several) row.push_back(name_cell(scan.labels[i]));
      row.push_back(num_cell(b.branch));
      row.push_back(text_cell(b.whole ? tree_text(*b.whole) : "-"));
      row.push_back(text_cell(b.stopped ? tree_text(*b.stopped) : "-"));
      row.push_back(num_cell(
          b.stopped && b.stopped->most_created ? whole_number(*b.stopped->most_created) : ""));
      std::set<std::string> reached;
      for (const auto& r : s.runs.rows)
        if (csv_value(s.runs, r, "branch") == b.branch && !csv_value(s.runs, r, "limit").empty() &&
            csv_value(s.runs, r, "status") != "skipped")
          reached.insert(csv_value(s.runs, r, "limit"));
      html_cell l = text_cell(
          reached.empty()
              ? "-"
              : join_texts(std::vector<std::string>(reached.begin(), reached.end()), "; "));
      l.highlight = !reached.empty();
      row.push_back(l);
      t.rows.push_back(std::move(row));
    }
  }
  if (measured_busy(scan.scans)) answer.warnings.push_back(busy_warning);
  answer.tables.push_back(std::move(t));
  answer.charts = charts;
  return answer;
}
