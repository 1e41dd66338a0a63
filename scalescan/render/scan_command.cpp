/*
 * Rebuilds a command line from a scan's JSON record. The program's workload writes the start of
 * the command, using the option helper handed to it, and repeat_command adds the options common to
 * the programs. Values pass through comma_list and then shell_word, so a list becomes one shell
 * word.
 */
#include "render/scan_command.h"

#include <vector>

#include "base/text_join.h"
#include "render/page_cells.h"
#include "workload/workload.h"

std::string shell_word(const std::string& text) {
  // An empty text starts as not plain and comes out as '', since a bare empty word would vanish
  // from the command.
  bool plain = !text.empty();
  for (char ch : text) {
    const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                    (ch >= '0' && ch <= '9') ||
                    std::string_view("_,./:=+-").find(ch) != std::string_view::npos;
    plain = plain && ok;
  }
  if (plain) return text;
  std::string out = "'";
  // A quote can't stand inside single quotes, so it closes them, adds an escaped quote and opens
  // them again: it's becomes 'it'\''s'.
  for (char ch : text) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return out + "'";
}

namespace {

// A JSON list as "1,2,4"; a single value as its text.
std::string comma_list(const nlohmann::json& j) {
  if (!j.is_array()) return json_text(j);
  std::vector<std::string> items;
  for (const auto& x : j) items.push_back(json_text(x));
  return join_texts(items, ",");
}

// " --NAME VALUE" when the value is there.
std::string option(const char* name, const nlohmann::json& value) {
  // Null and empty values give no option at all, so callers can pass fields that may be missing.
  if (value.is_null()) return "";
  const std::string text = comma_list(value);
  if (text.empty()) return "";
  return std::string(" --") + name + " " + shell_word(text);
}

}  // namespace

std::string repeat_command(const nlohmann::json& machine) {
  const nlohmann::json& g = json_at(machine, {"grid"});
  const std::string program = json_text(json_at(g, {"program"}));
  if (!is_workload_name(program)) return "";
  std::string cmd = workload_named(program).repeat_command(g, option);
  // What follows " -- " is the measured program's own, and ends the command.
  std::string program_words;
  // The tail is set aside while the common options are added and put back at the end; appended
  // after " -- ", --repeat or --seed would go to the measured program instead.
  if (const auto at = cmd.find(" -- "); at != std::string::npos) {
    program_words = cmd.substr(at);
    cmd.erase(at);
  }
  cmd += option("repeat", json_at(g, {"repeat"}));
  cmd += option("precision", json_at(g, {"precision_pct"}));
  cmd += option("max-repeat", json_at(g, {"max_repeat"}));
  cmd += option("warmup", json_at(machine, {"grid_detail", "warmup_rounds"}));
  cmd += option("timeout", json_at(machine, {"grid_detail", "timeout_s"}));
  cmd += option("seed", json_at(g, {"seed"}));
  cmd += option("tag", json_at(g, {"tag"}));
  return cmd + program_words;
}
