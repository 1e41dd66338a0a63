// The scan directory: its lock, a new scan's refusal of a directory it does
// not own, and runs.csv read back and repaired for a resumed scan.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "base/csv.h"
#include "record/file_io.h"
#include "record/resume.h"
#include "record/run_row.h"
#include "record/scan_dir.h"
#include "record/scan_lock.h"
#include "run_program.h"

namespace {

namespace fs = std::filesystem;

TEST(ScanLock, OneHolderAtATime) {
  temp_dir dir;
  scan_lock first;
  // An empty string means the lock was taken; any other result is the message for the user.
  EXPECT_EQ(first.take(dir.path), "");
  EXPECT_TRUE(first.held());
  {
    scan_lock second;
    // Both locks are in one process, so the refusal must work there too; POSIX record locks, which
    // belong to the process, would let the second one in.
    EXPECT_EQ(second.take(dir.path), "another scalescan is running a scan in this directory");
    EXPECT_FALSE(second.held());
  }
  scan_lock missing_dir;
  // Searching backwards from position 0 tests for a prefix, leaving the system's error text after
  // it open.
  EXPECT_EQ(missing_dir.take(dir.path + "/nothing").rfind("cannot open scan.lock: ", 0), 0u);
}

TEST(ScanLock, LetGoWhenDestroyed) {
  temp_dir dir;
  { scan_lock held; ASSERT_EQ(held.take(dir.path), ""); }
  // The first lock went out of scope at the brace above, without an explicit release.
  scan_lock next;
  EXPECT_EQ(next.take(dir.path), "");
}

TEST(NewScanDir, RefusesWhatItDoesNotOwn) {
  temp_dir dir;
  std::ostringstream err;
  write_file(dir.path + "/afile", "x");
  scan_dir file(dir.path + "/afile");
  // Even with force set, a plain file is not replaced by a directory.
  EXPECT_FALSE(prepare_new_scan_dir(file, true, err));
  EXPECT_EQ(err.str(), "scalescan: --out " + dir.path + "/afile exists and is not a directory\n");

  fs::create_directories(dir.path + "/mine");
  write_file(dir.path + "/mine/notes.txt", "x");
  // A fresh stream keeps the first refusal's message out of this check.
  std::ostringstream refused;
  scan_dir mine(dir.path + "/mine");
  EXPECT_FALSE(prepare_new_scan_dir(mine, false, refused));
  EXPECT_NE(refused.str().find(" is not empty; continue its scan with --resume"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(dir.path + "/mine/scan.lock"));  // no file of ours in it
  EXPECT_FALSE(is_empty_but_lock(dir.path + "/mine"));
}

TEST(NewScanDir, ForceRemovesOnlyScanEntries) {
  temp_dir dir;
  const std::string out = dir.path + "/scan";
  fs::create_directories(out + "/runs/old");
  write_file(out + "/runs.csv", "old");
  write_file(out + "/notes.txt", "kept");
  std::ostringstream err;
  scan_dir d(out);
  // Force clears the scan's own entries, runs.csv and the runs tree, and leaves notes.txt; with
  // force the directory need not be empty.
  ASSERT_TRUE(prepare_new_scan_dir(d, true, err)) << err.str();
  // On success the scan_dir keeps holding the lock.
  EXPECT_TRUE(d.lock.held());
  EXPECT_FALSE(fs::exists(out + "/runs.csv"));
  EXPECT_FALSE(fs::exists(out + "/runs"));
  EXPECT_TRUE(fs::exists(out + "/notes.txt"));

  // A directory with only the lock in it counts as empty.
  temp_dir other;
  write_file(other.path + "/scan.lock", "");
  EXPECT_TRUE(is_empty_but_lock(other.path));
  // Neither "new" nor "deeper" exists yet, so missing parents have to be created as well.
  scan_dir created(other.path + "/new/deeper");
  std::ostringstream quiet;
  EXPECT_TRUE(prepare_new_scan_dir(created, false, quiet));
  EXPECT_TRUE(fs::is_directory(other.path + "/new/deeper"));
  EXPECT_EQ(quiet.str(), "");
}

// A runs.csv of this layout with rows of two scans.
std::string runs_text(const std::string& last_row) {
  const csv_record& columns = run_columns(program_kind::chunkrace);
  auto row = [&](const std::string& id, const std::string& seq, const std::string& status,
                 const std::string& digest) {
    run_fields f{{"scan_id", id}, {"seq", seq}, {"status", status}, {"workers", "2"},
                 {"plan_chunk_size", "5"}, {"plan_digits", "10"}, {"digits_sha256", digest}};
    return csv_line(assemble_row(columns, f));
  };
  // Four whole rows, of scans a, b, a and a; last_row is added as it stands, so a caller can
  // append a broken one.
  return csv_line(columns) + row("a", "1", "ok", "d1") + row("b", "2", "failed", "") +
         row("a", "3", "failed", "d3") + row("a", "4", "ok", "d4") + last_row;
}

TEST(ReadBackRuns, RepairsACutRowAndABareHeader) {
  temp_dir dir;
  scan_dir d(dir.path);
  const std::string whole = runs_text("");
  // The tail "a,," has too few fields and no newline, like a write that was interrupted.
  write_file(dir.path + "/runs.csv", whole + "a,,");
  std::ostringstream err;
  auto back = read_back_runs(d, program_kind::chunkrace, err);
  ASSERT_TRUE(back.ok) << err.str();
  ASSERT_TRUE(back.table);
  // Rows of every scan are returned, including the one of scan b; picking by scan id is left to
  // recorded_runs_of.
  EXPECT_EQ(back.table->rows.size(), 4u);
  EXPECT_EQ(read_whole(dir.path + "/runs.csv"), whole);  // the cut row is dropped

  const std::string header = csv_line(run_columns(program_kind::chunkrace));
  // A full header, one cut after 20 characters and an empty file all mean that no run was
  // recorded: success, no table, and a file emptied for a fresh start.
  for (const std::string& part : {header, header.substr(0, 20), std::string()}) {
    write_file(dir.path + "/runs.csv", part);
    auto bare = read_back_runs(d, program_kind::chunkrace, err);
    EXPECT_TRUE(bare.ok);
    EXPECT_FALSE(bare.table);
    EXPECT_EQ(read_whole(dir.path + "/runs.csv"), "");  // written again when the scan opens it
  }

  fs::remove(dir.path + "/runs.csv");
  auto none = read_back_runs(d, program_kind::chunkrace, err);
  EXPECT_TRUE(none.ok);
  EXPECT_FALSE(none.table);
  // The stream was shared by all the calls above, so this shows that neither the repairs nor a
  // missing file print anything.
  EXPECT_EQ(err.str(), "");
}

TEST(ReadBackRuns, RefusesAnotherLayout) {
  temp_dir dir;
  scan_dir d(dir.path);
  write_file(dir.path + "/runs.csv", runs_text(""));
  std::ostringstream err;
  // A whole header of the other program is refused, not taken for a damaged one and emptied.
  EXPECT_FALSE(read_back_runs(d, program_kind::treefan, err).ok);
  EXPECT_EQ(err.str(),
            "scalescan: " + dir.path + "/runs.csv is not the runs file of this scan\n");
}

TEST(RecordedRuns, OnlyThisScansRowsAndTheFirstGoodDigest) {
  auto parsed = parse_csv(runs_text(""));
  ASSERT_TRUE(parsed.table);
  const recorded_runs a = recorded_runs_of(*parsed.table, "a");
  // Failed runs count as done too, so 3 is in the set; 2 is missing because it belongs to scan b.
  EXPECT_EQ(a.done, (std::set<std::size_t>{1, 3, 4}));
  EXPECT_TRUE(a.any_failed);
  // All rows have the same plan of 2 workers, chunk size 5 and 10 digits, hence one entry. Run 1
  // supplies d1; the d3 of failed run 3 and the later d4 do not replace it.
  ASSERT_EQ(a.digests.size(), 1u);
  const plan_digest& d = a.digests.at(digest_plan_key("2", "5", "10"));
  EXPECT_EQ(d.digest, "d1");
  EXPECT_EQ(d.seq, 1u);

  const recorded_runs none = recorded_runs_of(*parsed.table, "c");
  EXPECT_TRUE(none.done.empty());
  EXPECT_FALSE(none.any_failed);
}

}  // namespace
