#pragma once

// The closing table: the short aligned summary printed at the end of a scan,
// with the sentences that read its scaling.

#include <string>
#include <vector>

#include "analyze/scaling.h"
#include "base/csv.h"
#include "render/output.h"
#include "settings/cli.h"

// The program of an analysed scan's scans.
[[nodiscard]] program_kind program_of(const analysed_scan& scan);

// The closing table's line of one row of a chunkrace or a treefan summary,
// as their workloads give it (closing_cells).
[[nodiscard]] std::vector<std::string> chunkrace_closing_line(const csv_table& summary,
                                                              const csv_record& row);
[[nodiscard]] std::vector<std::string> treefan_closing_line(const csv_table& summary,
                                                            const csv_record& row);

// The cells of the closing table, from a summary table: the heading, then
// one row per summary row with its good runs, medians, interval, speedup,
// effective CPUs, rates, efficiency and a note (the limit reached, else why
// runs failed). Figures to 3 or 4 significant digits (finite_significant);
// blank figures are "-".
[[nodiscard]] std::vector<std::vector<std::string>> closing_cells(program_kind program,
                                                                  const csv_table& summary);

// closing_cells lined up (aligned_columns).
[[nodiscard]] std::string closing_table(program_kind program, const csv_table& summary);

// Threads against processes in one line, worker counts of the same text
// taken together: "threads vs processes (median wall time): 1 and 2
// workers: no difference found; 4 workers: processes 7% faster, 95% CI 3 to
// 11%." Empty without contrasts.
[[nodiscard]] std::string contrast_line(const std::vector<workers_contrast>& contrasts);

// The verdict of every mode of every scan, each followed by the mode's
// sentence on why its scaling stops when there is one, each scan's
// contrast_line after its verdicts, then (a command scanned with --threads)
// "best split: " and the text of each total's best split; prefixed by the
// scan's label ("LABEL: ") when there are several scans. Empty for treefan
// scans.
[[nodiscard]] std::vector<std::string> scaling_lines(const analysed_scan& scan);

// The points of each scan that stayed imprecise (imprecise_text), prefixed
// by the scan's label when there are several; empty when every point was
// precise or the count was fixed. The verdicts after them say where they are
// provisional for it (mark_provisional).
[[nodiscard]] std::vector<std::string> imprecise_lines(const analysed_scan& scan);

// Prints on place.out the closing table of scan's merged summary (with a
// stopped column after good for a scan that ran until precise), a blank
// line and the imprecise_lines and scaling_lines when there are any, and last "report:
// NAMED/report.html"; flushes it. Always true. Runs after the page is
// written, so that the line names a page that is there. With place.colour,
// a point's good runs are in red when some failed and its note in yellow
// (render/colour.h).
[[nodiscard]] bool write_closing_table(const analysed_scan& scan, output_place& place);
