/*
 * Gathers what a scan's runs share, keeping only a pointer to the setup.
 */
#include "run/run_context.h"

run_context make_run_context(const scan_setup& s) {
  run_context ctx;
  ctx.s = &s;
  ctx.machine = capture_machine("");
  ctx.slurm = slurm_context_from_environment();
  ctx.cpus = make_scan_cpus(s);
  ctx.probes = open_run_probes(s.run.max_foreign_load);
  ctx.host = ctx.machine.host;
  // The cast keeps bytes from 0x80 up, negative where char is signed, from counting as controls.
  for (char& c : ctx.host)
    if (c == ',' || c == '"' || static_cast<unsigned char>(c) < 0x20) c = '_';
  return ctx;
}
