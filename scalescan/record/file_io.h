#pragma once

// The scan directory's files read whole and written through to the disk
// (a file replaced whole goes through replace_text_file, base/textfile.h).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/regular_file.h"

// The bytes of a file of the scan directory (machine.json, runs.csv), read
// by read_regular_file (without blocking, links followed, at most
// max_bytes); nothing when it is missing, is not a regular file, is larger
// or cannot be read, with *problem (when given) saying which.
[[nodiscard]] std::optional<std::string> read_whole(const std::filesystem::path& p,
                                                    file_read* problem = nullptr,
                                                    std::uint64_t max_bytes = UINT64_MAX);

// The most scalescan reads of a file that a run leaves in its directory
// (results.csv, workers.csv, pi_digits.txt, stdout.txt): 64 MiB; a larger
// one fails the run. workers.csv may take 128 bytes a worker when that is
// more (run_file_limit_for_workers). Of stderr.txt only the head is read.
inline constexpr std::uint64_t run_file_limit = std::uint64_t{64} << 20;
inline constexpr std::uint64_t run_stderr_head = std::uint64_t{64} << 10;

// run_file_limit, or 128 bytes for each of `workers` when that is more.
[[nodiscard]] std::uint64_t run_file_limit_for_workers(std::int64_t workers);

// A file of a run directory as the judgement of the run takes it.
struct run_file {
  std::optional<std::string> text;  // nothing when it could not be taken
  read_problem problem = read_problem::none;
  std::string reason;  // read_problem_text: "missing results.csv", "results.csv is not a regular file" ...
};

// Reads run_dir/name through read_regular_file: without blocking, a link
// refused (O_NOFOLLOW), a file that is not regular refused, at most
// max_bytes (beyond them it is refused, or with head_only cut).
[[nodiscard]] run_file read_run_file(const std::filesystem::path& run_dir, std::string_view name,
                                     std::uint64_t max_bytes = run_file_limit,
                                     bool head_only = false);

// Writes all of text to descriptor fd (retrying after EINTR), then flushes
// it to the disk. false, with errno set, when a write or the flush fails.
[[nodiscard]] bool write_all_sync(int fd, const std::string& text);
