#pragma once

// The scan directory's files read whole, written through to the disk, and
// replaced whole.

#include <filesystem>
#include <optional>
#include <string>

// The bytes of a file; nothing when it cannot be opened.
[[nodiscard]] std::optional<std::string> read_whole(const std::filesystem::path& p);

// Writes all of text to descriptor fd (retrying after EINTR), then flushes
// it to the disk. false, with errno set, when a write or the flush fails.
[[nodiscard]] bool write_all_sync(int fd, const std::string& text);

// Replaces a file by new contents: a temporary file beside it (path.tmp),
// flushed, then renamed over it, so that a reader sees the old or the new
// file whole. false when a step fails; path.tmp is removed then.
[[nodiscard]] bool replace_file(const std::filesystem::path& path, const std::string& text);
