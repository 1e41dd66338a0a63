// Command line, environment settings, paths, the event log and the output
// directory operations.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver.h"
#include "event_log.h"
#include "out_dir.h"
#include "run_program.h"

namespace {

// Calls the driver's helpers inside the test process and checks their return values, errno and
// what they leave on disk. Most tests walk a table whose rows pair an input with its expected
// outcome. For the parser tests, argv_holder turns a list of words into an argc/argv pair; the
// pointers lead into its own strings, so it must stay alive while parsed settings are read. File
// tests work below a temp_dir of their own. Standard output and child processes belong to the
// whole test process, so the tests that use them restore the one and reap the other.
struct argv_holder {
  std::vector<std::string> words;
  std::vector<char*> ptrs;
  explicit argv_holder(std::vector<std::string> w) : words(std::move(w)) {
    // Pointers are taken only once words has its final contents. A short string may keep its
    // characters inside the string object, so adding words later, or copying the holder, would
    // leave ptrs pointing at the wrong storage.
    for (auto& s : words) ptrs.push_back(s.data());
    // As in a real main, argv[argc] is null and is not counted: {"cr"} gives argc 1 and two
    // pointers.
    ptrs.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(words.size()); }
  char** argv() { return ptrs.data(); }
};

TEST(CommandLine, AcceptedForms) {
  struct accepted {
    std::vector<std::string> args;
    const char* mode;
    const char* out_dir;
  };
  // The last use of an option wins. A bare option takes the next word as its value even if that
  // looks like an option, so "--out-dir --mode --mode=process" means directory "--mode" in process
  // mode. Only the first '=' separates name from value, which keeps "x=y" whole. An empty
  // directory passes here; check_out_dir is what refuses it.
  const accepted cases[] = {
      {{"cr"}, "thread", "./pi_digits_run"},
      {{"cr", "--out-dir", "D"}, "thread", "D"},
      {{"cr", "--mode", "process"}, "process", "./pi_digits_run"},
      {{"cr", "--mode=process", "--mode", "thread"}, "thread", "./pi_digits_run"},
      {{"cr", "--out-dir=A", "--out-dir", "B"}, "thread", "B"},
      {{"cr", "--out-dir", "--mode", "--mode=process"}, "process", "--mode"},
      {{"cr", "--out-dir="}, "thread", ""},
      {{"cr", "--out-dir=x=y", "--mode=thread"}, "thread", "x=y"},
  };
  for (const auto& c : cases) {
    argv_holder a(c.args);
    run_settings s{};
    ASSERT_EQ(parse_command_line(a.argc(), a.argv(), &s), 0) << c.args.size();
    EXPECT_STREQ(s.mode, c.mode);
    EXPECT_STREQ(s.out_dir, c.out_dir);
    EXPECT_EQ(s.kind, std::strcmp(c.mode, "thread") == 0 ? run_mode::thread : run_mode::process);
  }
}

TEST(CommandLine, UsageErrors) {
  // Mode names and option names are case-sensitive, and a good option does not make up for a bad
  // one before or after it. In the third row "--out-dir" stands where the mode name belongs.
  const std::vector<std::string> cases[] = {
      {"cr", "--mode"},
      {"cr", "--out-dir"},
      {"cr", "--mode", "--out-dir", "x"},
      {"cr", "--mode="},
      {"cr", "--mode=Thread"},
      {"cr", "--mode", "threads"},
      {"cr", "-m", "thread"},
      {"cr", "--help"},
      {"cr", "--"},
      {"cr", "--mode=thread", "extra"},
      {"cr", "--MODE=thread"},
      {"cr", "--out-dir=a", "--mode"},
  };
  for (const auto& args : cases) {
    argv_holder a(args);
    run_settings s{};
    EXPECT_EQ(parse_command_line(a.argc(), a.argv(), &s), -1) << args.back();
  }
}

TEST(Environment, NumberRules) {
  struct env_case {
    const char* text;  // nullptr: unset
    std::int64_t value;
  };
  // Leading blanks and a sign are accepted, then digits count up to the first other character, so
  // "0x10" reads as 0. The default of 4 replaces anything unset, without digits or below 1. A
  // positive number too large for 64 bits becomes INT64_MAX, while one too far below zero falls
  // under the same rule as "-3" and gives 4.
  const env_case cases[] = {
      {nullptr, 4}, {"", 4},     {"8", 8},   {"8abc", 8}, {" 6", 6},    {"+6", 6},
      {"\t\n7", 7}, {"abc", 4},  {"-", 4},   {"   ", 4},  {"0", 4},     {"-3", 4},
      {"-0", 4},    {"0x10", 4}, {"12 3", 12},
      {"99999999999999999999999", INT64_MAX}, {"-99999999999999999999999", 4},
      {"9223372036854775807", INT64_MAX},
  };
  for (const auto& c : cases) {
    if (c.text == nullptr) {
      unsetenv("CHUNKRACE_TEST_NUMBER");
    } else {
      setenv("CHUNKRACE_TEST_NUMBER", c.text, 1);
    }
    EXPECT_EQ(read_env_long("CHUNKRACE_TEST_NUMBER", 4), c.value) << (c.text ? c.text : "(unset)");
  }
  unsetenv("CHUNKRACE_TEST_NUMBER");
}

TEST(Paths, DerivedFromOutDirUnchanged) {
  // The directory is joined as given, so its trailing slash shows up doubled in each path.
  run_paths p{};
  ASSERT_EQ(build_run_paths("out/", &p), 0);
  EXPECT_STREQ(p.tmp_dir, "out//worker_tmp");
  EXPECT_STREQ(p.final_output, "out//pi_digits.txt");
  EXPECT_STREQ(p.workers_csv, "out//workers.csv");
  EXPECT_STREQ(p.results_csv, "out//results.csv");
  EXPECT_STREQ(p.pid_file, "out//workers.pids");
  // run_id holds the time in whole seconds as decimal text. The five seconds of tolerance cover
  // the clock moving on between building the paths and this check.
  const long id = std::strtol(p.run_id, nullptr, 10);
  EXPECT_NEAR(static_cast<double>(id), static_cast<double>(std::time(nullptr)), 5.0);
}

TEST(Paths, OutDirLimits) {
  // out_dir + "/worker_tmp/worker_" + index (at least six digits) + ".stat"
  // in process mode, + ".txt" in thread mode, which makes no memory files.
  const std::size_t stat_overhead = std::strlen("/worker_tmp/worker_000000.stat");
  const std::size_t txt_overhead = std::strlen("/worker_tmp/worker_000000.txt");
  struct limit_case {
    std::size_t length;
    std::int64_t workers;
    bool memory_files;
    int rc;
    int err;
  };
  // A path may have 4095 characters plus its terminator. The suffix takes 30 characters with
  // ".stat" and 29 with ".txt", so the longest directory is 4065 characters with memory files and
  // 4066 without. The 1000001st worker has a seven-digit index, which lowers each limit by one.
  const limit_case cases[] = {
      {0, 4, true, -1, ENOENT},
      {0, 4, false, -1, ENOENT},
      {1, 4, true, 0, 0},
      {4095 - stat_overhead, 4, true, 0, 0},
      {4095 - stat_overhead + 1, 4, true, -1, ENAMETOOLONG},
      {4095 - stat_overhead + 1, 4, false, 0, 0},  // only the digit file must fit
      {4095 - txt_overhead, 4, false, 0, 0},
      {4095 - txt_overhead + 1, 4, false, -1, ENAMETOOLONG},
      {4095 - stat_overhead, 1000000, true, 0, 0},        // index 999999: still six digits
      {4095 - stat_overhead, 1000001, true, -1, ENAMETOOLONG},  // index 1000000: seven digits
      {4095 - txt_overhead, 1000001, false, -1, ENAMETOOLONG},
      {4095 - txt_overhead - 1, 1000001, false, 0, 0},
      {4095, 1, false, -1, ENAMETOOLONG},
      {5000, 1, true, -1, ENAMETOOLONG},
  };
  for (const auto& c : cases) {
    const std::string dir(c.length, 'd');
    // Cleared so that a value left by an earlier row cannot pass for this row's error. It is
    // compared only after a failure, since a successful call may leave errno at anything.
    errno = 0;
    EXPECT_EQ(check_out_dir(dir.c_str(), c.workers, c.memory_files), c.rc)
        << c.length << "/" << c.workers << "/" << c.memory_files;
    if (c.rc != 0) {
      EXPECT_EQ(errno, c.err) << c.length;
    }
  }
}

TEST(EventLog, LineShapeAndOrder) {
  temp_dir dir;
  const std::string path = dir.path + "/log.txt";
  // Text already buffered must reach the real output before descriptor 1 is switched, or it would
  // end up in the log file and add to the line count.
  std::fflush(stdout);
  const int saved = dup(1);
  std::FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  dup2(fileno(f), 1);
  // A fixed zone makes the offset in the stamp predictable; tzset makes the C library pick up the
  // changed variable.
  setenv("TZ", "UTC", 1);
  tzset();
  log_event("plain message");
  // Each line is in the file as soon as the call returns.
  const std::string after_first = read_file(path);
  log_event("value=%d text=%s", 42, "x");
  // Flushed while descriptor 1 still leads to the file, so that nothing captured spills onto the
  // restored output.
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::fclose(f);
  const auto lines = split_lines(read_file(path));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(split_lines(after_first).size(), 1u);
  // The prefix is 27 characters: '[' at 0, the date at 1 to 10, 'T' at 11, the time at 12 to 19,
  // the offset at 20 to 24, then "] ". The message starts at 27.
  for (const auto& line : lines) {
    ASSERT_GE(line.size(), 27u);
    EXPECT_EQ(line[0], '[');
    EXPECT_EQ(line.substr(20, 7), "+0000] ") << line;
    EXPECT_EQ(line[11], 'T');
  }
  EXPECT_EQ(lines[0].substr(27), "plain message");
  EXPECT_EQ(lines[1].substr(27), "value=42 text=x");
}

TEST(EnsureDir, CreatesParentsAndAcceptsExisting) {
  temp_dir dir;
  const std::string base = dir.path + "/a/b/c/";
  ASSERT_EQ(ensure_dir_recursive(base.c_str()), 0);
  struct stat st {};
  EXPECT_EQ(stat((dir.path + "/a/b/c").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(ensure_dir_recursive(base.c_str()), 0);  // already there
  write_file(dir.path + "/file", "x");
  EXPECT_EQ(ensure_dir_recursive((dir.path + "/file").c_str()), 0);  // any entry counts
  // A regular file is accepted as the last component, but nothing can be created beneath it, and
  // the caller must see the system's own reason.
  errno = 0;
  EXPECT_EQ(ensure_dir_recursive((dir.path + "/file/sub").c_str()), -1);
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_EQ(ensure_dir_recursive("/"), 0);  // the root directory, not an empty path
  EXPECT_EQ(ensure_dir_recursive("//"), 0);
  EXPECT_EQ(ensure_dir_recursive(""), -1);
}

TEST(EnsureDir, LengthLimitWithoutSystemCall) {
  temp_dir dir;
  // 4095 bytes passes the length check (and then fails in the system call
  // for a component too long); 4096 bytes is refused before any call.
  std::string longest = dir.path + "/" + std::string(4095 - dir.path.size() - 1, 'x');
  // Guards the arithmetic above: directory, slash and filler must add up to exactly the longest
  // accepted length, or the two halves of this test would not sit on either side of the limit.
  ASSERT_EQ(longest.size(), 4095u);
  errno = 0;
  EXPECT_EQ(ensure_dir_recursive(longest.c_str()), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);  // from mkdir: the last component exceeds 255 bytes
  const std::string too_long = longest + "y";
  // A made-up value that no system call reports, so finding it unchanged shows that the refusal
  // came from the length check alone.
  errno = 12345;
  EXPECT_EQ(ensure_dir_recursive(too_long.c_str()), -1);
  EXPECT_EQ(errno, 12345);  // no system call was made
}

TEST(RemoveDirTree, RemovesFilesKeepsSubdirectories) {
  temp_dir dir;
  const std::string tmp = dir.path + "/worker_tmp";
  ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0);
  write_file(tmp + "/worker_000000.txt", "31");
  write_file(tmp + "/.hidden", "x");
  // The hidden file has to go as well, because a directory can be removed only once it is empty.
  remove_dir_tree(tmp.c_str());
  EXPECT_FALSE(file_exists(tmp));

  // With a subdirectory present the files beside it are deleted, but the subdirectory keeps its
  // contents, and so the scratch directory itself stays.
  ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((tmp + "/sub").c_str(), 0755), 0);
  write_file(tmp + "/sub/inner", "x");
  write_file(tmp + "/beside", "x");
  remove_dir_tree(tmp.c_str());
  EXPECT_TRUE(file_exists(tmp + "/sub/inner"));
  EXPECT_FALSE(file_exists(tmp + "/beside"));

  remove_dir_tree((dir.path + "/absent").c_str());  // nothing to do, no crash
}

TEST(RemoveDirTree, NeverFollowsSymbolicLinks) {
  temp_dir dir;
  const std::string victim = dir.path + "/victim";
  ASSERT_EQ(mkdir(victim.c_str(), 0755), 0);
  write_file(victim + "/precious", "keep me");
  // A link at the scratch directory itself.
  const std::string tmp = dir.path + "/worker_tmp";
  ASSERT_EQ(symlink(victim.c_str(), tmp.c_str()), 0);
  // The link is removed as an entry of its own; the directory it points to keeps its file.
  remove_dir_tree(tmp.c_str());
  EXPECT_FALSE(file_exists(tmp));
  EXPECT_EQ(read_file(victim + "/precious"), "keep me");
  // A link inside the scratch directory, to a file and to a directory.
  ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0);
  ASSERT_EQ(symlink((victim + "/precious").c_str(), (tmp + "/to_file").c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), (tmp + "/to_dir").c_str()), 0);
  // The link to a directory must not count as a subdirectory to keep: it is unlinked like a file,
  // which leaves the scratch directory empty and removable.
  remove_dir_tree(tmp.c_str());
  EXPECT_FALSE(file_exists(tmp));
  EXPECT_EQ(read_file(victim + "/precious"), "keep me");
}

std::vector<int> read_all_pids(const std::string& text) {
  // The stream only reads, so casting away const changes nothing in the text. fmemopen may refuse
  // a size of zero; the null checks below then give an empty list, just what the empty case
  // expects.
  std::FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  std::vector<int> values;
  int v = 0;
  while (f != nullptr && read_next_pid(f, &v)) values.push_back(v);
  if (f != nullptr) std::fclose(f);
  return values;
}

TEST(PidFile, ReadsLikeDecimalConversions) {
  struct pid_case {
    std::string text;
    std::vector<int> values;
  };
  // Reading ends for good at the first thing that is not a number: "10abc 20" yields 10, stops at
  // "abc" and never reaches 20. Values before the stop are kept.
  const pid_case cases[] = {
      {"", {}},
      {"123\n456\n", {123, 456}},
      {"  7\t8\r\n\v9", {7, 8, 9}},
      {"0\n1\n-5\n+12\n", {0, 1, -5, 12}},
      {"10 word 20", {10}},
      {"10abc 20", {10}},
      {"- 5", {}},
      {"+", {}},
      {"2147483647 3", {2147483647, 3}},
      {"-2147483648 3", {-2147483648, 3}},
      {"2147483648 3", {}},               // does not fit an int: reading ends
      {"5 99999999999999999999999 6", {5}},
      {"5 -2147483649 6", {5}},
      {"0000000000000000000042", {42}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_all_pids(c.text), c.values) << c.text;
}

TEST(PidFile, OnlyOurOwnLeftoverWorkersQualify) {
  // To kill(), 0 and negative numbers name process groups rather than one process, and 1 is the
  // init process. The test's own id and one beyond the int range must be turned down too.
  EXPECT_FALSE(is_leftover_worker(0));
  EXPECT_FALSE(is_leftover_worker(1));
  EXPECT_FALSE(is_leftover_worker(-5));
  EXPECT_FALSE(is_leftover_worker(getpid()));
  EXPECT_FALSE(is_leftover_worker(static_cast<long>(INT32_MAX) + 10));
  // A copy of this very program (same executable, same user) qualifies; an
  // unrelated program does not.
  std::fflush(nullptr);
  const pid_t copy = fork();
  ASSERT_GE(copy, 0);
  // The child never calls exec, so it still runs the test's executable. It sleeps until killed,
  // and _exit keeps it from running the parent's exit handlers.
  if (copy == 0) {
    pause();
    _exit(0);
  }
  const pid_t other = fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Until its exec, the second child is also a copy of this program and would qualify.
  usleep(100000);  // let the exec happen
  EXPECT_TRUE(is_leftover_worker(copy));
  EXPECT_FALSE(is_leftover_worker(other));
  kill(copy, SIGKILL);
  kill(other, SIGKILL);
  // A killed child keeps its process id until it is reaped, so both waits come before the last
  // check.
  waitpid(copy, nullptr, 0);
  waitpid(other, nullptr, 0);
  EXPECT_FALSE(is_leftover_worker(copy));  // gone
}

}  // namespace
