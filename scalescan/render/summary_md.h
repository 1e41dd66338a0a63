#pragma once

// summary.md: the closing table in Markdown, with the sentences that read
// the scaling, ready to paste into an issue or a review.

#include <string>

#include "render/output.h"

// One field of a Markdown table: the text printable (base/printable: line
// breaks and other controls escaped), "|" escaped as "\|".
[[nodiscard]] std::string markdown_cell(const std::string& text);

// The document: a line naming each scan (label, program, host, scan id and
// usable CPUs), the closing table (closing_cells of the merged summary,
// with a leading "scan" column holding each row's label when there are
// several scans) as a Markdown table whose figure columns are
// right-aligned, then the scaling_lines as a list. Ends with a newline.
[[nodiscard]] std::string summary_markdown(const analysed_scan& scan);

// Writes DIR/summary.md (replaced whole). false, with "scalescan: cannot
// write NAMED/summary.md: why" on place.err, when it cannot be written.
[[nodiscard]] bool write_summary_md(const analysed_scan& scan, output_place& place);
