#pragma once

// The first section of a command scan's page (a user's own program): how
// it scales on this machine, in the words of its label, and why it stops.

#include <string>
#include <vector>

#include "analyze/analysed_scan.h"
#include "render/html.h"

// The section "answer", headed "How LABEL scales on this machine" (one
// scan) or "How the scans scale". As highlights, per scan (its label first
// when there are several), where no run was good, why the first failed
// ("No run of LABEL succeeded: exit status 2 (its message); see Failed
// runs."), then per series one line, "LABEL: scales to N workers
// on P CPUs (X CPUs' worth at N)" (scaling_headline); where the analysis
// names the program's own limit (its cause "program"), "LABEL: its own
// limit: 7 workers kept 4.6 CPUs busy: the program gave work to only about
// 5."; with --threads, the best split at the largest total that has one
// named ("Best split: at 8 workers the fastest split is ...", else the
// largest total's text). busy_warning when measured_busy. As qualifications
// (qualifications_title): each series' whole verdict and why its scaling
// stops, the line of each series along {threads} ("along {threads}: 2 x T
// threads: scales to ..."), every best split's text, and the points that stayed imprecise.
// A paragraph on what effective CPUs and busy CPUs mean for this scan's
// scaling and metric (strong, weak, rate); a table per scan, series and
// worker count of effective CPUs (within-scan interval), busy CPUs, machine
// efficiency and the median wall time in s or rate in the program's units
// per second (its {workers} x {threads} split with --threads); and `charts`
// beside it, or a note that the chart is below where it was not drawn.
[[nodiscard]] page_section command_answer_section(const analysed_scan& scan,
                                                  const std::vector<page_chart>& charts);
