// Rows of runs.csv: the row of a repeat that is not made after its point's
// first run stopped at the expected limit.

#include <gtest/gtest.h>

#include <string>

#include "record/run_row.h"

namespace {

std::string at(const csv_record& columns, const csv_record& row, const std::string& name) {
  for (std::size_t i = 0; i < columns.size(); ++i)
    if (columns[i] == name) return row[i];
  ADD_FAILURE() << "no column " << name;
  return {};
}

// The scan, the point and the limit come from the run at the limit; the
// repeat and seq are its own; nothing it did not measure is filled in.
TEST(SkippedRow, KeepsThePointAndTheLimitOnly) {
  const csv_record& columns = run_columns(program_kind::treefan);
  run_fields f = {{"scan_id", "20260101T000000Z-1"}, {"tag", "t"},       {"host", "h"},
                  {"program", "treefan"},            {"branch", "2"},    {"depth", "14"},
                  {"hold_s", "1"},                   {"repeat", "1"},    {"seq", "3"},
                  {"status", "limit"},               {"reason", "count below estimate"},
                  {"limit", "pid_max is 32768, 259 in use before the run, which needs 32768"},
                  {"message", "32500 of 32767 threads"}, {"exit_status", "0"},
                  {"estimated", "32767"},             {"created", "32500"}, {"wall_s", "1.2"},
                  {"creation_rate", "27083.3"},       {"harness_wall_s", "1.25"},
                  {"started_at", "2026-01-01T00:00:00Z"}, {"run_dir", "runs/treefan-b2-d14-r1"}};
  const csv_record limit_row = assemble_row(columns, f);
  const csv_record row = skipped_row(columns, limit_row, 4, 17);
  ASSERT_EQ(row.size(), columns.size());
  const struct {
    const char* column;
    const char* value;
  } expected[] = {
      {"scan_id", "20260101T000000Z-1"}, {"tag", "t"}, {"host", "h"}, {"program", "treefan"},
      {"branch", "2"}, {"depth", "14"}, {"hold_s", "1"}, {"estimated", "32767"},
      {"limit", "pid_max is 32768, 259 in use before the run, which needs 32768"},
      {"repeat", "4"}, {"seq", "17"}, {"status", "skipped"}, {"reason", "limit met in repeat 1"},
      {"message", ""}, {"exit_status", ""}, {"created", ""}, {"wall_s", ""},
      {"creation_rate", ""}, {"harness_wall_s", ""}, {"started_at", ""}, {"run_dir", ""},
  };
  for (const auto& e : expected) EXPECT_EQ(at(columns, row, e.column), e.value) << e.column;
  // The chunkrace point columns are kept the same way.
  const csv_record& chunk_columns = run_columns(program_kind::chunkrace);
  const csv_record chunk_row =
      assemble_row(chunk_columns, {{"mode", "process"}, {"workers", "16"}, {"plan_digits", "64"},
                                   {"plan_chunk_size", "4"}, {"wall_s", "0.1"}, {"limit", "x"}});
  const csv_record skipped = skipped_row(chunk_columns, chunk_row, 2, 5);
  for (const char* c : {"mode", "workers", "plan_digits", "plan_chunk_size", "limit"})
    EXPECT_EQ(at(chunk_columns, skipped, c), at(chunk_columns, chunk_row, c)) << c;
  EXPECT_EQ(at(chunk_columns, skipped, "wall_s"), "");
}

}  // namespace
