/*
 * Turns a scaling law into fixture runs, and reads scaling figures back out of a scan's rows.
 * law_runs goes from the law to wall times; model_scaling goes the other way, from wall times
 * through a one-worker rate to effective CPUs, a fitted law and a verdict.
 * analysed_with_model_scaling writes fixtures to disk, loads and analyses them, and then puts
 * model_scaling's result in place of the scaling the analysis made.
 */
#include "scaling_fixture.h"

#include <algorithm>
#include <map>
#include <optional>

#include "analyze/scaling_law.h"
#include "analyze/scaling_model.h"
#include "analyze/scaling_verdict.h"
#include "analyze/stats.h"
#include "plan/grid.h"
#include "plan/workmodel.h"

std::vector<fixture_run> law_runs(const std::string& mode, const std::vector<long>& workers,
                                  long digits, double r1, double usable, double sigma,
                                  double kappa, int repeats, double spread) {
  std::vector<fixture_run> out;
  for (long w : workers) {
    const auto plan = chunk_plan(w, strong_chunk(digits, w), digits);
    // The smallest of the three wins: with w = 8, usable = 4 and a law value of 6, the wall is
    // computed for 4 CPUs.
    const double x = std::min({scaling_law_cpus(static_cast<double>(w), sigma, kappa),
                               static_cast<double>(w), usable});
    const double wall = *ideal_wall(chunk_works(plan), r1, x);
    for (const auto& r : spread_runs(mode, w, wall, repeats, spread)) out.push_back(r);
  }
  return out;
}

namespace {

struct point_runs {
  std::int64_t workers = 0;
  std::vector<double> works;
  std::vector<double> walls;
};

}  // namespace

scan_scaling model_scaling(const scan_files& scan) {
  scan_scaling out;
  if (scan.program != "chunkrace") return out;
  const compact_table& runs = scan.runs;
  for (const auto& row : scan.summary.rows)
    if (auto u = csv_number(scan.summary, row, "usable_cpus")) out.usable_cpus = *u;
  // Modes are kept in the order the rows first name them, since the map below sorts by name; this
  // order becomes that of out.modes.
  std::vector<std::string> modes;
  std::map<std::string, std::map<std::int64_t, point_runs>> by;
  for (const auto& row : runs.rows) {
    const std::string mode = csv_value(runs, row, "mode");
    if (std::find(modes.begin(), modes.end(), mode) == modes.end()) modes.push_back(mode);
    const auto w = static_cast<std::int64_t>(*csv_number(runs, row, "workers"));
    point_runs& p = by[mode][w];
    p.workers = w;
    // The first row of a point gives its plan, good run or not. A point whose runs all failed thus
    // still has an entry, and later a point without an efficiency.
    if (p.works.empty()) {
      const auto size = static_cast<std::int64_t>(*csv_number(runs, row, "plan_chunk_size"));
      const auto digits = static_cast<std::int64_t>(*csv_number(runs, row, "plan_digits"));
      p.works = chunk_works(chunk_plan(w, size, digits));
    }
    if (csv_value(runs, row, "status") != "ok") continue;
    if (auto wall = csv_number(runs, row, "wall_s")) p.walls.push_back(*wall);
  }
  std::map<std::int64_t, std::map<std::string, std::vector<double>>> walls_at;
  for (const std::string& mode : modes) {
    mode_scaling m;
    m.mode = mode;
    const auto one = by[mode].find(1);
    std::optional<double> r1, wall1;
    if (one != by[mode].end() && !one->second.walls.empty()) {
      wall1 = median_of(one->second.walls);
      double work = 0;
      for (double w : one->second.works) work += w;
      r1 = work / *wall1;
    }
    std::vector<law_point> law_points;
    std::vector<workers_efficiency> effs;
    for (const auto& [w, p] : by[mode]) {
      point_scaling ps;
      ps.mode = mode;
      ps.workers = w;
      ps.usable_cpus = out.usable_cpus;
      ps.could_use = std::min(static_cast<double>(w), out.usable_cpus);
      if (!p.walls.empty()) walls_at[w][mode] = p.walls;
      // At one worker the ideal is the median itself, so the efficiency there is exactly 1, free
      // of the rounding that going through r1 could bring.
      if (r1 && !p.walls.empty()) {
        // machine efficiency = ideal wall on min(W, P) / median wall.
        const double ideal = w == 1 ? median_of(p.walls) : *ideal_wall(p.works, *r1, ps.could_use);
        const auto [fastest, slowest] = std::minmax_element(p.walls.begin(), p.walls.end());
        ps.machine_efficiency = ideal / median_of(p.walls);
        ps.effective_cpus = *ps.machine_efficiency * ps.could_use;
        // The slowest run gives the low end: an ideal of 2 s on 4 CPUs against a slowest wall of
        // 2.5 s makes 3.2 effective CPUs.
        ps.effective_cpus_low = ideal / *slowest * ps.could_use;
        ps.effective_cpus_high = ideal / *fastest * ps.could_use;
        // Past the usable CPUs could_use stays at the cap while w grows, so those points are left
        // out of the fit. Each good run is one observation.
        if (static_cast<double>(w) <= out.usable_cpus) {
          law_point lp{w, {}};
          for (double wall : p.walls) lp.cpus.push_back(ideal / wall * ps.could_use);
          law_points.push_back(lp);
        }
        ps.speedup = speedup(*wall1, median_of(p.walls));
        ps.ideal_wall_s = ideal_wall(p.works, *r1, ps.could_use);
      }
      std::optional<double> per_worker;
      if (ps.effective_cpus) per_worker = *ps.effective_cpus / static_cast<double>(w);
      // A worker count without good runs is passed on with an empty value, so scales_to sees the
      // gap.
      effs.push_back({w, per_worker});
      m.points.push_back(ps);
    }
    if (!r1) {
      m.missing_reason = "no one-worker baseline";
      out.modes.push_back(m);
      continue;
    }
    m.scales_to = scales_to(effs);
    // Points ascend by worker count, and the strict comparison keeps the smaller count on a tie.
    for (const point_scaling& p : m.points)
      if (p.effective_cpus && (!m.best || *p.effective_cpus > *m.best->effective_cpus)) m.best = p;
    m.law_read.counts = law_points.size();
    m.law_read.up_to_cpus = out.usable_cpus;
    if (law_points.size() >= law_reading::min_counts) m.law = fit_scaling_law(law_points, 200, 1);
    scaling_facts f;
    f.mode = mode == "thread" ? "threads" : "processes";
    f.smallest_workers = m.points.front().workers;
    f.largest_workers = m.points.back().workers;
    f.scales_to = m.scales_to;
    auto fact = [](const point_scaling& p) {
      return verdict_point{p.workers, *p.effective_cpus, std::nullopt, p.could_use, p.usable_cpus,
                           *p.machine_efficiency};
    };
    // One ascending pass picks all three: with scales_to 4 over good points at 1, 2, 4, 8 and 16,
    // held is 4, stopped is 8 and most is 16. Without a scales_to, stopped is the first good
    // point.
    for (const point_scaling& p : m.points) {
      if (!p.effective_cpus) continue;
      if (m.scales_to && p.workers == *m.scales_to) f.held = fact(p);
      if (!f.stopped && (!m.scales_to || p.workers > *m.scales_to)) f.stopped = fact(p);
      f.most = fact(p);
    }
    f.law = law_facts{m.law.has_value(), m.law_read.counts, m.law_read.up_to_cpus, std::nullopt};
    m.verdict = scaling_verdict(f);
    out.modes.push_back(m);
  }
  for (const auto& [w, at] : walls_at) {
    const auto t = at.find("thread");
    const auto p = at.find("process");
    if (t == at.end() || p == at.end()) continue;
    out.threads_vs_processes.push_back({w, contrast_modes(t->second, p->second, 1000, 1)});
  }
  return out;
}

analysed_scan analysed_with_model_scaling(const std::string& dir,
                                          const std::vector<fixture_scan>& fixtures) {
  std::vector<scan_files> scans;
  for (std::size_t i = 0; i < fixtures.size(); ++i) {
    const std::string d = dir + "/" + std::string(1, static_cast<char>('a' + i));
    fixture_scan f = fixtures[i];
    f.scan_id = "20260101T000000Z-" + std::to_string(i + 1);
    write_fixture_scan(d, f);
    scans.push_back(load_fixture_scan(d));
  }
  analysed_scan a = analyse_scans(scans, {});
  // Refilled in the order of a.scans, so that entry i of scaling belongs to scan i.
  a.scaling.clear();
  for (const auto& s : a.scans) a.scaling.push_back(model_scaling(s));
  return a;
}
