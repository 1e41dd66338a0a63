#pragma once

// The closing table: the short aligned summary printed at the end of a scan.

#include <string>

#include "base/csv.h"
#include "render/output.h"
#include "settings/cli.h"

// The short aligned table printed at the end of a scan, from a summary
// table: one line per grid point with its good runs, medians, interval,
// rates, efficiency and a note (the limit reached, else why runs failed).
[[nodiscard]] std::string closing_table(program_kind program, const csv_table& summary);

// Prints the closing table of scan's merged summary on place.out and
// flushes it. Always true.
[[nodiscard]] bool write_closing_table(const analysed_scan& scan, output_place& place);
