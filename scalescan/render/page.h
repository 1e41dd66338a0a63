#pragma once

// report.html: the page of an analysed scan, section by section.

#include <string>
#include <vector>

#include "render/html.h"
#include "render/output.h"

// The page, its first section the answer: for chunkrace answer_section
// (with the effective CPUs chart), for treefan treefan_answer_section (with
// the threads created chart), either when it is one of charts, named in
// drawn and its SVG is in dir; then the fleet part (fleet_sections), how it
// was measured (measured_section), the comparison of exactly two scans
// (compare_section), the other charts named in drawn (chart_note, when not
// empty, says why others are missing), the summary table, the failed runs
// with their reasons, the scans one line each, their machine records
// (limits that runs reached highlighted, differences marked), and the
// points left out. An empty page for no scan.
[[nodiscard]] report_page build_page(const analysed_scan& scan, const std::vector<chart>& charts,
                                     const std::vector<std::string>& drawn, const std::string& dir,
                                     const std::string& chart_note);

// Writes DIR/report.html (replaced whole) with those of place.charts that
// place.drawn names and the note chart_note gives for them. false, with "scalescan: cannot
// write DIR/report.html: why" on place.err, when it cannot be written.
[[nodiscard]] bool write_report_html(const analysed_scan& scan, output_place& place);
