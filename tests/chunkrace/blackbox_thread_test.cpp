// Black-box tests of chunkrace in thread mode: the built program is run in a
// fresh temporary directory and judged only by its standard output and
// error, its exit status and the files it leaves, as an operator's script
// would judge it.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "blackbox_common.h"

namespace {

using namespace blackbox;

// The tests address these columns by position, row[8] for exit_code or row[19] for
// final_output_bytes. A column added or moved here shifts those indexes in both test files, along
// with the 203-byte check.
const std::string results_header =
    "run_id,timestamp,host,kernel,mode,worker_count,pi_digits,chunk_size,exit_code,wall_s,"
    "cpu_user_s,cpu_sys_s,cpu_pct,max_rss_kb,max_vsz_kb,agg_rss_kb,agg_vsz_kb,agg_pss_kb,"
    "mem_snapshot_s,final_output_bytes";
// Position matters here too: field 1 is the mode, field 4 the duration that must equal the log's
// text, and the last field the exit code.
const std::string workers_header = "worker_id,mode,chunk_start,chunk_size,duration_s,exit_code";
// In ascending order, because the vectors are compared element by element with what list_dir
// returns.
const std::vector<std::string> three_files = {"pi_digits.txt", "results.csv", "workers.csv"};

// The program prints the name it was started with, so the expected line uses the same path that
// the tests run.
std::string usage_line() {
  return "Usage: " + chunkrace_path() + " --mode thread|process [--out-dir PATH]\n";
}

class BlackboxThread : public blackbox_test {};

// ---------------------------------------------------------------------------
// The default run

TEST_F(BlackboxThread, DefaultRunLogsEventsInOrderAndLeavesExactlyTheThreeFiles) {
  // Taken before the launch and again after the end, these two readings enclose every time the run
  // can report. All are whole seconds, so the comparisons include equality.
  const long long before = static_cast<long long>(std::time(nullptr));
  const program_result r = run_chunkrace(dir());
  const long long after = static_cast<long long>(std::time(nullptr));
  ASSERT_TRUE(r.exited) << r.term_signal;
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");

  // Event lines: shape of every timestamp, then the messages in order.
  const auto events = parse_events(r.out);
  // Starting from before, the loop checks the lower limit and the rising order with the same
  // comparison.
  long long previous = before;
  for (const auto& e : events) {
    SCOPED_TRACE(e.message);
    EXPECT_TRUE(full_match(e.stamp, R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+0000)")) << e.stamp;
    const long long t = parse_stamp(e.stamp);
    EXPECT_GE(t, previous);
    EXPECT_LE(t, after);
    // A stamp that runs backwards does not lower the bar: with 10, 8, 9 both the 8 and the 9 are
    // reported.
    if (t >= previous) previous = t;
  }
  // Fatal, because back() on an empty string is undefined.
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.back(), '\n');
  // Worker lines follow the worker index, not the order in which the threads finish. Where figures
  // vary the pattern fixes only their form, six decimals for seconds and two for the percentage.
  const std::vector<std::string> expected = {
      R"(Benchmark start \(mode=thread\))",
      "Cleanup start",
      "Cleanup complete",
      R"(Threaded benchmark start \(workers=4\))",
      R"(Worker start \(thread id=0 chunk_start=0 chunk_size=500\))",
      R"(Worker start \(thread id=1 chunk_start=500 chunk_size=500\))",
      R"(Worker start \(thread id=2 chunk_start=1000 chunk_size=500\))",
      R"(Worker start \(thread id=3 chunk_start=1500 chunk_size=500\))",
      R"(Worker complete \(thread id=0 duration_s=\d+\.\d{6} exit_code=0\))",
      R"(Worker complete \(thread id=1 duration_s=\d+\.\d{6} exit_code=0\))",
      R"(Worker complete \(thread id=2 duration_s=\d+\.\d{6} exit_code=0\))",
      R"(Worker complete \(thread id=3 duration_s=\d+\.\d{6} exit_code=0\))",
      "Threaded benchmark complete",
      "Aggregation start",
      "Aggregation complete",
      R"(Benchmark end \(mode=thread wall_s=\d+\.\d{6} cpu_pct=\d+\.\d{2} output_bytes=2000\))",
  };
  ASSERT_EQ(events.size(), expected.size()) << r.out;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(full_match(events[i].message, expected[i]))
        << "line " << i << ": " << events[i].message;
  }

  // The directory holds exactly the output directory, which holds exactly
  // the three result files.
  EXPECT_EQ(list_dir(dir()), std::vector<std::string>{"pi_digits_run"});
  const std::string out = path("pi_digits_run");
  EXPECT_EQ(list_dir(out), three_files);
  EXPECT_EQ(read_file(out + "/pi_digits.txt"), ref_digits(0, 2000));

  // workers.csv: header and four rows, durations as the log shows them.
  const auto completes = worker_completes(event_messages(r.out), "thread");
  // Fatal, as the row loop below indexes completes from 0 to 3.
  ASSERT_EQ(completes.size(), 4u);
  // The raw text is read besides the parsed rows, since the final newline and the exact header
  // cannot be judged from split fields.
  const std::string workers_text = read_file(out + "/workers.csv");
  ASSERT_FALSE(workers_text.empty());
  EXPECT_EQ(workers_text.back(), '\n');
  const auto rows = read_csv(out + "/workers.csv");
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(split_lines(workers_text)[0], workers_header);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    // Index 0 is the header, so worker i is on line i + 1. For i = 2 the line has to read
    // 2,thread,1000,500, then a duration with six decimals and exit code 0.
    const std::string line = split_lines(workers_text)[static_cast<std::size_t>(i) + 1];
    EXPECT_TRUE(full_match(line, std::to_string(i) + ",thread," + std::to_string(500 * i) +
                                     R"(,500,\d+\.\d{6},0)"))
        << line;
    // Both are text, so the duration in the file must be the very figure that was logged, not a
    // second measurement or a different rounding.
    EXPECT_EQ(rows[static_cast<std::size_t>(i) + 1][4], completes[static_cast<std::size_t>(i)].duration);
  }

  // results.csv: the 203-byte header and one row of 20 columns.
  const std::string results_text = read_file(out + "/results.csv");
  const auto lines = split_lines(results_text);
  ASSERT_EQ(lines.size(), 2u) << results_text;
  EXPECT_EQ(lines[0] + "\n", results_header + "\n");
  // split_lines drops the newline, which is added back before counting.
  EXPECT_EQ(lines[0].size() + 1, 203u);
  EXPECT_EQ(results_text.back(), '\n');
  const auto row = split_csv(lines[1]);
  // Fatal, because the table below reaches up to row[19].
  ASSERT_EQ(row.size(), 20u) << lines[1];
  const std::string fixed6 = R"(\d+\.\d{6})";
  // No leading zero and no plain 0: a memory figure that could not be read must not slip through
  // as zero.
  const std::string positive = R"([1-9]\d*)";
  const struct {
    std::size_t column;
    const char* name;
    std::string pattern;
  } forms[] = {
      {0, "run_id", R"(\d+)"},
      {1, "timestamp", R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+0000)"},
      {2, "host", R"([^,]+)"},
      {3, "kernel", R"([^,]+)"},
      {4, "mode", "thread"},
      {5, "worker_count", "4"},
      {6, "pi_digits", "2000"},
      {7, "chunk_size", "500"},
      {8, "exit_code", "0"},
      {9, "wall_s", fixed6},
      {10, "cpu_user_s", fixed6},
      {11, "cpu_sys_s", fixed6},
      {12, "cpu_pct", R"(\d+\.\d{2})"},
      {13, "max_rss_kb", positive},
      {14, "max_vsz_kb", positive},
      {15, "agg_rss_kb", positive},
      {16, "agg_vsz_kb", positive},
      {17, "agg_pss_kb", positive},
      {18, "mem_snapshot_s", fixed6},
      {19, "final_output_bytes", "2000"},
  };
  for (const auto& f : forms) {
    EXPECT_TRUE(full_match(row[f.column], f.pattern)) << f.name << " = " << row[f.column];
  }
  // run_id is a time in whole seconds since the epoch, so it has to lie between the two readings
  // just like the timestamp.
  EXPECT_GE(std::stoll(row[0]), before);
  EXPECT_LE(std::stoll(row[0]), after);
  EXPECT_GE(parse_stamp(row[1]), before);
  EXPECT_LE(parse_stamp(row[1]), after);
  // The buffer is zeroed and one byte is held back, so the name is terminated even if gethostname
  // fills all the space it was given.
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(row[2], host);
  utsname uts{};
  ASSERT_EQ(uname(&uts), 0);
  EXPECT_EQ(row[3], uts.release);

  const double wall = std::stod(row[9]);
  const double cpu = std::stod(row[10]) + std::stod(row[11]);
  EXPECT_GT(wall, 0.0);
  EXPECT_GT(cpu, 0.0);
  // The percentage is recomputed from columns already rounded to six decimals, so the tolerance
  // grows with it. With wall 0.05 and cpu 0.1 the expected value is 200 and the margin 0.01 + 0.4
  // = 0.41.
  EXPECT_NEAR(std::stod(row[12]), cpu * 100.0 / wall, 0.01 + 0.002 * cpu * 100.0 / wall);
  // In thread mode there are no memory files: the sums are the driver's own
  // figures, read a moment after the first reading.
  const long long max_rss = std::stoll(row[13]);
  const long long max_vsz = std::stoll(row[14]);
  // The two readings are taken at different moments, so they may differ by 1024 kB plus a quarter.
  // For a peak of 4096 kB that allows 2048 kB either way.
  EXPECT_LE(std::llabs(std::stoll(row[15]) - max_rss), 1024 + max_rss / 4);
  EXPECT_LE(std::llabs(std::stoll(row[16]) - max_vsz), 1024 + max_vsz / 4);

  // The closing line repeats wall_s, cpu_pct and the output size.
  EXPECT_EQ(events.back().message, "Benchmark end (mode=thread wall_s=" + row[9] + " cpu_pct=" +
                                       row[12] + " output_bytes=" + row[19] + ")");
}

TEST_F(BlackboxThread, TimestampsCarryTheOffsetOfTheSelectedTimeZone) {
  // POSIX TZ strings count hours west of Greenwich as positive, the reverse of the printed offset:
  // "<+0530>-5:30" gives +0530 and "<-03>3" gives -0300. Written this way the rules are complete
  // in themselves and need no time zone database on the machine.
  const struct {
    const char* tz;
    const char* offset;
  } zones[] = {{"UTC", "+0000"}, {"<+0530>-5:30", "+0530"}, {"<-03>3", "-0300"}};
  for (const auto& z : zones) {
    SCOPED_TRACE(z.tz);
    const std::string cwd = path(std::string("tz") + z.offset);
    ASSERT_EQ(mkdir(cwd.c_str(), 0755), 0);
    const long long before = static_cast<long long>(std::time(nullptr));
    const program_result r = run_program(
        chunkrace_argv(), chunkrace_options(cwd, {{"TZ", z.tz}, {"THREAD_COUNT", "1"},
                                                   {"PI_DIGITS", "5"}, {"CHUNK_SIZE", "5"}}));
    const long long after = static_cast<long long>(std::time(nullptr));
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_status, 0);
    const auto events = parse_events(r.out);
    ASSERT_FALSE(events.empty());
    for (const auto& e : events) {
      // A plus sign is an operator in a regular expression and has to be escaped, a minus sign
      // here does not. Adding 1 to offset skips the sign, so "+0530" becomes \+0530.
      EXPECT_TRUE(full_match(e.stamp, std::string(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)") +
                                          (z.offset[0] == '+' ? "\\+" : "-") + (z.offset + 1)))
          << e.stamp;
      // The stamp is turned back into absolute time, so local hours combined with the wrong offset
      // would land hours outside the limits even though the suffix looks right.
      EXPECT_GE(parse_stamp(e.stamp), before) << e.stamp;
      EXPECT_LE(parse_stamp(e.stamp), after) << e.stamp;
    }
    const auto results = read_csv(cwd + "/pi_digits_run/results.csv");
    ASSERT_EQ(results.size(), 2u);
    ASSERT_EQ(results[1].size(), 20u);
    const std::string& stamp = results[1][1];
    // The condition keeps the subtraction from wrapping around when the stamp has fewer than five
    // characters; substr would then throw and hide the real mismatch.
    EXPECT_EQ(stamp.substr(stamp.size() >= 5 ? stamp.size() - 5 : 0), z.offset);
    EXPECT_GE(parse_stamp(stamp), before);
    EXPECT_LE(parse_stamp(stamp), after);
  }
}

// ---------------------------------------------------------------------------
// Command line

TEST_F(BlackboxThread, UsageErrorsPrintTheUsageLineAndTouchNothing) {
  // Options take the next argument as their value whatever it looks like, so in {"--mode",
  // "--out-dir", "x"} the mode is "--out-dir" and is refused. Mode names must match in case and
  // length, a bad later value is not rescued by a good earlier one, and "--mode thread" is a
  // single argument with a blank in it.
  const std::vector<std::vector<std::string>> cases = {
      {"--mode"},
      {"--out-dir"},
      {"--mode", "thread", "--out-dir"},
      {"--out-dir", "d", "--mode"},
      {"--mode", "--out-dir", "x"},
      {"--mode="},
      {"--mode", ""},
      {"--mode", "Thread"},
      {"--mode=PROCESS"},
      {"--mode", "thread "},
      {"--mode=thread=x"},
      {"--mode=process", "--mode=bogus"},
      {"--mode", "thread", "--mode", "threads"},
      {"-m", "thread"},
      {"--help"},
      {"-h"},
      {"--"},
      {"--mode", "thread", "--"},
      {"--modes=thread"},
      {"--mode thread"},
      {"--MODE", "thread"},
      {"--out_dir", "d"},
      {"--mode", "thread", "extra"},
      {"extra"},
      {""},
  };
  int n = 0;
  for (const auto& args : cases) {
    std::string label;
    for (const auto& a : args) label += "[" + a + "] ";
    SCOPED_TRACE(label);
    const std::string cwd = path("case" + std::to_string(n++));
    ASSERT_EQ(mkdir(cwd.c_str(), 0755), 0);
    const program_result r = run_chunkrace(cwd, args);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, usage_line());
    // Standard output stays empty, without even the "Benchmark start" line, so the command line is
    // judged before the first event is logged.
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(list_dir(cwd).empty());
  }

  // The usage line names the program as it was invoked.
  const std::string cwd = path("invoked");
  ASSERT_EQ(mkdir(cwd.c_str(), 0755), 0);
  // A link with another name separates the name used from the file behind it: printing the
  // resolved path would pass the loop above and fail here.
  ASSERT_EQ(symlink(chunkrace_path().c_str(), (cwd + "/cr").c_str()), 0);
  const program_result r = run_program({"./cr", "--help"}, chunkrace_options(cwd));
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "Usage: ./cr --mode thread|process [--out-dir PATH]\n");
  EXPECT_EQ(list_dir(cwd), std::vector<std::string>{"cr"});
}

TEST_F(BlackboxThread, UsageErrorEndsWithStatus1EvenWhenStandardErrorIsAClosedPipe) {
  // An operator's script that discards the error text (a closed pipe) still
  // gets the exit status 0 or 1, never a death by SIGPIPE.
  const program_options o = chunkrace_options(dir());
  // Of the three values, the first closes the reader of standard output, the second that of
  // standard error, and the third would hand over a descriptor for standard output; -1 gives none.
  started_program s = start_isolated(chunkrace_argv({"--mode"}), o, {false, true, -1});
  reaper_.track(s);
  const program_result r = finish_program(s);
  // Writing to a pipe without a reader raises SIGPIPE, which ends a process by default. This
  // checks that the usage text does not cost the program its proper exit.
  EXPECT_TRUE(r.exited) << "ended by signal " << r.term_signal;
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(list_dir(dir()).empty());
}

TEST_F(BlackboxThread, AcceptedCommandLinesChooseModeAndOutputDirectory) {
  // For a repeated option the last value wins, and only that one is acted on: directory "a" is not
  // created when "b" follows, and an empty --out-dir= is harmless once another comes after it. A
  // value is split off at the first equals sign, so --out-dir=x=y names x=y.
  const struct {
    std::vector<std::string> args;
    const char* mode;
    const char* out_dir;  // relative to the working directory ("@" in args stands for it)
    const char* top_entry;
  } cases[] = {
      {{}, "thread", "pi_digits_run", "pi_digits_run"},
      {{"--mode", "process"}, "process", "pi_digits_run", "pi_digits_run"},
      {{"--out-dir", "d"}, "thread", "d", "d"},
      {{"--out-dir=d"}, "thread", "d", "d"},
      {{"--out-dir", "d/"}, "thread", "d", "d"},
      {{"--out-dir=nested/deeper/d"}, "thread", "nested/deeper/d", "nested"},
      {{"--out-dir", "@/abs"}, "thread", "abs", "abs"},
      {{"--mode=process", "--mode", "thread"}, "thread", "pi_digits_run", "pi_digits_run"},
      {{"--mode", "thread", "--mode=process"}, "process", "pi_digits_run", "pi_digits_run"},
      {{"--out-dir", "a", "--mode", "process", "--out-dir=b"}, "process", "b", "b"},
      {{"--out-dir", "--mode"}, "thread", "--mode", "--mode"},
      {{"--mode", "process", "--out-dir=x=y"}, "process", "x=y", "x=y"},
      {{"--out-dir=", "--out-dir", "e"}, "thread", "e", "e"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string cwd = path("case" + std::to_string(n++));
    ASSERT_EQ(mkdir(cwd.c_str(), 0755), 0);
    std::vector<std::string> args;
    std::string label;
    for (std::string a : c.args) {
      // The argument is copied by value so it can be rewritten: "@/abs" becomes the case directory
      // followed by /abs, an absolute path not known until the test runs.
      if (a.rfind("@", 0) == 0) a = cwd + a.substr(1);
      label += "[" + a + "] ";
      args.push_back(a);
    }
    SCOPED_TRACE(label);
    // Both counts are set to the same number, so each mode gets the same plan: 20 digits in four
    // chunks of 5.
    const program_result r = run_chunkrace(
        cwd, args, {{"THREAD_COUNT", "4"}, {"PROCESS_COUNT", "4"}, {"PI_DIGITS", "20"},
                    {"CHUNK_SIZE", "5"}});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    const auto messages = event_messages(r.out);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0], std::string("Benchmark start (mode=") + c.mode + ")");
    // For a nested path only its first part shows up here. Anything else in the list would mean
    // that an overridden directory was created too.
    EXPECT_EQ(list_dir(cwd), std::vector<std::string>{c.top_entry});
    const std::string out = cwd + "/" + c.out_dir;
    EXPECT_EQ(list_dir(out), three_files);
    EXPECT_EQ(read_file(out + "/pi_digits.txt"), ref_digits(0, 20));
    const auto results = read_csv(out + "/results.csv");
    ASSERT_EQ(results.size(), 2u);
    ASSERT_EQ(results[1].size(), 20u);
    EXPECT_EQ(results[1][4], c.mode);
    EXPECT_EQ(read_csv(out + "/workers.csv")[1][1], c.mode);
  }
}

// ---------------------------------------------------------------------------
// Environment settings

TEST_F(BlackboxThread, EnvironmentSettingsAreReadLikePositiveDecimalNumbers) {
  const char* const max64 = "9223372036854775807";
  // Leading white space and a plus sign are accepted, and reading stops at the first other
  // character: "3 7" gives 3, and "0x10" gives 0. A result that is not positive falls back to the
  // default of 4 workers, 2000 digits or chunks of 500. A number too large saturates, and the
  // count of the mode not in use is not looked at.
  const struct {
    const char* mode;
    env_list env;
    std::int64_t workers;
    std::int64_t pi_digits;
    std::int64_t chunk_size;
  } cases[] = {
      {"thread", {{"THREAD_COUNT", "8abc"}}, 8, 40, 5},
      {"thread", {{"THREAD_COUNT", " 6"}}, 6, 40, 5},
      {"thread", {{"THREAD_COUNT", "+6"}}, 6, 40, 5},
      {"thread", {{"THREAD_COUNT", "\t\n7"}}, 7, 40, 5},
      {"thread", {{"THREAD_COUNT", "abc"}}, 4, 40, 5},
      {"thread", {{"THREAD_COUNT", "0"}}, 4, 40, 5},
      {"thread", {{"THREAD_COUNT", "-3"}}, 4, 40, 5},
      {"thread", {{"THREAD_COUNT", ""}}, 4, 40, 5},
      {"thread", {{"THREAD_COUNT", "   "}}, 4, 40, 5},
      {"thread", {{"THREAD_COUNT", "-"}}, 4, 40, 5},
      {"thread", {{"THREAD_COUNT", "+"}}, 4, 40, 5},
      {"thread", {{"THREAD_COUNT", "0x10"}}, 4, 40, 5},
      {"thread", {{"THREAD_COUNT", "3 7"}}, 3, 40, 5},
      {"thread", {{"PROCESS_COUNT", "2"}}, 4, 40, 5},
      {"thread", {{"PROCESS_COUNT", "99999999999999999999"}}, 4, 40, 5},
      {"process", {{"PROCESS_COUNT", "3"}, {"THREAD_COUNT", "99999999999999999999"}}, 3, 40, 5},
      {"process", {{"PROCESS_COUNT", "2x"}}, 2, 40, 5},
      {"process", {{"PROCESS_COUNT", "-1"}}, 4, 40, 5},
      {"thread", {{"PI_DIGITS", "30xyz"}}, 4, 30, 5},
      {"thread", {{"PI_DIGITS", " +25"}}, 4, 25, 5},
      {"thread", {{"PI_DIGITS", "-40"}, {"CHUNK_SIZE", "600"}}, 4, 2000, 600},
      {"thread", {{"CHUNK_SIZE", "+7"}}, 4, 40, 7},
      {"thread", {{"CHUNK_SIZE", "-5"}}, 4, 40, 500},
      {"thread", {{"CHUNK_SIZE", "junk"}, {"PI_DIGITS", "600"}}, 4, 600, 500},
      {"thread", {{"THREAD_COUNT", "2"}, {"PI_DIGITS", "99999999999999999999"}, {"CHUNK_SIZE", "10"}},
       2, INT64_MAX, 10},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::ostringstream label;
    label << c.mode;
    for (const auto& [k, v] : c.env) label << " " << k << "=[" << v << "]";
    SCOPED_TRACE(label.str());
    const std::string cwd = path("case" + std::to_string(n++));
    ASSERT_EQ(mkdir(cwd.c_str(), 0755), 0);
    env_list env = {{"PI_DIGITS", "40"}, {"CHUNK_SIZE", "5"}};
    // The case's settings go behind the two base values and must override them, so that
    // PI_DIGITS=30xyz leads to 30 digits and not 40.
    env.insert(env.end(), c.env.begin(), c.env.end());
    const program_result r = run_chunkrace(cwd, {"--mode", c.mode}, env);
    // The log names the modes differently from the option: thread becomes "Threaded", process
    // becomes "Process".
    const std::string kind = c.mode == std::string("thread") ? "Threaded" : "Process";
    const auto messages = event_messages(r.out);
    ASSERT_GE(messages.size(), 4u) << r.out << r.err;
    EXPECT_EQ(messages[3], kind + " benchmark start (workers=" + std::to_string(c.workers) + ")");
    expect_plan_outcome(r, cwd + "/pi_digits_run", c.mode, c.workers, c.pi_digits, c.chunk_size);
    // Only 2 * 10 digits are computed in this case, but the table must still show the full
    // saturated number, with no sign change or rounding.
    if (c.pi_digits == INT64_MAX) {
      EXPECT_EQ(read_csv(cwd + "/pi_digits_run/results.csv")[1][6], max64);
    }
  }
}

TEST_F(BlackboxThread, WorkerTableThatCannotBeAllocatedEndsTheRunAfterCleanup) {
  // The twenty-digit value saturates at the largest 64-bit number, so the table's size in bytes
  // cannot be represented. 1099511627776 is 2^40 and is read exactly; here the request is simply
  // too large, a terabyte even at one byte for each worker.
  const struct {
    const char* mode;
    const char* variable;
    const char* value;
  } cases[] = {
      {"thread", "THREAD_COUNT", "99999999999999999999"},
      {"process", "PROCESS_COUNT", "99999999999999999999"},
      {"thread", "THREAD_COUNT", "1099511627776"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.variable + "=" + c.value);
    const std::string cwd = path("case" + std::to_string(n++));
    ASSERT_EQ(mkdir(cwd.c_str(), 0755), 0);
    // An earlier run's results, which the cleanup removes before the failure.
    const std::string out = cwd + "/pi_digits_run";
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    // Old results are planted so that the empty listing at the end proves something: they must be
    // removed although the run then fails.
    for (const char* name : {"pi_digits.txt", "workers.csv", "results.csv"}) {
      write_file(out + "/" + name, "from an earlier run\n");
    }
    // A sanitizer build would otherwise abort on the failing allocation.
    const program_result r = run_chunkrace(
        cwd, {"--mode", c.mode},
        {{c.variable, c.value},
         {"ASAN_OPTIONS", "allocator_may_return_null=1"},
         {"TSAN_OPTIONS", "allocator_may_return_null=1"}});
    ASSERT_TRUE(r.exited) << r.term_signal;
    EXPECT_EQ(r.exit_status, 1);
    // An AddressSanitizer build adds a note of its own about the failed
    // mapping; the program's own text must still be exactly the one line.
    std::string err;
    for (const auto& line : split_lines(r.err)) {
      if (!full_match(line, R"(==\d+==WARNING: AddressSanitizer failed to allocate 0x[0-9a-f]+ bytes)")) {
        err += line + "\n";
      }
    }
    EXPECT_EQ(err, "calloc workers: Cannot allocate memory\n");
    // The log ends after the cleanup, with no benchmark, aggregation or end line: this failure
    // stops the run at once, unlike a failed worker.
    EXPECT_EQ(event_messages(r.out),
              (std::vector<std::string>{std::string("Benchmark start (mode=") + c.mode + ")",
                                        "Cleanup start", "Cleanup complete"}));
    // Nothing is left, not even the scratch directory made just before.
    EXPECT_TRUE(list_dir(out).empty()) << list_dir(out).size();
  }
}

// ---------------------------------------------------------------------------
// Chunk plans and exact digits

struct plan_case {
  // These are the values the program should arrive at. They differ from the text passed to it only
  // where chunk_env is set, as for a size that saturates.
  std::int64_t workers;
  std::int64_t pi_digits;
  std::int64_t chunk_size;
  const char* chunk_env;  // the CHUNK_SIZE text when it is not chunk_size itself
};

// Directories are numbered from plan0 under base, so base must not hold plans of an earlier call
// or mkdir fails. A failed ASSERT here leaves only this function and drops its remaining plans;
// control then goes back to the calling test.
void run_plan_cases(const std::string& base, const char* mode,
                    const std::vector<plan_case>& cases) {
  int n = 0;
  for (const auto& c : cases) {
    std::ostringstream label;
    label << mode << " workers=" << c.workers << " pi_digits=" << c.pi_digits
          << " chunk_size=" << (c.chunk_env != nullptr ? c.chunk_env : std::to_string(c.chunk_size));
    SCOPED_TRACE(label.str());
    const std::string cwd = base + "/plan" + std::to_string(n++);
    ASSERT_EQ(mkdir(cwd.c_str(), 0755), 0);
    // Converting to std::string compares characters; comparing two const char pointers would
    // compare addresses.
    const std::string count_var = mode == std::string("thread") ? "THREAD_COUNT" : "PROCESS_COUNT";
    const program_result r = run_chunkrace(
        cwd, {"--mode", mode},
        {{count_var, std::to_string(c.workers)},
         {"PI_DIGITS", std::to_string(c.pi_digits)},
         {"CHUNK_SIZE", c.chunk_env != nullptr ? c.chunk_env : std::to_string(c.chunk_size)}});
    expect_plan_outcome(r, cwd + "/pi_digits_run", mode, c.workers, c.pi_digits, c.chunk_size);
  }
}

TEST_F(BlackboxThread, ChunkPlansCoverTheirDigitsExactly) {
  // Some boundaries in numbers: {3, 800, 381} gives windows from 0, 381 and 762; {4, 1100, 254}
  // reaches 762 with its last worker, cut to 338 digits; {100, 800, 8} has worker 95 on 760..767.
  // In the last row the chunk size is 2^62, so worker 2 would start at 2^63, one beyond the
  // largest 64-bit value, and must be capped as empty.
  std::vector<plan_case> cases = {
      {4, 1800, 500, nullptr},   // last chunk cut to 1500+300
      {6, 2000, 500, nullptr},   // workers 4 and 5 empty at 2000 and 2500
      {4, 2000, 300, nullptr},   // only 1200 digits are computed
      {3, 700, 1000, nullptr},   // chunk larger than the digits asked for
      {1, 1, 1, nullptr},        // just the 3
      {2, 64, 32, nullptr},      // window 0..31 ends just before a carry
      {8, 64, 8, nullptr},       // the same region in small windows
      {64, 64, 1, nullptr},      // one digit per worker
      {3, 800, 381, nullptr},    // a window starting at the first of six nines (762)
      {4, 1100, 254, nullptr},   // the same with the run opening the last window
      {100, 800, 8, nullptr},    // a window 760..767 ending on the last of the nines
      {3, 50, INT64_MAX, "99999999999999999999"},  // the plan saturates, never wraps
      {3, 50, INT64_MAX / 2 + 1, nullptr},         // 2 * C would wrap around
  };
  // Windows ending on each digit of the run of nines at 762..767, the next
  // window starting inside it.
  for (std::int64_t k = 762; k <= 768; ++k) cases.push_back({2, 2 * k, k, nullptr});
  // In the added plans k = 765 splits the run of nines into 762..764 and 765..767, one half in
  // each window. At 762 and 768 the join falls just before and just after the run.
  run_plan_cases(dir(), "thread", cases);
}

TEST_F(BlackboxThread, RandomChunkPlansCoverTheirDigitsExactly) {
  // The output of mt19937_64 is fixed by the C++ standard, and plain remainders are used where a
  // distribution's results may differ between libraries. The same eight plans therefore come up
  // everywhere.
  const std::uint64_t seed = 0x5eed2024;
  std::mt19937_64 rng(seed);
  std::vector<plan_case> cases;
  while (cases.size() < 8) {
    const std::int64_t w = 1 + static_cast<std::int64_t>(rng() % 8);
    const std::int64_t c = 1 + static_cast<std::int64_t>(rng() % 2500);
    // The number of digits ranges up to 300 beyond what the workers can cover, so the plans
    // include cut and empty chunks as well as digits that nobody computes.
    const std::int64_t p = 1 + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(w * c + 300));
    // Each worker costs about 3.3 * end^2 cell updates: keep the plan cheap.
    double cost = 0;
    std::int64_t top = 0;
    // Mind the order of arguments: expected_plan takes workers, chunk size, digits, while
    // plan_case lists workers, digits, chunk size.
    for (const auto& ch : expected_plan(w, c, p)) {
      // An empty chunk computes nothing, so its start, which may lie far out, must not count
      // towards the cost.
      if (ch.size == 0) continue;
      const double end = static_cast<double>(ch.start + ch.size);
      cost += end * end;
      top = ch.start + ch.size;
    }
    // Four chunks of 1000 cost 1 + 4 + 9 + 16 = 30 million and are rejected; four of 900 come to
    // 24.3 million and are kept. Rejected plans still use up random numbers, so changing this
    // limit changes the plans that follow.
    if (cost > 2.5e7 || top > 12000) continue;
    cases.push_back({w, p, c, nullptr});
  }
  SCOPED_TRACE("random plans from seed " + std::to_string(seed));
  run_plan_cases(dir(), "thread", cases);
}

// ---------------------------------------------------------------------------
// Output directory refusals

TEST_F(BlackboxThread, OutputDirectoryThatCannotBeNamedIsRefusedBeforeAnythingIsCreated) {
  // A path may have at most 4095 bytes besides its terminating zero. A directory of 4095 bytes
  // would fit by itself, but the names below it would not: 4067 + 29 and 4066 + 30 both make 4096.
  // The refusal looks ahead to the longest name the run will need, which depends on the mode and
  // the number of workers.
  const struct {
    const char* label;
    const char* mode;
    std::string out_dir;
    env_list env;
    const char* error;
  } cases[] = {
      {"empty", "thread", "", {}, "No such file or directory"},
      {"4096 bytes", "thread", long_path(4096), {}, "File name too long"},
      {"4095 bytes", "thread", long_path(4095), {}, "File name too long"},
      // OUT/worker_tmp/worker_000003.txt is 29 bytes longer than OUT, and the
      // memory file OUT/worker_tmp/worker_000003.stat that only process mode
      // makes is 30 bytes longer.
      {"derived path of 4096 bytes", "thread", long_path(4067), {{"THREAD_COUNT", "4"}},
       "File name too long"},
      {"derived path of 4096 bytes, process mode", "process", long_path(4066),
       {{"PROCESS_COUNT", "4"}}, "File name too long"},
      // With index 1000000 the scratch names get a seventh digit.
      {"seven-digit worker index", "thread", long_path(4066), {{"THREAD_COUNT", "1000001"}},
       "File name too long"},
      {"seven-digit worker index, process mode", "process", long_path(4065),
       {{"PROCESS_COUNT", "1000001"}}, "File name too long"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string cwd = path("case" + std::to_string(n++));
    ASSERT_EQ(mkdir(cwd.c_str(), 0755), 0);
    program_options o = chunkrace_options(cwd, c.env);
    // Bounds the cases with 1000001 workers, which would begin launching them if the refusal did
    // not come first.
    o.timeout_s = 30;
    const program_result r = run_program(chunkrace_argv({"--mode", c.mode, "--out-dir=" + c.out_dir}), o);
    ASSERT_TRUE(r.exited) << r.term_signal << (r.timed_out ? " timed out" : "");
    EXPECT_EQ(r.exit_status, 1);
    // All refusals carry the same prefix, including those found by checking lengths; only the
    // system's error text tells them apart.
    EXPECT_EQ(r.err, std::string("mkdir out_dir: ") + c.error + "\n");
    // The log stops before "Cleanup start", so a directory that is refused is not cleared either.
    EXPECT_EQ(event_messages(r.out),
              std::vector<std::string>{std::string("Benchmark start (mode=") + c.mode + ")"});
    // No leading part of the long path may be left, so the length is judged before the first
    // directory is made.
    EXPECT_TRUE(list_dir(cwd).empty());
  }
}

TEST_F(BlackboxThread, OutputDirectoryWhoseLongestPathIsExactly4095BytesIsUsed) {
  // The longest path is the last digit file in thread mode (29 bytes more
  // than the directory) and the last memory file in process mode (30 more).
  const struct {
    const char* mode;
    std::size_t length;
    env_list env;
    std::int64_t workers;
  } cases[] = {
      {"thread", 4066, {{"THREAD_COUNT", "4"}}, 4},
      {"thread", 4066, {{"THREAD_COUNT", "2"}, {"PROCESS_COUNT", "1000001"}}, 2},
      {"process", 4065, {{"PROCESS_COUNT", "4"}, {"THREAD_COUNT", "1000001"}}, 4},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.length));
    const std::string out_dir = long_path(c.length);
    const std::string cwd = path("case" + std::to_string(n++));
    ASSERT_EQ(mkdir(cwd.c_str(), 0755), 0);
    env_list env = c.env;
    env.emplace_back("PI_DIGITS", "40");
    env.emplace_back("CHUNK_SIZE", "10");
    const program_result r = run_chunkrace(cwd, {"--mode", c.mode, "--out-dir", out_dir}, env);
    // The files' absolute names are too long for this process as well: look
    // at them from the run's working directory, then remove the deep tree
    // from there.
    const int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(here, 0);
    // The working directory belongs to the whole process, so the old one was opened as a
    // descriptor and is restored with fchdir at the end of the case. In between, the relative
    // out_dir resolves just as it did for chunkrace.
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    expect_plan_outcome(r, out_dir, c.mode, c.workers, 40, 10);
    EXPECT_EQ(list_dir(out_dir), three_files);
    std::error_code ec;
    // Removing the first part of the path takes the whole chain with it.
    std::filesystem::remove_all(out_dir.substr(0, out_dir.find('/')), ec);
    EXPECT_FALSE(ec) << ec.message();
    ASSERT_EQ(fchdir(here), 0);
    close(here);
  }
}

TEST_F(BlackboxThread, RegularFileInThePathOfTheOutputDirectory) {
  // For "f" itself mkdir(2) would answer "File exists", yet the program has to report that the
  // name is not a directory, in the same words as for a path leading through the file.
  const struct {
    const char* out_dir;
    const char* error;
    std::vector<std::string> messages;
  } cases[] = {
      {"f/sub", "mkdir out_dir: Not a directory\n", {"Benchmark start (mode=thread)"}},
      {"f", "mkdir out_dir: Not a directory\n", {"Benchmark start (mode=thread)"}},
      {"f/", "mkdir out_dir: Not a directory\n", {"Benchmark start (mode=thread)"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out_dir);
    const std::string cwd = path("case" + std::to_string(n++));
    ASSERT_EQ(mkdir(cwd.c_str(), 0755), 0);
    write_file(cwd + "/f", "operator's file\n");
    const program_result r = run_chunkrace(cwd, {"--out-dir", c.out_dir});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, c.error);
    EXPECT_EQ(event_messages(r.out), c.messages);
    // Neither the file nor its directory changes: the refusal comes before the cleanup, which must
    // not treat an operator's file as a leftover.
    EXPECT_EQ(list_dir(cwd), std::vector<std::string>{"f"});
    EXPECT_EQ(read_file(cwd + "/f"), "operator's file\n");
  }
}

// ---------------------------------------------------------------------------
// Entries in the way of the result files

TEST_F(BlackboxThread, DirectoryInPlaceOfAResultFile) {
  // The three results are not equal in weight. A blocked workers.csv passes without a message, a
  // blocked results.csv is reported but leaves status 0, and only a blocked pi_digits.txt makes
  // the run fail. In that case "Aggregation complete" is missing, while the results row is still
  // written and carries status 1.
  const struct {
    const char* name;
    int status;
    const char* error;
    bool aggregation_complete;
    bool results_written;
    bool workers_written;
  } cases[] = {
      {"workers.csv", 0, "", true, true, false},
      {"pi_digits.txt", 1, "fopen final output: Is a directory\n", false, true, true},
      {"results.csv", 0, "fopen results_csv: Is a directory\n", true, false, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string cwd = path("case" + std::to_string(n++));
    const std::string out = cwd + "/out";
    ASSERT_EQ(mkdir(cwd.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((out + "/" + c.name).c_str(), 0755), 0);
    // With a file inside, the directory cannot be removed as an empty one, and its content shows
    // whether anything was deleted below it.
    write_file(out + "/" + c.name + "/inside", "kept");
    const program_result r = run_chunkrace(cwd, {"--out-dir", "out"},
                                           {{"PI_DIGITS", "40"}, {"CHUNK_SIZE", "10"}});
    expect_end(r, "thread", {c.status, c.error, c.aggregation_complete});
    const auto messages = event_messages(r.out);
    const auto completes = worker_completes(messages, "thread");
    ASSERT_EQ(completes.size(), 4u);
    for (const auto& w : completes) EXPECT_EQ(w.exit_code, 0);

    // The directory stays as it was, the scratch directory is gone.
    EXPECT_TRUE(is_dir(out + "/" + c.name));
    EXPECT_EQ(read_file(out + "/" + c.name + "/inside"), "kept");
    // The scratch directory goes even when joining the digits failed, so a failed run leaves no
    // worker files behind.
    EXPECT_FALSE(file_exists(out + "/worker_tmp"));
    if (c.workers_written) {
      EXPECT_EQ(read_csv(out + "/workers.csv").size(), 5u);
    }
    std::string size_text = "0";
    if (std::string(c.name) == "pi_digits.txt") {
      struct stat st {};
      ASSERT_EQ(stat((out + "/pi_digits.txt").c_str(), &st), 0);
      // The size reported is whatever the file system gives for the name, and here the name is a
      // directory. That figure differs between file systems, so it is read back and not written
      // down as a constant.
      size_text = std::to_string(st.st_size);
    } else {
      EXPECT_EQ(read_file(out + "/pi_digits.txt"), ref_digits(0, 40));
      size_text = "40";
    }
    // Takes the last word of the closing line, for example output_bytes=40), since the wall time
    // and percentage before it vary.
    EXPECT_EQ(messages.back().substr(messages.back().rfind(' ') + 1),
              "output_bytes=" + size_text + ")");
    if (c.results_written) {
      const auto results = read_csv(out + "/results.csv");
      ASSERT_EQ(results.size(), 2u);
      ASSERT_EQ(results[1].size(), 20u);
      EXPECT_EQ(results[1][8], std::to_string(c.status));
      EXPECT_EQ(results[1][19], size_text);
    }
  }
}

// ---------------------------------------------------------------------------
// Leftovers of an earlier run

TEST_F(BlackboxThread, LeftoversOfAnEarlierRunAreClearedWithoutFollowingLinks) {
  const struct {
    const char* label;
    // Lambdas without captures convert to plain function pointers, so each row carries its own
    // set-up and its own check. Both get the case directory as an argument because they can hold
    // no state.
    void (*prepare)(const std::string& cwd);
    void (*check)(const std::string& cwd, const program_result& r);
  } cases[] = {
      {"scratch directory holding a subdirectory",
       [](const std::string& cwd) {
         const std::string tmp = cwd + "/out/worker_tmp";
         std::filesystem::create_directories(tmp + "/sub");
         write_file(tmp + "/sub/keep.txt", "deeper level");
         write_file(tmp + "/old.txt", "stale");
         write_file(tmp + "/.hidden", "stale");
         // The index lies beyond the four workers of this run. If the file survived the cleanup or
         // were joined by name, its text would turn up in the digits.
         write_file(tmp + "/worker_000009.txt", "999");
       },
       [](const std::string& cwd, const program_result& r) {
         // The run succeeds in full although the scratch directory cannot be removed at the end:
         // only its direct files are deleted, hidden ones included, and the subdirectory keeps it
         // from being empty.
         expect_plan_outcome(r, cwd + "/out", "thread", 4, 40, 10);
         const std::string tmp = cwd + "/out/worker_tmp";
         EXPECT_EQ(list_dir(tmp), std::vector<std::string>{"sub"});
         EXPECT_EQ(read_file(tmp + "/sub/keep.txt"), "deeper level");
         EXPECT_EQ(list_dir(cwd + "/out"),
                   (std::vector<std::string>{"pi_digits.txt", "results.csv", "worker_tmp",
                                             "workers.csv"}));
       }},
      {"a subdirectory named like worker 0's digit file",
       [](const std::string& cwd) {
         // The cleanup does not descend into subdirectories, so this one stays and takes the name
         // worker 0 needs for its output.
         std::filesystem::create_directories(cwd + "/out/worker_tmp/worker_000000.txt");
       },
       [](const std::string& cwd, const program_result& r) {
         // Worker 0 cannot create its digit file and fails alone; the others'
         // digits are joined back to back, and the run status stays 0.
         ASSERT_TRUE(r.exited);
         EXPECT_EQ(r.exit_status, 0);
         EXPECT_EQ(r.err, "");
         const auto completes = worker_completes(event_messages(r.out), "thread");
         ASSERT_EQ(completes.size(), 4u);
         EXPECT_EQ(completes[0].exit_code, 1);
         for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(completes[i].exit_code, 0);
         // ref_digits takes a start and a length: the file holds digits 10..39, those of workers 1
         // to 3, with no filler for the ten that are missing.
         EXPECT_EQ(read_file(cwd + "/out/pi_digits.txt"), ref_digits(10, 30));
         EXPECT_EQ(list_dir(cwd + "/out/worker_tmp"), std::vector<std::string>{"worker_000000.txt"});
         const auto results = read_csv(cwd + "/out/results.csv");
         ASSERT_EQ(results.size(), 2u);
         EXPECT_EQ(results[1][8], "0");
         EXPECT_EQ(results[1][19], "30");
       }},
      {"scratch directory replaced by a link to another directory",
       [](const std::string& cwd) {
         std::filesystem::create_directories(cwd + "/victim/inner");
         std::filesystem::create_directories(cwd + "/out");
         write_file(cwd + "/victim/precious.txt", "precious");
         write_file(cwd + "/victim/.dotfile", "precious too");
         // Bears the name of worker 0's digit file, so it would be overwritten or deleted if
         // either the cleanup or a worker went through the link.
         write_file(cwd + "/victim/worker_000000.txt", "not a digit file");
         // A relative link is resolved from the directory that holds it, so ../victim seen from
         // out is the victim directory of this case.
         ASSERT_EQ(symlink("../victim", (cwd + "/out/worker_tmp").c_str()), 0);
       },
       [](const std::string& cwd, const program_result& r) {
         expect_plan_outcome(r, cwd + "/out", "thread", 4, 40, 10);
         EXPECT_EQ(list_dir(cwd + "/victim"),
                   (std::vector<std::string>{".dotfile", "inner", "precious.txt",
                                             "worker_000000.txt"}));
         EXPECT_EQ(read_file(cwd + "/victim/precious.txt"), "precious");
         EXPECT_EQ(read_file(cwd + "/victim/.dotfile"), "precious too");
         EXPECT_EQ(read_file(cwd + "/victim/worker_000000.txt"), "not a digit file");
         // The link itself is gone: it was replaced by a real scratch directory, which the run
         // then removed as usual.
         EXPECT_EQ(list_dir(cwd + "/out"), three_files);
       }},
      {"scratch directory replaced by a dangling link",
       [](const std::string& cwd) {
         std::filesystem::create_directories(cwd + "/out");
         // mkdir refuses a name occupied by a link even if the link leads nowhere, so the workers
         // can succeed only when the link was removed first.
         ASSERT_EQ(symlink("nowhere", (cwd + "/out/worker_tmp").c_str()), 0);
       },
       [](const std::string& cwd, const program_result& r) {
         expect_plan_outcome(r, cwd + "/out", "thread", 4, 40, 10);
         EXPECT_EQ(list_dir(cwd + "/out"), three_files);
         EXPECT_FALSE(file_exists(cwd + "/out/nowhere"));
       }},
      {"a regular file where the scratch directory goes",
       [](const std::string& cwd) {
         std::filesystem::create_directories(cwd + "/out");
         write_file(cwd + "/out/worker_tmp", "a file");
       },
       [](const std::string& cwd, const program_result& r) {
         // The name exists, so the scratch directory counts as there; every
         // worker then fails to create its digit file, and the run still ends 0.
         ASSERT_TRUE(r.exited);
         EXPECT_EQ(r.exit_status, 0);
         const auto completes = worker_completes(event_messages(r.out), "thread");
         ASSERT_EQ(completes.size(), 4u);
         // Contrast this with a link under the same name: a regular file is not removed, and with
         // no directory below it no worker can open its file. The result is an empty pi_digits.txt
         // and exit code 1 in each row, not a failed run.
         for (const auto& w : completes) EXPECT_EQ(w.exit_code, 1);
         const auto rows = read_csv(cwd + "/out/workers.csv");
         ASSERT_EQ(rows.size(), 5u);
         for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i].back(), "1");
         EXPECT_EQ(file_size(cwd + "/out/pi_digits.txt"), 0);
         EXPECT_EQ(read_file(cwd + "/out/worker_tmp"), "a file");
       }},
      {"result files and an empty pid file of an earlier run",
       [](const std::string& cwd) {
         std::filesystem::create_directories(cwd + "/out");
         // Zeros do not agree with the reference digits, so old text that was kept, appended to or
         // only partly overwritten shows up in the comparison.
         write_file(cwd + "/out/pi_digits.txt", "0000000000000000000000000000000000000000000000");
         write_file(cwd + "/out/workers.csv", "stale\n");
         write_file(cwd + "/out/results.csv", "stale\n");
         // An empty pid file names nobody to stop, but the file itself must still go, even though
         // a thread run makes none.
         write_file(cwd + "/out/workers.pids", "");
       },
       [](const std::string& cwd, const program_result& r) {
         expect_plan_outcome(r, cwd + "/out", "thread", 4, 40, 10);
         EXPECT_EQ(list_dir(cwd + "/out"), three_files);
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string cwd = path("case" + std::to_string(n++));
    ASSERT_EQ(mkdir(cwd.c_str(), 0755), 0);
    c.prepare(cwd);
    const program_result r = run_chunkrace(cwd, {"--out-dir", "out"},
                                           {{"PI_DIGITS", "40"}, {"CHUNK_SIZE", "10"}});
    const auto messages = event_messages(r.out);
    // Checked ahead of the case's own check, as every kind of leftover must get through the
    // cleanup with the same two lines and no early end.
    ASSERT_GE(messages.size(), 3u) << r.out << r.err;
    EXPECT_EQ(messages[1], "Cleanup start");
    EXPECT_EQ(messages[2], "Cleanup complete");
    c.check(cwd, r);
  }
}

TEST_F(BlackboxThread, SecondRunReplacesEveryResultOfTheFirst) {
  const program_result first = run_chunkrace(dir(), {}, {{"THREAD_COUNT", "4"}});
  ASSERT_TRUE(first.exited);
  ASSERT_EQ(first.exit_status, 0);
  const std::string out = path("pi_digits_run");
  // Fatal, because the second half proves nothing unless full results of the first run are in
  // place.
  ASSERT_EQ(read_file(out + "/pi_digits.txt"), ref_digits(0, 2000));
  const program_result second = run_chunkrace(
      dir(), {}, {{"THREAD_COUNT", "2"}, {"PI_DIGITS", "300"}, {"CHUNK_SIZE", "120"}});
  // Two workers of 120 digits cover only 240 of the 300 asked for. The new files are shorter than
  // the old ones, so a missing truncation would leave a tail of the first run.
  expect_plan_outcome(second, out, "thread", 2, 300, 120);
  EXPECT_EQ(list_dir(out), three_files);
  const auto results = read_csv(out + "/results.csv");
  // The header and one row: results.csv is written anew and does not collect rows from run to run.
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[1][5], "2");
  EXPECT_EQ(results[1][6], "300");
  EXPECT_EQ(read_csv(out + "/workers.csv").size(), 3u);
}

// ---------------------------------------------------------------------------
// Standard output that cannot be written

TEST_F(BlackboxThread, UnwritableStandardOutputChangesNeitherFilesNorStatus) {
  // /dev/full refuses each write with an error, while a closed pipe also sends SIGPIPE, which
  // would end the program by default. Process mode is tried as well, because there a child could
  // be hit by the same output.
  const struct {
    const char* label;
    const char* mode;
    bool closed_pipe;
  } cases[] = {
      {"/dev/full", "thread", false},
      {"/dev/full", "process", false},
      {"closed pipe, SIGPIPE at its default action", "thread", true},
      {"closed pipe, SIGPIPE at its default action", "process", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + c.mode);
    const std::string cwd = path("case" + std::to_string(n++));
    ASSERT_EQ(mkdir(cwd.c_str(), 0755), 0);
    program_options o = chunkrace_options(cwd);
    program_result r;
    if (c.closed_pipe) {
      // The first flag takes away the reader of standard output; standard error stays readable, so
      // the check for an empty error text still means something.
      started_program s = start_isolated(chunkrace_argv({"--mode", c.mode}), o, {true, false, -1});
      reaper_.track(s);
      r = finish_program(s);
    } else {
      o.out = stdout_target::dev_full;
      r = run_program(chunkrace_argv({"--mode", c.mode}), o);
    }
    ASSERT_TRUE(r.exited) << "ended by signal " << r.term_signal;
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    const std::string out = cwd + "/pi_digits_run";
    // With the log lost, the files and the exit status are the only evidence. They are compared
    // with the default run of four workers and 2000 digits.
    EXPECT_EQ(list_dir(out), three_files);
    EXPECT_EQ(read_file(out + "/pi_digits.txt"), ref_digits(0, 2000));
    const auto rows = read_csv(out + "/workers.csv");
    ASSERT_EQ(rows.size(), 5u);
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i].back(), "0");
    const auto results = read_csv(out + "/results.csv");
    ASSERT_EQ(results.size(), 2u);
    ASSERT_EQ(results[1].size(), 20u);
    EXPECT_EQ(results[1][8], "0");
    EXPECT_EQ(results[1][19], "2000");
  }
}

}  // namespace
