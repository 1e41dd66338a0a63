#pragma once

// The one line that answers how a series of a scan scales, for the first
// screen of the page: up to how many workers it scales on how many CPUs and
// what it got there. The full verdict, with every qualification, goes under
// it (the answer section's qualifications).

#include <string>

#include "analyze/scaling.h"

// "threads: scales to 8 workers on 15 CPUs (7.9 CPUs' worth at 8, 9.2 at
// 16).", "xz: scales to all 4 workers tried on 15 CPUs (3.9 CPUs' worth at
// 4).", "xz: does not scale on 2 CPUs: at most 1.1 CPUs' worth (at 4
// workers).", "threads: no scaling figures: no one-worker baseline.";
// "; provisional" before the stop where the judgement is. `name` is the
// series as a reader names it (a mode's reader name, or a command's label),
// `cpus` the CPUs the program could use (the scan's scaling.usable_cpus),
// figures to three significant digits. At 1 worker only (a grid without
// more) it says that one count cannot show scaling.
[[nodiscard]] std::string scaling_headline(const mode_scaling& m, const std::string& name,
                                           double cpus);
