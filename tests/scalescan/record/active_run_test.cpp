// The run a scan is making, as its directory records it, and what a later
// scan of the directory ends of it when the scan died: the processes of that
// run only, by pid; and the rows a resumed scan makes again because they
// failed for a reason of scalescan's own.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/csv.h"
#include "record/active_run.h"
#include "record/resume.h"
#include "record/scan_dir.h"
#include "run_program.h"

namespace {

namespace fs = std::filesystem;

const active_run run_of_dir = {4242, "boot", "/opt/bin/chunkrace", "/scan/runs/chunkrace-thread-w2-r1"};

process_facts facts(pid_t group, uid_t uid, std::string exe, std::vector<std::string> argv,
                    std::string cwd) {
  process_facts p;
  p.pid = 5000;
  p.group = group;
  p.uid = uid;
  p.exe = std::move(exe);
  p.argv = std::move(argv);
  p.cwd = std::move(cwd);
  return p;
}

// A process is the run's only when group, user and directory all say so;
// then it is the program by its file, or by the script argv names.
TEST(ActiveRun, KinshipOfAProcess) {
  const std::string exe = run_of_dir.program, cwd = run_of_dir.run_dir;
  struct kinship_case {
    const char* name;
    process_facts p;
    run_kinship expected;
  };
  const kinship_case cases[] = {
      {"driver", facts(4242, 7, exe, {exe, "--mode", "process"}, cwd), run_kinship::program},
      {"worker_copy", facts(4242, 7, exe, {exe}, cwd), run_kinship::program},
      {"script_of_it", facts(4242, 7, "/bin/dash", {"/bin/sh", exe}, cwd), run_kinship::program},
      {"child_it_started", facts(4242, 7, "/bin/sleep", {"sleep", "60"}, cwd), run_kinship::other},
      {"other_group", facts(4243, 7, exe, {exe}, cwd), run_kinship::unrelated},
      {"other_directory", facts(4242, 7, exe, {exe}, "/scan/runs/chunkrace-thread-w4-r1"),
       run_kinship::unrelated},
      {"directory_unknown", facts(4242, 7, exe, {exe}, ""), run_kinship::unrelated},
      {"other_user", facts(4242, 8, exe, {exe}, cwd), run_kinship::unrelated},
      {"same_name_elsewhere", facts(4242, 7, "/usr/bin/chunkrace", {"chunkrace"}, cwd),
       run_kinship::other},
  };
  for (const auto& c : cases) EXPECT_EQ(kinship(c.p, run_of_dir, 7), c.expected) << c.name;
}

// A child in a group of its own, in directory dir, running argv (a copy of
// a shell, so that its file is known).
pid_t start_in(const std::string& dir, const std::vector<std::string>& argv) {
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    if (chdir(dir.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  setpgid(pid, pid);
  return pid;
}

// Whether pid has ended (collected here when it has).
bool ended(pid_t pid, double seconds) {
  for (double waited = 0; waited < seconds; waited += 0.02) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return true;
    usleep(20000);
  }
  return false;
}

// A recorded run whose processes are still there is ended by pid; one of
// another boot, a record that is not one, and processes of another run are
// left alone; the record goes once nothing of the run is left.
TEST(ActiveRun, LeftoverEndedByPidAndOnlyIt) {
  temp_dir dir;
  const std::string run_dir = dir.path + "/runs/r1", other_dir = dir.path + "/runs/r2";
  fs::create_directories(run_dir);
  fs::create_directories(other_dir);
  const std::string sleeper = "/bin/sleep";
  const std::string program = fs::canonical(sleeper).string();
  struct leftover_case {
    const char* name;
    bool same_boot;
    bool same_dir;
    bool ended_expected;
  };
  const leftover_case cases[] = {
      {"left_by_a_dead_scan", true, true, true},
      {"another_boot", false, true, false},
      {"another_run", true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t pid = start_in(c.same_dir ? run_dir : other_dir, {sleeper, "30"});
    ASSERT_GT(pid, 0);
    // Until the child has its directory, /proc shows the parent's.
    for (int i = 0; i < 250 && fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd") !=
                                   fs::canonical(c.same_dir ? run_dir : other_dir);
         ++i)
      usleep(4000);
    const active_run run{pid, c.same_boot ? current_boot_id() : std::string("another-boot"),
                         program, fs::canonical(run_dir).string()};
    ASSERT_TRUE(write_active_run(dir.path, run));
    scan_dir d(dir.path);
    std::ostringstream err;
    const leftover_outcome out = end_leftover_run(d, 1.0, err);
    EXPECT_TRUE(out.ok) << err.str();
    EXPECT_EQ(err.str(), "");
    EXPECT_FALSE(fs::exists(dir.path + "/" + active_run_name));
    if (c.ended_expected) {
      EXPECT_EQ(out.ended, std::vector<pid_t>{pid});
      EXPECT_TRUE(ended(pid, 5)) << "pid " << pid;
    } else {
      EXPECT_TRUE(out.ended.empty());
      EXPECT_FALSE(ended(pid, 0.2)) << "pid " << pid << " was ended";
      kill(pid, SIGKILL);
      EXPECT_TRUE(ended(pid, 5));
    }
  }
  // No record, or one that is not a record: nothing to do, nothing left.
  scan_dir d(dir.path);
  std::ostringstream err;
  EXPECT_TRUE(end_leftover_run(d, 1.0, err).ok);
  write_file(dir.path + "/" + active_run_name, "{\"group\": \"x\"}\n");
  EXPECT_TRUE(end_leftover_run(d, 1.0, err).ok);
  EXPECT_FALSE(fs::exists(dir.path + "/" + active_run_name));
  EXPECT_EQ(err.str(), "");
}

// A process of the run that is not its program is waited for, not killed;
// when it outlasts the wait the scan says which pids and keeps the record.
TEST(ActiveRun, AnotherProgramOfTheRunIsWaitedFor) {
  temp_dir dir;
  const std::string run_dir = dir.path + "/runs/r1";
  fs::create_directories(run_dir);
  const pid_t pid = start_in(run_dir, {"/bin/sleep", "30"});
  for (int i = 0; i < 250 && fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd") !=
                                 fs::canonical(run_dir);
       ++i)
    usleep(4000);
  ASSERT_TRUE(write_active_run(
      dir.path, {pid, current_boot_id(), "/opt/bin/chunkrace", fs::canonical(run_dir).string()}));
  scan_dir d(dir.path);
  std::ostringstream err;
  const leftover_outcome out = end_leftover_run(d, 0.3, err);
  EXPECT_FALSE(out.ok);
  EXPECT_TRUE(out.ended.empty());
  EXPECT_EQ(err.str(), "scalescan: " + d.text + ": process " + std::to_string(pid) +
                           " of the interrupted run " + fs::canonical(run_dir).string() +
                           " is still running; end them (or wait for them), then resume\n");
  EXPECT_TRUE(fs::exists(dir.path + "/" + active_run_name));
  kill(pid, SIGKILL);
  EXPECT_TRUE(ended(pid, 5));
  std::ostringstream again;
  EXPECT_TRUE(end_leftover_run(d, 1.0, again).ok) << again.str();
  EXPECT_FALSE(fs::exists(dir.path + "/" + active_run_name));
}

// Only a failure whose cause is scalescan's or the machine's is made again.
TEST(RedoOnResume, FailuresOfTheScansOwnOnly) {
  csv_table t;
  t.header = {"scan_id", "seq", "status", "reason", "message"};
  struct redo_case {
    const char* name;
    csv_record row;
    std::string why;
  };
  const redo_case cases[] = {
      {"lock", {"s", "1", "failed", "exit status 1", "lock out_dir: /x/runs/r1 is in use by another run"},
       "the run directory was locked by another run"},
      {"not_started", {"s", "2", "failed", "could not start: Resource temporarily unavailable", ""},
       "the run could not be started"},
      {"full_disk_message", {"s", "3", "failed", "exit status 1", "write pi_digits.txt: No space left on device"},
       "the disk was full"},
      {"full_disk_reason", {"s", "4", "failed", "results.csv unreadable: No space left on device", ""},
       "the disk was full"},
      {"quota", {"s", "5", "failed", "exit status 1", "write: Disk quota exceeded"}, "the disk was full"},
      {"program_exit", {"s", "6", "failed", "exit status 3", "bad option"}, ""},
      {"digits_differ", {"s", "7", "failed", "digits differ", ""}, ""},
      {"timeout", {"s", "8", "failed", "timeout", "stopped after 600.0 s"}, ""},
      {"signal", {"s", "9", "failed", "killed by signal 11", ""}, ""},
      {"ok", {"s", "10", "ok", "", ""}, ""},
      {"limit", {"s", "11", "limit", "exit status 1", "pthread_create: Resource temporarily unavailable"}, ""},
      {"skipped", {"s", "12", "skipped", "limit met in repeat 1", ""}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(redo_reason(t, c.row), c.why) << c.name;
}

// The rows to redo leave runs.csv, the others stay as they were, byte for
// byte; those of another scan id are kept whatever they say.
TEST(RedoOnResume, RowsTakenOutOfTheFile) {
  temp_dir dir;
  csv_table t;
  t.header = {"scan_id", "seq", "status", "reason", "message"};
  t.rows = {{"s", "1", "ok", "", ""},
            {"s", "2", "failed", "exit status 1", "lock out_dir: r is in use by another run"},
            {"other", "1", "failed", "exit status 1", "lock out_dir: r is in use by another run"},
            {"s", "3", "failed", "exit status 2", "usage, with \"quotes\", and commas"}};
  std::string text = csv_line(t.header);
  for (const auto& r : t.rows) text += csv_line(r);
  write_file(dir.path + "/runs.csv", text);
  scan_dir d(dir.path);
  std::ostringstream err;
  const auto dropped = drop_rows_to_redo(d, t, "s", err);
  ASSERT_TRUE(dropped.has_value()) << err.str();
  ASSERT_EQ(dropped->size(), 1u);
  EXPECT_EQ((*dropped)[0]["seq"], "2");
  EXPECT_EQ((*dropped)[0]["why"], "the run directory was locked by another run");
  ASSERT_EQ(t.rows.size(), 3u);
  std::string expected = csv_line(t.header);
  expected += csv_line({"s", "1", "ok", "", ""});
  expected += csv_line({"other", "1", "failed", "exit status 1", "lock out_dir: r is in use by another run"});
  expected += csv_line({"s", "3", "failed", "exit status 2", "usage, with \"quotes\", and commas"});
  EXPECT_EQ(read_file(dir.path + "/runs.csv"), expected);
  // Nothing to redo: the file is not touched.
  const auto none = drop_rows_to_redo(d, t, "s", err);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(read_file(dir.path + "/runs.csv"), expected);
}

}  // namespace
