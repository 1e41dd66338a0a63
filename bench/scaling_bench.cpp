// What reading a scan's scaling costs: a scan of 100 points (threads and
// processes at 1 to 50 workers, 2000 digits of strong scaling) of 10 good
// runs each, with wall times made from the ideal machine on min(W, 15) CPUs
// with 1% noise, read as scalescan reads it: the effective CPUs of every run
// and point, efficiencies, speedups and the reach of scaling, the scaling
// law of each mode with 1000 bootstrap resamples, the memory line, the
// verdicts, and threads against processes at every worker count (1000
// resamples each). Each part is timed on its own and all of it together,
// and then as a scan's end does it: analyse_scaling over the same runs as a
// runs.csv table, and summarize with the scaling columns of every point.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "analyze/memory_slope.h"
#include "analyze/scaling.h"
#include "analyze/summary.h"
#include "base/number_text.h"
#include "analyze/mode_contrast.h"
#include "analyze/scaling_law.h"
#include "analyze/scaling_model.h"
#include "analyze/scaling_verdict.h"
#include "analyze/stats.h"
#include "plan/grid.h"
#include "plan/workmodel.h"

namespace {

constexpr std::int64_t digits = 2000;
constexpr std::int64_t largest = 50;
constexpr int repeats = 10;
constexpr double usable_cpus = 15;
constexpr double one_worker_rate = 2e8;  // cell updates per second

struct point_runs {
  std::int64_t workers = 0;
  std::vector<double> works;
  std::vector<double> walls;
  std::vector<double> pss_kb;
};

struct scan_data {
  std::vector<point_runs> threads, processes;
};

scan_data make_scan() {
  std::mt19937_64 rng(2024);
  std::normal_distribution<double> noise(0, 0.01);
  scan_data scan;
  for (int mode = 0; mode < 2; ++mode) {
    auto& points = mode == 0 ? scan.threads : scan.processes;
    for (std::int64_t w = 1; w <= largest; ++w) {
      point_runs p;
      p.workers = w;
      p.works = chunk_works(chunk_plan(w, strong_chunk(digits, w), digits));
      const double cpus = std::min(static_cast<double>(w), usable_cpus);
      const double ideal = *ideal_wall(p.works, one_worker_rate * (mode == 0 ? 1 : 0.97), cpus);
      for (int r = 0; r < repeats; ++r) {
        p.walls.push_back(ideal * (1 + noise(rng)));
        p.pss_kb.push_back(3000 + (mode == 0 ? 150.0 : 2400.0) * static_cast<double>(w));
      }
      points.push_back(std::move(p));
    }
  }
  return scan;
}

struct mode_reading {
  std::vector<point_effective_cpus> cpus;
  std::vector<workers_efficiency> efficiencies;
  std::vector<double> speedups;
};

// The per-run and per-point figures of one mode.
mode_reading read_points(const std::vector<point_runs>& points) {
  mode_reading out;
  const point_runs& one = points.front();
  std::vector<double> rates;
  for (double wall : one.walls) rates.push_back(plan_work(chunk_plan(1, digits, digits)) / wall);
  const double r1 = median_of(rates);
  const double one_wall = median_of(one.walls);
  for (const point_runs& p : points) {
    auto c = effective_cpus_of_point(p.works, r1, p.walls);
    out.efficiencies.push_back(
        {p.workers, machine_efficiency(c->effective_cpus.cpus, c->plan_cpus, usable_cpus)});
    out.speedups.push_back(speedup(one_wall, median_of(p.walls)).value_or(0));
    out.cpus.push_back(std::move(*c));
  }
  return out;
}

std::string read_law_and_verdict(const std::vector<point_runs>& points, const mode_reading& m,
                                 const std::string& mode) {
  std::vector<law_point> law_points;
  std::vector<workers_pss> memory;
  for (std::size_t i = 0; i < points.size(); ++i) {
    law_point lp{points[i].workers, {}};
    for (const auto& run : m.cpus[i].runs) lp.cpus.push_back(run.cpus);
    law_points.push_back(std::move(lp));
    for (double kb : points[i].pss_kb) memory.push_back({points[i].workers, kb});
  }
  auto law = fit_scaling_law(law_points, default_law_resamples, 7);
  auto line = marginal_memory(memory);
  benchmark::DoNotOptimize(line);
  scaling_facts f;
  f.mode = mode;
  f.smallest_workers = 1;
  f.largest_workers = largest;
  f.scales_to = scales_to(m.efficiencies);
  const double cpus = m.cpus.back().effective_cpus.cpus;
  f.most = verdict_point{largest, cpus, std::nullopt, usable_cpus, usable_cpus, cpus / usable_cpus};
  f.law = law_facts{law.has_value(), points.size(), usable_cpus, std::nullopt};
  return scaling_verdict(f);
}

void read_contrasts(const scan_data& scan) {
  for (std::size_t i = 0; i < scan.threads.size(); ++i) {
    auto c = contrast_modes(scan.threads[i].walls, scan.processes[i].walls, 1000, 11);
    benchmark::DoNotOptimize(c);
  }
}

void bm_effective_cpus(benchmark::State& state) {
  const scan_data scan = make_scan();
  for (auto _ : state) {
    auto t = read_points(scan.threads);
    auto p = read_points(scan.processes);
    benchmark::DoNotOptimize(t);
    benchmark::DoNotOptimize(p);
  }
}

void bm_scaling_law(benchmark::State& state) {
  const scan_data scan = make_scan();
  const mode_reading t = read_points(scan.threads);
  const mode_reading p = read_points(scan.processes);
  for (auto _ : state) {
    auto a = read_law_and_verdict(scan.threads, t, "threads");
    auto b = read_law_and_verdict(scan.processes, p, "processes");
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
  }
}

void bm_threads_against_processes(benchmark::State& state) {
  const scan_data scan = make_scan();
  for (auto _ : state) read_contrasts(scan);
}

void bm_whole_reading(benchmark::State& state) {
  const scan_data scan = make_scan();
  for (auto _ : state) {
    const mode_reading t = read_points(scan.threads);
    const mode_reading p = read_points(scan.processes);
    auto a = read_law_and_verdict(scan.threads, t, "threads");
    auto b = read_law_and_verdict(scan.processes, p, "processes");
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    read_contrasts(scan);
  }
}

// The scan as runs.csv holds it (the columns the analysis and the summary
// read), with its grid points.
struct scan_table {
  csv_table runs;
  std::vector<grid_point> points;
  std::vector<scaling_point_plan> plans;
};

scan_table as_table(const scan_data& scan) {
  scan_table t;
  t.runs.header = {"mode", "workers", "status", "wall_s", "work_rate", "agg_pss_kb", "cpu_pct",
                   "pss_per_worker_kb", "repeat", "limit", "reason"};
  for (int mode = 0; mode < 2; ++mode) {
    const auto& points = mode == 0 ? scan.threads : scan.processes;
    const std::string name = mode == 0 ? "thread" : "process";
    for (const point_runs& p : points) {
      const std::int64_t chunk = strong_chunk(digits, p.workers);
      t.points.push_back({name, p.workers, digits, chunk, 0, 0, 0});
      t.plans.push_back({name, p.workers, digits, chunk});
      const double work = plan_work(chunk_plan(p.workers, chunk, digits));
      for (std::size_t r = 0; r < p.walls.size(); ++r) {
        const double pss = p.pss_kb[r];
        t.runs.rows.push_back({name, std::to_string(p.workers), "ok",
                               format_general(p.walls[r], 9), format_general(work / p.walls[r], 9),
                               format_general(pss, 9), "99.5",
                               format_general(pss / static_cast<double>(p.workers), 9),
                               std::to_string(r + 1), "", ""});
      }
    }
  }
  return t;
}

void bm_analyse_scaling(benchmark::State& state) {
  const scan_table t = as_table(make_scan());
  for (auto _ : state) {
    scan_scaling s = analyse_scaling(t.runs, t.plans, usable_cpus, 7);
    benchmark::DoNotOptimize(s);
  }
}

// What the scaling columns add to the summary: summarize with them, less
// the same without (scaling_points alone).
void bm_summary_scaling_columns(benchmark::State& state) {
  const scan_table t = as_table(make_scan());
  for (auto _ : state) {
    auto points = scaling_points(t.runs, t.plans, usable_cpus);
    benchmark::DoNotOptimize(points);
  }
}

void bm_summarize(benchmark::State& state) {
  const scan_table t = as_table(make_scan());
  for (auto _ : state) {
    csv_table summary = summarize(program_kind::chunkrace, t.runs, t.points, usable_cpus);
    benchmark::DoNotOptimize(summary);
  }
}

BENCHMARK(bm_effective_cpus)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_scaling_law)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_threads_against_processes)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_whole_reading)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_analyse_scaling)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_summary_scaling_columns)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_summarize)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
