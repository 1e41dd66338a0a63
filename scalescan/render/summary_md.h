#pragma once

// summary.md: the closing table in Markdown, with the sentences that read
// the scaling, ready to paste into an issue or a review.

#include <string>

#include "render/output.h"

// Outside text as Markdown that renders as the same text in a table cell:
// printable first (base/printable: line breaks and other controls
// escaped), then a backslash before every character Markdown would read as
// markup inline: \ ` * [ ] < > & | ~, and _ except between two letters or
// digits (where it never starts emphasis). So HTML, code spans, emphasis
// and links stay text, and "a\|b" stays "a\|b".
[[nodiscard]] std::string markdown_cell(const std::string& text);

// The same for the text of a list item, which could also start a block:
// a backslash before a first # + - or =, and before the . or ) of leading
// digits followed by a blank or the end (a heading, a list or a rule).
[[nodiscard]] std::string markdown_item(const std::string& text);

// The document: a line naming each scan (label, program, host, scan id and
// usable CPUs), the closing table (closing_cells of the merged summary,
// with a leading "scan" column holding each row's label when there are
// several scans) as a Markdown table whose figure columns are
// right-aligned, then the scaling_lines as a list, then the
// busy_warning_line as "Warning: ..." when there is one. Ends with a newline.
[[nodiscard]] std::string summary_markdown(const analysed_scan& scan);

// Writes DIR/summary.md (replaced whole). false, with "scalescan: cannot
// write NAMED/summary.md: why" on place.err, when it cannot be written.
[[nodiscard]] bool write_summary_md(const analysed_scan& scan, output_place& place);
