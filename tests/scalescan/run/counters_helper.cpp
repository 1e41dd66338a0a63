// A measured program of known work for the run counter tests:
//   scalescan_counters_helper THREADS CPU_MS [PROCESSES [TOUCH_MB]]
// forks PROCESSES-1 children; the first process and each child run THREADS
// threads that each burn CPU_MS milliseconds of their own thread CPU time;
// the first process also writes to every page of TOUCH_MB fresh MiB (small
// pages, so that each page is a minor fault), and waits for its children.
// Exits 0, or 2 on bad arguments, 3 when a child failed.

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

namespace {

double thread_cpu_s() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void burn(double seconds) {
  double start = thread_cpu_s();
  volatile unsigned sink = 0;
  while (thread_cpu_s() - start < seconds)
    for (unsigned i = 0; i < 20000; ++i) sink = sink + i;
}

void burn_threads(int threads, double seconds) {
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) pool.emplace_back(burn, seconds);
  for (auto& t : pool) t.join();
}

bool touch(long mib) {
  if (mib <= 0) return true;
  std::size_t bytes = static_cast<std::size_t>(mib) << 20;
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return false;
  madvise(p, bytes, MADV_NOHUGEPAGE);
  auto* bytes_p = static_cast<volatile char*>(p);
  long page = sysconf(_SC_PAGESIZE);
  for (std::size_t off = 0; off < bytes; off += static_cast<std::size_t>(page)) bytes_p[off] = 1;
  munmap(p, bytes);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr, "usage: %s THREADS CPU_MS [PROCESSES [TOUCH_MB]]\n", argv[0]);
    return 2;
  }
  int threads = std::atoi(argv[1]);
  double seconds = std::atof(argv[2]) / 1000.0;
  int processes = argc > 3 ? std::atoi(argv[3]) : 1;
  long mib = argc > 4 ? std::atol(argv[4]) : 0;
  if (threads < 1 || processes < 1 || seconds < 0) return 2;

  std::vector<pid_t> children;
  for (int i = 1; i < processes; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      burn_threads(threads, seconds);
      _exit(0);
    }
    if (pid < 0) return 3;
    children.push_back(pid);
  }
  if (!touch(mib)) return 3;
  burn_threads(threads, seconds);
  int failed = 0;
  for (pid_t pid : children) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
  }
  return failed ? 3 : 0;
}
