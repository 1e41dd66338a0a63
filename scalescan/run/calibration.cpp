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
#include "workload/workload.h"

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
spawn_request calibration_request(const scan_setup& s, const machine_record& m,
                                  const fs::path& dir, calibration_outcome& out) {
  spawn_request req;
  workload_of(s.program).calibration_request(s.program_path, m, dir, req, out);
  req.cwd = dir.string();
  req.stdout_path = (dir / "stdout.txt").string();
  req.stderr_path = (dir / "stderr.txt").string();
  req.timeout_s = std::min(s.run.timeout_s, calibration_timeout_s);
  return req;
}

}  // namespace

calibration_outcome calibrate(const scan_setup& s, const machine_record& m) {
  calibration_outcome out;
  calibration_dir dir;
  if (dir.path.empty()) {
    out.problem = "no directory for it under TMPDIR";
    return out;
  }
  spawn_request req = calibration_request(s, m, dir.path, out);
  if (out.none || req.argv.empty()) {
    out.none = true;
    return out;
  }
  req.cpus = s.cpus;  // on the CPUs of --cpus, as every run of the scan
  const spawn_outcome o =
      spawn_and_wait(req, [] { return scan_stop_signal != 0; }, std::function<void()>{});
  if (o.interrupted) {
    out.interrupted = true;
    return out;
  }
  workload_of(s.program).calibration_rates(dir.path, o, out);
  return out;
}
