#include "plan/identity.h"

#include <chrono>
#include <random>

nlohmann::json grid_identity(const scan_settings& s, std::uint64_t seed) {
  nlohmann::json j;
  if (s.program == program_kind::chunkrace) {
    j["program"] = "chunkrace";
    j["modes"] = s.modes;
    j["workers"] = s.workers;
    j["workload"] = s.chunk_size ? "weak" : "strong";
    j["digits"] = s.chunk_size ? nlohmann::json(nullptr) : nlohmann::json(s.digits);
    j["chunk_size"] = s.chunk_size ? nlohmann::json(*s.chunk_size) : nlohmann::json(nullptr);
  } else {
    j["program"] = "treefan";
    j["branches"] = s.branches;
    j["depths"] = s.depths;
    j["hold_s"] = s.hold_s;
  }
  j["repeat"] = s.repeat;
  j["seed"] = seed;
  j["tag"] = s.tag;
  return j;
}

std::string grid_difference(const nlohmann::json& stored, const nlohmann::json& wanted) {
  for (auto it = wanted.begin(); it != wanted.end(); ++it) {
    if (!stored.contains(it.key())) return it.key() + " is not recorded there";
    if (stored[it.key()] != it.value())
      return it.key() + " " + stored[it.key()].dump() + " there, " + it.value().dump() + " here";
  }
  return "";
}

std::uint64_t new_scan_seed(const scan_settings& s) {
  if (s.seed) return *s.seed;
  std::random_device rd;
  return (static_cast<std::uint64_t>(rd()) << 32) ^ rd() ^
         static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
}
