// The end of a run: its figures, the joined digit file, the removal of the
// scratch files, results.csv and the closing line.

#include "summary.h"

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "clock.h"
#include "event_log.h"
#include "file_names.h"
#include "guards.h"
#include "out_dir.h"
#include "probes.h"

namespace {

constexpr std::size_t copy_block = 4096;
constexpr const char* results_header =
    "run_id,timestamp,host,kernel,mode,worker_count,pi_digits,chunk_size,exit_code,wall_s,"
    "cpu_user_s,cpu_sys_s,cpu_pct,max_rss_kb,max_vsz_kb,agg_rss_kb,agg_vsz_kb,agg_pss_kb,"
    "mem_snapshot_s,final_output_bytes\n";

// Copies one worker digit file onto out. Returns -1, errno set, when a write
// came up short, or when the file of a worker that owes digits (it succeeded
// with a chunk that is not empty) cannot be opened or read: those digits
// belong in the joined file. Any other worker's file contributes what can be
// read of it, a missing one nothing.
int append_file(std::FILE* out, const char* path, bool owes_digits) {
  unique_file in(std::fopen(path, "r"));
  if (!in.valid()) return owes_digits ? -1 : 0;
  char block[copy_block];
  int result = 0;
  for (;;) {
    const std::size_t got = std::fread(block, 1, sizeof block, in.get());
    if (got == 0) {
      if (owes_digits && std::ferror(in.get()) != 0) result = -1;
      break;
    }
    if (std::fwrite(block, 1, got, out) != got) {
      result = -1;
      break;
    }
  }
  const int saved = errno;
  (void)in.close();  // read only: nothing of it can be lost
  errno = saved;
  return result;
}

}  // namespace

phase_start read_phase_start() {
  phase_start start{};
  read_cpu_seconds(&start.cpu_user_s, &start.cpu_sys_s);
  start.wall_s = now_wall();
  return start;
}

run_metrics measure_run(const run_settings& settings, const run_paths& paths,
                        const worker_state* workers, std::int64_t count, const phase_start& start) {
  run_metrics m{};
  const double end_s = now_wall();
  double user_s = 0;
  double sys_s = 0;
  read_cpu_seconds(&user_s, &sys_s);
  // Only what was used since the worker phase began: CPU time of the program
  // that ran before an exec, or of children reaped before the run, is not
  // this run's.
  m.cpu_user_s = user_s - start.cpu_user_s;
  m.cpu_sys_s = sys_s - start.cpu_sys_s;
  m.wall_s = end_s - start.wall_s;
  m.cpu_total_s = m.cpu_user_s + m.cpu_sys_s;
  m.cpu_pct = m.wall_s > 0 ? (m.cpu_total_s * 100.0) / m.wall_s : 0.0;
  (void)read_self_status_kb(&m.max_rss_kb, &m.max_vsz_kb);

  // Memory snapshot: the driver's own figures plus every worker memory file.
  const double snapshot_start = now_wall();
  std::int64_t rss_sum = 0;
  std::int64_t vsz_sum = 0;
  (void)read_self_status_kb(&rss_sum, &vsz_sum);
  std::int64_t pss_sum = read_self_pss_kb();
  if (settings.kind == run_mode::process) {
    char path[path_capacity];
    for (std::int64_t i = 0; i < count; ++i) {
      if (!workers[i].started) continue;  // no child, no memory file
      if (format_worker_path(path, paths.tmp_dir, i, scratch_kind::memory) != 0) continue;
      std::int64_t figures[3] = {0, 0, 0};
      if (!read_memory_file(path, figures)) continue;
      rss_sum = saturating_add(rss_sum, figures[0]);
      vsz_sum = saturating_add(vsz_sum, figures[1]);
      pss_sum = saturating_add(pss_sum, figures[2]);
    }
  }
  m.agg_rss_kb = rss_sum;
  m.agg_vsz_kb = vsz_sum;
  m.agg_pss_kb = pss_sum;
  m.mem_snapshot_s = now_wall() - snapshot_start;
  return m;
}

int join_digit_files(const run_paths& paths, const worker_state* workers, std::int64_t count) {
  log_event("Aggregation start");
  unique_file out(std::fopen(paths.final_output, "w"));
  if (!out.valid()) {
    std::perror("fopen final output");
    return 1;
  }
  int result = 0;
  char path[path_capacity];
  for (std::int64_t i = 0; i < count && result == 0; ++i) {
    if (format_worker_path(path, paths.tmp_dir, i, scratch_kind::digits) == 0) {
      result = append_file(out.get(), path, workers[i].exit_code == 0 && workers[i].chunk_size > 0);
    }
  }
  const int saved = errno;
  if (out.close() != 0) {
    result = -1;
  } else {
    errno = saved;
  }
  if (result != 0) {
    std::perror("write final output");
    return 1;
  }
  log_event("Aggregation complete");
  return 0;
}

std::size_t remove_scratch(const run_paths& paths) {
  remove_dir_tree(paths.tmp_dir);
  unlink(paths.pid_file);
  struct stat st {};
  return stat(paths.final_output, &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
}

void clean_host_name(char* host) {
  if (host[0] == '\0') {
    std::strcpy(host, "unknown");
    return;
  }
  for (char* c = host; *c != '\0'; ++c) {
    if (*c == ',' || *c == '"' || *c == '\n' || *c == '\r') *c = '_';
  }
}

int write_results_file(const run_settings& settings, const run_paths& paths, std::int64_t count,
                       const run_metrics& m, int status) {
  unique_file out(std::fopen(paths.results_csv, "w"));
  if (!out.valid()) {
    std::perror("fopen results_csv");
    return -1;
  }
  char stamp[stamp_capacity];
  format_local_stamp(stamp);
  char host[name_capacity] = "unknown";
  char kernel[name_capacity] = "unknown";
  if (gethostname(host, name_capacity - 1) != 0) std::strcpy(host, "unknown");
  host[name_capacity - 1] = '\0';
  clean_host_name(host);
  utsname uts{};
  if (uname(&uts) == 0) {
    std::strncpy(kernel, uts.release, name_capacity - 1);
    kernel[name_capacity - 1] = '\0';
  }
  int result = 0;
  if (std::fputs(results_header, out.get()) < 0) result = -1;
  if (std::fprintf(out.get(),
                   "%s,%s,%s,%s,%s,%ld,%ld,%ld,%d,%.6f,%.6f,%.6f,%.2f,%ld,%ld,%ld,%ld,%ld,%.6f,%zu\n",
                   paths.run_id, stamp, host, kernel, settings.mode, static_cast<long>(count),
                   static_cast<long>(settings.pi_digits), static_cast<long>(settings.chunk_size),
                   status, m.wall_s, m.cpu_user_s, m.cpu_sys_s, m.cpu_pct,
                   static_cast<long>(m.max_rss_kb), static_cast<long>(m.max_vsz_kb),
                   static_cast<long>(m.agg_rss_kb), static_cast<long>(m.agg_vsz_kb),
                   static_cast<long>(m.agg_pss_kb), m.mem_snapshot_s, m.final_output_bytes) < 0) {
    result = -1;
  }
  if (out.close() != 0) result = -1;
  if (result != 0) std::perror("write results_csv");
  return result;
}

void log_closing_line(const run_settings& settings, const run_metrics& m) {
  log_event("Benchmark end (mode=%s wall_s=%.6f cpu_pct=%.2f output_bytes=%zu)", settings.mode,
            m.wall_s, m.cpu_pct, m.final_output_bytes);
}
