#pragma once

// The run a scan is making, recorded in its directory (active_run.json) from
// just before the measured program starts until its processes are gone, so
// that a scan that died (kill -9, a crash, a lost machine) leaves the name of
// what may still be running: the next scan of the directory ends it, by pid,
// before it measures anything.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "record/scan_dir.h"

// The record's file in the scan directory.
inline constexpr const char* active_run_name = "active_run.json";

// What identifies the processes of one run: the process group its top
// process leads (every process of the run is made in it), the boot it was
// made in, the measured program's file and the run's directory (the working
// directory of all of them).
struct active_run {
  pid_t group = 0;
  std::string boot_id;  // /proc/sys/kernel/random/boot_id, "" when unknown
  std::string program;  // the program's file, absolute and without links
  std::string run_dir;  // absolute
};

// The boot's id, "" when /proc does not say.
[[nodiscard]] std::string current_boot_id();

// Writes the record as DIR/active_run.json (replaced whole); false when it
// cannot be written.
[[nodiscard]] bool write_active_run(const std::filesystem::path& scan_dir, const active_run& run);

// Removes DIR/active_run.json, if there.
void remove_active_run(const std::filesystem::path& scan_dir);

// A process as /proc shows it, for telling whether it belongs to a run.
struct process_facts {
  pid_t pid = 0;
  pid_t group = 0;
  uid_t uid = 0;
  std::string exe;                // /proc/PID/exe, " (deleted)" cut off
  std::vector<std::string> argv;  // /proc/PID/cmdline
  std::string cwd;                // /proc/PID/cwd, " (deleted)" cut off
  bool zombie = false;
};

// How a process stands to the recorded run.
enum class run_kinship {
  unrelated,  // another group, another directory or another user's
  program,    // the run's program (its file, or a script of it run by an interpreter)
  other,      // in the run's group and directory, but another program (a child it started)
};

// Whether p is of the run `run` recorded, for a scan of user `uid`: in its
// group, with its directory as working directory, of that user, and then
// whether it is the measured program (its exe is run.program, or argv[0]
// or argv[1] names it, as for a script).
[[nodiscard]] run_kinship kinship(const process_facts& p, const active_run& run, uid_t uid);

// Every process /proc lists, with its facts (those that end meanwhile left out).
[[nodiscard]] std::vector<process_facts> list_processes();

// What end_leftover_run found and did.
struct leftover_outcome {
  bool ok = true;            // false: some process of the run did not end (said on err)
  std::vector<pid_t> ended;  // the run's program processes killed
  std::string run_dir;       // of the record, "" when there was none
};

// Reads DIR/active_run.json, left by a scan that did not end its run (it
// died), and ends that run: in the same boot, every process of the run's
// group and directory that is the run's program (kinship) gets SIGKILL by
// its pid; the others of the run (children it started) are waited for up
// to `wait_s` seconds. Then the record is removed. ok is false, after
// "scalescan: DIR: processes P, Q of the interrupted run RUN_DIR are still
// running; ..." on err, when a process of the run is still there at the
// end; the record stays then. Requires the directory's lock, so that no
// scan is making that run.
[[nodiscard]] leftover_outcome end_leftover_run(const scan_dir& d, double wait_s,
                                                std::ostream& err);
