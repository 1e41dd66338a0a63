/*
 * Holds one table pairing each program kind with the function that returns its workload, and
 * answers lookups by kind or by name from it. Names are not stored here; they are asked of the
 * workloads themselves.
 */
#include "workload/workload.h"

#include <array>

#include "workload/chunkrace/chunkrace_workload.h"
#include "workload/command/command_workload.h"
#include "workload/treefan/treefan_workload.h"

namespace {

// Every workload and the kind of program it runs: a new one is a line here.
struct known_workload {
  program_kind kind;
  const workload& (*get)();
};
// The first entry is also the fallback of both lookups, so chunkrace must stay in front.
constexpr std::array<known_workload, 3> known = {{
    {program_kind::chunkrace, chunkrace_workload},
    {program_kind::treefan, treefan_workload},
    {program_kind::command, command_workload},
}};

}  // namespace

const workload& workload_of(program_kind program) {
  for (const known_workload& k : known)
    if (k.kind == program) return k.get();
  // Reached only by a kind absent from the table.
  return known.front().get();
}

program_kind program_kind_named(std::string_view name) {
  for (const known_workload& k : known)
    if (k.get().name() == name) return k.kind;
  // An unknown name passes silently as chunkrace; is_workload_name tells the two apart.
  return known.front().kind;
}

const workload& workload_named(std::string_view name) {
  return workload_of(program_kind_named(name));
}

bool is_workload_name(std::string_view name) {
  for (const known_workload& k : known)
    if (k.get().name() == name) return true;
  return false;
}

std::vector<const workload*> all_workloads() {
  std::vector<const workload*> all;
  for (const known_workload& k : known) all.push_back(&k.get());
  return all;
}
