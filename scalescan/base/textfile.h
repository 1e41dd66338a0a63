#pragma once

// Whole-file reads and replacements: every file scalescan replaces (the
// scan's machine.json, summary.csv and runs.csv, the report's page and
// summary) is written through replace_text_file.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/input_limits.h"

// Reads the regular file at path piece by piece (in the order of the file,
// pieces of up to 64 KiB), handing each to on_piece; on_piece returns false
// to stop early. false, with *error (when given) saying why, when the file
// cannot be opened or read, is not a regular file (a directory, a FIFO:
// never waited on) or holds more than max_bytes (*error as read_text_file
// says it, *too_large set; refused before a piece when its size says so);
// true when it was read to its end or on_piece stopped.
[[nodiscard]] bool read_file_pieces(const std::string& path,
                                    const std::function<bool(std::string_view)>& on_piece,
                                    std::string* error = nullptr,
                                    std::size_t max_bytes = text_max_file_bytes,
                                    bool* too_large = nullptr);

// The bytes of a regular file, read through read_regular_file (opened
// without blocking, links followed, at most max_bytes); nothing when it
// cannot be opened or read, is not a regular file (a directory, a FIFO) or
// holds more than max_bytes. *error, when given, gets why: "not a regular
// file", "larger than 16 MiB, the most scalescan reads" (the limit by
// size_text) or the system's error text; *too_large, when given, whether it
// was the size.
[[nodiscard]] std::optional<std::string> read_text_file(const std::string& path,
                                                        std::string* error = nullptr,
                                                        std::size_t max_bytes = text_max_file_bytes,
                                                        bool* too_large = nullptr);

// The temporary name replace_text_file writes path's new contents under:
// path, ".tmp.", this process's id, "." and a count of this process's
// temporaries, so that no two writers (in this process or another) share
// one. The count goes up on every call.
[[nodiscard]] std::string temporary_name(const std::string& path);

// Whether name (an entry of a directory) is a temporary of the file called
// base there: base + ".tmp." + anything, or the plain base + ".tmp" of
// earlier versions.
[[nodiscard]] bool is_temporary_of(std::string_view name, std::string_view base);

// Replaces path by text: written to a new temporary_name(path) (created
// exclusively, never through a symbolic link), flushed to disk, renamed
// over path, so that a reader sees the old or the new file whole and two
// writers never write into one temporary. false (with *error, when given,
// saying why) when any step fails; the temporary is removed then.
[[nodiscard]] bool replace_text_file(const std::string& path, const std::string& text,
                                     std::string* error = nullptr);
