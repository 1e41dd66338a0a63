/*
 * Writes small made-up scans to disk in the layout of real ones and loads them again for tests.
 * spread_runs and grid_runs make lists of runs with evenly spaced wall times; write_fixture_scan
 * turns such a list into runs.csv, a summary.csv computed from the same rows and, if asked,
 * machine.json. The loaders report a failed read as a test failure. Apart from that,
 * gnuplot_set_to changes the GNUPLOT environment variable for as long as the object lives.
 */
#include "scan_fixture.h"

#include "run_program.h"
#include "commands/scan.h"
#include "analyze/summary.h"
#include "record/compare_scan.h"
#include "record/scan_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

std::string num(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6f", v);
  return buf;
}

}  // namespace

std::vector<fixture_run> spread_runs(const std::string& mode, long workers, double base, int count,
                                     double spread) {
  std::vector<fixture_run> out;
  for (int i = 0; i < count; ++i) {
    fixture_run r;
    r.mode = mode;
    r.workers = workers;
    // Base 10, spread 0.02 and 5 runs give a step of 0.01 and walls of 9.8, 9.9, 10, 10.1 and
    // 10.2. A single run takes step 0, which avoids dividing by zero, and lands on 9.8.
    const double step = count > 1 ? 2.0 * spread / (count - 1) : 0;
    r.wall_s = base * (1 - spread + step * i);
    out.push_back(r);
  }
  return out;
}

// Perfect scaling: with wall1 = 8, the runs of 4 workers centre on 2 s, within 2% either way.
std::vector<fixture_run> grid_runs(const std::vector<std::string>& modes,
                                   const std::vector<long>& workers, int repeats, double wall1) {
  std::vector<fixture_run> out;
  for (const auto& m : modes)
    for (long w : workers)
      for (const auto& r : spread_runs(m, w, wall1 / static_cast<double>(w), repeats, 0.02))
        out.push_back(r);
  return out;
}

scan_files load_fixture_scan(const std::string& dir) {
  std::string why;
  auto s = load_scan(dir, &why);
  // EXPECT, because ASSERT cannot be used in a function that returns a value. The test is marked
  // failed with the reason and goes on with an empty scan.
  EXPECT_TRUE(s) << why;
  return s ? *s : scan_files{};
}

compare_scan load_fixture_compare_scan(const std::string& where) {
  std::string why;
  auto s = load_compare_scan(where, &why);
  EXPECT_TRUE(s) << why;
  return s ? *s : compare_scan{};
}

void write_fixture_scan(const std::string& dir, const fixture_scan& scan) {
  // The result is ignored, so an existing directory is reused and its files are rewritten.
  mkdir(dir.c_str(), 0755);
  const bool chunk = scan.program == "chunkrace";
  const program_kind kind = chunk ? program_kind::chunkrace : program_kind::treefan;
  csv_table runs;
  runs.header = run_columns(kind);
  std::vector<grid_point> points;
  // Counted per point while seq runs over the whole scan: runs of points A, B, A get repeats 1, 1,
  // 2 and seq 1, 2, 3. Failed runs count too.
  std::map<std::string, int> repeats;
  std::size_t seq = 0;
  for (const fixture_run& r : scan.runs) {
    grid_point p;
    std::string key;
    if (chunk) {
      p.mode = r.mode;
      p.workers = r.workers;
      p.digits = scan.digits;
      p.chunk_size = strong_chunk(scan.digits, r.workers);
      key = r.mode + "/" + std::to_string(r.workers);
    } else {
      p.branch = r.branch;
      p.depth = r.depth;
      key = std::to_string(r.branch) + "/" + std::to_string(r.depth);
    }
    // The summary takes a list of distinct points, so repeats of a point must not add it again.
    const bool known = std::any_of(points.begin(), points.end(), [&](const grid_point& q) {
      return chunk ? q.mode == p.mode && q.workers == p.workers
                   : q.branch == p.branch && q.depth == p.depth;
    });
    if (!known) points.push_back(p);
    // Fields are set by name and put in column order at the end; a column not set here comes out
    // blank.
    std::map<std::string, std::string> f;
    f["scan_id"] = scan.scan_id;
    f["tag"] = scan.tag;
    f["host"] = scan.host;
    f["program"] = scan.program;
    f["repeat"] = std::to_string(++repeats[key]);
    f["seq"] = std::to_string(++seq);
    f["status"] = r.status;
    f["reason"] = r.reason;
    f["limit"] = r.limit;
    const bool ok = r.status == "ok";
    if (chunk) {
      f["mode"] = r.mode;
      f["workers"] = std::to_string(r.workers);
      f["plan_digits"] = std::to_string(p.digits);
      f["plan_chunk_size"] = std::to_string(p.chunk_size);
      // wall_text goes into the file as it stands, so a test can write any text there; the figures
      // derived from wall_s are then left blank.
      if (ok && !r.wall_text.empty()) {
        f["wall_s"] = r.wall_text;
      } else if (ok) {
        // Work grows with the workers: 4 workers taking 2 s give 4e8 cells, a rate of 2e8, 20 for
        // cpu_pct and 2000 kB in total, 500 per worker.
        const double cells = 1e8 * static_cast<double>(r.workers);
        f["wall_s"] = num(r.wall_s);
        f["work_cells"] = num(cells);
        f["work_rate"] = num(cells / r.wall_s);
        f["cpu_pct"] = num(100.0 * static_cast<double>(r.workers) / r.wall_s / 10);
        f["agg_pss_kb"] = num(1000 * r.wall_s);
        f["pss_per_worker_kb"] = num(1000 * r.wall_s / static_cast<double>(r.workers));
      }
    } else {
      // Sums the nodes of a full tree level by level: branch 2 and depth 3 give 1 + 2 + 4 + 8 =
      // 15.
      long estimated = 1, level = 1;
      for (long d = 0; d < r.depth; ++d) {
        level *= r.branch;
        estimated += level;
      }
      f["branch"] = std::to_string(r.branch);
      f["depth"] = std::to_string(r.depth);
      f["hold_s"] = "0";
      f["estimated"] = std::to_string(estimated);
      // A negative count means not given. A given one is written for failed runs too, while a good
      // run without one gets the full estimate.
      if (r.created >= 0) f["created"] = std::to_string(r.created);
      if (ok && !r.wall_text.empty()) {
        if (r.created < 0) f["created"] = std::to_string(estimated);
        f["wall_s"] = r.wall_text;
      } else if (ok) {
        if (r.created < 0) f["created"] = std::to_string(estimated);
        f["wall_s"] = num(r.wall_s);
        f["creation_rate"] = num(static_cast<double>(estimated) / r.wall_s);
      }
    }
    csv_record row;
    for (const auto& c : runs.header) row.push_back(f.count(c) ? f[c] : std::string());
    runs.rows.push_back(row);
  }
  std::string text = csv_line(runs.header);
  for (const auto& row : runs.rows) text += csv_line(row);
  write_file(dir + "/runs.csv", text);
  // Computed from the rows just written, so the two files agree; all runs and points must be
  // collected first.
  const csv_table summary = summarize(kind, runs, points, scan.usable_cpus);
  text = csv_line(summary.header);
  for (const auto& row : summary.rows) text += csv_line(row);
  write_file(dir + "/summary.csv", text);
  if (scan.machine_json) {
    nlohmann::json m;
    m["schema_version"] = scan_schema_version;
    m["scan_id"] = scan.scan_id;
    // The repeat here is fixed at 5, whatever number of runs the fixture holds.
    m["grid"] = {{"program", scan.program}, {"repeat", 5}, {"tag", scan.tag}};
    m["before"] = {{"host", scan.host},
                   {"kernel", {{"release", "6.1.0-test"}}},
                   {"usable_cpus", scan.usable_cpus},
                   {"limits",
                    {{"cgroup", {{"pids", {{"version", "v2"}, {"max", 512}, {"current", 20}}}}},
                     {"kernel", {{"threads_max", 100000}, {"pid_max", 4194304}}}}}};
    write_file(dir + "/machine.json", m.dump(2) + "\n");
  }
}

gnuplot_set_to::gnuplot_set_to(const char* value) {
  // The value is copied before setenv, which may invalidate the pointer from getenv. had tells a
  // variable that was unset from one set to an empty text.
  if (const char* v = std::getenv("GNUPLOT")) {
    had = true;
    saved = v;
  }
  setenv("GNUPLOT", value, 1);
}

// Objects that overlap must end in reverse order of creation, or an earlier value is restored too
// soon.
gnuplot_set_to::~gnuplot_set_to() {
  if (had) {
    setenv("GNUPLOT", saved.c_str(), 1);
  } else {
    unsetenv("GNUPLOT");
  }
}
