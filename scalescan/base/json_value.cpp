/*
 * Walks nested objects by pointer without copying, so a found value lives only as long as the
 * document passed in.
 */
#include "base/json_value.h"

const nlohmann::json& json_at(const nlohmann::json& j, std::initializer_list<const char*> path) {
  static const nlohmann::json null_json;
  const nlohmann::json* cur = &j;
  for (const char* key : path) {
    if (!cur->is_object()) return null_json;
    const auto it = cur->find(key);
    if (it == cur->end()) return null_json;
    cur = &*it;
  }
  return *cur;
}
