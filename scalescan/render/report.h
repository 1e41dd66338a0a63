#pragma once

// The outputs of an analysed scan, named in one place: the writers the end
// of a scan runs and those `scalescan report` runs, in order, and the
// entries they leave in a directory.

#include <string>
#include <vector>

#include "render/output.h"

// The end of a scan, in its own directory: summary.csv, summary.json,
// summary.md, scaling.json, the charts, report.html and last the closing
// table on standard output (its last line names the page).
[[nodiscard]] const std::vector<output_writer>& scan_outputs();

// `scalescan report`, in its --out directory: summary.csv, summary.json,
// summary.md, scaling.json (per scan, by its label), the charts,
// report.html.
[[nodiscard]] const std::vector<output_writer>& report_outputs();

// Sets place.charts and place.undrawable from the scan's charts
// (report_charts of its scans and merged summary: those with a good run to
// draw, and the names of the others).
void set_charts(const analysed_scan& scan, output_place& place);

// Runs the writers in order on scan into place (after set_charts), stopping
// at the first that fails. Returns whether all succeeded.
[[nodiscard]] bool write_outputs(const std::vector<output_writer>& writers,
                                 const analysed_scan& scan, output_place& place);

// What the report writes into a scan directory: report.html, plots/, the
// SVG of every chart either program's scans draw, summary.json, summary.md
// and scaling.json.
[[nodiscard]] const std::vector<std::string>& report_entries();

// The names of the charts either program's scans draw: NAME.svg in the
// directory, plots/NAME.gp, plots/NAME.dat and plots/NAME.log.
[[nodiscard]] const std::vector<std::string>& chart_names();

// The files every report writes beside its charts: report.html,
// summary.csv, summary.json, summary.md and scaling.json (chunkrace).
[[nodiscard]] const std::vector<const char*>& report_files();

// Removes from dir what an earlier report (`scalescan report`, with
// summary.csv) wrote there: the report_files with their temporaries (see
// is_temporary_of), the SVG of every chart and its files
// in plots/, and plots/ itself when that leaves it empty. Nothing else is
// removed: not a user's other files, not a directory of one of those names
// (but plots/), and a symbolic link of one of those names is removed
// itself, never followed. Returns the first removal that failed, as
// "PATH: why", or "".
[[nodiscard]] std::string remove_report_files(const std::string& dir);
