#include "analyze/scaling.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string_view>
#include <utility>

#include "analyze/inference.h"
#include "analyze/scaling_verdict.h"
#include "analyze/stats.h"
#include "base/number_text.h"
#include "plan/workmodel.h"

namespace {

constexpr double interval_level = scaling_level;

bool positive_finite(double v) { return std::isfinite(v) && v > 0; }

// A whole number written as text; nothing otherwise.
std::optional<std::int64_t> whole_number(std::string_view text) {
  const auto v = parse_number(text);
  if (!v || *v != std::floor(*v) || std::fabs(*v) > 9e15) return std::nullopt;
  return static_cast<std::int64_t>(*v);
}

// The good runs of one grid point: their figures, in the order of runs.
struct point_samples {
  std::vector<double> walls;  // positive and finite
  std::vector<double> rates;  // work rate, where positive and finite
  std::vector<double> pss;    // agg_pss_kb, where finite
  // What the causes of a stop are judged on (cause_figures), where measured.
  std::vector<double> involuntary_per_worker, migrations_per_worker_s, foreign_load, ipc,
      misses_per_instruction, effective_ghz;
};

using point_id = std::pair<std::string, std::int64_t>;  // mode, workers

// The good runs of runs.csv (a csv_table or a compact_table), by grid
// point, in one pass.
template <class Table>
std::map<point_id, point_samples> good_samples(const Table& runs) {
  std::map<point_id, point_samples> out;
  const auto mode = csv_column(runs.header, "mode");
  const auto workers = csv_column(runs.header, "workers");
  const auto status = csv_column(runs.header, "status");
  const auto wall = csv_column(runs.header, "wall_s");
  if (!mode || !workers || !status || !wall) return out;
  const auto rate = csv_column(runs.header, "work_rate");
  const auto cells = csv_column(runs.header, "work_cells");
  const auto pss = csv_column(runs.header, "agg_pss_kb");
  const auto involuntary = csv_column(runs.header, "ctx_switches_involuntary");
  const auto migrations = csv_column(runs.header, "cpu_migrations");
  const auto foreign = csv_column(runs.header, "foreign_load");
  const auto disturbed = csv_column(runs.header, "disturbed");
  const auto ipc = csv_column(runs.header, "ipc");
  const auto misses = csv_column(runs.header, "cache_misses");
  const auto instructions = csv_column(runs.header, "instructions");
  const auto ghz = csv_column(runs.header, "effective_ghz");
  auto field = [](const auto& row, std::size_t c) -> std::string_view {
    return c < row.size() ? std::string_view(row[c]) : std::string_view();
  };
  // A finite figure of a column; nothing where the column or the figure is
  // missing (an empty cell is "not measured").
  auto number = [&](const auto& row, const std::optional<std::size_t>& c) -> std::optional<double> {
    if (!c) return std::nullopt;
    const auto v = parse_number(field(row, *c));
    return v && std::isfinite(*v) ? v : std::nullopt;
  };
  for (const auto& row : runs.rows) {
    if (field(row, *status) != "ok") continue;
    const auto w = whole_number(field(row, *workers));
    const auto s = parse_number(field(row, *wall));
    if (!w || !s || !positive_finite(*s)) continue;
    point_samples& p = out[{std::string(field(row, *mode)), *w}];
    p.walls.push_back(*s);
    // work_cells / wall_s where both are there: work_rate as written is
    // rounded to a tenth, enough for a small run's rate to read faster than
    // the run itself.
    std::optional<double> r;
    if (cells)
      if (auto c = parse_number(field(row, *cells)); c && positive_finite(*c)) r = *c / *s;
    if (!r && rate) r = parse_number(field(row, *rate));
    if (r && positive_finite(*r)) p.rates.push_back(*r);
    if (pss)
      if (auto k = parse_number(field(row, *pss))) p.pss.push_back(*k);
    const double n = static_cast<double>(std::max<std::int64_t>(*w, 1));
    if (auto v = number(row, involuntary)) p.involuntary_per_worker.push_back(*v / n);
    if (auto v = number(row, migrations)) p.migrations_per_worker_s.push_back(*v / *s / n);
    // Only a run long enough to judge its foreign load (disturbed is 0 or
    // 1) gives a figure precise enough to name it as a cause.
    if (auto v = number(row, foreign); v && disturbed && !field(row, *disturbed).empty())
      p.foreign_load.push_back(*v);
    if (auto v = number(row, ipc)) p.ipc.push_back(*v);
    if (auto m = number(row, misses), i = number(row, instructions); m && i && *i > 0)
      p.misses_per_instruction.push_back(*m / *i);
    if (auto v = number(row, ghz)) p.effective_ghz.push_back(*v);
  }
  return out;
}

// One point as read, with what its interval and the law need.
struct point_read {
  point_scaling figures;
  std::vector<double> works;        // the plan's chunk works
  std::vector<double> sorted_walls; // its good walls, ascending
  std::vector<double> run_cpus;     // effective CPUs of each good run
  double plan_cpus = 0;
  const point_samples* samples = nullptr;  // nothing without good runs
  std::size_t plan_index = 0;              // its plan's place among the plans
};

// One mode as read.
struct mode_read {
  std::string mode;
  std::vector<point_read> points;  // in the order of the plans
  std::optional<double> r1;        // median one-worker work rate
  std::vector<double> sorted_rates;  // the one-worker rates, ascending
  std::vector<double> sorted_walls;  // the one-worker walls, ascending
  std::string missing_reason;
};

// The modes of plans, in the order they first appear.
std::vector<std::string> modes_of(const std::vector<scaling_point_plan>& plans) {
  std::vector<std::string> modes;
  for (const auto& p : plans)
    if (std::find(modes.begin(), modes.end(), p.mode) == modes.end()) modes.push_back(p.mode);
  return modes;
}

// The point figures of one plan, from r1 and the one-worker median wall.
point_read read_point(const scaling_point_plan& plan, const point_samples* samples,
                      const std::optional<double>& r1, const std::optional<double>& one_wall,
                      bool strong, double usable_cpus) {
  point_read p;
  p.figures.mode = plan.mode;
  p.figures.workers = plan.workers;
  p.samples = samples;
  if (samples) p.figures.good_runs = samples->walls.size();
  if (!r1 || !samples || plan.workers < 1 || plan.digits < 1 || plan.chunk_size < 1) return p;
  p.works = chunk_works(chunk_plan(plan.workers, plan.chunk_size, plan.digits));
  auto cpus = effective_cpus_of_point(p.works, *r1, samples->walls);
  if (!cpus) return p;
  p.sorted_walls = samples->walls;
  std::sort(p.sorted_walls.begin(), p.sorted_walls.end());
  p.plan_cpus = cpus->plan_cpus;
  for (const auto& run : cpus->runs) p.run_cpus.push_back(run.cpus);
  point_scaling& f = p.figures;
  f.effective_cpus = cpus->effective_cpus;
  f.effective_cpus_low = cpus->effective_cpus_low;
  f.effective_cpus_high = cpus->effective_cpus_high;
  f.machine_efficiency = machine_efficiency(cpus->effective_cpus.cpus, p.plan_cpus, usable_cpus);
  const double could_use = positive_finite(usable_cpus) ? std::min(p.plan_cpus, usable_cpus)
                                                        : p.plan_cpus;
  f.ideal_wall_s = ideal_wall(p.works, *r1, could_use);
  if (strong && one_wall) f.speedup = speedup(*one_wall, median_of(samples->walls));
  return p;
}

// Every mode of the plans as read from the good runs (good_samples), which
// the reading points into.
std::vector<mode_read> read_modes(const std::map<point_id, point_samples>& samples,
                                  const std::vector<scaling_point_plan>& plans,
                                  double usable_cpus) {
  auto samples_of = [&](const std::string& mode, std::int64_t workers) -> const point_samples* {
    auto it = samples.find({mode, workers});
    return it == samples.end() || it->second.walls.empty() ? nullptr : &it->second;
  };
  std::vector<mode_read> out;
  for (const std::string& mode : modes_of(plans)) {
    mode_read m;
    m.mode = mode;
    bool has_one = false, strong = true;
    std::optional<std::int64_t> digits;
    for (const auto& p : plans) {
      if (p.mode != mode) continue;
      has_one = has_one || p.workers == 1;
      if (digits && *digits != p.digits) strong = false;
      digits = p.digits;
    }
    std::optional<double> one_wall;
    if (const point_samples* one = has_one ? samples_of(mode, 1) : nullptr) {
      if (!one->rates.empty()) {
        m.sorted_rates = one->rates;
        std::sort(m.sorted_rates.begin(), m.sorted_rates.end());
        m.sorted_walls = one->walls;
        std::sort(m.sorted_walls.begin(), m.sorted_walls.end());
        m.r1 = median_of(one->rates);
        one_wall = median_of(one->walls);
      }
    }
    if (!has_one) {
      m.missing_reason = "no one-worker baseline";
    } else if (!m.r1) {
      m.missing_reason = "no good one-worker run";
    }
    for (std::size_t i = 0; i < plans.size(); ++i) {
      const scaling_point_plan& p = plans[i];
      if (p.mode != mode) continue;
      m.points.push_back(
          read_point(p, samples_of(mode, p.workers), m.r1, one_wall, strong, usable_cpus));
      m.points.back().plan_index = i;
    }
    out.push_back(std::move(m));
  }
  return out;
}

// splitmix64's finaliser: a well-mixed 64-bit value of x.
std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// The seed of one bootstrap of the analysis: the scan's seed, what the
// bootstrap is for, and a number (a worker count, a mode's position).
std::uint64_t derived_seed(std::uint64_t seed, std::string_view what, std::int64_t n) {
  std::uint64_t h = mix(seed);
  for (const char c : what) h = mix(h ^ static_cast<unsigned char>(c));
  return mix(h ^ static_cast<std::uint64_t>(n));
}

// The interval of every point's effective CPUs and its efficiency_high.
// The noise is the one-worker runs': each round draws the median of a
// resample of their rates (the baseline r1) and, independently, that of a
// resample of their walls over their median wall (how far the median of as
// many runs as noisy strays), and scales the point's median wall by it.
void add_intervals(mode_read& m, std::size_t mode_index, double usable_cpus, std::uint64_t seed,
                   int resamples) {
  if (!m.r1) return;
  const auto n = static_cast<std::size_t>(resamples);
  std::mt19937_64 rate_rng(derived_seed(seed, "one-worker rates", static_cast<std::int64_t>(mode_index)));
  std::mt19937_64 wall_rng(derived_seed(seed, "one-worker walls", static_cast<std::int64_t>(mode_index)));
  const double one_wall = median_of(m.sorted_walls);
  std::vector<double> factors(n);  // wall x rate of a round, over the point's median wall
  for (std::size_t b = 0; b < n; ++b) {
    const double rate = resampled_median_of_sorted(m.sorted_rates, rate_rng);
    const double wall = resampled_median_of_sorted(m.sorted_walls, wall_rng);
    factors[b] = wall / one_wall * rate;
  }
  std::sort(factors.begin(), factors.end());
  const double tail = (1 - interval_level) / 2;
  const double low_factor = quantile_sorted(factors, tail);
  const double high_factor = quantile_sorted(factors, 1 - tail);
  for (point_read& p : m.points) {
    if (!p.figures.effective_cpus) continue;
    const double wall = median_of(p.sorted_walls);
    // A longer wall at a given rate means fewer CPUs: the ends swap.
    const auto most = effective_cpus(p.works, *m.r1, wall * low_factor / *m.r1);
    const auto least = effective_cpus(p.works, *m.r1, wall * high_factor / *m.r1);
    if (!most || !least) continue;
    // The figure itself is always inside, whatever the skew of the noise.
    const double figure = p.figures.effective_cpus->cpus;
    p.figures.effective_cpus_ci =
        law_interval{std::min(least->cpus, figure), std::max(most->cpus, figure)};
    p.figures.efficiency_high =
        machine_efficiency(p.figures.effective_cpus_ci->high, p.plan_cpus, usable_cpus);
  }
}

// As a reader names a mode: "threads", "processes".
std::string mode_name(const std::string& mode) {
  if (mode == "thread") return "threads";
  if (mode == "process") return "processes";
  return mode;
}

// The verdict of a mode with figures: its largest point with them.
std::string verdict_of(const mode_scaling& ms, const mode_read& m, double usable_cpus) {
  scaling_facts f;
  f.mode = mode_name(ms.mode);
  f.judged_on_interval = true;
  f.level = interval_level;
  f.scales_to = ms.scales_to;
  const point_read* described = nullptr;
  for (const point_read& p : m.points) {
    const std::int64_t w = p.figures.workers;
    if (f.smallest_workers == 0 || w < f.smallest_workers) f.smallest_workers = w;
    f.largest_workers = std::max(f.largest_workers, w);
    if (p.figures.effective_cpus && (!described || w > described->figures.workers)) described = &p;
  }
  f.workers = described ? described->figures.workers : f.largest_workers;
  if (described) {
    f.cpus = described->figures.effective_cpus;
    f.cpus_interval = described->figures.effective_cpus_ci;
    f.efficiency = described->figures.machine_efficiency;
    f.could_use = positive_finite(usable_cpus) ? std::min(described->plan_cpus, usable_cpus)
                                               : described->plan_cpus;
  }
  if (ms.law) f.law = law_coefficients{ms.law->sigma, ms.law->kappa};
  return scaling_verdict(f);
}

// The median of some figures; nothing without any.
std::optional<double> median_or_none(const std::vector<double>& v) {
  return v.empty() ? std::nullopt : std::optional<double>(median_of(v));
}

// Why the mode stops scaling (explain_scaling) at the points with figures
// past scales_to (all of them without it) and at those from the fitted
// law's peak on, where it lies within the grid; the sentence speaks of the
// law's bend when efficiency held at every point.
scaling_stop stop_of(const mode_scaling& ms, const mode_read& m, double usable_cpus) {
  std::int64_t largest = 0;
  for (const point_read& p : m.points) largest = std::max(largest, p.figures.workers);
  std::optional<double> peak;
  if (ms.law && ms.law->peak_workers && *ms.law->peak_workers <= static_cast<double>(largest))
    peak = ms.law->peak_workers;
  std::vector<cause_point> points;
  bool any_past = false;  // a point past scales_to: efficiency itself fell
  for (const point_read& p : m.points) {
    cause_point c;
    c.workers = p.figures.workers;
    c.machine_efficiency = p.figures.machine_efficiency;
    const bool past = !ms.scales_to || c.workers > *ms.scales_to;
    any_past = any_past || (past && p.figures.effective_cpus);
    c.stopped = p.figures.effective_cpus && (past || (peak && static_cast<double>(c.workers) >= *peak));
    if (p.samples) {
      const point_samples& s = *p.samples;
      c.figures = {median_or_none(s.involuntary_per_worker), median_or_none(s.migrations_per_worker_s),
                   median_or_none(s.foreign_load), median_or_none(s.ipc),
                   median_or_none(s.misses_per_instruction), median_or_none(s.effective_ghz)};
    }
    points.push_back(c);
  }
  std::stable_sort(points.begin(), points.end(),
                   [](const cause_point& a, const cause_point& b) { return a.workers < b.workers; });
  return explain_scaling(mode_name(ms.mode), points, usable_cpus, !any_past);
}

// One mode's analysis from its reading.
mode_scaling analyse_mode(mode_read& m, std::size_t mode_index, double usable_cpus,
                          std::uint64_t seed, int resamples) {
  mode_scaling ms;
  ms.mode = m.mode;
  ms.missing_reason = m.missing_reason;
  add_intervals(m, mode_index, usable_cpus, seed, resamples);
  std::vector<workers_efficiency> judged;
  std::vector<law_point> law_points;
  std::vector<workers_pss> memory;
  for (const point_read& p : m.points) {
    ms.points.push_back(p.figures);
    judged.push_back({p.figures.workers, p.figures.efficiency_high});
    if (p.figures.effective_cpus) {
      law_points.push_back({p.figures.workers, p.run_cpus});
      if (!ms.best || p.figures.effective_cpus->cpus > ms.best->effective_cpus->cpus)
        ms.best = p.figures;
    }
    if (p.samples)
      for (double kb : p.samples->pss) memory.push_back({p.figures.workers, kb});
  }
  std::stable_sort(ms.points.begin(), ms.points.end(),
                   [](const point_scaling& a, const point_scaling& b) { return a.workers < b.workers; });
  ms.memory = marginal_memory(memory);
  if (!m.missing_reason.empty()) {
    ms.verdict = mode_name(m.mode) + ": no scaling figures (" + m.missing_reason + ").";
    return ms;
  }
  ms.scales_to = scales_to(judged);
  ms.law = fit_scaling_law(law_points, resamples,
                           derived_seed(seed, "scaling law", static_cast<std::int64_t>(mode_index)),
                           interval_level);
  ms.verdict = verdict_of(ms, m, usable_cpus);
  const scaling_stop stop = stop_of(ms, m, usable_cpus);
  ms.causes = stop.causes;
  ms.why = stop.sentence;
  return ms;
}

// Threads against processes at every worker count both modes have good
// runs of.
std::vector<workers_contrast> contrast_all(const std::vector<mode_read>& modes,
                                           std::uint64_t seed, int resamples) {
  const mode_read* threads = nullptr;
  const mode_read* processes = nullptr;
  for (const mode_read& m : modes) {
    if (m.mode == "thread") threads = &m;
    if (m.mode == "process") processes = &m;
  }
  std::vector<workers_contrast> out;
  if (!threads || !processes) return out;
  std::map<std::int64_t, const point_samples*> process_at;
  for (const point_read& p : processes->points)
    if (p.samples) process_at[p.figures.workers] = p.samples;
  for (const point_read& p : threads->points) {
    auto it = process_at.find(p.figures.workers);
    if (!p.samples || it == process_at.end()) continue;
    out.push_back({p.figures.workers,
                   contrast_modes(p.samples->walls, it->second->walls, resamples,
                                  derived_seed(seed, "threads against processes", p.figures.workers),
                                  interval_level)});
  }
  std::stable_sort(out.begin(), out.end(), [](const workers_contrast& a, const workers_contrast& b) {
    return a.workers < b.workers;
  });
  return out;
}

}  // namespace

namespace {

template <class Table>
std::vector<point_scaling> points_of(const Table& runs, const std::vector<scaling_point_plan>& plans,
                                     double usable_cpus) {
  std::vector<point_scaling> out(plans.size());
  const std::map<point_id, point_samples> samples = good_samples(runs);
  for (const mode_read& m : read_modes(samples, plans, usable_cpus))
    for (const point_read& p : m.points) out[p.plan_index] = p.figures;
  return out;
}

template <class Table>
scan_scaling analysis_of(const Table& runs, const std::vector<scaling_point_plan>& plans,
                         double usable_cpus, std::uint64_t seed, int resamples) {
  scan_scaling out;
  out.usable_cpus = usable_cpus;
  out.seed = seed;
  out.resamples = resamples;
  const std::map<point_id, point_samples> samples = good_samples(runs);
  std::vector<mode_read> modes = read_modes(samples, plans, usable_cpus);
  for (std::size_t i = 0; i < modes.size(); ++i)
    out.modes.push_back(analyse_mode(modes[i], i, usable_cpus, seed, resamples));
  out.threads_vs_processes = contrast_all(modes, seed, resamples);
  return out;
}

}  // namespace

std::vector<point_scaling> scaling_points(const csv_table& runs,
                                          const std::vector<scaling_point_plan>& plans,
                                          double usable_cpus) {
  return points_of(runs, plans, usable_cpus);
}

std::vector<point_scaling> scaling_points(const compact_table& runs,
                                          const std::vector<scaling_point_plan>& plans,
                                          double usable_cpus) {
  return points_of(runs, plans, usable_cpus);
}

scan_scaling analyse_scaling(const csv_table& runs, const std::vector<scaling_point_plan>& plans,
                             double usable_cpus, std::uint64_t seed, int resamples) {
  return analysis_of(runs, plans, usable_cpus, seed, resamples);
}

scan_scaling analyse_scaling(const compact_table& runs,
                             const std::vector<scaling_point_plan>& plans, double usable_cpus,
                             std::uint64_t seed, int resamples) {
  return analysis_of(runs, plans, usable_cpus, seed, resamples);
}

std::vector<scaling_point_plan> plans_of_summary(const csv_table& summary) {
  std::vector<scaling_point_plan> plans;
  for (const csv_record& row : summary.rows) {
    const auto workers = whole_number(csv_value(summary, row, "workers"));
    const auto digits = whole_number(csv_value(summary, row, "plan_digits"));
    const auto chunk = whole_number(csv_value(summary, row, "plan_chunk_size"));
    if (!workers || !digits || !chunk) continue;
    plans.push_back({csv_value(summary, row, "mode"), *workers, *digits, *chunk});
  }
  return plans;
}
