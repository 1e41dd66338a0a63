#pragma once

// A command line as text a POSIX shell reads back into the same words, so
// that a recorded command can be pasted and run again.

#include <string>
#include <string_view>

// One word for a shell: as it is when it is not empty and made only of
// letters, digits and "%+,-./:=@_" (none of them special to a shell, "="
// included since a word after the first is never taken as an assignment);
// else in single quotes, each ' in it written as '\'' (close, escaped quote,
// reopen). The empty word is ''.
[[nodiscard]] std::string shell_quote(std::string_view word);

// The words argv[0] .. argv[argc - 1], each shell_quote'd, joined by single
// spaces. The first word is quoted the same way, except that it is always
// quoted when it holds an "=" (which could make it an assignment) or a "%"
// (a job, at the start of a command).
[[nodiscard]] std::string shell_command_line(int argc, const char* const* argv);
