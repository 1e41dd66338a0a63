#pragma once

// What every run of a scan needs to know, and what one run gives back.

#include <filesystem>
#include <string>

#include "base/csv.h"
#include "record/machine.h"
#include "record/slurm.h"
#include "run/digits_check.h"
#include "run/run_cpus.h"
#include "run/run_probe.h"
#include "plan/scan_setup.h"

// The scan the runs belong to, kept across its runs.
struct run_context {
  const scan_setup* s = nullptr;
  std::string scan_id;
  std::string host;        // the machine's name as a CSV cell: ',', '"' and controls as '_'
  machine_record machine;  // as captured; its limits and load refreshed before every run
  slurm_context slurm;     // the job step the scan runs in, if any
  plan_digests digests;    // the digits digest of the first good run of each plan
  scan_cpus cpus;          // where the runs go
  run_probe_setup probes;  // the counters and foreign-load setup of every run
  // The scan directory, where each run is recorded in active_run.json while
  // it runs (record/active_run.h); empty: not recorded.
  std::filesystem::path scan_dir;
  std::string boot_id;  // current_boot_id(), recorded with each run
};

// The context of a scan with this setup (kept by pointer: s must outlive
// it): the machine captured now, the job step read from the environment, the
// scan's CPUs and the run probes set up (the counter standby held until the
// context goes); scan_id and digests left empty.
[[nodiscard]] run_context make_run_context(const scan_setup& s);

// One run of the loop as it ended.
struct run_record {
  bool interrupted = false;   // a stop signal cut it short; nothing to record
  bool ok = false;            // judged good
  csv_record row;             // its runs.csv row (empty for a warm-up run)
  double harness_wall_s = 0;  // its wall time as the scan measured it
};
