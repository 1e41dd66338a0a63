#include "tree.h"

#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "clock.h"

std::int64_t total_created = 0;
pthread_mutex_t count_mtx = PTHREAD_MUTEX_INITIALIZER;

namespace {

// Adds one to total_created under count_mtx. Cannot fail (the results of the
// mutex operations are not examined).
void count_one_more() {
  pthread_mutex_lock(&count_mtx);
  ++total_created;
  pthread_mutex_unlock(&count_mtx);
}

}  // namespace

void* thread_fn(void* arg) {
  const auto* self = static_cast<const tree_args*>(arg);
  const std::int32_t depth = self->depth;
  const std::int32_t max_depth = self->max_depth;
  const std::int32_t hold_seconds = self->hold_seconds;

  if (depth >= max_depth) {
    (void)sleep(static_cast<unsigned>(hold_seconds));
    return nullptr;
  }

  const std::int32_t branch = self->branch;
  const auto slots = static_cast<std::size_t>(branch);
  auto* handles = static_cast<pthread_t*>(std::calloc(slots, sizeof(pthread_t)));
  if (handles == nullptr) {
    std::perror("calloc");
    return nullptr;
  }
  auto* child_args = static_cast<tree_args*>(std::calloc(slots, sizeof(tree_args)));
  if (child_args == nullptr) {
    std::perror("calloc");
    std::free(handles);
    return nullptr;
  }

  // depth < max_depth here, so depth + 1 cannot leave the 32-bit range.
  for (std::int32_t i = 0; i < branch; ++i) {
    child_args[i] = tree_args{depth + 1, max_depth, branch, hold_seconds};
    const int rc = pthread_create(&handles[i], nullptr, thread_fn, &child_args[i]);
    if (rc != 0) {
      std::fprintf(stderr, "pthread_create failed at depth %d (branch %d): %s\n", depth, i,
                   std::strerror(rc));
      handles[i] = pthread_t{};
      break;
    }
    count_one_more();
    (void)sched_yield();
  }

  for (std::size_t i = 0; i < slots; ++i) {
    if (handles[i] != pthread_t{}) (void)pthread_join(handles[i], nullptr);
  }

  std::free(child_args);
  std::free(handles);
  return nullptr;
}

std::int32_t parse_option_value(const char* text) {
  const long value = std::strtol(text, nullptr, 10);
  // Keep the low 32 bits; the conversion to the signed type is modular.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

int parse_options(int argc, char** argv, tree_settings* settings) {
  int opt = 0;
  while ((opt = getopt(argc, argv, "b:d:s:h")) != -1) {
    switch (opt) {
      case 'b': settings->branch = parse_option_value(optarg); break;
      case 'd': settings->max_depth = parse_option_value(optarg); break;
      case 's': settings->hold_seconds = parse_option_value(optarg); break;
      default: return 1;  // -h, or getopt's '?' for an unknown option or a missing value
    }
  }
  return 0;
}

tree_settings clamp_settings(tree_settings settings) {
  if (settings.branch <= 0) settings.branch = 1;
  if (settings.max_depth < 0) settings.max_depth = 0;
  if (settings.hold_seconds < 0) settings.hold_seconds = 0;
  return settings;
}

double full_tree_estimate(std::int32_t branch, std::int32_t max_depth) {
  const std::int64_t levels = static_cast<std::int64_t>(max_depth) + 1;
  double estimate = static_cast<double>(levels);
  if (branch >= 2) {
    const double b = static_cast<double>(branch);
    estimate = (std::pow(b, static_cast<double>(levels)) - 1.0) / (b - 1.0);
  }
  return estimate;
}

void print_usage(const char* program_name) {
  std::fprintf(stderr, "Usage: %s [-b branch] [-d max_depth] [-s hold_seconds]\n", program_name);
  std::fprintf(stderr, "Defaults: branch=%d, max_depth=%d, hold_seconds=%d\n",
               default_tree_settings.branch, default_tree_settings.max_depth,
               default_tree_settings.hold_seconds);
}

void note_write(int rc, int* first_error) {
  if (rc < 0 && *first_error == 0) *first_error = errno != 0 ? errno : EIO;
}

int finish_report(int first_error) {
  errno = 0;
  if (std::fflush(stdout) != 0 && first_error == 0) first_error = errno != 0 ? errno : EIO;
  if (std::ferror(stdout) != 0 && first_error == 0) first_error = EIO;
  if (first_error == 0) return 0;
  std::fprintf(stderr, "write report: %s\n", std::strerror(first_error));
  return 3;
}

int treefan_main(int argc, char** argv) {
  // A closed pipe on standard output makes the writes fail, which the report
  // check below turns into status 3, instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  tree_settings settings = default_tree_settings;
  if (parse_options(argc, argv, &settings) != 0) {
    print_usage(argv[0]);  // getopt only rejects something when argc >= 2
    return 1;
  }
  settings = clamp_settings(settings);

  int write_error = 0;
  note_write(std::printf("Treefan scaling: branch=%d, max_depth=%d, hold_seconds=%d\n",
                         settings.branch, settings.max_depth, settings.hold_seconds),
             &write_error);
  const double estimate = full_tree_estimate(settings.branch, settings.max_depth);
  note_write(std::printf("Estimated full-tree threads (including root): %.0f\n", estimate),
             &write_error);

  const double start_s = now_wall();
  tree_args root{0, settings.max_depth, settings.branch, settings.hold_seconds};

  pthread_mutex_lock(&count_mtx);
  total_created = 1;  // the root counts as created
  pthread_mutex_unlock(&count_mtx);

  pthread_t root_thread{};
  const int rc = pthread_create(&root_thread, nullptr, thread_fn, &root);
  if (rc != 0) {
    std::fprintf(stderr, "Failed to create root thread: %s\n", std::strerror(rc));
    return 2;
  }
  // Every thread ends only after its children, so this waits for the whole
  // tree and orders every increment of total_created before the read below.
  (void)pthread_join(root_thread, nullptr);
  const double end_s = now_wall();

  note_write(std::puts("\nResult:") == EOF ? -1 : 0, &write_error);
  note_write(std::printf("  total_created_threads: %" PRId64 "\n", total_created), &write_error);
  note_write(std::printf("  wall_time: %.6fs\n", end_s - start_s), &write_error);
  note_write(std::printf("  estimated_full_tree: %.0f\n", estimate), &write_error);
  return finish_report(write_error);
}
