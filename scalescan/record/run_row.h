#pragma once

// A row of runs.csv: its columns for each program, and a row assembled from
// the values a run's judgement named.

#include <map>
#include <string>
#include <vector>

#include "base/csv.h"
#include "settings/cli.h"

// Version of the layout of machine.json and runs.csv (both carry it: its
// "schema_version" key and column). It changes with every change of their
// format: 1 was written until the identity recorded the CPUs in effect and
// the host and runs.csv got its schema_version column; readers take every
// earlier layout (a column it lacks reads as empty).
inline constexpr int scan_schema_version = 2;

// The columns of what the scan measured around a run (its rusage, the
// kernel's counters, the CPUs it was allowed and the foreign load on them),
// the last ones of both programs' rows.
[[nodiscard]] const csv_record& measure_columns();

// Columns of runs.csv for a program, schema_version last.
[[nodiscard]] const csv_record& run_columns(program_kind program);

// The layouts of runs.csv earlier releases wrote for a program, oldest
// first: without the Slurm columns and the measured ones, without the
// measured ones, without schema_version.
[[nodiscard]] const std::vector<csv_record>& earlier_run_columns(program_kind program);

// The same of each program, which its workload gives as run_columns and
// earlier_run_columns.
[[nodiscard]] const csv_record& chunkrace_run_columns();
[[nodiscard]] const csv_record& treefan_run_columns();
[[nodiscard]] const std::vector<csv_record>& chunkrace_earlier_run_columns();
[[nodiscard]] const std::vector<csv_record>& treefan_earlier_run_columns();
// The columns of a command scan's rows, which no earlier release wrote.
[[nodiscard]] const csv_record& command_run_columns();
[[nodiscard]] const std::vector<csv_record>& command_earlier_run_columns();

// Values of a row by column name; a column without a value is left blank.
using run_fields = std::map<std::string, std::string>;

// The row with the given columns, in their order, from the named values;
// names that are not columns are left out, and schema_version, when not
// named, is scan_schema_version.
[[nodiscard]] csv_record assemble_row(const csv_record& columns, const run_fields& f);

// The row of a run that is not made because repeat 1 of its point stopped at
// the limit the scan expected (`limit_row`, a row of these columns): the
// scan, the grid point and the limit of that row, this repeat and seq,
// status "skipped" and reason "limit met in repeat 1"; every other column
// blank.
[[nodiscard]] csv_record skipped_row(const csv_record& columns, const csv_record& limit_row,
                                     int repeat, std::size_t seq);
