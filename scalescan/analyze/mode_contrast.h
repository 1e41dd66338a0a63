#pragma once

// Threads against processes at one worker count: which mode's runs took less
// wall time, by how much, and how sure that is.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analyze/inference.h"

// Which mode came out faster.
enum class faster_mode { threads, processes, neither, too_few_runs };

struct mode_contrast {
  // median(process walls) / median(thread walls) with its bootstrap
  // interval (bootstrap_ratio_of_medians, threads as the base); below 1
  // when processes took less time. Nothing when it could not be found.
  std::optional<ratio_interval> interval;
  faster_mode faster = faster_mode::too_few_runs;
  std::string text;  // contrast_text of the above
};

// The contrast of the good runs' wall times of the two modes at one worker
// count, from resamples of a std::mt19937_64 seeded with seed (the same
// seed, the same interval), by the rule compare uses: a mode is named faster
// only when the whole interval of the ratio lies beyond the threshold (0.05
// for 5%): below 1 - threshold for processes, above 1 + threshold for
// threads. Fewer than min_runs_for_verdict runs on either side, or no
// interval, gives too_few_runs; any other interval gives neither, however
// narrow.
[[nodiscard]] mode_contrast contrast_modes(const std::vector<double>& thread_walls,
                                           const std::vector<double>& process_walls,
                                           int resamples, std::uint64_t seed,
                                           double level = 0.95, double threshold = 0.05);

// The verdict as read: the faster mode and how much less wall time it took
// than the other, as a share of the other's, with the interval:
// "processes 7% faster, 95% within-scan interval 3 to 11%" for a ratio of
// 0.93 in [0.89, 0.97]; "threads 20% faster, 95% within-scan interval 9.09
// to 28.6%" for 1.25 in [1.1, 1.4] (threads take 1 - 1/1.25 = 20% less
// time); "no meaningful difference (within 5%)" for neither, the threshold
// as a percentage; "too few runs to compare" for too_few_runs. Figures to
// three significant digits; the level as a percentage ("95%").
[[nodiscard]] std::string contrast_text(faster_mode faster,
                                        const std::optional<ratio_interval>& interval,
                                        double level, double threshold = 0.05);
