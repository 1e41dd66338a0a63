#pragma once

// Scan directories written by hand for the tests: runs.csv rows with chosen
// figures, summary.csv made from them by the scan's own summariser, and a
// small machine.json, so that report and compare can be fed distributions
// whose verdicts are known.

#include <string>
#include <vector>

struct fixture_run {
  std::string mode = "thread";  // chunkrace
  long workers = 1;             // chunkrace
  long branch = 2, depth = 2;   // treefan
  double wall_s = 1;
  // When set: the wall_s field exactly as written (any text, "nan" or
  // "0x10" as well), the figures that follow from it left blank.
  std::string wall_text;
  std::string status = "ok";
  std::string reason;
  std::string limit;
  long created = -1;  // treefan: threads created; -1: all of the tree for a good run, none else
};

struct fixture_scan {
  std::string program = "chunkrace";
  std::string scan_id = "20260101T000000Z-1";
  std::string tag;
  std::string host = "hostA";
  double usable_cpus = 4;
  long digits = 4000;
  bool machine_json = true;
  std::vector<fixture_run> runs;
};

// `count` good runs of one chunkrace point whose wall times are
// base x factor, spread evenly by +-spread (a fraction) around it.
[[nodiscard]] std::vector<fixture_run> spread_runs(const std::string& mode, long workers,
                                                   double base, int count, double spread);

// `repeats` good runs at every point of modes x workers, the wall time of
// a point wall1 / workers spread by +-2%.
[[nodiscard]] std::vector<fixture_run> grid_runs(const std::vector<std::string>& modes,
                                                 const std::vector<long>& workers, int repeats,
                                                 double wall1);

// Writes dir/runs.csv, dir/summary.csv and (when asked) dir/machine.json;
// creates dir. Work rate, CPU share and memory follow from the wall time
// (rate = cells / wall), so that every metric moves with it.
void write_fixture_scan(const std::string& dir, const fixture_scan& scan);

struct scan_files;

// The scan in dir as the report reads it (load_scan); a failed expectation
// naming why when it cannot be read, and an empty scan then.
[[nodiscard]] scan_files load_fixture_scan(const std::string& dir);

struct compare_scan;

// The scan at where (a directory or its runs.csv) as compare reads it
// (load_compare_scan); a failed expectation naming why when it cannot be
// read, and an empty scan then.
[[nodiscard]] compare_scan load_fixture_compare_scan(const std::string& where);

// GNUPLOT set to value for the life of the guard, then as it was (a test
// that must run without gnuplot, or with a stand-in).
struct gnuplot_set_to {
  bool had = false;
  std::string saved;
  explicit gnuplot_set_to(const char* value);
  ~gnuplot_set_to();
  gnuplot_set_to(const gnuplot_set_to&) = delete;
  gnuplot_set_to& operator=(const gnuplot_set_to&) = delete;
};
