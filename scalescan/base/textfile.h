#pragma once

// Whole-file reads and replacements for the report and compare commands.

#include <optional>
#include <string>

// The bytes of a regular file, read through read_regular_file (opened
// without blocking, links followed, no limit); nothing when it cannot be
// opened or read, or is not a regular file (a directory, a FIFO). *error,
// when given, gets why: "not a regular file" or the system's error text.
[[nodiscard]] std::optional<std::string> read_text_file(const std::string& path,
                                                        std::string* error = nullptr);

// Replaces path by text: written to path.tmp, flushed to disk, renamed over
// path, so that a reader sees the old or the new file whole. false (with
// *error, when given, saying why) when any step fails; path.tmp is removed.
[[nodiscard]] bool replace_text_file(const std::string& path, const std::string& text,
                                     std::string* error = nullptr);
