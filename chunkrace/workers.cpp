// Worker execution: the chunk plan, the per-worker scratch files and report,
// and the two runners, one thread per worker or one forked child per worker.

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "chunkrace.h"
#include "clock.h"

namespace {

// Body of a worker thread: writes its chunk into its digit file; exit_code 1
// when the file cannot be opened, written, flushed or closed.
void* thread_worker(void* arg) {
  auto* worker = static_cast<worker_state*>(arg);
  int outcome = -1;
  if (std::FILE* out = std::fopen(worker->out_path, "w")) {
    outcome = write_pi_chunk(out, worker->chunk_start, worker->chunk_size);
    if (std::fclose(out) != 0) outcome = -1;
  }
  worker->exit_code = outcome == 0 ? 0 : 1;
  return nullptr;
}

// Body of a worker child; ends the child with status 0, or 1 when its digit
// file or its memory file cannot be fully written, or its figures cannot be
// read. Never returns.
[[noreturn]] void child_worker(const worker_state& worker) {
  std::FILE* out = std::fopen(worker.out_path, "w");
  if (out == nullptr) _exit(1);
  int outcome = write_pi_chunk(out, worker.chunk_start, worker.chunk_size);
  if (std::fclose(out) != 0) outcome = -1;
  if (outcome != 0) _exit(1);
  std::int64_t rss_kb = 0;
  std::int64_t vsz_kb = 0;
  if (read_self_status_kb(&rss_kb, &vsz_kb) != 0) _exit(1);
  const std::int64_t pss_kb = read_self_pss_kb();
  if (write_memory_file(worker.stat_path, rss_kb, vsz_kb, pss_kb) != 0) _exit(1);
  _exit(0);
}

// The body of a new child: it plans its own copy of record i, which comes out
// the same as the parent's, because the parent's table is not copied into
// children (see exclude_table_from_children). Never returns.
[[noreturn]] void start_child(std::int64_t i, const run_settings& settings, const run_paths& paths) {
  worker_state own{};
  if (plan_worker(&own, i, settings, paths.tmp_dir, true) != 0) _exit(1);
  child_worker(own);
}

// Sets MADV_DONTFORK (or back MADV_DOFORK) on the whole pages inside the
// worker table. The table takes about 8 KiB per worker, all of it resident;
// while it was copied into every child, each fork cost in proportion to the
// number of workers planned so far, so the launch loop grew with the square
// of the worker count. A child needs only its own record.
void exclude_table_from_children(worker_state* workers, std::int64_t count, bool exclude) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto first = reinterpret_cast<std::uintptr_t>(workers);
  const std::uintptr_t last = first + static_cast<std::uintptr_t>(count) * sizeof(worker_state);
  const std::uintptr_t begin = (first + page - 1) & ~(page - 1);
  const std::uintptr_t end = last & ~(page - 1);
  if (begin >= end) return;
  (void)madvise(reinterpret_cast<void*>(begin), end - begin, exclude ? MADV_DONTFORK : MADV_DOFORK);
}

// Plans worker i; a worker whose paths would not fit is marked failed.
// Returns false for such a worker.
bool plan_or_fail(worker_state* worker, std::int64_t i, const run_settings& settings,
                  const run_paths& paths, bool with_memory_file) {
  if (plan_worker(worker, i, settings, paths.tmp_dir, with_memory_file) == 0) return true;
  worker->exit_code = 1;
  return false;
}

}  // namespace

void chunk_plan(std::int64_t index, std::int64_t chunk_size, std::int64_t pi_digits,
                std::int64_t* chunk_start, std::int64_t* size) {
  std::int64_t start = 0;
  if (__builtin_mul_overflow(index, chunk_size, &start)) start = INT64_MAX;
  *chunk_start = start;
  if (start >= pi_digits) {
    *size = 0;
  } else {
    const std::int64_t left = pi_digits - start;
    *size = chunk_size <= left ? chunk_size : left;
  }
}

int format_worker_path(char (&dest)[path_capacity], const char* tmp_dir, std::int64_t index,
                       const char* suffix) {
  const int n = std::snprintf(dest, path_capacity, "%s/worker_%06ld%s", tmp_dir,
                              static_cast<long>(index), suffix);
  if (n < 0 || static_cast<std::size_t>(n) >= path_capacity) {
    dest[0] = '\0';
    return -1;
  }
  return 0;
}

int plan_worker(worker_state* worker, std::int64_t index, const run_settings& settings,
                const char* tmp_dir, bool with_memory_file) {
  worker->worker_id = static_cast<std::int32_t>(index);
  chunk_plan(index, settings.chunk_size, settings.pi_digits, &worker->chunk_start,
             &worker->chunk_size);
  worker->stat_path[0] = '\0';
  if (format_worker_path(worker->out_path, tmp_dir, index, ".txt") != 0) return -1;
  if (with_memory_file && format_worker_path(worker->stat_path, tmp_dir, index, ".stat") != 0) {
    return -1;
  }
  return 0;
}

void write_workers_csv(const char* path, const worker_state* workers, std::int64_t count,
                       const char* mode_word) {
  std::FILE* out = std::fopen(path, "w");
  if (out == nullptr) return;
  std::fputs("worker_id,mode,chunk_start,chunk_size,duration_s,exit_code\n", out);
  for (std::int64_t i = 0; i < count; ++i) {
    const worker_state& w = workers[i];
    std::fprintf(out, "%ld,%s,%ld,%ld,%.6f,%d\n", static_cast<long>(i), mode_word,
                 static_cast<long>(w.chunk_start), static_cast<long>(w.chunk_size),
                 w.end_s - w.start_s, w.exit_code);
  }
  std::fclose(out);
}

void run_threaded_benchmark(const run_settings& settings, const run_paths& paths,
                            worker_state* workers, std::int64_t count, run_metrics* metrics) {
  const auto n = static_cast<std::size_t>(count);
  auto* handles = static_cast<pthread_t*>(std::calloc(n, sizeof(pthread_t)));
  if (handles == nullptr) {
    std::perror("calloc threads");
    metrics->exit_code = 1;
    return;
  }
  auto* started = static_cast<unsigned char*>(std::calloc(n, 1));
  if (started == nullptr) {
    std::perror("calloc threads");
    std::free(handles);
    metrics->exit_code = 1;
    return;
  }

  log_event("Threaded benchmark start (workers=%ld)", static_cast<long>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    worker_state* w = &workers[i];
    const bool planned = plan_or_fail(w, i, settings, paths, false);
    log_event("Worker start (thread id=%ld chunk_start=%ld chunk_size=%ld)", static_cast<long>(i),
              static_cast<long>(w->chunk_start), static_cast<long>(w->chunk_size));
    w->start_s = now_wall();
    if (!planned) continue;
    const int rc = pthread_create(&handles[i], nullptr, thread_worker, w);
    if (rc == 0) {
      started[i] = 1;
    } else {
      errno = rc;
      std::perror("pthread_create");
      w->exit_code = 1;
      started[i] = 0;
    }
  }

  for (std::int64_t i = 0; i < count; ++i) {
    worker_state* w = &workers[i];
    if (started[i] != 0) pthread_join(handles[i], nullptr);
    w->end_s = now_wall();
    log_event("Worker complete (thread id=%ld duration_s=%.6f exit_code=%d)", static_cast<long>(i),
              w->end_s - w->start_s, w->exit_code);
  }
  write_workers_csv(paths.workers_csv, workers, count, "thread");
  std::free(started);
  std::free(handles);
  metrics->exit_code = 0;
  log_event("Threaded benchmark complete");
}

void run_process_benchmark(const run_settings& settings, const run_paths& paths,
                           worker_state* workers, std::int64_t count, run_metrics* metrics) {
  log_event("Process benchmark start (workers=%ld)", static_cast<long>(count));
  // A plain descriptor: each pid line is one write(2), on disk before the next
  // worker is planned, and no stream buffer is written between two forks.
  const int pids = open(paths.pid_file, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (pids < 0) {
    std::perror("fopen pid_file");
    metrics->exit_code = 1;
    return;
  }

  exclude_table_from_children(workers, count, true);
  for (std::int64_t i = 0; i < count; ++i) {
    worker_state* w = &workers[i];
    const bool planned = plan_or_fail(w, i, settings, paths, true);
    log_event("Worker start (process id=%ld chunk_start=%ld chunk_size=%ld)", static_cast<long>(i),
              static_cast<long>(w->chunk_start), static_cast<long>(w->chunk_size));
    w->start_s = now_wall();
    if (!planned) continue;
    const pid_t pid = fork();
    if (pid < 0) {
      std::perror("fork");
      w->exit_code = 1;
      continue;
    }
    if (pid == 0) {
      // The child holds neither the directory's lock nor the pid file: a
      // killed driver's lock must go with it, whatever its workers do.
      close(paths.out_dir_lock);
      close(pids);
      start_child(i, settings, paths);  // touches nothing of the table
    }
    w->pid = pid;
    char line[16];
    const int n = std::snprintf(line, sizeof line, "%d\n", static_cast<int>(pid));
    (void)!write(pids, line, static_cast<std::size_t>(n));
  }
  close(pids);
  exclude_table_from_children(workers, count, false);

  for (std::int64_t i = 0; i < count; ++i) {
    worker_state* w = &workers[i];
    if (w->pid <= 0) {
      w->end_s = now_wall();
      continue;
    }
    int status = 0;
    const pid_t got = waitpid(w->pid, &status, 0);
    w->end_s = now_wall();
    if (got < 0) {
      std::perror("waitpid");
      w->exit_code = 1;
    } else if (WIFEXITED(status)) {
      w->exit_code = WEXITSTATUS(status);
    } else {
      w->exit_code = 1;
    }
    log_event("Worker complete (process id=%ld duration_s=%.6f exit_code=%d)", static_cast<long>(i),
              w->end_s - w->start_s, w->exit_code);
  }
  write_workers_csv(paths.workers_csv, workers, count, "process");
  metrics->exit_code = 0;
  log_event("Process benchmark complete");
}
