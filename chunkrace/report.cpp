// Measurement and reporting: the memory and CPU probes, the worker memory
// file, and the run summary (the joined digit file, results.csv and the
// closing log line).

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "chunkrace.h"
#include "clock.h"

namespace {

constexpr std::size_t line_capacity = 256;
constexpr std::size_t copy_block = 4096;
constexpr const char* results_header =
    "run_id,timestamp,host,kernel,mode,worker_count,pi_digits,chunk_size,exit_code,wall_s,"
    "cpu_user_s,cpu_sys_s,cpu_pct,max_rss_kb,max_vsz_kb,agg_rss_kb,agg_vsz_kb,agg_pss_kb,"
    "mem_snapshot_s,final_output_bytes\n";

// A number as "%ld" reads it: leading white space, a sign, digits; a value
// beyond the 64-bit range saturates. Returns false when no digit follows.
bool scan_long(const char* text, const char** rest, std::int64_t* value) {
  char* end = nullptr;
  errno = 0;
  const long parsed = std::strtol(text, &end, 10);
  if (end == text) return false;
  *value = parsed;
  *rest = end;
  return true;
}

// "Field: <number>" at the very start of the line, the blank taking any run
// of white space. Returns false when the line does not match.
bool scan_field(std::string_view line, std::string_view field, std::int64_t* value) {
  if (!line.starts_with(field)) return false;
  const char* rest = nullptr;
  return scan_long(line.data() + field.size(), &rest, value);
}

// a + b, held at the 64-bit limits instead of overflowing.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return b < 0 ? INT64_MIN : INT64_MAX;
  return sum;
}

double seconds_of(const timeval& tv) {
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1000000.0;
}

// Copies one worker digit file onto out. Returns -1, errno set, when a write
// came up short, or when the file of a worker that owes digits (it succeeded
// with a chunk that is not empty) cannot be opened or read: those digits
// belong in the joined file. Any other worker's file contributes what can be
// read of it, a missing one nothing.
int append_file(std::FILE* out, const char* path, bool owes_digits) {
  std::FILE* in = std::fopen(path, "r");
  if (in == nullptr) return owes_digits ? -1 : 0;
  char block[copy_block];
  int result = 0;
  for (;;) {
    const std::size_t got = std::fread(block, 1, sizeof block, in);
    if (got == 0) {
      if (owes_digits && std::ferror(in) != 0) result = -1;
      break;
    }
    if (std::fwrite(block, 1, got, out) != got) {
      result = -1;
      break;
    }
  }
  const int saved = errno;
  std::fclose(in);
  errno = saved;
  return result;
}

// Writes the header and the data row; returns -1 when a write or the close failed.
int write_results(std::FILE* out, const run_settings& settings, const run_paths& paths,
                  std::int64_t count, const run_metrics& m) {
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
  if (std::fputs(results_header, out) < 0) result = -1;
  if (std::fprintf(out,
                   "%s,%s,%s,%s,%s,%ld,%ld,%ld,%d,%.6f,%.6f,%.6f,%.2f,%ld,%ld,%ld,%ld,%ld,%.6f,%zu\n",
                   paths.run_id, stamp, host, kernel, settings.mode, static_cast<long>(count),
                   static_cast<long>(settings.pi_digits), static_cast<long>(settings.chunk_size),
                   m.exit_code, m.wall_s, m.cpu_user_s, m.cpu_sys_s, m.cpu_pct,
                   static_cast<long>(m.max_rss_kb), static_cast<long>(m.max_vsz_kb),
                   static_cast<long>(m.agg_rss_kb), static_cast<long>(m.agg_vsz_kb),
                   static_cast<long>(m.agg_pss_kb), m.mem_snapshot_s, m.final_output_bytes) < 0) {
    result = -1;
  }
  if (std::fclose(out) != 0) result = -1;
  return result;
}

}  // namespace

void clean_host_name(char* host) {
  if (host[0] == '\0') {
    std::strcpy(host, "unknown");
    return;
  }
  for (char* c = host; *c != '\0'; ++c) {
    if (*c == ',' || *c == '"' || *c == '\n' || *c == '\r') *c = '_';
  }
}

// ---- Probes ----

int read_status_file_kb(const char* path, std::int64_t* rss_kb, std::int64_t* vsz_kb) {
  *rss_kb = 0;
  *vsz_kb = 0;
  std::FILE* in = std::fopen(path, "r");
  if (in == nullptr) return -1;
  char line[line_capacity];
  while (std::fgets(line, sizeof line, in) != nullptr) {
    if (scan_field(line, "VmRSS:", rss_kb)) continue;
    (void)scan_field(line, "VmSize:", vsz_kb);
  }
  std::fclose(in);
  return 0;
}

int read_self_status_kb(std::int64_t* rss_kb, std::int64_t* vsz_kb) {
  return read_status_file_kb("/proc/self/status", rss_kb, vsz_kb);
}

std::int64_t read_smaps_pss_kb(const char* path) {
  std::FILE* in = std::fopen(path, "r");
  if (in == nullptr) return 0;
  std::int64_t sum = 0;
  char line[line_capacity];
  while (std::fgets(line, sizeof line, in) != nullptr) {
    std::int64_t value = 0;
    if (scan_field(line, "Pss:", &value)) sum = saturating_add(sum, value);
  }
  std::fclose(in);
  return sum;
}

std::int64_t read_self_pss_kb() { return read_smaps_pss_kb("/proc/self/smaps"); }

void read_cpu_seconds(double* user_s, double* sys_s) {
  rusage self{};
  rusage children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  *user_s = seconds_of(self.ru_utime) + seconds_of(children.ru_utime);
  *sys_s = seconds_of(self.ru_stime) + seconds_of(children.ru_stime);
}

int write_memory_file(const char* path, std::int64_t rss_kb, std::int64_t vsz_kb,
                      std::int64_t pss_kb) {
  std::FILE* out = std::fopen(path, "w");
  if (out == nullptr) return -1;
  int result = 0;
  if (std::fprintf(out, "%ld,%ld,%ld\n", static_cast<long>(rss_kb), static_cast<long>(vsz_kb),
                   static_cast<long>(pss_kb)) < 0) {
    result = -1;
  }
  if (std::fclose(out) != 0) result = -1;
  return result;
}

bool parse_memory_text(const char* text, std::int64_t figures[3]) {
  std::int64_t values[3] = {0, 0, 0};
  const char* at = text;
  for (int k = 0; k < 3; ++k) {
    if (k > 0) {
      if (*at != ',') return false;
      ++at;
    }
    if (!scan_long(at, &at, &values[k])) return false;
  }
  for (int k = 0; k < 3; ++k) figures[k] = values[k];
  return true;
}

bool read_memory_file(const char* path, std::int64_t figures[3]) {
  std::FILE* in = std::fopen(path, "r");
  if (in == nullptr) return false;
  char text[line_capacity];
  const std::size_t got = std::fread(text, 1, sizeof text - 1, in);
  std::fclose(in);
  text[got] = '\0';
  return parse_memory_text(text, figures);
}

// ---- Run summary ----

void summarize_run(const run_settings& settings, const run_paths& paths,
                   const worker_state* workers, std::int64_t count, double phase_start_s,
                   run_metrics* m) {
  // Measurement.
  const double end_s = now_wall();
  double user_s = 0;
  double sys_s = 0;
  read_cpu_seconds(&user_s, &sys_s);
  // Only what was used since the worker phase began: CPU time of the program
  // that ran before an exec, or of children reaped before the run, is not
  // this run's.
  m->cpu_user_s = user_s - m->cpu_user_start_s;
  m->cpu_sys_s = sys_s - m->cpu_sys_start_s;
  m->wall_s = end_s - phase_start_s;
  m->cpu_total_s = m->cpu_user_s + m->cpu_sys_s;
  m->cpu_pct = m->wall_s > 0 ? (m->cpu_total_s * 100.0) / m->wall_s : 0.0;
  (void)read_self_status_kb(&m->max_rss_kb, &m->max_vsz_kb);

  // Memory snapshot: the driver's own figures plus every worker memory file.
  const double snapshot_start = now_wall();
  std::int64_t rss_sum = 0;
  std::int64_t vsz_sum = 0;
  (void)read_self_status_kb(&rss_sum, &vsz_sum);
  std::int64_t pss_sum = read_self_pss_kb();
  if (settings.kind == run_mode::process) {
    for (std::int64_t i = 0; i < count; ++i) {
      if (workers[i].stat_path[0] == '\0') continue;
      std::int64_t figures[3] = {0, 0, 0};
      if (!read_memory_file(workers[i].stat_path, figures)) continue;
      rss_sum = saturating_add(rss_sum, figures[0]);
      vsz_sum = saturating_add(vsz_sum, figures[1]);
      pss_sum = saturating_add(pss_sum, figures[2]);
    }
  }
  m->agg_rss_kb = rss_sum;
  m->agg_vsz_kb = vsz_sum;
  m->agg_pss_kb = pss_sum;
  m->mem_snapshot_s = now_wall() - snapshot_start;

  // The joined digit file.
  log_event("Aggregation start");
  if (std::FILE* out = std::fopen(paths.final_output, "w")) {
    int result = 0;
    char path[path_capacity];
    for (std::int64_t i = 0; i < count && result == 0; ++i) {
      if (format_worker_path(path, paths.tmp_dir, i, ".txt") == 0) {
        result = append_file(out, path, workers[i].exit_code == 0 && workers[i].chunk_size > 0);
      }
    }
    const int saved = errno;
    if (std::fclose(out) != 0) {
      result = -1;
    } else {
      errno = saved;
    }
    if (result == 0) {
      log_event("Aggregation complete");
    } else {
      std::perror("write final output");
      m->exit_code = 1;
    }
  } else {
    std::perror("fopen final output");
    m->exit_code = 1;
  }

  // Removal.
  remove_dir_tree(paths.tmp_dir);
  unlink(paths.pid_file);
  struct stat st {};
  m->final_output_bytes = stat(paths.final_output, &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;

  // Results file.
  if (std::FILE* out = std::fopen(paths.results_csv, "w")) {
    if (write_results(out, settings, paths, count, *m) != 0) std::perror("write results_csv");
  } else {
    std::perror("fopen results_csv");
  }
  log_event("Benchmark end (mode=%s wall_s=%.6f cpu_pct=%.2f output_bytes=%zu)", settings.mode,
            m->wall_s, m->cpu_pct, m->final_output_bytes);
}
