// The thread and fork launchers and the two runners built on them.

#include "runners.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "digits.h"
#include "event_log.h"
#include "file_names.h"
#include "guards.h"
#include "launch.h"
#include "probes.h"
#include "workers.h"

namespace {

struct free_deleter {
  void operator()(void* p) const { std::free(p); }
};

// What a worker thread gets: its record and where its file goes.
struct thread_slot {
  pthread_t handle;
  worker_state* worker;
  const char* tmp_dir;
};

// Body of a worker thread: writes its chunk into its digit file and sets
// its exit_code, 1 when that failed. The runner reads it after the join.
void* thread_worker(void* arg) {
  const auto* slot = static_cast<const thread_slot*>(arg);
  worker_state* w = slot->worker;
  w->exit_code = write_digit_file(slot->tmp_dir, w->worker_id, w->chunk_start, w->chunk_size) == 0 ? 0 : 1;
  return nullptr;
}

struct thread_launcher {
  thread_slot* slots;  // one per worker, indexed by worker_id
  const char* tmp_dir;

  thread_launcher(thread_slot* s, const char* dir) : slots(s), tmp_dir(dir) {}

  bool start(worker_state& worker) {
    thread_slot& slot = slots[worker.worker_id];
    slot.worker = &worker;
    slot.tmp_dir = tmp_dir;
    const int rc = pthread_create(&slot.handle, nullptr, thread_worker, &slot);
    if (rc == 0) return true;
    errno = rc;
    std::perror("pthread_create");
    return false;
  }

  void all_started() {}

  int wait(worker_state& worker) {
    (void)pthread_join(slots[worker.worker_id].handle, nullptr);
    return worker.exit_code;
  }
};

// Body of a worker child, on its own copy of its record: the digit file,
// then the memory file with its figures. Ends the child with status 0, or 1
// when a file cannot be fully written or the figures cannot be read. Never
// returns.
[[noreturn]] void child_worker(const worker_state& worker, const char* tmp_dir) {
  if (write_digit_file(tmp_dir, worker.worker_id, worker.chunk_start, worker.chunk_size) != 0) {
    _exit(1);
  }
  std::int64_t rss_kb = 0;
  std::int64_t vsz_kb = 0;
  if (read_self_status_kb(&rss_kb, &vsz_kb) != 0) _exit(1);
  const std::int64_t pss_kb = read_self_pss_kb();
  char path[path_capacity];
  if (format_worker_path(path, tmp_dir, worker.worker_id, scratch_kind::memory) != 0) _exit(1);
  if (write_memory_file(path, rss_kb, vsz_kb, pss_kb) != 0) _exit(1);
  _exit(0);
}

struct fork_launcher {
  const char* tmp_dir;
  unique_fd& pid_file;  // the children's process ids, one line each
  int lock_fd;

  fork_launcher(const char* dir, unique_fd& pids, int lock) : tmp_dir(dir), pid_file(pids), lock_fd(lock) {}

  bool start(worker_state& worker) {
    const pid_t pid = fork();
    if (pid < 0) {
      std::perror("fork");
      return false;
    }
    if (pid == 0) {
      // The child holds neither the directory's lock nor the pid file: a
      // killed driver's lock must go with it, whatever its workers do.
      if (lock_fd >= 0) close(lock_fd);
      close(pid_file.get());
      child_worker(worker, tmp_dir);
    }
    worker.pid = pid;
    // One write(2): the line is on disk before the next worker is planned.
    char line[16];
    const int n = std::snprintf(line, sizeof line, "%d\n", static_cast<int>(pid));
    (void)!write(pid_file.get(), line, static_cast<std::size_t>(n));
    return true;
  }

  void all_started() {
    // The lines are written already; a failed close loses nothing.
    (void)pid_file.close();
  }

  int wait(worker_state& worker) {
    int status = 0;
    if (waitpid(worker.pid, &status, 0) < 0) {
      std::perror("waitpid");
      return 1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  }
};

}  // namespace

int write_digit_file(const char* tmp_dir, std::int64_t index, std::int64_t chunk_start,
                     std::int64_t chunk_size) {
  char path[path_capacity];
  if (format_worker_path(path, tmp_dir, index, scratch_kind::digits) != 0) return -1;
  unique_file out(std::fopen(path, "w"));
  if (!out.valid()) return -1;
  int result = write_pi_chunk(out.get(), chunk_start, chunk_size);
  if (out.close() != 0) result = -1;
  return result;
}

int run_threaded_benchmark(const run_settings& settings, const run_paths& paths,
                           worker_state* workers, std::int64_t count) {
  const std::unique_ptr<thread_slot, free_deleter> slots(
      static_cast<thread_slot*>(std::calloc(static_cast<std::size_t>(count), sizeof(thread_slot))));
  if (slots == nullptr) {
    std::perror("calloc threads");
    return 1;
  }
  log_event("Threaded benchmark start (workers=%ld)", static_cast<long>(count));
  thread_launcher launcher(slots.get(), paths.tmp_dir);
  launch_and_collect(launcher, {"thread", true}, settings, workers, count);
  write_workers_csv(paths.workers_csv, workers, count, "thread");
  log_event("Threaded benchmark complete");
  return 0;
}

int run_process_benchmark(const run_settings& settings, const run_paths& paths,
                          worker_state* workers, std::int64_t count, int lock_fd) {
  log_event("Process benchmark start (workers=%ld)", static_cast<long>(count));
  // A plain descriptor: no stream buffer is written between two forks.
  unique_fd pid_file(open(paths.pid_file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!pid_file.valid()) {
    std::perror("fopen pid_file");
    return 1;
  }
  fork_launcher launcher(paths.tmp_dir, pid_file, lock_fd);
  launch_and_collect(launcher, {"process", false}, settings, workers, count);
  write_workers_csv(paths.workers_csv, workers, count, "process");
  log_event("Process benchmark complete");
  return 0;
}
