#include "run/calibration.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "plan/point.h"
#include "plan/workmodel.h"
#include "record/file_io.h"
#include "run/chunkrace_run.h"
#include "run/limits.h"
#include "run/spawn_run.h"
#include "run/stop_signal.h"
#include "run/treefan_run.h"
#include "run/watched_run.h"

namespace fs = std::filesystem;

namespace {

// A fresh directory under TMPDIR (or /tmp), removed with what is in it when
// the guard goes away; path is empty when it could not be made.
struct calibration_dir {
  fs::path path;
  calibration_dir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = (tmp != nullptr && *tmp != '\0' ? std::string(tmp) : "/tmp") +
                          "/scalescan-calibration-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~calibration_dir() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
  calibration_dir(const calibration_dir&) = delete;
  calibration_dir& operator=(const calibration_dir&) = delete;
};

// The request of the calibration run in dir: argv and environment.
spawn_request calibration_request(const scan_settings& s, const machine_record& m,
                                  const fs::path& dir, calibration_outcome& out) {
  spawn_request req;
  if (s.program == program_kind::chunkrace) {
    const std::string d = std::to_string(calibration_digits);
    req.argv = {s.program_path, "--mode", "thread", "--out-dir", (dir / "run").string()};
    req.env = environment_with(
        {}, {{"THREAD_COUNT", "1"}, {"PROCESS_COUNT", "1"}, {"PI_DIGITS", d}, {"CHUNK_SIZE", d}});
    out.what = "one thread, " + d + " digits";
  } else {
    const std::int64_t users = m.nproc.soft && m.uid != 0 ? count_user_tasks("", m.uid) : 0;
    const auto deepest = deepest_tree_within(m, 2, users, calibration_depth);
    const std::int64_t tree_depth = std::clamp<std::int64_t>(deepest.value_or(calibration_depth), 0,
                                          calibration_depth);
    req.argv = {s.program_path, "-b", "2", "-d", std::to_string(tree_depth), "-s", "0"};
    req.env = environment_with({}, {});
    out.what = "a tree of " + std::to_string(tree_estimate(2, tree_depth)) + " threads";
  }
  req.cwd = dir.string();
  req.stdout_path = (dir / "stdout.txt").string();
  req.stderr_path = (dir / "stderr.txt").string();
  req.timeout_s = std::min(s.timeout_s, calibration_timeout_s);
  return req;
}

// The rates of a finished chunkrace calibration run, or why there are none.
void chunkrace_rates(const fs::path& dir, const spawn_outcome& o, calibration_outcome& out) {
  grid_point p;
  p.mode = "thread";
  p.workers = 1;
  p.digits = calibration_digits;
  p.chunk_size = calibration_digits;
  run_fields f;
  run_verdict v{spawn_reason(o)};
  const results_figures r = read_results_csv(dir / "run", p, f, v);
  if (v.good() && !(r.wall_s && *r.wall_s > 0)) v.fault("no wall_s in results.csv");
  if (!v.good()) {
    out.problem = v.reason;
    return;
  }
  const double work = plan_work(chunk_plan(1, calibration_digits, calibration_digits));
  out.calibration = run_calibration{work / *r.wall_s, 0, std::max(0.0, o.wall_s - *r.wall_s)};
}

// The rates of a finished treefan calibration run, or why there are none.
void treefan_rates(const fs::path& dir, const spawn_outcome& o, calibration_outcome& out) {
  const std::string why = spawn_reason(o);
  const run_file report = read_run_file(dir, "stdout.txt");
  const treefan_report r = read_treefan_report(report.text.value_or(""));
  if (!why.empty()) {
    out.problem = why;
  } else if (report.problem != read_problem::none) {
    out.problem = report.reason;
  } else if (!r.created || !r.wall_s || *r.created <= 0 || !(*r.wall_s > 0)) {
    out.problem = "report unreadable";
  } else {
    out.calibration = run_calibration{0, static_cast<double>(*r.created) / *r.wall_s,
                                      std::max(0.0, o.wall_s - *r.wall_s)};
  }
}

}  // namespace

calibration_outcome calibrate(const scan_settings& s, const machine_record& m) {
  calibration_outcome out;
  calibration_dir dir;
  if (dir.path.empty()) {
    out.problem = "no directory for it under TMPDIR";
    return out;
  }
  spawn_request req = calibration_request(s, m, dir.path, out);
  req.cpus = s.cpus;  // on the CPUs of --cpus, as every run of the scan
  const spawn_outcome o =
      spawn_and_wait(req, [] { return scan_stop_signal != 0; }, std::function<void()>{});
  if (o.interrupted) {
    out.interrupted = true;
    return out;
  }
  if (s.program == program_kind::chunkrace)
    chunkrace_rates(dir.path, o, out);
  else
    treefan_rates(dir.path, o, out);
  return out;
}
