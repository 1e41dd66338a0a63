#include "analyze/scaling.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string_view>
#include <utility>

#include "analyze/figure_text.h"
#include "analyze/inference.h"
#include "analyze/scaling_verdict.h"
#include "analyze/stats.h"
#include "base/number_text.h"
#include "base/text_join.h"
#include "plan/cpu_list.h"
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
  // The time figure of each: wall_s, or 1 / rate (scaling_columns), positive
  // and finite.
  std::vector<double> walls;
  std::vector<double> rates;  // work rate, where positive and finite
  // Per good run, in the order of walls: cell updates per second of CPU
  // time (work_cells / task_clock_s) and CPUs busy (task_clock_s / wall_s),
  // each NaN where not measured; the count of the CPUs its program was
  // allowed (the cpus column), where recorded.
  std::vector<double> cpu_rates, busy;
  std::vector<double> program_cpus;
  std::vector<double> pss;    // agg_pss_kb, where finite
  // What the causes of a stop are judged on (cause_figures), where measured.
  std::vector<double> involuntary_per_worker, migrations_per_worker_s, foreign_load, ipc,
      misses_per_instruction, effective_ghz;
};

using point_id = std::pair<std::string, std::int64_t>;  // mode, workers

// The good runs of runs.csv (a csv_table or a compact_table), by grid
// point, in one pass, their figures from the columns named.
template <class Table>
std::map<point_id, point_samples> good_samples(const Table& runs, const scaling_columns& columns) {
  std::map<point_id, point_samples> out;
  const auto mode = csv_column(runs.header, "mode");
  const auto workers = csv_column(runs.header, "workers");
  const auto status = csv_column(runs.header, "status");
  const auto wall = csv_column(runs.header, "wall_s");
  const auto program_rate = csv_column(runs.header, "rate");
  if (!mode || !workers || !status || !wall) return out;
  if (columns.rate_metric && !program_rate) return out;
  const auto rate = csv_column(runs.header, "work_rate");
  const auto cells = csv_column(runs.header, columns.work_column);
  const auto cpu_work_rate = columns.cpu_work_rate_column.empty()
                                 ? std::nullopt
                                 : csv_column(runs.header, columns.cpu_work_rate_column);
  const auto cpu_user = columns.rusage_cpu_time ? csv_column(runs.header, "cpu_user_s")
                                                : std::nullopt;
  const auto cpu_sys = columns.rusage_cpu_time ? csv_column(runs.header, "cpu_sys_s")
                                               : std::nullopt;
  const auto pss = csv_column(runs.header, "agg_pss_kb");
  const auto involuntary = csv_column(runs.header, "ctx_switches_involuntary");
  const auto migrations = csv_column(runs.header, "cpu_migrations");
  const auto foreign = csv_column(runs.header, "foreign_load");
  const auto disturbed = csv_column(runs.header, "disturbed");
  const auto ipc = csv_column(runs.header, "ipc");
  const auto misses = csv_column(runs.header, "cache_misses");
  const auto instructions = csv_column(runs.header, "instructions");
  const auto ghz = csv_column(runs.header, "effective_ghz");
  const auto task_clock = csv_column(runs.header, "task_clock_s");
  const auto run_cpus = csv_column(runs.header, "cpus");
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
    // The run's time figure: its wall, or the time of one unit of work at
    // the rate it printed.
    double time = *s;
    if (columns.rate_metric) {
      const auto r = parse_number(field(row, *program_rate));
      if (!r || !positive_finite(*r) || !positive_finite(1 / *r)) continue;
      time = 1 / *r;
    }
    point_samples& p = out[{std::string(field(row, *mode)), *w}];
    p.walls.push_back(time);
    // work_cells / wall_s where both are there: work_rate as written is
    // rounded to a tenth, enough for a small run's rate to read faster than
    // the run itself.
    std::optional<double> r;
    if (cells)
      if (auto c = parse_number(field(row, *cells)); c && positive_finite(*c)) r = *c / *s;
    if (!r && rate) r = parse_number(field(row, *rate));
    if (r && positive_finite(*r)) p.rates.push_back(*r);
    double cpu_rate = std::nan(""), busy = std::nan("");
    std::optional<double> cpu_s = number(row, task_clock);
    if (!(cpu_s && *cpu_s > 0) && cpu_user && cpu_sys)
      if (auto u = number(row, cpu_user), y = number(row, cpu_sys); u && y && *u + *y > 0)
        cpu_s = *u + *y;
    if (cpu_s && *cpu_s > 0) {
      const double t = *cpu_s;
      busy = t / *s;
      std::optional<double> work;
      if (cells)
        if (auto c = parse_number(field(row, *cells)); c && positive_finite(*c)) work = *c;
      if (!work && cpu_work_rate)
        if (auto v = parse_number(field(row, *cpu_work_rate)); v && positive_finite(*v))
          work = *v * *s;
      if (work && positive_finite(*work / t)) cpu_rate = *work / t;
    }
    p.cpu_rates.push_back(cpu_rate);
    p.busy.push_back(busy);
    // The CPUs the program itself was allowed, as the run read them back
    // after its last exec.
    if (run_cpus)
      if (const auto list = parse_cpu_list_text(field(row, *run_cpus));
          list.error.empty() && !list.cpus.empty())
        p.program_cpus.push_back(static_cast<double>(list.cpus.size()));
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
  std::vector<double> works;   // the plan's chunk works
  double ideal_s = 0;          // the ideal wall on could_use CPUs at r1
  double median_wall = 0;
  bool base = false;           // the mode's one-worker point
  const point_samples* samples = nullptr;  // nothing without good runs
  std::size_t plan_index = 0;              // its plan's place among the plans
};

// One mode as read.
struct mode_read {
  std::string mode;
  std::vector<point_read> points;  // in the order of the plans
  // The base: the one-worker point's median wall and work, its runs, and the
  // median of its cell updates per CPU second where every run measured it.
  std::optional<double> r1;  // one-worker cell updates per second: work / median wall
  double one_wall = 0;
  const point_samples* one = nullptr;
  std::optional<double> one_cpu_rate;
  std::string missing_reason;
};

// The modes of plans, in the order they first appear.
std::vector<std::string> modes_of(const std::vector<scaling_point_plan>& plans) {
  std::vector<std::string> modes;
  for (const auto& p : plans)
    if (std::find(modes.begin(), modes.end(), p.mode) == modes.end()) modes.push_back(p.mode);
  return modes;
}

// The median of the values, nothing where any is NaN (not measured) or
// there are none.
std::optional<double> median_if_all(const std::vector<double>& v) {
  if (v.empty() || std::any_of(v.begin(), v.end(), [](double x) { return std::isnan(x); }))
    return std::nullopt;
  return median_of(v);
}

// Whether a plan's work is given by its works rather than a chunk plan.
bool by_works(const scaling_point_plan& plan) { return !plan.works.empty(); }

// Whether the plan can be read: positive workers, and a chunk plan of
// positive digits and chunk size or works that are all finite and >= 0.
bool readable(const scaling_point_plan& plan) {
  if (plan.workers < 1) return false;
  if (!by_works(plan)) return plan.digits >= 1 && plan.chunk_size >= 1;
  return std::all_of(plan.works.begin(), plan.works.end(),
                     [](double w) { return std::isfinite(w) && w >= 0; });
}

// The works of the plan's chunks.
std::vector<double> works_of(const scaling_point_plan& plan) {
  return by_works(plan) ? plan.works
                        : chunk_works(chunk_plan(plan.workers, plan.chunk_size, plan.digits));
}

// The total work of the plan.
double total_work(const scaling_point_plan& plan) {
  if (!by_works(plan)) return plan_work(chunk_plan(plan.workers, plan.chunk_size, plan.digits));
  double sum = 0;
  for (double w : plan.works) sum += w;
  return sum;
}

// The median of the values, with its interval from order statistics at
// the analysis's level; nothing where any is NaN, and no interval with
// fewer than min_runs_for_interval.
void median_with_interval(const std::vector<double>& v, std::optional<double>& median,
                          std::optional<law_interval>& interval) {
  median = median_if_all(v);
  if (!median || v.size() < min_runs_for_interval) return;
  std::vector<double> sorted = v;
  std::sort(sorted.begin(), sorted.end());
  if (auto ranks = median_interval(sorted.size(), interval_level))
    interval = law_interval{sorted[ranks->lower_rank - 1], sorted[ranks->upper_rank - 1]};
}

// The point figures of one plan, from the mode's base.
point_read read_point(const scaling_point_plan& plan, const point_samples* samples,
                      const mode_read& m, bool strong, double usable_cpus,
                      const scaling_columns& columns) {
  point_read p;
  point_scaling& f = p.figures;
  f.mode = plan.mode;
  f.workers = plan.workers;
  p.samples = samples;
  if (samples) f.good_runs = samples->walls.size();
  if (!m.r1 || !samples || !readable(plan)) return p;
  p.works = works_of(plan);
  const auto plan_cpus = static_cast<double>(busy_chunks(p.works));
  if (!(plan_cpus > 0)) return p;
  // P: the CPUs the program was allowed, within the scan's usable CPUs
  // (which the cgroup's quota caps).
  f.usable_cpus = positive_finite(usable_cpus) ? usable_cpus : plan_cpus;
  if (!samples->program_cpus.empty())
    f.usable_cpus = std::min(f.usable_cpus, median_of(samples->program_cpus));
  f.could_use = std::min(plan_cpus, f.usable_cpus);
  const auto ideal = ideal_wall(p.works, *m.r1, f.could_use);
  if (!ideal || !positive_finite(*ideal)) return p;
  p.ideal_s = *ideal;
  p.median_wall = median_of(samples->walls);
  p.base = samples == m.one;
  const auto [fastest, slowest] = std::minmax_element(samples->walls.begin(), samples->walls.end());
  // The base is 1 by definition; its spread is that of its runs about it.
  const double ideal_s = p.base ? p.median_wall : p.ideal_s;
  if (!columns.rate_metric) f.ideal_wall_s = p.ideal_s;
  f.machine_efficiency = ideal_s / p.median_wall;
  f.effective_cpus = *f.machine_efficiency * f.could_use;
  f.effective_cpus_low = ideal_s / *slowest * f.could_use;
  f.effective_cpus_high = ideal_s / *fastest * f.could_use;
  if (strong && !columns.rate_metric) f.speedup = speedup(m.one_wall, p.median_wall);
  if (const auto rate = median_if_all(samples->cpu_rates); rate && m.one_cpu_rate) {
    f.cpu_speed = p.base ? 1.0 : *rate / *m.one_cpu_rate;
    f.cpu_share = *f.machine_efficiency / *f.cpu_speed;
  } else {
    f.cpu_missing_reason = columns.rusage_cpu_time
                               ? "CPU time not measured (neither task_clock_s nor the rusage)"
                               : "task_clock_s not measured";
  }
  median_with_interval(samples->busy, f.busy_cpus, f.busy_cpus_ci);
  return p;
}

// Every mode of the plans as read from the good runs (good_samples), which
// the reading points into.
// With shared_base, `shared_one` is the scan's one-worker plan where the
// plans may not hold it (else the first plan of 1 worker among them).
std::vector<mode_read> read_modes(const std::map<point_id, point_samples>& samples,
                                  const std::vector<scaling_point_plan>& plans,
                                  double usable_cpus, const scaling_columns& columns,
                                  const scaling_point_plan* shared_one = nullptr) {
  auto samples_of = [&](const std::string& mode, std::int64_t workers) -> const point_samples* {
    auto it = samples.find({mode, workers});
    return it == samples.end() || it->second.walls.empty() ? nullptr : &it->second;
  };
  // The scan's one-worker point, which a mode without its own shares.
  const scaling_point_plan* scan_one = columns.shared_base ? shared_one : nullptr;
  if (columns.shared_base && !scan_one)
    for (const auto& p : plans)
      if (p.workers == 1) {
        scan_one = &p;
        break;
      }
  std::vector<mode_read> out;
  for (const std::string& mode : modes_of(plans)) {
    mode_read m;
    m.mode = mode;
    // Strong scaling: every plan of the mode has the same digits (a chunk
    // plan) or the same total work (works).
    bool strong = true;
    std::optional<std::int64_t> digits;
    std::optional<double> work_of_all;
    const scaling_point_plan* one_plan = nullptr;
    for (const auto& p : plans) {
      if (p.mode != mode) continue;
      if (p.workers == 1 && !one_plan) one_plan = &p;
      if (by_works(p)) {
        const double work = total_work(p);
        if (work_of_all && !(std::fabs(work - *work_of_all) <= 1e-9 * std::fabs(*work_of_all)))
          strong = false;
        work_of_all = work;
      } else {
        if (digits && *digits != p.digits) strong = false;
        digits = p.digits;
      }
    }
    if (!one_plan) one_plan = scan_one;
    if (one_plan && readable(*one_plan))
      if (const point_samples* one = samples_of(one_plan->mode, 1)) {
        const double work = by_works(*one_plan)
                                ? total_work(*one_plan)
                                : plan_work(chunk_plan(1, one_plan->chunk_size, one_plan->digits));
        m.one_wall = median_of(one->walls);
        if (positive_finite(work)) {
          m.r1 = work / m.one_wall;
          m.one = one;
          m.one_cpu_rate = median_if_all(one->cpu_rates);
        }
      }
    if (!one_plan) {
      m.missing_reason = "no one-worker baseline";
    } else if (!m.r1) {
      m.missing_reason = "no good one-worker run";
    }
    for (std::size_t i = 0; i < plans.size(); ++i) {
      const scaling_point_plan& p = plans[i];
      if (p.mode != mode) continue;
      m.points.push_back(
          read_point(p, samples_of(mode, p.workers), m, strong, usable_cpus, columns));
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

// One resample of n runs: n indices drawn uniformly with replacement.
void draw_indices(std::size_t n, std::mt19937_64& rng, std::vector<std::size_t>& out) {
  out.resize(n);
  for (auto& i : out) i = static_cast<std::size_t>(rng() % n);
}

// The median of values at the drawn indices.
double median_at(const std::vector<double>& values, const std::vector<std::size_t>& idx,
                 std::vector<double>& scratch) {
  scratch.clear();
  for (std::size_t i : idx) scratch.push_back(values[i]);
  return median_of(scratch);
}

// The central scaling_level share of sorted rounds, widened to hold the
// figure itself.
law_interval central(std::vector<double>& rounds, double figure) {
  std::sort(rounds.begin(), rounds.end());
  const double tail = (1 - interval_level) / 2;
  return {std::min(quantile_sorted(rounds, tail), figure),
          std::max(quantile_sorted(rounds, 1 - tail), figure)};
}

// Points of at most this many runs (and a base of at most as many) are
// resampled run by run, each run's wall and CPU rate drawn together; larger
// ones, as merged fleet scans have, draw each median from its order
// statistics instead (resampled_median_of_sorted: the same distribution for
// the wall's figure, in constant time a round), taking the wall and the CPU
// rate of a round as independent.
constexpr std::size_t paired_resample_limit = 500;

// The within-scan intervals of every point but the base, where it and the
// base have min_runs_for_interval good runs: each round draws the point's
// runs and the base's runs with replacement, together, and takes the
// figures of their medians (the base's median wall sets the rate r1 the
// ideal wall is read at).
void add_intervals(mode_read& m, std::uint64_t seed, int resamples) {
  if (!m.r1 || !m.one) return;
  const point_samples& one = *m.one;
  if (one.walls.size() < min_runs_for_interval) return;
  const auto n = static_cast<std::size_t>(resamples);
  std::vector<std::size_t> at_point, at_one;
  std::vector<double> scratch, eff(n), speed, share;
  const auto sorted = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  std::vector<double> one_walls_sorted, one_rates_sorted;
  for (point_read& p : m.points) {
    point_scaling& f = p.figures;
    if (p.base || !f.machine_efficiency || !p.samples) continue;
    const point_samples& s = *p.samples;
    if (s.walls.size() < min_runs_for_interval) continue;
    const bool cpu = f.cpu_speed.has_value();
    speed.assign(cpu ? n : 0, 0);
    share.assign(cpu ? n : 0, 0);
    std::mt19937_64 rng(derived_seed(seed, "within-scan " + m.mode, f.workers));
    const bool paired =
        s.walls.size() <= paired_resample_limit && one.walls.size() <= paired_resample_limit;
    std::vector<double> walls_sorted, rates_sorted;
    if (!paired) {
      if (one_walls_sorted.empty()) one_walls_sorted = sorted(one.walls);
      // Every rate is there where cpu_speed is (at the point and the base).
      if (cpu && one_rates_sorted.empty()) one_rates_sorted = sorted(one.cpu_rates);
      walls_sorted = sorted(s.walls);
      if (cpu) rates_sorted = sorted(s.cpu_rates);
    }
    for (std::size_t b = 0; b < n; ++b) {
      // r1 of the round is work / its base median: the ideal wall scales with it.
      if (paired) {
        draw_indices(s.walls.size(), rng, at_point);
        draw_indices(one.walls.size(), rng, at_one);
        eff[b] = p.ideal_s * (median_at(one.walls, at_one, scratch) / m.one_wall) /
                 median_at(s.walls, at_point, scratch);
        if (cpu) {
          speed[b] = median_at(s.cpu_rates, at_point, scratch) /
                     median_at(one.cpu_rates, at_one, scratch);
        }
      } else {
        const double point_wall = resampled_median_of_sorted(walls_sorted, rng);
        const double one_wall = resampled_median_of_sorted(one_walls_sorted, rng);
        eff[b] = p.ideal_s * (one_wall / m.one_wall) / point_wall;
        if (cpu) {
          speed[b] = resampled_median_of_sorted(rates_sorted, rng) /
                     resampled_median_of_sorted(one_rates_sorted, rng);
        }
      }
      if (cpu) share[b] = eff[b] / speed[b];
    }
    f.machine_efficiency_ci = central(eff, *f.machine_efficiency);
    f.effective_cpus_ci = law_interval{f.machine_efficiency_ci->low * f.could_use,
                                       f.machine_efficiency_ci->high * f.could_use};
    if (cpu) {
      f.cpu_speed_ci = central(speed, *f.cpu_speed);
      f.cpu_share_ci = central(share, *f.cpu_share);
    }
  }
}

// As a reader names a mode: "threads", "processes".
std::string mode_name(const std::string& mode) {
  if (mode == "thread") return "threads";
  if (mode == "process") return "processes";
  return mode;
}

// A point as the verdict reads it.
verdict_point verdict_point_of(const point_scaling& p) {
  verdict_point v;
  v.workers = p.workers;
  v.cpus = p.effective_cpus.value_or(0);
  v.interval = p.effective_cpus_ci;
  v.could_use = p.could_use;
  v.usable_cpus = p.usable_cpus;
  v.efficiency = p.machine_efficiency.value_or(0);
  return v;
}

// Whose limit stops the mode's scaling, from its causes (a command's): the
// program's own where that cause is named, else the machine's, each busy CPU
// slower (cpu_speed), the runs given fewer CPUs than they kept busy
// (cpu_share, as CPUs of min(W, P)) or fewer CPUs than workers.
void limits_of(const mode_scaling& ms, scaling_facts& f) {
  std::vector<std::string> machine;
  for (const scaling_cause& c : ms.causes) {
    if (c.name == "program") {
      f.program_limit = c.text;
      return;
    }
  }
  std::string oversubscribed;
  for (const scaling_cause& c : ms.causes) {
    if (c.name == "cpu_speed") machine.push_back(c.text);
    if (c.name == "cpu_share")
      for (const point_scaling& p : ms.points)
        if (p.workers == c.workers && p.cpu_share)
          machine.push_back("at " + counted(static_cast<double>(p.workers), "worker", "workers") +
                            " the runs were given " + three_significant(*p.cpu_share * p.could_use) +
                            " of the " + counted(p.could_use, "CPU", "CPUs") + " (cpu share " +
                            three_significant(*p.cpu_share) + ")");
    if (c.name == "oversubscribed")
      for (const point_scaling& p : ms.points)
        if (p.workers == c.workers)
          oversubscribed = "fewer CPUs than workers (" +
                           counted(static_cast<double>(p.workers), "worker", "workers") + " on " +
                           counted(p.usable_cpus, "CPU", "CPUs") + ")";
  }
  if (machine.empty() && !oversubscribed.empty()) machine.push_back(oversubscribed);
  f.machine_limit = join_texts(machine, "; ");
}

// The verdict of a mode with figures (ms.points ascending).
std::string verdict_of(const mode_scaling& ms, const scaling_columns& columns) {
  scaling_facts f;
  f.mode = mode_name(ms.mode);
  f.level = interval_level;
  f.scales_to = ms.scales_to;
  f.provisional = ms.provisional;
  const point_scaling* most = nullptr;
  const point_scaling* full = nullptr;  // the most workers at W >= P
  for (const point_scaling& p : ms.points) {
    const std::int64_t w = p.workers;
    if (f.smallest_workers == 0 || w < f.smallest_workers) f.smallest_workers = w;
    f.largest_workers = std::max(f.largest_workers, w);
    if (!p.effective_cpus) continue;
    most = &p;
    if (ms.scales_to && w == *ms.scales_to) f.held = verdict_point_of(p);
    if (!f.stopped && (!ms.scales_to || w > *ms.scales_to)) f.stopped = verdict_point_of(p);
    if (!f.beats && beats_fair_sharing(p)) f.beats = verdict_point_of(p);
    if (std::find(ms.uncertain_at.begin(), ms.uncertain_at.end(), w) != ms.uncertain_at.end())
      f.uncertain.push_back(verdict_point_of(p));
    if (static_cast<double>(w) >= p.usable_cpus) full = &p;
  }
  if (most) f.most = verdict_point_of(*most);
  // Clearly fewer CPUs busy than the plan keeps busy on the CPUs the
  // program could use, where the grid reaches them: the runs' CPU time says
  // so. The plan's own busy CPUs are the runs' over their cpu_share.
  if (full && full->busy_cpus && full->cpu_share && *full->cpu_share > 0 &&
      *full->cpu_share <= cpu_share_cause)
    f.busy = busy_facts{full->workers, *full->busy_cpus, *full->busy_cpus / *full->cpu_share,
                        full->usable_cpus};
  if (ms.noisy_base && ms.base_wall_ci && ms.base_wall_s)
    f.noisy_base_share = (ms.base_wall_ci->high - ms.base_wall_ci->low) / *ms.base_wall_s;
  law_facts law;
  law.fitted = ms.law.has_value();
  law.counts = ms.law_read.counts;
  law.up_to_cpus = ms.law_read.up_to_cpus;
  law.peak = ms.law_read.peak;
  f.law = law;
  if (columns.program_limit) limits_of(ms, f);
  return scaling_verdict(f);
}

// The median of some figures; nothing without any.
std::optional<double> median_or_none(const std::vector<double>& v) {
  return v.empty() ? std::nullopt : std::optional<double>(median_of(v));
}

// Why the mode stops scaling (explain_scaling) at the points with figures
// past scales_to (all of them without it) and at those from the stated peak
// of the law on; the sentence speaks of the law's bend when only the peak
// stopped them.
scaling_stop stop_of(const mode_scaling& ms, const mode_read& m, const scaling_columns& columns) {
  const std::optional<double> peak = ms.law_read.peak;
  std::vector<cause_point> points;
  bool any_past = false;  // a point past scales_to: scaling itself stopped
  double usable = 0;
  for (const point_read& p : m.points) {
    cause_point c;
    c.workers = p.figures.workers;
    c.machine_efficiency = p.figures.machine_efficiency;
    c.cpu_speed = p.figures.cpu_speed;
    c.cpu_share = p.figures.cpu_share;
    if (columns.program_limit && p.figures.busy_cpus && p.samples) {
      // The upper end of the median's interval, else the busiest run.
      c.busy_cpus = p.figures.busy_cpus;
      c.busy_cpus_high =
          p.figures.busy_cpus_ci
              ? p.figures.busy_cpus_ci->high
              : *std::max_element(p.samples->busy.begin(), p.samples->busy.end());
      c.could_use = p.figures.could_use;
      c.usable_cpus = p.figures.usable_cpus;
    }
    const bool figures = p.figures.effective_cpus.has_value();
    if (figures) usable = std::max(usable, p.figures.usable_cpus);
    const bool past = !ms.scales_to || c.workers > *ms.scales_to;
    any_past = any_past || (past && figures);
    c.stopped = figures && (past || (peak && static_cast<double>(c.workers) >= *peak));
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
  return explain_scaling(mode_name(ms.mode), points, usable, !any_past);
}

// Why the mode's judgement is provisional: the fewest good runs at a point
// with figures (or at the base) when below min_runs_for_interval.
std::string provisional_reason(const mode_read& m) {
  std::size_t fewest = 0;
  std::int64_t at = 0;
  bool all_same = true;
  std::optional<std::size_t> first;
  for (const point_read& p : m.points) {
    if (!p.figures.effective_cpus) continue;
    const std::size_t n = p.figures.good_runs;
    if (first && *first != n) all_same = false;
    if (!first) first = n;
    if (at == 0 || n < fewest) {
      fewest = n;
      at = p.figures.workers;
    }
  }
  if (!first || fewest >= min_runs_for_interval) return "";
  const std::string runs = counted(static_cast<double>(fewest), "run", "runs");
  if (all_same) return runs + " per point: too few to judge";
  return runs + " at " + counted(static_cast<double>(at), "worker", "workers") +
         ": too few to judge";
}

// One mode's analysis from its reading.
mode_scaling analyse_mode(mode_read& m, std::size_t mode_index, std::uint64_t seed,
                          int resamples, const scaling_columns& columns) {
  mode_scaling ms;
  ms.mode = m.mode;
  ms.missing_reason = m.missing_reason;
  add_intervals(m, seed, resamples);
  std::vector<workers_efficiency> judged;
  std::vector<law_point> law_points;
  std::vector<workers_pss> memory;
  std::int64_t largest = 0;
  double fit_cpus = 0;
  for (const point_read& p : m.points) {
    ms.points.push_back(p.figures);
    const point_scaling& f = p.figures;
    largest = std::max(largest, f.workers);
    std::optional<double> per_worker;
    if (f.effective_cpus) per_worker = *f.effective_cpus / static_cast<double>(f.workers);
    judged.push_back({f.workers, per_worker});
    if (f.effective_cpus) {
      // The law describes contention: the points up to the usable CPUs only.
      if (static_cast<double>(f.workers) <= f.usable_cpus) {
        law_point lp{f.workers, {}};
        const double ideal_s = p.base ? p.median_wall : p.ideal_s;
        for (double wall : p.samples->walls) lp.cpus.push_back(ideal_s / wall * f.could_use);
        law_points.push_back(std::move(lp));
        fit_cpus = std::max(fit_cpus, f.usable_cpus);
      }
      if (!ms.best || *f.effective_cpus > *ms.best->effective_cpus) ms.best = f;
    }
    if (p.samples)
      for (double kb : p.samples->pss) memory.push_back({f.workers, kb});
  }
  std::stable_sort(ms.points.begin(), ms.points.end(),
                   [](const point_scaling& a, const point_scaling& b) { return a.workers < b.workers; });
  ms.memory = marginal_memory(memory);
  if (!m.missing_reason.empty()) {
    ms.verdict = mode_name(m.mode) + ": no scaling figures (" + m.missing_reason + ").";
    return ms;
  }
  if (m.one) {
    ms.base_wall_s = m.one_wall;
    std::vector<double> sorted = m.one->walls;
    std::sort(sorted.begin(), sorted.end());
    if (sorted.size() >= min_runs_for_interval)
      if (auto ranks = median_interval(sorted.size(), interval_level)) {
        ms.base_wall_ci = law_interval{sorted[ranks->lower_rank - 1], sorted[ranks->upper_rank - 1]};
        ms.noisy_base = ms.base_wall_ci->high - ms.base_wall_ci->low > noisy_base_share * m.one_wall;
      }
  }
  ms.provisional = provisional_reason(m);
  ms.scales_to = scales_to(judged);
  for (const point_scaling& p : ms.points) {
    if (!p.effective_cpus) continue;
    const double need = scaling_threshold * static_cast<double>(p.workers);
    if (p.effective_cpus_ci && p.effective_cpus_ci->low < need && p.effective_cpus_ci->high > need)
      ms.uncertain_at.push_back(p.workers);
    if (!ms.scales_to || p.workers > *ms.scales_to) break;
  }
  std::set<std::int64_t> counts;
  for (const law_point& lp : law_points) counts.insert(lp.workers);
  ms.law_read.counts = counts.size();
  ms.law_read.up_to_cpus = fit_cpus;
  if (counts.size() >= law_reading::min_counts) {
    ms.law = fit_scaling_law(law_points, resamples,
                             derived_seed(seed, "scaling law", static_cast<std::int64_t>(mode_index)),
                             interval_level);
    // A peak only where the fit is sure of kappa and the peak lies within
    // the workers tried and the usable CPUs: never one extrapolated.
    if (ms.law && ms.law->peak_workers && ms.law->kappa_interval.low > 0 &&
        *ms.law->peak_workers >= 1 && *ms.law->peak_workers <= static_cast<double>(largest) &&
        *ms.law->peak_workers <= fit_cpus)
      ms.law_read.peak = ms.law->peak_workers;
  }
  const scaling_stop stop = stop_of(ms, m, columns);
  ms.causes = stop.causes;
  ms.why = stop.sentence;
  ms.verdict = verdict_of(ms, columns);
  return ms;
}

// Threads against processes at every worker count both modes have good
// runs of.
std::vector<workers_contrast> contrast_all(const std::vector<mode_read>& modes,
                                           std::uint64_t seed, int resamples, double threshold) {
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
                                  interval_level, threshold)});
  }
  std::stable_sort(out.begin(), out.end(), [](const workers_contrast& a, const workers_contrast& b) {
    return a.workers < b.workers;
  });
  return out;
}

// A split as the best split names it: "4 x 2 threads" from the values of
// its placeholders, else its series.
std::string split_name(const std::string& mode, std::int64_t worker_arg, std::int64_t thread_arg) {
  if (worker_arg < 1 || thread_arg < 1) return mode;
  return std::to_string(worker_arg) + " x " +
         counted(static_cast<double>(thread_arg), "thread", "threads");
}

// The best split at every total W that two or more series of split plans
// (those with a thread_arg) have good runs at, ascending W.
std::vector<best_split> splits_of(const std::vector<scaling_point_plan>& plans,
                                  const std::vector<mode_read>& modes, std::uint64_t seed,
                                  int resamples, double threshold) {
  struct split_at {
    const scaling_point_plan* plan;
    const point_samples* samples;
  };
  std::map<std::int64_t, std::vector<split_at>> at_workers;
  for (const mode_read& m : modes)
    for (const point_read& p : m.points) {
      const scaling_point_plan& plan = plans[p.plan_index];
      if (plan.thread_arg < 1 || !p.samples) continue;
      at_workers[plan.workers].push_back({&plan, p.samples});
    }
  std::vector<best_split> out;
  for (const auto& [workers, splits] : at_workers) {
    if (splits.size() < 2) continue;
    best_split b;
    b.workers = workers;
    const split_at* best = nullptr;
    double best_median = 0;
    for (const split_at& s : splits) {
      b.modes.push_back(s.plan->mode);
      const double median = median_of(s.samples->walls);
      if (!best || median < best_median) {
        best = &s;
        best_median = median;
      }
    }
    b.candidate = best->plan->mode;
    b.worker_arg = best->plan->worker_arg;
    b.thread_arg = best->plan->thread_arg;
    const std::uint64_t round_seed = derived_seed(seed, "best split", workers);
    bool all_faster = true, too_few = false;
    const split_contrast* next = nullptr;  // the other split closest to it
    for (const split_at& s : splits) {
      if (&s == best) continue;
      split_contrast c;
      c.mode = s.plan->mode;
      c.worker_arg = s.plan->worker_arg;
      c.thread_arg = s.plan->thread_arg;
      c.contrast = contrast_modes(s.samples->walls, best->samples->walls, resamples, round_seed,
                                  interval_level, threshold);
      all_faster = all_faster && c.contrast.faster == faster_mode::processes;
      too_few = too_few || !c.contrast.interval;
      b.against.push_back(std::move(c));
    }
    for (const split_contrast& c : b.against)
      if (c.contrast.interval &&
          (!next || c.contrast.interval->ratio > next->contrast.interval->ratio))
        next = &c;
    const std::string at = "at " + counted(static_cast<double>(workers), "worker", "workers");
    const std::string name = split_name(b.candidate, b.worker_arg, b.thread_arg);
    if (too_few || !next) {
      b.text = at + " too few runs to compare the splits";
    } else if (all_faster) {
      b.fastest = b.candidate;
      const ratio_interval& r = *next->contrast.interval;
      b.text = at + " the fastest split is " + name + " (" +
               three_significant((1 - r.ratio) * 100) + "% less time than " +
               split_name(next->mode, next->worker_arg, next->thread_arg) +
               (b.against.size() > 1 ? ", the next; " : "; ") +
               three_significant(interval_level * 100) + "% within-scan interval " +
               three_significant((1 - r.high) * 100) + " to " +
               three_significant((1 - r.low) * 100) + "%)";
    } else {
      const ratio_interval& r = *next->contrast.interval;
      b.text = at + " no split is faster within the interval (" + name + " against " +
               split_name(next->mode, next->worker_arg, next->thread_arg) + ": " +
               three_significant(interval_level * 100) +
               "% within-scan interval of the time ratio " + three_significant(r.low) + " to " +
               three_significant(r.high) + ")";
    }
    out.push_back(std::move(b));
  }
  return out;
}

}  // namespace


namespace {

template <class Table>
std::vector<point_scaling> points_of(const Table& runs, const std::vector<scaling_point_plan>& plans,
                                     const scaling_columns& columns, double usable_cpus) {
  std::vector<point_scaling> out(plans.size());
  const std::map<point_id, point_samples> samples = good_samples(runs, columns);
  for (const mode_read& m : read_modes(samples, plans, usable_cpus, columns))
    for (const point_read& p : m.points) out[p.plan_index] = p.figures;
  return out;
}

// The scaling along the {threads} axis: for every {workers} value that two
// or more thread counts have plans at, its points as one series named
// "2 x T threads", read against the scan's one-worker base.
std::vector<mode_scaling> thread_axes_of(const std::map<point_id, point_samples>& samples,
                                         const std::vector<scaling_point_plan>& plans,
                                         const scaling_columns& columns, double usable_cpus,
                                         std::uint64_t seed, int resamples) {
  std::map<std::int64_t, std::set<std::int64_t>> threads_at;
  for (const scaling_point_plan& p : plans)
    if (p.thread_arg >= 1 && p.worker_arg >= 1) threads_at[p.worker_arg].insert(p.thread_arg);
  const scaling_point_plan* scan_one = nullptr;
  for (const scaling_point_plan& p : plans)
    if (p.workers == 1) {
      scan_one = &p;
      break;
    }
  std::vector<scaling_point_plan> axis_plans;
  std::map<point_id, point_samples> axis_samples;
  if (scan_one)
    if (auto it = samples.find({scan_one->mode, 1}); it != samples.end())
      axis_samples.insert(*it);
  for (const auto& [worker_arg, threads] : threads_at) {
    if (threads.size() < 2) continue;
    const std::string axis = std::to_string(worker_arg) + " x T threads";
    for (const scaling_point_plan& p : plans) {
      if (p.worker_arg != worker_arg || p.thread_arg < 1) continue;
      scaling_point_plan q = p;
      q.mode = axis;
      if (auto it = samples.find({p.mode, p.workers}); it != samples.end())
        axis_samples[{axis, p.workers}] = it->second;
      axis_plans.push_back(std::move(q));
    }
  }
  std::vector<mode_scaling> out;
  if (axis_plans.empty()) return out;
  // Ascending workers within each axis, as a series reads.
  std::stable_sort(axis_plans.begin(), axis_plans.end(),
                   [](const scaling_point_plan& a, const scaling_point_plan& b) {
                     return a.worker_arg != b.worker_arg ? a.worker_arg < b.worker_arg
                                                         : a.workers < b.workers;
                   });
  scaling_columns shared = columns;
  shared.shared_base = true;
  std::vector<mode_read> modes = read_modes(axis_samples, axis_plans, usable_cpus, shared, scan_one);
  for (std::size_t i = 0; i < modes.size(); ++i)
    out.push_back(analyse_mode(modes[i], 1000 + i, seed, resamples, shared));
  return out;
}

template <class Table>
scan_scaling analysis_of(const Table& runs, const std::vector<scaling_point_plan>& plans,
                         const scaling_columns& columns, double usable_cpus, std::uint64_t seed,
                         int resamples, double mode_threshold) {
  scan_scaling out;
  out.usable_cpus = usable_cpus;
  out.mode_threshold = mode_threshold;
  out.seed = seed;
  out.resamples = resamples;
  const std::map<point_id, point_samples> samples = good_samples(runs, columns);
  std::vector<mode_read> modes = read_modes(samples, plans, usable_cpus, columns);
  for (std::size_t i = 0; i < modes.size(); ++i)
    out.modes.push_back(analyse_mode(modes[i], i, seed, resamples, columns));
  out.threads_vs_processes = contrast_all(modes, seed, resamples, mode_threshold);
  out.best_splits = splits_of(plans, modes, seed, resamples, mode_threshold);
  out.thread_axes = thread_axes_of(samples, plans, columns, usable_cpus, seed, resamples);
  // The CPUs the program could use, where every point with figures agrees on
  // them (a wrapper may confine it to fewer than the scan could use).
  std::optional<double> program;
  bool agree = true;
  for (const mode_scaling& m : out.modes)
    for (const point_scaling& p : m.points) {
      if (!p.effective_cpus) continue;
      if (program && *program != p.usable_cpus) agree = false;
      program = p.usable_cpus;
    }
  if (program && agree) out.usable_cpus = *program;
  return out;
}

}  // namespace

std::vector<double> equal_chunk_works(std::int64_t workers, bool weak) {
  if (workers < 1) return {};
  return std::vector<double>(static_cast<std::size_t>(workers),
                             weak ? 1.0 : 1.0 / static_cast<double>(workers));
}

scaling_columns command_scaling_columns(bool rate_metric) {
  scaling_columns c;
  c.rate_metric = rate_metric;
  c.work_column = "work_units";
  c.cpu_work_rate_column = rate_metric ? "rate" : "";
  c.rusage_cpu_time = true;
  c.shared_base = true;
  c.program_limit = true;
  return c;
}

bool beats_fair_sharing(const point_scaling& p) {
  return p.workers > 1 && p.effective_cpus_ci && p.could_use > 0 &&
         p.effective_cpus_ci->low > beats_fair_share * p.could_use;
}

std::vector<point_scaling> scaling_points(const csv_table& runs,
                                          const std::vector<scaling_point_plan>& plans,
                                          double usable_cpus) {
  return points_of(runs, plans, scaling_columns{}, usable_cpus);
}

std::vector<point_scaling> scaling_points(const compact_table& runs,
                                          const std::vector<scaling_point_plan>& plans,
                                          double usable_cpus) {
  return points_of(runs, plans, scaling_columns{}, usable_cpus);
}

std::vector<point_scaling> scaling_points(const csv_table& runs,
                                          const std::vector<scaling_point_plan>& plans,
                                          const scaling_columns& columns, double usable_cpus) {
  return points_of(runs, plans, columns, usable_cpus);
}

std::vector<point_scaling> scaling_points(const compact_table& runs,
                                          const std::vector<scaling_point_plan>& plans,
                                          const scaling_columns& columns, double usable_cpus) {
  return points_of(runs, plans, columns, usable_cpus);
}

scan_scaling analyse_scaling(const csv_table& runs, const std::vector<scaling_point_plan>& plans,
                             double usable_cpus, std::uint64_t seed, int resamples,
                             double mode_threshold) {
  return analysis_of(runs, plans, scaling_columns{}, usable_cpus, seed, resamples,
                     mode_threshold);
}

scan_scaling analyse_scaling(const compact_table& runs,
                             const std::vector<scaling_point_plan>& plans, double usable_cpus,
                             std::uint64_t seed, int resamples, double mode_threshold) {
  return analysis_of(runs, plans, scaling_columns{}, usable_cpus, seed, resamples,
                     mode_threshold);
}

scan_scaling analyse_scaling(const csv_table& runs, const std::vector<scaling_point_plan>& plans,
                             const scaling_columns& columns, double usable_cpus,
                             std::uint64_t seed, int resamples, double mode_threshold) {
  return analysis_of(runs, plans, columns, usable_cpus, seed, resamples, mode_threshold);
}

scan_scaling analyse_scaling(const compact_table& runs,
                             const std::vector<scaling_point_plan>& plans,
                             const scaling_columns& columns, double usable_cpus,
                             std::uint64_t seed, int resamples, double mode_threshold) {
  return analysis_of(runs, plans, columns, usable_cpus, seed, resamples, mode_threshold);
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
