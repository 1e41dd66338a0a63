#pragma once

// summary.csv: the merged summary of the analysed scan, one row per scan
// and shared grid point.

#include "render/output.h"

// Writes DIR/summary.csv (replaced whole) from scan.merged.summary. false,
// with "scalescan: cannot write NAMED/summary.csv: why" on place.err, when
// it cannot be written.
[[nodiscard]] bool write_summary_csv(const analysed_scan& scan, output_place& place);
