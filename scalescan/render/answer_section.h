#pragma once

// The first section of the report page: the answer to "how does this
// machine scale", for chunkrace in speedup, effective CPUs and machine
// efficiency, for treefan in threads granted (render/treefan_answer.h).

#include <string>
#include <vector>

#include "analyze/analysed_scan.h"
#include "render/html.h"

// Why a mode of a scan has no one-worker baseline, read from the scan's own
// summary: "the grid has no one-worker point" or "no one-worker run was
// good"; "" when it has one.
[[nodiscard]] std::string missing_baseline(const scan_files& scan, const std::string& mode);

// The threads-against-processes line of a scan's scaling: "threads against
// processes (median wall time): 1 worker: no difference found; 4 workers:
// processes 7% faster, 95% CI 3 to 11%"; "" when it has no contrast.
[[nodiscard]] std::string contrast_line(const scan_scaling& scaling);

// The summary line of the answer's qualifications.
extern const char* const qualifications_title;

// What the answer says when its figures were measured on a busy machine
// (measured_busy).
extern const char* const busy_warning;

// The section "answer" of a chunkrace report, headed "How this machine
// scales" (one scan) or "How the scans scale": as highlights, each scan's
// one line per mode (scaling_headline), prefixed with the scan's label when
// there are several, and its threads-against-processes line; busy_warning
// when measured_busy; as qualifications (under qualifications_title) each
// mode's whole verdict sentence and why its scaling stops, and the points
// of the scan that stayed imprecise (imprecise_text); a paragraph on what
// effective CPUs are; a paragraph naming the modes without a one-worker
// baseline and why their figures are missing; the table of speedup,
// effective CPUs (slowest to fastest run) and machine efficiency per scan,
// mode and worker count; and `charts` (the effective CPUs chart, when drawn)
// beside the table, or `chart_note` saying why there is none. A scan whose
// scaling is missing or empty says that it was not analysed.
[[nodiscard]] page_section answer_section(const analysed_scan& scan,
                                          const std::vector<page_chart>& charts,
                                          const std::string& chart_note);
