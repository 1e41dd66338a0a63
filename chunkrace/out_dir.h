#pragma once

// The output directory: creating it, locking it for one run, and clearing
// what an earlier run left in it.

#include <cstdio>

#include "guards.h"
#include "records.h"

// Creates path and its missing parents (mode 0755). Returns 0 when an entry
// of that name exists at the end ("/" is the root directory), -1 on failure
// with errno of the failing call; an empty or over-long path gives -1
// without a system call.
[[nodiscard]] int ensure_dir_recursive(const char* path);

// Takes an exclusive lock (flock, without waiting) on dir_fd, a descriptor
// of the output directory itself, so that no file is made for it. Returns 0,
// or -1 with errno EWOULDBLOCK when another run holds it, or the error of the
// call. The lock lasts while the descriptor is open in any process: a
// forked child must close its copy.
[[nodiscard]] int lock_dir(int dir_fd);

// Opens out_dir as a directory and locks it. On success lock holds the
// locked descriptor and the result is 0. Otherwise reports on standard error
// ("mkdir out_dir: <text>" when it cannot be opened as a directory, "lock
// out_dir: <out_dir> is in use by another run" when another run holds it)
// and returns 1.
[[nodiscard]] int lock_out_dir(const char* out_dir, unique_fd* lock);

// Unlinks the entries directly inside the directory, then removes it, as far
// as it can. Never follows a symbolic link: a link at path is removed as a
// link. Reports nothing.
void remove_dir_tree(const char* path);

// Reads the next process id of a pid file: white space, an optional sign,
// then digits. Returns false at the end of the file or at the first text that
// is not such a number, or when the number does not fit an int.
[[nodiscard]] bool read_next_pid(std::FILE* in, int* value);

// Whether pid may be signalled as a leftover worker of ours: greater than 1,
// not this process, running the same executable file (device and inode of
// /proc/<pid>/exe and /proc/self/exe) and owned by the same user.
[[nodiscard]] bool is_leftover_worker(long pid);

// Stops the workers listed in an earlier run's pid file and removes the
// earlier run's scratch directory and result files. Cannot fail.
void cleanup_stale_run(const run_paths& paths);
