/*
 * Refreshes the machine's limits and takes the counters that a run is later compared with.
 */
#include "run/pids_watch.h"

#include <filesystem>

void pids_watch::sample() {
  if (current_file.empty()) return;
  auto v = read_number_file(current_file);
  if (v && (!peak || *v > *peak)) peak = v;
}

pids_watch start_pids_watch(machine_record& m) {
  pids_watch w;
  m.pids = read_pids_limit("");
  m.load = read_load_average("");
  if (m.pids && m.pids->max) {
    // The count is read from the directory of the file the limit came from.
    w.current_file = std::filesystem::path(m.pids->file).parent_path() / "pids.current";
    w.refusals_before = read_pids_refusals("");
  }
  m.memory = read_memory_limit("");
  w.oom_kills_before = read_oom_kills("");
  return w;
}
