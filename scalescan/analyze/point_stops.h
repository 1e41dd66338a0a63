#pragma once

// Why each point of a scan that ran until precise got no more runs, as its
// machine.json records the rounds, put into its summary.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "analyze/scaling.h"
#include "base/csv.h"
#include "record/scan_files.h"

// One point as machine.json's "rounds" records it.
struct recorded_stop {
  std::string mode;  // chunkrace, command (its series)
  std::int64_t workers = 0;
  // A command's {threads} (0 without that axis); its W, the workers the
  // analysis reads, is then workers x threads (analysed_workers).
  std::int64_t threads = 0;
  std::int64_t branch = 0, depth = 0;  // treefan
  int runs = 0;
  std::string stopped;                 // point_stop_name
  std::optional<double> half_width_pct;  // of its figure's 95% interval
};

// The points of machine.json's rounds.points (entries that are not objects
// with a stopped text are left out); nothing for a scan of a fixed count.
[[nodiscard]] std::vector<recorded_stop> recorded_stops(const nlohmann::json& machine);

// The workers of a recorded point as the analysis reads them: workers, times
// threads where there are threads.
[[nodiscard]] std::int64_t analysed_workers(const recorded_stop& s);

// Fills the stopped column of a summary (summary_header's) from the
// recorded stops, matching rows by mode and workers (by mode, worker_arg and
// thread_arg where the summary has those: a command's) or branch and depth;
// rows without a recorded stop keep it empty.
void fill_stopped(csv_table& summary, const std::vector<recorded_stop>& stops);

// The points that stayed imprecise (stopped at max-repeat or max-time), as
// "thread workers=16 (±3.1% after 30 runs, at --max-repeat)", in their
// recorded order; "no interval" where a point had none.
[[nodiscard]] std::vector<std::string> imprecise_list(const std::vector<recorded_stop>& stops);

// One sentence naming the points of a scan that stayed imprecise:
// "Stayed imprecise: thread workers=16 (±3.1% after 30 runs, at
// --max-repeat)." Empty when every point was precise or the scan had a
// fixed count.
[[nodiscard]] std::string imprecise_text(const scan_files& scan);

// Makes provisional the verdict of every mode of `scaling` that judges a
// point that stayed imprecise (the counts up to scales_to and the one past
// it; every count where the mode has no scales_to): its provisional reason
// and its verdict's last clause gain "rests on thread workers=16, which
// stayed imprecise" ("provisional: " first where it was not provisional),
// several points named as a list ("thread workers=4, thread workers=8 and
// thread workers=16").
void mark_provisional(scan_scaling& scaling, const std::vector<recorded_stop>& stops);
