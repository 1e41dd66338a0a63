#pragma once

// The answer section of a treefan report: how many threads the system
// granted, where the trees stopped growing whole, and the limit they met.

#include <vector>

#include "analyze/analysed_scan.h"
#include "render/html.h"

// The section "answer", headed "How many threads this machine grants" (one
// scan) or "How many threads the machines grant", from every run of each
// scan: the most threads one tree got; per branch the deepest tree that
// grew whole in every run and the first depth at which one did not (how
// many runs stopped at a limit, fell short or failed, and why, the most
// threads they got, the repeats skipped); the limits the runs that ran
// reached, or that none was named;
// busy_warning when measured_busy; a table of the same per scan and
// branch; and `charts` (threads created
// against the estimate, when drawn). Branches in ascending order; labels
// prefix the lines when there are several scans.
[[nodiscard]] page_section treefan_answer_section(const analysed_scan& scan,
                                                  const std::vector<page_chart>& charts);
