#pragma once

// One run of any program (scalescan command): its arguments with the
// point's counts in place of the placeholders, started without a shell in a
// fresh run directory, the commands before and after it, and its judgement
// from how it ended and, with --metric rate, the rate it printed.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plan/grid.h"
#include "run/run_context.h"

// The bytes of a kept output file (stdout.txt, stderr.txt, and those of the
// commands around the run) left at each end: a file longer than twice this
// keeps its first and last output_keep_bytes with a marker line between.
inline constexpr std::uint64_t output_keep_bytes = std::uint64_t{1} << 20;

// The workers of a command point in all: its workers times its threads
// (1 without that axis).
[[nodiscard]] std::int64_t command_point_workers(const grid_point& p);

// word with every {workers} replaced by `workers` and every {threads} by
// `threads`, left to right; nothing else in it is touched ({{workers}} is
// "{" then the replaced placeholder then "}").
[[nodiscard]] std::string replace_placeholders(std::string_view word, std::int64_t workers,
                                               std::int64_t threads);

// The argv of a run of point p: words[0] (the program) as it is, every
// other word with its placeholders replaced (replace_placeholders with p's
// workers and threads).
[[nodiscard]] std::vector<std::string> point_argv(const std::vector<std::string>& words,
                                                  const grid_point& p);

// The argv of every word list of commands, each as point_argv makes it
// but for its first word too (a command's own program is named as given).
[[nodiscard]] std::vector<std::vector<std::string>> point_commands(
    const std::vector<std::vector<std::string>>& commands, const grid_point& p);

// The last non-empty line of text (a line of only blanks is empty), as a
// message cell (first_line); "" when there is none.
[[nodiscard]] std::string last_line(std::string_view text);

// The last `count` non-empty lines of text, as last_line makes each, joined
// by " | ", oldest first.
[[nodiscard]] std::string last_lines(std::string_view text, std::size_t count);

// The rate a program printed: the capture group of the last match of
// pattern (ECMAScript, one group) in text, lines matched one at a time and
// the last line with a match winning (its last match within it); a line
// longer than 4096 bytes is matched on its last 4096. problem is "no match
// of --rate-from in standard output" or "rate is not a positive number"
// (the group's text is not one, parse_positive_number) when there is no
// rate.
struct rate_reading {
  std::optional<double> rate;
  std::string problem;
};
[[nodiscard]] rate_reading read_rate(std::string_view text, const std::string& pattern);

// Cuts the file at path, when longer than twice keep bytes, to its first
// and last keep bytes with the line "[... N bytes left out ...]" between
// them; returns the size it had (nothing when it is missing or cannot be
// read as a regular file). A file no longer than that is left as it is.
std::optional<std::uint64_t> bound_output_file(const std::filesystem::path& path,
                                               std::uint64_t keep = output_keep_bytes);

// Why a run failed as its process ended, in runs.csv's words: "could not
// start: <strerror>", "timed out after N s", "killed by signal N (NAME)",
// "exit status N"; "" when it exited with 0.
[[nodiscard]] std::string command_reason(const spawn_outcome& o, double timeout_s);

// Runs point p of the command scan in run_dir: the directory made afresh
// (what an earlier run left there removed), each --prepare in it (untimed;
// the first that fails fails the run, "prepare failed: <its reason>",
// without running the program), the program with its placeholders replaced
// and each --env variable set to p's workers, standard input closed,
// standard output into stdout.txt (or nowhere with --output discard, unless
// the rate is read from it) and standard error into stderr.txt, both bounded
// (bound_output_file); then each --cleanup (untimed, a failure a warning on
// standard error only). The row: status ok or failed with its reason, the
// message the last non-empty line of standard error, the wall time, the
// rate (--metric rate), the work units (strong 1, weak the workers in all;
// blank for a rate), the rusage of the tree and the measures of the run. A
// warm-up run is not judged; a run a stop signal cut short is only marked
// so.
[[nodiscard]] run_record run_command(run_context& ctx, const grid_point& p, int repeat,
                                     std::size_t seq, const std::filesystem::path& run_dir,
                                     bool warmup);
