#pragma once

// The first chart of a chunkrace report: effective CPUs against workers,
// read from the scans' scaling.

#include <optional>
#include <string>
#include <vector>

#include "analyze/scaling.h"
#include "record/scan_files.h"
#include "render/plot.h"

// Points the fitted law's curve is drawn through.
inline constexpr int law_curve_points = 50;

// The chart "effective_cpus", sized for the page: per scan and mode (in the
// order of scans, then of their modes) the effective CPUs of each worker
// count (median run, bars from the slowest to the fastest good run), and the
// fitted scaling law as a dashed curve through law_curve_points points from
// the mode's smallest to its largest worker count (evenly spaced on the
// axis, logarithmic or not); the ideal min(W, usable CPUs) as a grey line
// through the same points and the knee at the usable CPUs, one for all the
// scans when they agree on the usable CPUs, else one per scan in its
// colour. The caption says what effective CPUs are and gives each law's
// coefficients with their intervals and r². Nothing when no scan has an
// effective CPUs figure (scaling shorter than scans counts as none for the
// scans it lacks).
// `words` gives the title, names the workers axis and says what effective CPUs are (the
// caption's first sentence), and whether the series are told apart by
// their order in the scan (a command's series) rather than as threads and
// processes; the defaults are chunkrace's.
struct effective_chart_words {
  std::string title = "Effective CPUs vs workers";
  std::string x_label = "workers (threads or processes)";
  std::string meaning =
      "Effective CPUs (machine efficiency \u00d7 min(W, usable CPUs): how many CPUs' worth of "
      "work the runs got, the chunk plan's imbalance allowed for) at each worker count W.";
  bool series_by_order = false;
};
[[nodiscard]] std::optional<chart> effective_cpus_chart(const std::vector<scan_files>& scans,
                                                        const std::vector<std::string>& labels,
                                                        const std::vector<scan_scaling>& scaling,
                                                        const effective_chart_words& words = {});

// A mode's law as the page writes it: "σ = 0.0123 (95% CI 0.0101 to
// 0.0152), κ = 0 (0 to 0.0001), r² = 0.981", figures to three significant
// digits; ", κ held at 0" in place of κ's figures when it was not fitted.
[[nodiscard]] std::string law_text(const scaling_law_fit& law);
