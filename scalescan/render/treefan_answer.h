#pragma once

// The answer section of a treefan report: how many threads the system
// granted, where the trees stopped growing whole, and the limit they met.

#include <vector>

#include "analyze/analysed_scan.h"
#include "render/html.h"

// The section "answer", headed "How many threads this machine grants" (one
// scan) or "How many threads the machines grant", from every run of each
// scan (good or failed): the most threads one tree got; per branch the
// deepest tree that grew whole in every run and the first depth at which a
// run was cut short or failed (with the most threads its runs got, or why
// they failed); the limits the failed runs reached, or that none was named;
// a table of the same per scan and branch; and `charts` (threads created
// against the estimate, when drawn). Branches in ascending order; labels
// prefix the lines when there are several scans.
[[nodiscard]] page_section treefan_answer_section(const analysed_scan& scan,
                                                  const std::vector<page_chart>& charts);
