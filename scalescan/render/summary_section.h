#pragma once

// The summary section of the report page: the merged summary as a table,
// one row per scan and grid point.

#include "analyze/analysed_scan.h"
#include "render/html.h"

// The section "summary": the medians, intervals and counts of the merged
// summary's rows (with a scan column when there are several scans, and a
// digits column when the rows differ in digits), a row's figures
// highlighted when some of its runs failed or reached a limit; columns no
// row has a value for are left out. A paragraph instead when the scans
// share no grid point.
[[nodiscard]] page_section summary_section(const analysed_scan& scan);

// The summary table of each program, which its workload gives: its caption
// and columns (a scan column first when there are several scans, a digits
// column when show_digits), and the cells of one summary row up to the note.
void chunkrace_summary_frame(html_table& t, bool several, bool show_digits);
void treefan_summary_frame(html_table& t, bool several);
// A command scan's: series, workers and their split, runs, wall time, rate,
// busy CPUs, effective CPUs and memory, the columns it lacks left out.
void command_summary_frame(html_table& t, bool several);
void command_summary_cells(const csv_table& summary, const csv_record& row,
                           std::vector<html_cell>& cells);
void chunkrace_summary_cells(const csv_table& summary, const csv_record& row, bool show_digits,
                             std::vector<html_cell>& cells);
void treefan_summary_cells(const csv_table& summary, const csv_record& row,
                           std::vector<html_cell>& cells);

