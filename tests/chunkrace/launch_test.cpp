// The launch-and-collect loop, driven by a fake launcher that refuses some
// starts and reports chosen exit codes.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "clock.h"
#include "launch.h"
#include "run_program.h"

namespace {

// Checks the call order, worker records and log lines of launch_and_collect without starting a
// thread or process. The fake launcher turns down the ids in refused, answers each wait from
// codes, and notes its calls, copies of the records and clock readings. Each case runs the loop
// with descriptor 1 led into a file, then compares what was noted and logged with expectations
// worked out from the case's row.
struct fake_launcher {
  std::set<std::int32_t> refused;
  std::vector<int> codes;      // exit code reported for worker i
  std::vector<std::string> calls;  // "start 3", "all started", "wait 3"
  std::vector<worker_state> at_start;  // each record as start() saw it
  std::vector<double> start_seen_s;
  std::vector<double> wait_done_s;

  bool start(worker_state& worker) {
    calls.push_back("start " + std::to_string(worker.worker_id));
    // Stored as a copy, because the loop goes on to change the record after this call and the test
    // needs it as it was at launch.
    at_start.push_back(worker);
    start_seen_s.push_back(now_wall());
    return refused.count(worker.worker_id) == 0;
  }
  void all_started() { calls.emplace_back("all started"); }
  int wait(worker_state& worker) {
    calls.push_back("wait " + std::to_string(worker.worker_id));
    wait_done_s.push_back(now_wall());
    // Indexed by worker id, so a case needs an entry even for a refused worker. That entry must
    // never surface: the 9 in the "first refused" cases would show up if the loop waited for
    // worker 0.
    return codes[static_cast<std::size_t>(worker.worker_id)];
  }
};

// Stops the build here, with a clear cause, if the fake no longer meets what the loop asks of a
// launcher.
static_assert(worker_launcher<fake_launcher>);

// Runs the loop with standard output going to a file; returns what the loop
// logged there.
std::string run_captured(fake_launcher& launcher, const launch_words& words,
                         const run_settings& settings, std::vector<worker_state>& workers) {
  temp_dir dir;
  const std::string path = dir.path + "/out";
  // Earlier buffered output has to leave before the switch, or it would be read back as lines of
  // the loop.
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  EXPECT_GE(saved, 0);
  std::FILE* capture = std::fopen(path.c_str(), "w");
  EXPECT_NE(capture, nullptr);
  // The expectations above only record a failure and carry on, so the function must leave by
  // itself before using a null stream or a bad descriptor.
  if (capture == nullptr || saved < 0) return {};
  dup2(fileno(capture), STDOUT_FILENO);
  launch_and_collect(launcher, words, settings, workers.data(),
                     static_cast<std::int64_t>(workers.size()));
  // A line still buffered at this point would go to the real output and be missing from the
  // result.
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::fclose(capture);
  return read_file(path);
}

// The messages of event lines "[stamp] message".
std::vector<std::string> messages_of(const std::string& text) {
  std::vector<std::string> out;
  for (const auto& line : split_lines(text)) {
    const std::size_t at = line.find("] ");
    // A line without a stamp is kept whole, so stray output shows up as a mismatch instead of
    // being dropped.
    out.push_back(at == std::string::npos ? line : line.substr(at + 2));
  }
  return out;
}

TEST(LaunchAndCollect, StartsAllThenCollectsInOrderWithChosenOutcomes) {
  const struct {
    const char* label;
    std::int64_t workers;
    std::set<std::int32_t> refused;
    std::vector<int> codes;
    bool log_unstarted;
  } cases[] = {
      {"all start, all succeed", 4, {}, {0, 0, 0, 0}, true},
      {"chosen statuses passed through", 5, {}, {0, 1, 7, 255, 0}, false},
      {"first refused, logged", 3, {0}, {9, 0, 2}, true},
      {"first refused, not logged", 3, {0}, {9, 0, 2}, false},
      {"two refused in the middle", 5, {1, 3}, {0, 5, 0, 5, 3}, false},
      {"every start refused, logged", 3, {0, 1, 2}, {0, 0, 0}, true},
      {"every start refused, not logged", 3, {0, 1, 2}, {0, 0, 0}, false},
      {"one worker", 1, {}, {4}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    run_settings settings{};
    // 25 digits in chunks of 10 give full, short and empty chunks within the first four workers.
    settings.chunk_size = 10;
    settings.pi_digits = 25;
    std::vector<worker_state> workers(static_cast<std::size_t>(c.workers));
    fake_launcher launcher;
    launcher.refused = c.refused;
    launcher.codes = c.codes;
    const std::string out = run_captured(launcher, {"fake", c.log_unstarted}, settings, workers);

    // Every start in index order, then the one notice, then a wait for each
    // started worker in index order, and nothing else.
    std::vector<std::string> expected_calls;
    for (std::int64_t i = 0; i < c.workers; ++i) expected_calls.push_back("start " + std::to_string(i));
    expected_calls.emplace_back("all started");
    for (std::int64_t i = 0; i < c.workers; ++i) {
      if (c.refused.count(static_cast<std::int32_t>(i)) == 0) {
        expected_calls.push_back("wait " + std::to_string(i));
      }
    }
    EXPECT_EQ(launcher.calls, expected_calls);

    std::vector<std::string> expected_lines;
    for (std::int64_t i = 0; i < c.workers; ++i) {
      const std::int64_t start = i * 10;
      // Starts 0 and 10 get 10 digits, start 20 gets the remaining 5, and starts 30 and 40 get 0.
      // The start itself is not cut back to the number of digits.
      const std::int64_t size = start >= 25 ? 0 : (start + 10 <= 25 ? 10 : 25 - start);
      expected_lines.push_back("Worker start (fake id=" + std::to_string(i) + " chunk_start=" +
                               std::to_string(start) + " chunk_size=" + std::to_string(size) + ")");
      // The launcher saw the planned record, stamped just before.
      const auto k = static_cast<std::size_t>(i);
      ASSERT_LT(k, launcher.at_start.size());
      EXPECT_EQ(launcher.at_start[k].worker_id, i);
      EXPECT_EQ(launcher.at_start[k].chunk_start, start);
      EXPECT_EQ(launcher.at_start[k].chunk_size, size);
      EXPECT_GT(launcher.at_start[k].start_s, 0.0);
      EXPECT_LE(launcher.at_start[k].start_s, launcher.start_seen_s[k]);
    }
    // Counts waits, not workers, since wait_done_s has no entry for a refused start. With 1 and 3
    // refused, worker 2 is matched with entry 1 and worker 4 with entry 2.
    std::size_t waited = 0;
    for (std::int64_t i = 0; i < c.workers; ++i) {
      const auto k = static_cast<std::size_t>(i);
      const bool refused = c.refused.count(static_cast<std::int32_t>(i)) != 0;
      const worker_state& w = workers[k];
      EXPECT_EQ(w.started, !refused) << i;
      // A refused worker ends with 1 whatever its entry in codes says; a started one keeps the
      // launcher's code unchanged, 255 included.
      EXPECT_EQ(w.exit_code, refused ? 1 : c.codes[k]) << i;
      EXPECT_GE(w.end_s, w.start_s) << i;
      if (!refused) {
        ASSERT_LT(waited, launcher.wait_done_s.size());
        EXPECT_GE(w.end_s, launcher.wait_done_s[waited++]) << "stamped before its wait ended";
      }
      // The start line appears for refused workers too, but their completion line depends on
      // log_unstarted. When logged, it takes its place in index order among the others.
      if (!refused || c.log_unstarted) {
        char duration[32];
        // Built from the record's own two times in the log's format, so the text can be compared
        // exactly although the duration differs from run to run.
        std::snprintf(duration, sizeof duration, "%.6f", w.end_s - w.start_s);
        expected_lines.push_back("Worker complete (fake id=" + std::to_string(i) + " duration_s=" +
                                 duration + " exit_code=" + std::to_string(w.exit_code) + ")");
      }
    }
    EXPECT_EQ(messages_of(out), expected_lines);
  }
}

}  // namespace
