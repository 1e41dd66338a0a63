// Shows progress lines on the terminal that is its standard error, as a
// scan does, for the terminal test of the progress line:
//   scalescan_progress_probe READY_FILE GO_FILE LINE...
// Each LINE replaces the one before; then READY_FILE is created and the
// probe waits (30 s at most) for GO_FILE before it ends, so that the screen
// can be read meanwhile.

#include <sys/stat.h>
#include <time.h>

#include <fstream>

#include "render/progress.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  for (int i = 3; i < argc; ++i) progress_show(argv[i], true);
  { std::ofstream ready(argv[1]); }
  struct stat st {};
  for (int waited = 0; waited < 3000 && stat(argv[2], &st) != 0; ++waited) {
    timespec ts{0, 10 * 1000 * 1000};
    nanosleep(&ts, nullptr);
  }
  return 0;
}
