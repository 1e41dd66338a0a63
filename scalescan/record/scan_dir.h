#pragma once

// The scan directory (--out): where it is, its lock, a new scan's refusal
// or cleanup of what is there, and runs.csv open for appending rows.

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "base/csv.h"
#include "record/scan_lock.h"
#include "settings/cli.h"

// The scan directory of one scan, holding its lock and runs.csv while the
// scan runs; both are let go when it is destroyed.
struct scan_dir {
  std::filesystem::path path;  // absolute and normal, without a trailing slash
  std::string text;            // --out as the user wrote it, shown printable, for messages
  scan_lock lock;
  int runs_fd = -1;            // runs.csv open for appending, -1 until opened

  // The directory that --out names; nothing is opened or created yet.
  explicit scan_dir(const std::string& out_dir);
  scan_dir(const scan_dir&) = delete;
  scan_dir& operator=(const scan_dir&) = delete;
  // Closes runs.csv, then lets the lock go.
  ~scan_dir();
};

// Entries the scan directory holds that a new scan writes (replaced by
// --force); the lock file stays.
[[nodiscard]] const std::vector<std::string>& scan_owned_entries();

// Whether a directory holds nothing but the lock file.
[[nodiscard]] bool is_empty_but_lock(const std::filesystem::path& dir);

// Takes the directory's lock; false, with the reason on err as
// "scalescan: DIR: ...", when another scan holds it or it cannot be taken.
[[nodiscard]] bool lock_scan_dir(scan_dir& d, std::ostream& err);

// Makes the directory ready for a new scan: created when missing; when it
// holds more than the lock, refused without --force, else locked and its
// scan entries removed. Locked on success; false after a refusal written to
// err (the directory is a file, is not empty, cannot be created or locked).
[[nodiscard]] bool prepare_new_scan_dir(scan_dir& d, bool force, std::ostream& err);

// Why prepare_new_scan_dir could not make the directory, found without
// making it (for a dry run): "exists and is not a directory", or the
// system's reason a directory cannot be made where the first missing part
// of the path would go (a directory of a unique name is made there and
// removed at once); "" when it exists as a directory or could be made.
[[nodiscard]] std::string uncreatable_dir_reason(const std::filesystem::path& path);

// Opens runs.csv for appending, writing the program's header when the file
// is empty. Returns 0, or the exit status after a message on err: 2 when it
// cannot be opened, 3 when the header cannot be written.
[[nodiscard]] int open_runs_file(scan_dir& d, program_kind program, std::ostream& err);

// Appends one row to the open runs.csv and flushes it to the disk; false,
// with errno set, when that fails.
[[nodiscard]] bool append_run_row(const scan_dir& d, const csv_record& row);
