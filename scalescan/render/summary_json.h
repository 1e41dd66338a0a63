#pragma once

// summary.json: the rows of summary.csv with typed values, for programs.

#include <string>

#include "base/csv.h"
#include "render/output.h"

// The summary as one JSON document (with a final newline):
// {"schema_version": 1, "program": P, "rows": [...]}, each row an object of
// the summary's columns in their order; an empty field is null, a text
// column (summary_text_column) a string, any other a number (an integer when the field is
// written as one). A field of a number column that does not read as a
// number is kept as a string. P is the first row's program, null without
// rows.
[[nodiscard]] std::string summary_json(const csv_table& summary);

// Writes DIR/summary.json (replaced whole) from scan.merged.summary. false,
// with "scalescan: cannot write NAMED/summary.json: why" on place.err, when
// it cannot be written.
[[nodiscard]] bool write_summary_json(const analysed_scan& scan, output_place& place);
